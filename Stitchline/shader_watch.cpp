// What the watcher's thread tells the main loop, on every platform: the saves noted, and the
// working directory followed by its path. The main thread alone changes the working directory,
// between reads of the shader file, which it names by a relative path.
#include "shader_watch.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

// Written by the watcher's thread, taken by the main thread, each under the lock.
struct News {
    bool saved = false;
    bool gone = false;
    unsigned returns = 0;
};
std::mutex newsLock;
News news;

// Set before the watcher's thread starts, read-only while it runs.
std::string directory;
std::string fileName;

// The main thread's own: what it last took.
bool shownGone = false;
bool goneChanged = false;
unsigned entered = 0;

} // namespace

void setWatchedDirectory(const std::string& path, const std::string& name) {
    directory = path;
    fileName = name;
}

void tellShaderWatchNews(bool saved, bool directoryGone, unsigned directoryReturns) {
    const std::lock_guard<std::mutex> lock(newsLock);
    news.saved = news.saved || saved;
    news.gone = directoryGone;
    news.returns = directoryReturns;
}

void clearShaderWatchNews() {
    const std::lock_guard<std::mutex> lock(newsLock);
    news = News{};
    shownGone = false;
    goneChanged = false;
    entered = 0;
}

bool takeShaderSave() {
    News taken;
    {
        const std::lock_guard<std::mutex> lock(newsLock);
        taken = news;
        news.saved = false;
    }
    if (taken.returns != entered) {
        entered = taken.returns;
        // A folder that vanished again meanwhile is told by the next look.
        std::error_code ignored;
        std::filesystem::current_path(directory, ignored);
    }
    goneChanged = taken.gone != shownGone;
    if (goneChanged && taken.gone) {
        std::fprintf(stderr,
                     "The working directory %s is gone; %s is reloaded once a folder is made "
                     "there again.\n",
                     directory.c_str(), fileName.c_str());
    }
    shownGone = taken.gone;
    return taken.saved;
}

std::string goneWorkingDirectory() { return shownGone ? directory : std::string(); }

bool workingDirectoryChanged() { return goneChanged; }
