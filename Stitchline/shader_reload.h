// Taking a saved shader file into use while the program runs, and telling its state in the
// window's title. Saves are built on a build thread of their own, so the window goes on
// drawing with the shaders in use and answering every event meanwhile.
#pragma once

struct GLFWwindow;

// Notes the state of fileName as start-up is about to read it, so that a save that leaves it
// as it was is not taken again.
void noteShaderFileRead(const char* fileName);

// Titles the window after the last load and build of fileName at start-up: "Stitchline"
// when it met no problem, otherwise the file, the line and the first problem. Nothing when
// the title would not change, so a start with a working file leaves the title it was made
// with. While the working directory is gone (shader_watch.h), the title says that instead.
void showShaderFileState(GLFWwindow* window, const char* fileName);
// Titles the window after whether the working directory is gone, or else after the file's
// last load and build (at start-up, or the last build taken).
void showWorkingDirectoryState(GLFWwindow* window);

// A save of fileName: the build thread builds it afresh, unless it is as it was when last
// read (a save that changed neither its bytes' time, size nor mode, nor what it is). At most
// one build runs and one waits; a save made while one waits joins it, and the waiting build
// reads the file as it is when it starts. The first save starts the build thread and the
// hidden window whose context it builds in. Main thread, after start-up.
void requestShaderReload(GLFWwindow* window, const char* fileName);

// The main loop's turn, before it draws: when a build has ended, a program that built is
// drawn from this frame on (the window takes over the context it was made ready in) and the
// one it replaces is handed back to be deleted; one that did not leaves the program in use.
// Either way the title says so. Main thread, with the window's drawing context current.
void takeBuiltShaders(GLFWwindow* window, const char* fileName);

// After that frame's swap: one line says what the build taken came to ("Reloaded
// Stitchline.glsl." once its drawing is on the screen), and the next build may start.
// Nothing when no build was taken.
void tellReloadOutcome(const char* fileName);

// Closing: hides the window at once, then waits for a build under way to end (a driver's
// compile cannot be cut short), ends the build thread and removes its hidden window, and
// leaves the window's own context current. Nothing but that when no save came.
void stopShaderReloads(GLFWwindow* window);
