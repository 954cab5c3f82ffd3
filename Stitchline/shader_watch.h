// Watching the shader file for saves: a thread that only notes that the file changed and
// wakes the main loop. Reading and building the shaders stay on the main thread.
#pragma once

#include <cstddef>
#include <string_view>

// The name the watcher's thread runs under (at most 15 characters, the kernel's limit).
constexpr const char* watchThreadName = "shader-watch";

// How long the file must be left alone before a save is taken as done: the steps of one save
// (a copy that empties the file, removes it and writes it anew; an editor's write, then its
// change of mode; two writes right after each other) come closer together than this.
constexpr int settleMilliseconds = 20;

// Starts watching directory for saves of fileName (a name in it): a write closed, a file
// renamed onto that name, a change of its mode, a link made there. A symbolic link is
// followed to its file, whose own folder is watched for it; the file itself is watched as
// well, so that a write through another hard link of it counts. After each save, once the
// file has been left alone for the settle time, the watcher's thread watches again what the
// name now leads to, notes the save and calls wake, which must be safe to call from any
// thread. When watching is not possible the program runs without it: one line on standard
// error says why, and the result is false.
bool startShaderWatch(const char* directory, const char* fileName, void (*wake)());

// Whether a save was noted since the last call; the note is cleared. Main thread only.
bool takeShaderSave();

// Stops the watcher's thread and waits for it to end; nothing when none runs.
void stopShaderWatch();

// What is watched for the shader file: inotify's watch descriptors (-1 for none) and the
// names that matter in the two folders.
struct WatchedFile {
    int folder = -1; // the folder given, where the name is
    std::string_view name;
    int targetFolder = -1; // the folder of the file a link leads to; may be the same watch
    std::string_view targetName;
    int file = -1; // the file itself
};

// What one read of inotify events says about the shader file.
struct EventSummary {
    bool touched = false; // a save of it began: the settle time starts
    bool saved = false;   // a write closed, a rename onto it, a change of mode, an overflow
    bool created = false; // a new entry made under its name (a link, say)
};

// Reads the events in events[0, size); a part event at the end is not read.
EventSummary summariseEvents(const char* events, std::size_t size, const WatchedFile& watched);
