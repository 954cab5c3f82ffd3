/*
 * Gives each Windows test a scratch folder removed along with its object, a whole-file write that
 * returns false on failure, and a bounded wait for the clock to pass a file's last write time, so
 * that a rewrite of the same size can be told from the one before.
 */
#include "windows_test_support.h"

#include <filesystem>
#include <system_error>

WindowsTempDir::WindowsTempDir() {
    char base[MAX_PATH];
    const DWORD length = GetTempPathA(sizeof base, base);
    const std::string stem =
        std::string(base, length) + "stitchline-" + std::to_string(GetCurrentProcessId()) + "-";
    // Creating fails on a name already taken, so a folder left behind or held by another object
    // moves n on: with -0 there, -1 is tried. After 1000 failures the path stays empty, which
    // callers must check.
    for (unsigned n = 0; n < 1000; ++n) {
        const std::string candidate = stem + std::to_string(n);
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
}

WindowsTempDir::~WindowsTempDir() {
    if (!path_.empty()) {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

bool writeWholeFile(const std::string& path, const std::string& content) {
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // Empty content needs no write: CREATE_ALWAYS has already emptied the file.
    const bool ok =
        content.empty() || (WriteFile(file, content.data(), static_cast<DWORD>(content.size()),
                                      &written, nullptr) != FALSE &&
                            written == content.size());
    // Closing comes first, so that a failed write does not leak the handle.
    return CloseHandle(file) != FALSE && ok;
}

bool waitForClockPastLastWrite(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    const ULONGLONG written = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                              data.ftLastWriteTime.dwLowDateTime;
    // The clock moves on by itself: a bounded number of looks, each giving up the processor.
    for (int look = 0; look < 1000000; ++look) {
        FILETIME now{};
        GetSystemTimePreciseAsFileTime(&now);
        // Both halves are compared as one number, since the low one wraps: high 2, low 0 is later
        // than high 1, low 0xFFFFFFFF.
        if (((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) > written) {
            return true;
        }
        Sleep(0);
    }
    return false;
}
