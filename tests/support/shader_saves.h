// Saving the shader file beside a running program the ways editors do, and waiting until
// the program has taken the save.
#pragma once

#include "app.h"

#include <string>

// The shipped shader file with the line's colour attribute swizzled (swizzle "rgb" is the
// shipped colour, (1.0, 0.0, 0.8)); the dots stay black under any swizzle.
std::string shaderWithSwizzle(const std::string& swizzle);
// The same, with a fragment shader that also calls a function of so many unrolled lines
// (1,000: a save that takes llvmpipe seconds to build, for the polyline and for the dots,
// each smoothed). The function's result changes no pixel; each seed gives a text of its own,
// which no shader cache holds yet.
std::string heavyShaderWithSwizzle(const std::string& swizzle, int seed = 0, int lines = 1000);
// The polyline's solid colour under that swizzle, for lineAt and noLineAt (image.h).
Rgb lineColourFor(const std::string& swizzle);

// An editor's write in place (truncate, write, close), and a save by rename (write a new
// file beside it, rename it onto the name). Both report a failure in the current test.
void saveInPlace(const std::string& path, const std::string& content);
void saveByRename(const std::string& path, const std::string& content);

// The program stopped (SIGSTOP), every thread of it, while this lives, and let go on (SIGCONT)
// as it ends. Writes made meanwhile reach its watcher at once, however slowly this process
// gets to make them on a busy machine: "right after each other", to a watcher that takes a
// save as done once the file has been left alone for its settle time (shader_watch.h).
// Only around saves the program then takes: a wait of its threads interrupted by the stop
// goes on as restart_syscall, which the idle rule does not take for GLFW's event wait, until
// the reload wakes its main loop and it waits afresh.
class ProgramStopped {
  public:
    explicit ProgramStopped(App& app);
    ~ProgramStopped();
    ProgramStopped(const ProgramStopped&) = delete;
    ProgramStopped& operator=(const ProgramStopped&) = delete;

  private:
    App& app_;
};

// How many whole lines equal to line the running program has written to its fd (1 or 2).
int linesWritten(pid_t pid, int fd, const std::string& line);
// Waits until the program has written line count times to fd, then until it is idle: the
// frame after what it did is on the screen. False on timeout or if it ended.
bool waitForLinesThenIdle(App& app, int fd, const std::string& line, int count,
                          double timeoutSeconds = 30.0);

// The program's shader file, in its working directory; what it says at start-up when that
// cannot be opened; the thread that watches it.
extern const std::string shaderFileName;
extern const std::string openFailure;
extern const std::string nothingToCompile;
extern const std::string watchThread;

extern const char* const reloadedLine;
extern const char* const notReloadedLine;
// What the program prints after its banner for count reloads: reloadedLine, count times, each
// a line.
std::string reloadedLines(int count);
