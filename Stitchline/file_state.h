// What a file is at one moment, read with the platform's own calls: enough to tell a save
// that changed it from one that left it as it was.
#pragma once

#include <cstdint>

// A save changes at least one of these. The time of a change of status is left out: making
// or removing another hard link changes it alone.
struct FileState {
    int error = -1;           // 0 when it could be read, else the platform's error; -1: unread
    std::uint64_t device = 0; // the file system it lies on (a volume's serial number)
    std::uint64_t file = 0;   // which file it is there (inode, file index)
    std::uint32_t kind = 0;   // its type and mode bits (its attributes)
    std::uint32_t owner = 0;  // user and group (none on Windows)
    std::uint32_t group = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;  // its bytes' last change: whole seconds,
    std::int64_t modifiedFraction = 0; // then what the platform counts below (ns, 100 ns)

    bool operator==(const FileState& other) const {
        return error == other.error && device == other.device && file == other.file &&
               kind == other.kind && owner == other.owner && group == other.group &&
               size == other.size && modifiedSeconds == other.modifiedSeconds &&
               modifiedFraction == other.modifiedFraction;
    }
    bool operator!=(const FileState& other) const { return !(*this == other); }
};

// The state of the file the name leads to now. A pipe's or a device's time and size change as
// it is written to, which is no save: for anything but a plain file they are left 0, so it
// stays as it was until something else is put under the name.
FileState fileStateOf(const char* fileName);
