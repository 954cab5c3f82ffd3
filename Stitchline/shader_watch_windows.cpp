// The shader file's watcher on Windows: ReadDirectoryChangesW on the file's folder, read by a
// thread of its own that notes a save and wakes the main loop, and does nothing else. The
// read is overlapped, so that the thread waits for it and for the stop event at once, with
// no timeout while nothing is under way.
//
// Unlike inotify, the folder's changes tell of a name only: a write through a hard link in
// another folder, or to the file a symbolic link leads to elsewhere, is not seen.
#include "shader_watch.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The one thing the watcher tells the main loop.
std::atomic<bool> saveNoted{false};

// Set before the thread starts, and left alone by the main thread until it has ended.
struct Watch {
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE stop = nullptr;     // set once to stop the thread
    HANDLE readDone = nullptr; // the overlapped read's event
    OVERLAPPED read{};
    // DWORD-aligned, as ReadDirectoryChangesW needs; room for many records.
    alignas(DWORD) unsigned char buffer[16384]{};
    std::wstring fileName;
    void (*wake)() = nullptr;
    HANDLE thread = nullptr;
    bool running = false;
};
Watch watch;

// The changes of the folder's entries that a save makes: a name made, removed or renamed, a
// file written (its last write, its size), its attributes (made read-only or not).
constexpr DWORD changesWatched = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                 FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                                 FILE_NOTIFY_CHANGE_CREATION;

// Names in a folder are the same whatever their letters' case.
bool sameName(const wchar_t* name, std::size_t length, const std::wstring& wanted) {
    return length == wanted.size() &&
           CompareStringOrdinal(name, static_cast<int>(length), wanted.data(),
                                static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

// Reads the records in buffer[0, size) into summary. Any change of the name starts (or
// starts again) the settle time; one that puts bytes under it (a file made or renamed onto
// it, written, its attributes changed) makes it a save. A removal alone is no save.
void summarise(const unsigned char* buffer, DWORD size, EventSummary& summary) {
    DWORD offset = 0;
    while (offset + sizeof(FILE_NOTIFY_INFORMATION) <= size) {
        FILE_NOTIFY_INFORMATION record{};
        std::memcpy(&record, buffer + offset, sizeof record);
        const DWORD nameOffset = offset + offsetof(FILE_NOTIFY_INFORMATION, FileName);
        if (nameOffset + record.FileNameLength > size) {
            break;
        }
        std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
        std::memcpy(name.data(), buffer + nameOffset, name.size() * sizeof(wchar_t));
        if (sameName(name.data(), name.size(), watch.fileName)) {
            summary.touched = true;
            summary.saved = summary.saved || record.Action == FILE_ACTION_ADDED ||
                            record.Action == FILE_ACTION_MODIFIED ||
                            record.Action == FILE_ACTION_RENAMED_NEW_NAME;
        }
        if (record.NextEntryOffset == 0) {
            break;
        }
        offset += record.NextEntryOffset;
    }
}

// Asks for the folder's next changes; they are kept from the first call on, so that none
// made between two reads is lost.
bool readChanges() {
    ResetEvent(watch.readDone);
    watch.read = OVERLAPPED{};
    watch.read.hEvent = watch.readDone;
    return ReadDirectoryChangesW(watch.folder, watch.buffer, sizeof watch.buffer, FALSE,
                                 changesWatched, nullptr, &watch.read, nullptr) != FALSE;
}

// Told apart from the driver's threads in a debugger and a profiler by its name. Looked up,
// as Windows before 10 has no names for threads.
void nameThisThread() {
    using SetName = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    if (found != nullptr) {
        // Through the generic function pointer type, which any function's may be cast to.
        const auto setName = reinterpret_cast<SetName>(reinterpret_cast<void (*)()>(found));
        setName(GetCurrentThread(), L"shader-watch");
    }
}

DWORD WINAPI watchThread(void* /*unused*/) {
    nameThisThread();
    EventSummary pending;
    for (bool first = true;; first = false) {
        // The first read was asked for before the thread started.
        if (!first && !readChanges()) {
            return 0; // the folder can no longer be watched
        }
        bool reading = true;
        while (reading) {
            const HANDLE events[2] = {watch.stop, watch.readDone};
            // No timeout while nothing is under way: an idle program wakes no thread.
            const DWORD woke = WaitForMultipleObjects(
                2, events, FALSE, pending.touched ? settleMilliseconds : INFINITE);
            if (woke == WAIT_TIMEOUT) {
                // Left alone for the settle time: the save is done.
                const bool saved = pending.saved;
                pending = EventSummary{};
                if (saved) {
                    saveNoted.store(true);
                    watch.wake();
                }
                continue;
            }
            if (woke != WAIT_OBJECT_0 + 1) {
                // Stopped (or the wait failed): the read still under way ends before its
                // buffer and handle go.
                CancelIoEx(watch.folder, &watch.read);
                DWORD ignored = 0;
                GetOverlappedResult(watch.folder, &watch.read, &ignored, TRUE);
                return 0;
            }
            reading = false;
            DWORD got = 0;
            if (!GetOverlappedResult(watch.folder, &watch.read, &got, FALSE)) {
                if (GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
                    return 0;
                }
                got = 0;
            }
            if (got == 0) {
                // More changes than the buffer held: any of them may have been a save.
                pending.touched = pending.saved = true;
            } else {
                summarise(watch.buffer, got, pending);
            }
        }
    }
}

void closeWatch() {
    if (watch.thread != nullptr) {
        CloseHandle(watch.thread);
    }
    if (watch.folder != INVALID_HANDLE_VALUE) {
        CloseHandle(watch.folder);
    }
    for (const HANDLE event : {watch.stop, watch.readDone}) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
    watch.folder = INVALID_HANDLE_VALUE;
    watch.stop = watch.readDone = watch.thread = nullptr;
    watch.fileName.clear();
    watch.wake = nullptr;
    watch.running = false;
}

bool notWatching(const char* fileName, const char* call, DWORD error) {
    std::fprintf(stderr, "%s will not be reloaded: %s: Windows error %lu\n", fileName, call,
                 static_cast<unsigned long>(error));
    closeWatch();
    return false;
}

std::wstring wide(const char* text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring result(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_ACP, 0, text, -1, result.data(), length);
    }
    result.pop_back(); // the terminating NUL
    return result;
}

} // namespace

bool startShaderWatch(const char* directory, const char* fileName, void (*wake)()) {
    if (watch.running) {
        return true;
    }
    watch.fileName = wide(fileName);
    watch.wake = wake;
    watch.folder = CreateFileA(directory, FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                               nullptr);
    if (watch.folder == INVALID_HANDLE_VALUE) {
        return notWatching(fileName, "CreateFile", GetLastError());
    }
    watch.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    watch.readDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (watch.stop == nullptr || watch.readDone == nullptr) {
        return notWatching(fileName, "CreateEvent", GetLastError());
    }
    if (!readChanges()) {
        return notWatching(fileName, "ReadDirectoryChangesW", GetLastError());
    }
    watch.thread = CreateThread(nullptr, 0, watchThread, nullptr, 0, nullptr);
    if (watch.thread == nullptr) {
        const DWORD error = GetLastError();
        // The read asked for must end before its buffer can be used again.
        CancelIoEx(watch.folder, &watch.read);
        DWORD ignored = 0;
        GetOverlappedResult(watch.folder, &watch.read, &ignored, TRUE);
        return notWatching(fileName, "CreateThread", error);
    }
    watch.running = true;
    return true;
}

bool takeShaderSave() { return saveNoted.exchange(false); }

void stopShaderWatch() {
    if (!watch.running) {
        return;
    }
    SetEvent(watch.stop);
    WaitForSingleObject(watch.thread, INFINITE);
    closeWatch();
    saveNoted.store(false);
}
