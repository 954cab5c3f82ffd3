// The Linux watcher's reading of inotify's events, apart so that tests can give it bytes.
#pragma once

#include "save_detection.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The watch descriptors in use: a folder's path for each folder watch (two paths may share
// one, when they name the same folder), and the file's own (-1 for none).
struct InotifyWatches {
    std::vector<std::pair<std::string, int>> folders;
    int file = -1;
};

// The inotify events in events[0, size) as save detection's; a part event at the end is not
// read, and events of descriptors not in watches are passed over.
std::vector<WatchEvent> inotifyEvents(const char* events, std::size_t size,
                                      const InotifyWatches& watches);
