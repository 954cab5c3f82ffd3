// A file's state from stat.
#include "file_state.h"

#include <cerrno>
#include <sys/stat.h>

// Takes one stat of the name and copies it field by field; stat follows symbolic links, so a link
// turned to another file shows as a different device or inode.
FileState fileStateOf(const char* fileName) {
    struct stat info {};
    FileState state;
    if (stat(fileName, &info) != 0) {
        // The other fields keep their defaults, so two failures with the same errno compare equal.
        state.error = errno;
        return state;
    }
    state.error = 0;
    state.device = static_cast<std::uint64_t>(info.st_dev);
    state.file = static_cast<std::uint64_t>(info.st_ino);
    state.kind = static_cast<std::uint32_t>(info.st_mode);
    state.owner = static_cast<std::uint32_t>(info.st_uid);
    state.group = static_cast<std::uint32_t>(info.st_gid);
    // A folder's size and time stay 0 too, so adding an entry to it does not make its state
    // differ.
    if (S_ISREG(info.st_mode)) {
        state.size = static_cast<std::int64_t>(info.st_size);
        state.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
        state.modifiedFraction = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    }
    return state;
}
