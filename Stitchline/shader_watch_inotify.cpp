// The shader file's watcher on Linux: inotify on the folders and the file that save detection
// names, read by a thread of its own that feeds the events to it, waits in poll (with a
// timeout only while a settle time is under way) and wakes the main loop with its news.
#include "shader_watch.h"
#include "shader_watch_inotify.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder's changes of names. inotify keeps one watch, with one mask, for each folder.
constexpr uint32_t folderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO |
                                  IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR;
// The file itself: written through any of its names. Its IN_ATTRIB tells of its link count
// too, which drops when it is deleted: its mode is read from the folders' events instead.
constexpr uint32_t fileEvents = IN_CLOSE_WRITE | IN_MODIFY;

// Set up before the thread starts; afterwards the thread's alone until it has ended.
struct Watcher {
    int inotifyFd = -1;
    int stopFd = -1; // an eventfd: written once to stop the thread
    std::optional<SaveDetection> detection;
    InotifyWatches watches;
    void (*wake)() = nullptr;
    pthread_t thread{};
    bool running = false;
};
Watcher watcher;

EntryKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::File;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::Folder;
    }
    return S_ISLNK(mode) ? EntryKind::Link : EntryKind::Other;
}

Entry lookUpPath(const std::string& path) {
    Entry entry;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return entry;
    }
    entry.kind = kindOf(info.st_mode);
    if (entry.kind == EntryKind::Link) {
        char text[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), text, sizeof text);
        entry.linkTarget.assign(text, length > 0 ? static_cast<std::size_t>(length) : 0);
        if (stat(path.c_str(), &info) != 0) {
            return entry;
        }
    }
    entry.leadsToFolder = S_ISDIR(info.st_mode);
    entry.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return entry;
}

Change nameChange(uint32_t mask) {
    if ((mask & IN_CREATE) != 0) {
        return Change::Created;
    }
    if ((mask & IN_CLOSE_WRITE) != 0) {
        return Change::WrittenClosed;
    }
    if ((mask & IN_MODIFY) != 0) {
        return Change::Written;
    }
    if ((mask & IN_ATTRIB) != 0) {
        return Change::Attrib;
    }
    if ((mask & IN_MOVED_TO) != 0) {
        return Change::MovedTo;
    }
    return (mask & IN_MOVED_FROM) != 0 ? Change::MovedFrom : Change::Deleted;
}

constexpr uint32_t folderGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr uint32_t nameEvents =
    IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

// One event of a folder's watch, as save detection's, for each path the folder is watched by.
void addFolderEvent(const inotify_event& event, std::string_view name,
                    const InotifyWatches& watches, std::vector<WatchEvent>& out) {
    const bool gone = (event.mask & folderGoneEvents) != 0;
    if (!gone && (event.mask & nameEvents) == 0) {
        return;
    }
    for (const auto& [folder, wd] : watches.folders) {
        if (wd == event.wd) {
            out.push_back(gone ? WatchEvent{Change::FolderGone, folder, {}}
                               : WatchEvent{nameChange(event.mask), folder, std::string(name)});
        }
    }
}

// One event of any watch; none for what save detection does not look at.
void addEvent(const inotify_event& event, std::string_view name, const InotifyWatches& watches,
              std::vector<WatchEvent>& out) {
    if (event.wd != watches.file || watches.file < 0) {
        addFolderEvent(event, name, watches, out);
    } else if ((event.mask & fileEvents) != 0) {
        const bool closed = (event.mask & IN_CLOSE_WRITE) != 0;
        out.push_back({closed ? Change::FileWrittenClosed : Change::FileWritten, {}, {}});
    }
}

// Watches what save detection names now, and stops watching what it named before. Every
// folder is watched anew by its path: a folder made again under the same path is another
// one, and the kernel gives a folder already watched the same descriptor.
void watchWhatIsNamed() {
    const SaveDetection& detection = *watcher.detection;
    InotifyWatches now;
    for (const std::string& folder : detection.folders()) {
        const int wd = inotify_add_watch(watcher.inotifyFd, folder.c_str(), folderEvents);
        if (wd >= 0) {
            now.folders.emplace_back(folder, wd);
        }
    }
    if (!detection.file().empty()) {
        now.file = inotify_add_watch(watcher.inotifyFd, detection.file().c_str(), fileEvents);
    }
    const auto inUse = [&](int wd) {
        return wd == now.file ||
               std::any_of(now.folders.begin(), now.folders.end(),
                           [&](const auto& folder) { return folder.second == wd; });
    };
    // A watch whose folder or file was removed is gone already, which the kernel answers with
    // EINVAL.
    for (const auto& folder : watcher.watches.folders) {
        if (!inUse(folder.second)) {
            inotify_rm_watch(watcher.inotifyFd, folder.second);
        }
    }
    if (watcher.watches.file >= 0 && !inUse(watcher.watches.file)) {
        inotify_rm_watch(watcher.inotifyFd, watcher.watches.file);
    }
    watcher.watches = now;
}

// Milliseconds from now to when, rounded up so that the wait never ends before it; -1 for
// none, which poll waits for without end.
int millisecondsUntil(const std::optional<SaveClock::time_point>& when) {
    if (!when) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*when - SaveClock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Reads what inotify has and feeds it to save detection; false when nothing more will come.
bool readEvents() {
    // Room for at least one event with the longest name.
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = read(watcher.inotifyFd, buffer, sizeof buffer);
    if (got < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    const auto now = SaveClock::now();
    for (const WatchEvent& event :
         inotifyEvents(buffer, static_cast<std::size_t>(got), watcher.watches)) {
        watcher.detection->take(event, now);
    }
    return true;
}

// Waits for events, or for the end of a settle time under way, and feeds save detection what
// came. False when the thread is to end.
bool waitAndFeed(const SaveDetection& detection) {
    pollfd fds[2] = {{watcher.inotifyFd, POLLIN, 0}, {watcher.stopFd, POLLIN, 0}};
    // No timeout while nothing is under way: an idle program wakes no thread.
    const int ready = poll(fds, 2, millisecondsUntil(detection.settleEnd()));
    if (ready <= 0) {
        return ready == 0 || errno == EINTR;
    }
    if (fds[1].revents != 0) {
        return false;
    }
    // An error on the inotify descriptor: nothing more will come from it.
    return (fds[0].revents & POLLIN) != 0 && readEvents();
}

// What the main loop was last told of the working directory.
struct Told {
    bool gone = false;
    unsigned returns = 0;
};

// Ends a settle time that is over: watches what save detection names now, and tells the main
// loop of a save or of a change of the working directory.
void settleIfOver(SaveDetection& detection, Told& told) {
    const std::optional<SaveClock::time_point> end = detection.settleEnd();
    const auto now = SaveClock::now();
    if (!end || now < *end) {
        return;
    }
    const bool saved = detection.settle(now);
    watchWhatIsNamed();
    const Told state{detection.directoryGone(), detection.directoryReturns()};
    if (saved || state.gone != told.gone || state.returns != told.returns) {
        told = state;
        tellShaderWatchNews(saved, told.gone, told.returns);
        watcher.wake();
    }
}

void* watchThread(void* /*unused*/) {
    // Told apart from the driver's threads in top, gdb and /proc by its name.
    pthread_setname_np(pthread_self(), watchThreadName);
    SaveDetection& detection = *watcher.detection;
    Told told{detection.directoryGone(), detection.directoryReturns()};
    while (waitAndFeed(detection)) {
        settleIfOver(detection, told);
    }
    return nullptr;
}

void closeWatch() {
    if (watcher.inotifyFd >= 0) {
        close(watcher.inotifyFd);
    }
    if (watcher.stopFd >= 0) {
        close(watcher.stopFd);
    }
    watcher = Watcher{};
}

bool notWatching(const char* fileName, const char* reason) {
    std::fprintf(stderr, "%s will not be reloaded: %s\n", fileName, reason);
    closeWatch();
    return false;
}

bool notWatching(const char* fileName, const char* call, int error) {
    const std::string reason = std::string(call) + ": " + std::strerror(error);
    return notWatching(fileName, reason.c_str());
}

// The directory's absolute path as it is now: the path it is followed by.
std::optional<std::string> absolutePath(const char* directory) {
    std::string path = directory;
    if (path.empty() || path[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) == nullptr) {
            return std::nullopt;
        }
        path = path.empty() || path == "." ? std::string(here) : std::string(here) + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

std::vector<WatchEvent> inotifyEvents(const char* events, std::size_t size,
                                      const InotifyWatches& watches) {
    std::vector<WatchEvent> out;
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
        inotify_event event{};
        std::memcpy(&event, events + offset, sizeof event);
        const char* name = events + offset + sizeof event;
        offset += sizeof event + event.len;
        if (offset > size) {
            break;
        }
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            out.push_back({Change::Overflow, {}, {}});
            continue;
        }
        // The kernel pads the name with NULs to len bytes.
        addEvent(event, std::string_view(name, strnlen(name, event.len)), watches, out);
    }
    return out;
}

bool startShaderWatch(const char* directory, const char* fileName, void (*wake)()) {
    if (watcher.running) {
        return true;
    }
    watcher.wake = wake;
    watcher.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher.inotifyFd < 0) {
        return notWatching(fileName, "inotify_init1", errno);
    }
    if (inotify_add_watch(watcher.inotifyFd, directory, folderEvents) < 0) {
        return notWatching(fileName, "inotify_add_watch", errno);
    }
    // A directory that has been deleted still opens and can be watched, but no file will
    // ever be saved in it, and it has no path to be followed by.
    struct stat info {};
    const std::optional<std::string> path = absolutePath(directory);
    if (stat(directory, &info) != 0 || info.st_nlink == 0 || !path) {
        return notWatching(fileName, "its directory has been deleted");
    }
    setWatchedDirectory(*path, fileName);
    watcher.detection.emplace(*path, fileName, lookUpPath);
    watchWhatIsNamed();
    watcher.stopFd = eventfd(0, EFD_CLOEXEC);
    if (watcher.stopFd < 0) {
        return notWatching(fileName, "eventfd", errno);
    }
    const int error = pthread_create(&watcher.thread, nullptr, watchThread, nullptr);
    if (error != 0) {
        return notWatching(fileName, "pthread_create", error);
    }
    watcher.running = true;
    return true;
}

void stopShaderWatch() {
    if (!watcher.running) {
        return;
    }
    const uint64_t one = 1;
    // A blocking eventfd write waits only when the counter would overflow, which one write
    // cannot make it do.
    while (write(watcher.stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    pthread_join(watcher.thread, nullptr);
    closeWatch();
    clearShaderWatchNews();
}
