// The Windows watcher: ReadDirectoryChangesW on each folder save detection names, read by a
// thread of its own that feeds the changes to save detection (save_detection.h) and wakes
// the main loop when it has news. Each read is overlapped, so that the thread waits for all
// of them and for the stop event at once, with no timeout while nothing is under way.
//
// What Windows does not tell: a folder's changes name an entry only, so a write through a
// hard link in another folder is not seen, and links are looked at as what they lead to
// (a symbolic link's own folder is watched, not its target's). There is no event for the end
// of a write either: each write is taken as a save's step, and the settle time joins them.
#include "shader_watch.h"

#include "save_detection.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// One watched folder and its read under way.
struct FolderWatch {
    std::string path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE done = nullptr; // the overlapped read's event
    OVERLAPPED read{};
    // DWORD-aligned, as ReadDirectoryChangesW needs; room for many records.
    alignas(DWORD) unsigned char buffer[16384]{};
    bool reading = false;
};

// Set up before the thread starts; afterwards the thread's alone until it has ended.
struct Watcher {
    HANDLE stop = nullptr; // set once to stop the thread
    std::optional<SaveDetection> detection;
    std::vector<std::unique_ptr<FolderWatch>> folders;
    void (*wake)() = nullptr;
    HANDLE thread = nullptr;
    bool running = false;
};
Watcher watcher;

// The changes of a folder's entries that a save makes: a name made, removed or renamed, a
// file written (its last write, its size), its attributes (made read-only or not).
constexpr DWORD changesWatched = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                 FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                                 FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;

std::string narrow(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_ACP, 0, text, length, result.data(), size, nullptr, nullptr);
    }
    return result;
}

// A path as save detection takes it: '/' between its parts.
std::string forwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// What the path leads to. Links are followed: their text is not read here.
Entry lookUpPath(const std::string& path) {
    Entry entry;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return entry;
    }
    const HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        entry.kind = EntryKind::Other;
        return entry;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    const bool known = disk && GetFileInformationByHandle(handle, &info) != FALSE;
    CloseHandle(handle);
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.kind = !disk ? EntryKind::Other : folder ? EntryKind::Folder : EntryKind::File;
    entry.leadsToFolder = folder && disk;
    if (known) {
        entry.id = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }
    return entry;
}

Change changeOf(DWORD action) {
    switch (action) {
    case FILE_ACTION_ADDED:
        return Change::Created;
    case FILE_ACTION_REMOVED:
        return Change::Deleted;
    case FILE_ACTION_RENAMED_OLD_NAME:
        return Change::MovedFrom;
    case FILE_ACTION_RENAMED_NEW_NAME:
        return Change::MovedTo;
    default:
        // Written, its size or attributes changed: Windows tells no end of a write, so each
        // is a step that ends a save once the settle time has passed without another.
        return Change::WrittenClosed;
    }
}

// The records in buffer[0, size) as save detection's events of that folder.
void takeRecords(const FolderWatch& folder, DWORD size, SaveClock::time_point now) {
    DWORD offset = 0;
    while (offset + sizeof(FILE_NOTIFY_INFORMATION) <= size) {
        FILE_NOTIFY_INFORMATION record{};
        std::memcpy(&record, folder.buffer + offset, sizeof record);
        const DWORD nameOffset = offset + offsetof(FILE_NOTIFY_INFORMATION, FileName);
        if (nameOffset + record.FileNameLength > size) {
            break;
        }
        std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
        std::memcpy(name.data(), folder.buffer + nameOffset, name.size() * sizeof(wchar_t));
        watcher.detection->take(
            {changeOf(record.Action), folder.path,
             forwardSlashes(narrow(name.data(), static_cast<int>(name.size())))},
            now);
        if (record.NextEntryOffset == 0) {
            break;
        }
        offset += record.NextEntryOffset;
    }
}

// Asks for the folder's next changes. Windows keeps them from the first call on, so none made
// between two reads is lost.
bool readChanges(FolderWatch& folder) {
    ResetEvent(folder.done);
    folder.read = OVERLAPPED{};
    folder.read.hEvent = folder.done;
    folder.reading =
        ReadDirectoryChangesW(folder.handle, folder.buffer, sizeof folder.buffer, FALSE,
                              changesWatched, nullptr, &folder.read, nullptr) != FALSE;
    return folder.reading;
}

// Ends the folder's read under way, before its buffer and handle go.
void closeFolder(FolderWatch& folder) {
    if (folder.reading) {
        CancelIoEx(folder.handle, &folder.read);
        DWORD ignored = 0;
        GetOverlappedResult(folder.handle, &folder.read, &ignored, TRUE);
    }
    if (folder.handle != INVALID_HANDLE_VALUE) {
        CloseHandle(folder.handle);
    }
    if (folder.done != nullptr) {
        CloseHandle(folder.done);
    }
}

// Watches the folders save detection names now, each opened anew by its path: a folder made
// again under the same path is another one. One that cannot be opened is not watched; save
// detection watches through the folder above a missing one.
void watchWhatIsNamed() {
    for (const auto& folder : watcher.folders) {
        closeFolder(*folder);
    }
    watcher.folders.clear();
    for (const std::string& path : watcher.detection->folders()) {
        auto folder = std::make_unique<FolderWatch>();
        folder->path = path;
        folder->handle =
            CreateFileA(path.c_str(), FILE_LIST_DIRECTORY,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        folder->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (folder->handle == INVALID_HANDLE_VALUE || folder->done == nullptr ||
            !readChanges(*folder)) {
            closeFolder(*folder);
            continue;
        }
        watcher.folders.push_back(std::move(folder));
        // WaitForMultipleObjects waits for this many at most, the stop event among them.
        if (watcher.folders.size() + 1 == MAXIMUM_WAIT_OBJECTS) {
            break;
        }
    }
}

// Milliseconds from now to when, rounded up so that the wait never ends before it; INFINITE
// for none.
DWORD millisecondsUntil(const std::optional<SaveClock::time_point>& when) {
    if (!when) {
        return INFINITE;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*when - SaveClock::now());
    return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The folder's read has ended: its changes to save detection, and the next read asked for.
void readEnded(FolderWatch& folder) {
    folder.reading = false;
    DWORD got = 0;
    const auto now = SaveClock::now();
    if (!GetOverlappedResult(folder.handle, &folder.read, &got, FALSE)) {
        if (GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
            // The folder was removed or moved: it can no longer be read.
            watcher.detection->take({Change::FolderGone, folder.path, {}}, now);
            return;
        }
        got = 0;
    }
    if (got == 0) {
        // More changes than the buffer held: anything may have changed.
        watcher.detection->take({Change::Overflow, {}, {}}, now);
    } else {
        takeRecords(folder, got, now);
    }
    if (!readChanges(folder)) {
        watcher.detection->take({Change::FolderGone, folder.path, {}}, now);
    }
}

// Told apart from the driver's threads in a debugger and a profiler by its name. Looked up,
// as Windows before 10 has no names for threads.
void nameThisThread() {
    using SetName = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const FARPROC found =
        kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    if (found != nullptr) {
        // Through the generic function pointer type, which any function's may be cast to.
        const auto setName = reinterpret_cast<SetName>(reinterpret_cast<void (*)()>(found));
        setName(GetCurrentThread(), L"shader-watch");
    }
}

DWORD WINAPI watchThread(void* /*unused*/) {
    nameThisThread();
    SaveDetection& detection = *watcher.detection;
    bool toldGone = detection.directoryGone();
    unsigned toldReturns = detection.directoryReturns();
    for (;;) {
        std::vector<HANDLE> events{watcher.stop};
        for (const auto& folder : watcher.folders) {
            if (folder->reading) {
                events.push_back(folder->done);
            }
        }
        // No timeout while nothing is under way: an idle program wakes no thread.
        const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                                  FALSE, millisecondsUntil(detection.settleEnd()));
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
            return 0;
        }
        if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + events.size()) {
            for (const auto& folder : watcher.folders) {
                if (folder->done == events[woke - WAIT_OBJECT_0]) {
                    readEnded(*folder);
                }
            }
        }
        const std::optional<SaveClock::time_point> end = detection.settleEnd();
        const auto now = SaveClock::now();
        if (!end || now < *end) {
            continue;
        }
        const bool saved = detection.settle(now);
        watchWhatIsNamed();
        if (saved || detection.directoryGone() != toldGone ||
            detection.directoryReturns() != toldReturns) {
            toldGone = detection.directoryGone();
            toldReturns = detection.directoryReturns();
            tellShaderWatchNews(saved, toldGone, toldReturns);
            watcher.wake();
        }
    }
}

void closeWatch() {
    for (const auto& folder : watcher.folders) {
        closeFolder(*folder);
    }
    watcher.folders.clear();
    for (const HANDLE handle : {watcher.stop, watcher.thread}) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
    watcher.stop = watcher.thread = nullptr;
    watcher.detection.reset();
    watcher.wake = nullptr;
    watcher.running = false;
}

bool notWatching(const char* fileName, const char* call, DWORD error) {
    std::fprintf(stderr, "%s will not be reloaded: %s: Windows error %lu\n", fileName, call,
                 static_cast<unsigned long>(error));
    closeWatch();
    return false;
}

// The directory's absolute path as it is now: the path it is followed by.
std::optional<std::string> absolutePath(const char* directory) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(directory, sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) {
        return std::nullopt;
    }
    std::string path = forwardSlashes(std::string(full, length));
    // "C:/" keeps its slash: it is the root of the drive.
    while (path.size() > 3 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

bool startShaderWatch(const char* directory, const char* fileName, void (*wake)()) {
    if (watcher.running) {
        return true;
    }
    watcher.wake = wake;
    const std::optional<std::string> path = absolutePath(directory);
    if (!path || !lookUpPath(*path).leadsToFolder) {
        return notWatching(fileName, "GetFullPathName", GetLastError());
    }
    setWatchedDirectory(*path, fileName);
    watcher.detection.emplace(*path, fileName, lookUpPath);
    // Watched from here on, before the first read of the file.
    watchWhatIsNamed();
    watcher.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (watcher.stop == nullptr) {
        return notWatching(fileName, "CreateEvent", GetLastError());
    }
    watcher.thread = CreateThread(nullptr, 0, watchThread, nullptr, 0, nullptr);
    if (watcher.thread == nullptr) {
        return notWatching(fileName, "CreateThread", GetLastError());
    }
    watcher.running = true;
    return true;
}

void stopShaderWatch() {
    if (!watcher.running) {
        return;
    }
    SetEvent(watcher.stop);
    WaitForSingleObject(watcher.thread, INFINITE);
    closeWatch();
    clearShaderWatchNews();
}
