// Watching the shader file for saves: a thread that only feeds the file system's changes to
// save detection (save_detection.h) and wakes the main loop when it has news. Reading and
// building the shaders are not its business.
#pragma once

#include <string>

// The name the watcher's thread runs under (at most 15 characters, the kernel's limit).
constexpr const char* watchThreadName = "shader-watch";

// Starts watching directory for saves of fileName (a name in it), following the directory by
// the absolute path it has now and the name through its links (save_detection.h says what is
// watched and what makes a save). The watcher's thread notes each save, and each change of
// whether the directory is there, and calls wake, which must be safe to call from any thread.
// When watching is not possible the program runs without it: one line on standard error says
// why, and the result is false.
bool startShaderWatch(const char* directory, const char* fileName, void (*wake)());

// Whether a save was noted since the last call; the note is cleared. When a folder has been
// made again at the directory's path, the program changes to it first, so that the file is
// read there. Takes, too, whether the directory is there, as the two calls below tell it.
// Main thread only.
bool takeShaderSave();

// Whether the working directory was gone from its path when takeShaderSave last looked, and
// that path ("" while it is there). The first look that finds it gone says so on standard
// error. Main thread only.
std::string goneWorkingDirectory();
// Whether that changed at the last takeShaderSave: the window's title is due. Main thread only.
bool workingDirectoryChanged();

// Stops the watcher's thread and waits for it to end; nothing when none runs.
void stopShaderWatch();

// For the platform halves (shader_watch_*.cpp): the directory's absolute path and the file's
// name, set before their thread starts, and what their thread tells the main loop after each
// look at the file system.
void setWatchedDirectory(const std::string& path, const std::string& name);
void tellShaderWatchNews(bool saved, bool directoryGone, unsigned directoryReturns);
// Clears what was told and taken, when watching stops. Main thread, no watcher running.
void clearShaderWatchNews();
