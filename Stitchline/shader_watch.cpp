// The shader file's watcher: inotify on the file's folder, on the folder of the file a link
// leads to, and on the file itself, read by a thread of its own that notes a save and wakes
// the main loop, and does nothing else.
#include "shader_watch.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one thing the watcher tells the main loop.
std::atomic<bool> saveNoted{false};

// Set before the thread starts; afterwards only the thread changes the watches.
struct Watch {
    int inotifyFd = -1;
    int stopFd = -1; // an eventfd: written once to stop the thread
    std::string directory;
    std::string fileName;
    int folderWd = -1; // kept for the whole run
    std::string targetFolder;
    std::string targetName;
    int targetFolderWd = -1;
    int fileWd = -1;
    void (*wake)() = nullptr;
    pthread_t thread{};
    bool running = false;
};
Watch watch;

// Changes of a folder's entries, and of the files in it, that may be part of a save. inotify
// keeps one watch, with one mask, for each folder: the folder of a link's target may be the
// folder given, so both are watched with this mask.
constexpr uint32_t folderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CREATE |
                                  IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
// The file itself: written through any of its names.
constexpr uint32_t fileEvents = IN_CLOSE_WRITE | IN_MODIFY;

// Which events of a watch start a save, and which end one. Any event read while a save is
// under way starts its settle time again, a removal among them; a removal alone is no save.
struct WatchEvents {
    uint32_t start = 0;
    uint32_t save = 0;
};
// The name in a folder: written, put in place, made, or its mode changed (made readable).
constexpr WatchEvents nameEvents{IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CREATE,
                                 IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB};
// The file itself, through any of its names. Its IN_ATTRIB tells of its link count too, which
// drops when it is deleted: its mode is read from the folders' events instead.
constexpr WatchEvents fileSelfEvents{IN_CLOSE_WRITE | IN_MODIFY, IN_CLOSE_WRITE};

template <class EventsOf>
EventSummary summarise(const char* events, std::size_t size, EventsOf eventsOf) {
    EventSummary summary;
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
        inotify_event event{};
        std::memcpy(&event, events + offset, sizeof event);
        const char* eventName = events + offset + sizeof event;
        offset += sizeof event + event.len;
        if (offset > size) {
            break;
        }
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            summary.touched = summary.saved = true;
            continue;
        }
        // The kernel pads the name with NULs to len bytes.
        const WatchEvents ours =
            eventsOf(event.wd, std::string_view(eventName, strnlen(eventName, event.len)));
        summary.touched = summary.touched || (event.mask & ours.start) != 0;
        summary.saved = summary.saved || (event.mask & ours.save) != 0;
        summary.created = summary.created || (event.mask & ours.start & IN_CREATE) != 0;
    }
    return summary;
}

// Watches what the name leads to now, and stops watching what it led to before: a save by
// rename puts a new file in place, and a link may have been pointed elsewhere.
void watchTarget() {
    const std::string path = watch.directory + "/" + watch.fileName;
    std::string folder;
    std::string name;
    // Only a plain file: a device or a pipe is written by others all the time, and so is the
    // folder it lies in (/dev/null beside /dev/zero).
    struct stat info {};
    const bool plain = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    char resolved[PATH_MAX];
    if (plain && realpath(path.c_str(), resolved) != nullptr) {
        const std::string_view target(resolved);
        const std::size_t slash = target.rfind('/');
        folder = std::string(target.substr(0, slash == 0 ? 1 : slash));
        name = std::string(target.substr(slash + 1));
    }
    if (folder != watch.targetFolder) {
        const int wd =
            folder.empty() ? -1 : inotify_add_watch(watch.inotifyFd, folder.c_str(), folderEvents);
        if (watch.targetFolderWd >= 0 && watch.targetFolderWd != watch.folderWd &&
            watch.targetFolderWd != wd) {
            inotify_rm_watch(watch.inotifyFd, watch.targetFolderWd);
        }
        watch.targetFolderWd = wd;
        watch.targetFolder = wd >= 0 ? folder : std::string();
    }
    watch.targetName = watch.targetFolderWd >= 0 ? name : std::string();
    const int wd = plain ? inotify_add_watch(watch.inotifyFd, path.c_str(), fileEvents) : -1;
    if (watch.fileWd >= 0 && watch.fileWd != wd) {
        // Gone already when the file was removed, which the kernel answers with EINVAL.
        inotify_rm_watch(watch.inotifyFd, watch.fileWd);
    }
    watch.fileWd = wd;
}

bool isLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void* watchThread(void* /*unused*/) {
    // Told apart from the driver's threads in top, gdb and /proc by its name.
    pthread_setname_np(pthread_self(), watchThreadName);
    // Room for at least one event with the longest name.
    alignas(inotify_event) char buffer[4096];
    EventSummary pending;
    for (;;) {
        pollfd fds[2] = {{watch.inotifyFd, POLLIN, 0}, {watch.stopFd, POLLIN, 0}};
        // No timeout while nothing is under way: an idle program wakes no thread.
        const int ready = poll(fds, 2, pending.touched ? settleMilliseconds : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return nullptr;
        }
        if (ready == 0) {
            // Left alone for the settle time: the save is done. A link made under the name
            // is a save as well; a plain file made there is one once it has been written.
            const bool saved = pending.saved ||
                               (pending.created && isLink(watch.directory + "/" + watch.fileName));
            pending = EventSummary{};
            watchTarget();
            if (saved) {
                saveNoted.store(true);
                watch.wake();
            }
            continue;
        }
        if (fds[1].revents != 0) {
            return nullptr;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            // An error on the inotify descriptor: nothing more will come from it.
            return nullptr;
        }
        const ssize_t got = read(watch.inotifyFd, buffer, sizeof buffer);
        if (got < 0 && errno != EINTR && errno != EAGAIN) {
            return nullptr;
        }
        if (got > 0) {
            const WatchedFile watched{watch.folderWd, watch.fileName, watch.targetFolderWd,
                                      watch.targetName, watch.fileWd};
            const EventSummary summary =
                summariseEvents(buffer, static_cast<std::size_t>(got), watched);
            pending.touched = pending.touched || summary.touched;
            pending.saved = pending.saved || summary.saved;
            pending.created = pending.created || summary.created;
        }
    }
}

void closeWatch() {
    if (watch.inotifyFd >= 0) {
        close(watch.inotifyFd);
    }
    if (watch.stopFd >= 0) {
        close(watch.stopFd);
    }
    watch = Watch{};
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

} // namespace

EventSummary summariseEvents(const char* events, std::size_t size, const WatchedFile& watched) {
    return summarise(events, size, [&](int wd, std::string_view name) {
        if ((wd == watched.folder && name == watched.name) ||
            (wd == watched.targetFolder && !watched.targetName.empty() &&
             name == watched.targetName)) {
            return nameEvents;
        }
        return wd == watched.file && watched.file >= 0 ? fileSelfEvents : WatchEvents{};
    });
}

bool startShaderWatch(const char* directory, const char* fileName, void (*wake)()) {
    if (watch.running) {
        return true;
    }
    watch.directory = directory;
    watch.fileName = fileName;
    watch.wake = wake;
    watch.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.inotifyFd < 0) {
        return notWatching(fileName, "inotify_init1", errno);
    }
    watch.folderWd = inotify_add_watch(watch.inotifyFd, directory, folderEvents);
    if (watch.folderWd < 0) {
        return notWatching(fileName, "inotify_add_watch", errno);
    }
    // A directory that has been deleted still opens and can be watched, but no file will
    // ever be saved in it.
    struct stat info {};
    if (stat(directory, &info) != 0 || info.st_nlink == 0) {
        return notWatching(fileName, "its directory has been deleted");
    }
    watchTarget();
    watch.stopFd = eventfd(0, EFD_CLOEXEC);
    if (watch.stopFd < 0) {
        return notWatching(fileName, "eventfd", errno);
    }
    const int error = pthread_create(&watch.thread, nullptr, watchThread, nullptr);
    if (error != 0) {
        return notWatching(fileName, "pthread_create", error);
    }
    watch.running = true;
    return true;
}

bool takeShaderSave() { return saveNoted.exchange(false); }

void stopShaderWatch() {
    if (!watch.running) {
        return;
    }
    const uint64_t one = 1;
    // A blocking eventfd write waits only when the counter would overflow, which one write
    // cannot make it do.
    while (write(watch.stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    pthread_join(watch.thread, nullptr);
    closeWatch();
    saveNoted.store(false);
}
