// Watching the shader file for saves: a thread that only notes that the file changed and
// wakes the main loop. Reading and building the shaders stay on the main thread.
#pragma once

#include <cstddef>
#include <string_view>

// The name the watcher's thread runs under (at most 15 characters, the kernel's limit).
constexpr const char* watchThreadName = "shader-watch";

// Starts watching directory for saves of fileName (a name in it): a write closed, or a file
// renamed onto that name. After each save, the watcher's thread notes it and calls wake,
// which must be safe to call from any thread. When watching is not possible the program
// runs without it: one line on standard error says why, and the result is false.
bool startShaderWatch(const char* directory, const char* fileName, void (*wake)());

// Whether a save was noted since the last call; the note is cleared. Main thread only.
bool takeShaderSave();

// Stops the watcher's thread and waits for it to end; nothing when none runs.
void stopShaderWatch();

// Whether the inotify events in events[0, size) hold a save of fileName, or may have held
// one (the kernel's queue overflowed). What the watcher's thread asks of each read.
bool eventsHoldSave(const char* events, std::size_t size, std::string_view fileName);
