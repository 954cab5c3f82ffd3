// check_for_opengl_errors and its table of error names.
#include "gl_errors.h"

#include <cstdio>

namespace {

// Row 0 is the text for every code the table does not name; the rows do not follow the
// numeric order of the codes, so errorRow maps each code explicitly.
const char OpenGLErrorNames[8][36] = {
    "Unknown OpenGL error",
    "GL_INVALID_ENUM",
    "GL_INVALID_VALUE",
    "GL_INVALID_OPERATION",
    "GL_INVALID_FRAMEBUFFER_OPERATION",
    "GL_OUT_OF_MEMORY",
    "GL_STACK_UNDERFLOW",
    "GL_STACK_OVERFLOW",
};

int errorRow(GLenum code) {
    switch (code) {
    case GL_INVALID_ENUM:
        return 1;
    case GL_INVALID_VALUE:
        return 2;
    case GL_INVALID_OPERATION:
        return 3;
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return 4;
    case GL_OUT_OF_MEMORY:
        return 5;
    case GL_STACK_UNDERFLOW:
        return 6;
    case GL_STACK_OVERFLOW:
        return 7;
    default:
        return 0;
    }
}

GLenum currentContextError() { return glGetError(); }

} // namespace

const char* opengl_error_name(GLenum code) { return OpenGLErrorNames[errorRow(code)]; }

bool report_opengl_errors(GLenum (*nextError)()) {
    int count = 0;
    // No bound of its own: every flag the source holds is printed once, in the order it
    // hands them out.
    for (GLenum code = nextError(); code != GL_NO_ERROR; code = nextError()) {
        std::printf("OpenGL ERROR: %s.\n", opengl_error_name(code));
        ++count;
    }
    return count != 0;
}

bool check_for_opengl_errors() { return report_opengl_errors(currentContextError); }
