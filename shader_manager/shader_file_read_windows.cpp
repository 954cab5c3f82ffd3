// Reading the shader file on Windows: a file on a disk, read in binary, so that its line ends
// reach the loader as they are. A pipe or a device (GetFileType) is refused: nothing tells
// how long it would take to end.
#include "shader_file_read.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace {

// The reason in the words the POSIX build gives for the same cause, where there is one.
std::string reasonFor(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::strerror(EACCES);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return std::strerror(ENOMEM);
    default:
        return "Windows error " + std::to_string(error);
    }
}

// Closed however the read ends, an exception from a full memory included.
struct ClosedAtEnd {
    HANDLE handle;
    explicit ClosedAtEnd(HANDLE h) : handle(h) {}
    ~ClosedAtEnd() { CloseHandle(handle); }
    ClosedAtEnd(const ClosedAtEnd&) = delete;
    ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;
};

} // namespace

std::string readShaderFileBytes(const std::string& fileName, std::string& text) {
    // A folder opens only with backup semantics; without, its refusal is a denied access.
    const DWORD attributes = GetFileAttributesA(fileName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::strerror(EISDIR);
    }
    // Shared for every use: an editor may write, rename or delete the file while it is read.
    const HANDLE handle = CreateFileA(
        fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return reasonFor(GetLastError());
    }
    const ClosedAtEnd file(handle);
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return "not a regular file";
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        return reasonFor(GetLastError());
    }
    if (size.QuadPart > static_cast<LONGLONG>(maxShaderFileBytes)) {
        return std::string(shaderFileTooLarge);
    }
    text.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr) || got == 0) {
            // The end, or a read error, which ends the text as the end does.
            return {};
        }
        // The file may have grown since its size was read.
        if (text.size() + got > maxShaderFileBytes) {
            return std::string(shaderFileTooLarge);
        }
        text.append(buffer, got);
    }
}
