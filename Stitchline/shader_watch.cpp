// The shader file's watcher: inotify on the file's directory, read by a thread of its own
// that notes a save and wakes the main loop, and does nothing else.
#include "shader_watch.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// Set before the thread starts and left alone until it has been joined.
struct Watch {
    int inotifyFd = -1;
    int stopFd = -1; // an eventfd: written once to stop the thread
    std::string fileName;
    void (*wake)() = nullptr;
    pthread_t thread{};
    bool running = false;
};
Watch watch;

// A write closed, or a file renamed onto the name: a complete save. The directory is
// watched, not the file, so that a new file put in place of the old one is seen too.
constexpr uint32_t saveEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

void* watchThread(void* /*unused*/) {
    // Told apart from the driver's threads in top, gdb and /proc by its name.
    pthread_setname_np(pthread_self(), watchThreadName);
    // Room for at least one event with the longest name.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{watch.inotifyFd, POLLIN, 0}, {watch.stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return nullptr;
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
        if (got > 0 && eventsHoldSave(buffer, static_cast<std::size_t>(got), watch.fileName)) {
            saveNoted.store(true);
            watch.wake();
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

bool eventsHoldSave(const char* events, std::size_t size, std::string_view fileName) {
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
            return true;
        }
        // The kernel pads the name with NULs to len bytes.
        if ((event.mask & saveEvents) != 0 &&
            std::string_view(eventName, strnlen(eventName, event.len)) == fileName) {
            return true;
        }
    }
    return false;
}

bool startShaderWatch(const char* directory, const char* fileName, void (*wake)()) {
    if (watch.running) {
        return true;
    }
    watch.fileName = fileName;
    watch.wake = wake;
    watch.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.inotifyFd < 0) {
        return notWatching(fileName, "inotify_init1", errno);
    }
    if (inotify_add_watch(watch.inotifyFd, directory, saveEvents | IN_ONLYDIR) < 0) {
        return notWatching(fileName, "inotify_add_watch", errno);
    }
    // A directory that has been deleted still opens and can be watched, but no file will
    // ever be saved in it.
    struct stat info {};
    if (stat(directory, &info) != 0 || info.st_nlink == 0) {
        return notWatching(fileName, "its directory has been deleted");
    }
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
