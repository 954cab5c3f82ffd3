// A file's state from GetFileInformationByHandle: its volume and file index, its attributes,
// its size and its last write in 100 ns steps. (The C library's stat gives no file index and
// whole seconds only, so two saves of one size within a second would look like one.)
#include "file_state.h"

#include <windows.h>

namespace {

constexpr std::uint64_t ticksPerSecond = 10'000'000; // FILETIME counts 100 ns steps

std::uint64_t joined(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
}

} // namespace

FileState fileStateOf(const char* fileName) {
    FileState state;
    // No access asked for: the state can be read of a file that is open for writing or whose
    // contents are kept from this user. Backup semantics let a folder be opened too.
    const HANDLE handle =
        CreateFileA(fileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        state.error = static_cast<int>(GetLastError());
        return state;
    }
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (type == FILE_TYPE_DISK && !GetFileInformationByHandle(handle, &info)) {
        state.error = static_cast<int>(GetLastError());
        CloseHandle(handle);
        return state;
    }
    CloseHandle(handle);
    state.error = 0;
    if (type != FILE_TYPE_DISK) {
        // A pipe or a device: what it is, and nothing that changes as it is used.
        state.kind = 0x80000000u | static_cast<std::uint32_t>(type);
        return state;
    }
    state.device = info.dwVolumeSerialNumber;
    state.file = joined(info.nFileIndexHigh, info.nFileIndexLow);
    state.kind = info.dwFileAttributes;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        state.size = static_cast<std::int64_t>(joined(info.nFileSizeHigh, info.nFileSizeLow));
        const std::uint64_t written =
            joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
        state.modifiedSeconds = static_cast<std::int64_t>(written / ticksPerSecond);
        state.modifiedFraction = static_cast<std::int64_t>(written % ticksPerSecond);
    }
    return state;
}
