// Reporting of pending OpenGL errors, one console line per error.
#pragma once

#include <GL/glew.h>

// Drains every error the current context holds and prints "OpenGL ERROR: <name>." for
// each. Returns true when at least one error was pending.
bool check_for_opengl_errors();

// The same drain over any source of error codes: it calls nextError until that returns
// GL_NO_ERROR. check_for_opengl_errors passes glGetError.
bool report_opengl_errors(GLenum (*nextError)());

// The printed name of an error code; codes OpenGL does not name give "Unknown OpenGL error".
const char* opengl_error_name(GLenum code);
