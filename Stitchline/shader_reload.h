// Taking a saved shader file into use while the program runs, and telling its state in the
// window's title.
#pragma once

struct GLFWwindow;

// Notes the state of fileName as start-up is about to read it, so that a save that leaves it
// as it was is not taken again.
void noteShaderFileRead(const char* fileName);

// Titles the window after the last load and build of fileName: "Stitchline" when it met no
// problem, otherwise the file, the line and the first problem. Nothing when the title would
// not change, so a start with a working file leaves the title it was made with.
// While the working directory is gone (shader_watch.h), the title says that instead.
void showShaderFileState(GLFWwindow* window, const char* fileName);
// Titles the window after whether the working directory is gone, or else after the file's
// last load and build as showShaderFileState last found it.
void showWorkingDirectoryState(GLFWwindow* window);

// Builds fileName afresh, unless it is as it was when last read (a save that changed neither
// its bytes' time, size nor mode, nor what it is). When the build works, the new program
// draws from the next frame and the one it replaces is deleted; otherwise the current
// program stays in use. Either way the title and one line say what happened. Main thread,
// with the context current.
void reloadShaderProgram(GLFWwindow* window, const char* fileName);
