// Reading the shader file on POSIX systems: a plain file, or a pipe given a bounded wait.
#include "shader_file_read.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long, in all, a load waits for a pipe that has begun to give text to give the rest
// (saves are loaded on the build thread: the window does not wait). Reading what it gives is
// bounded by maxShaderFileBytes.
constexpr std::chrono::milliseconds pipeWait{2000};

// Closed however the read ends, an exception from a full memory included.
struct OpenFile {
    int fd;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// Once the file is open: its kind, its size, then its bytes.
std::string readOpen(int fd, std::string& text) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) { // it opens, but cannot be read
        return std::strerror(EISDIR);
    }
    const bool pipe = S_ISFIFO(info.st_mode);
    if (!pipe && !S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    if (info.st_size > static_cast<off_t>(maxShaderFileBytes)) {
        return std::string(shaderFileTooLarge);
    }
    text.reserve(static_cast<std::size_t>(info.st_size));
    auto waitLeft = pipeWait;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            if (text.size() + static_cast<std::size_t>(got) > maxShaderFileBytes) {
                return std::string(shaderFileTooLarge);
            }
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EAGAIN && !text.empty()) { // its writer is not done
            const auto start = std::chrono::steady_clock::now();
            pollfd wait{fd, POLLIN, 0};
            if (waitLeft.count() <= 0 || poll(&wait, 1, static_cast<int>(waitLeft.count())) == 0) {
                return "a pipe that did not end within 2 s";
            }
            waitLeft -= std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (pipe && text.empty()) { // no writer, or one that has written nothing yet
            return "a pipe with nothing to read";
        } else { // the end, or a read error, which ends the text as the end does
            return {};
        }
    }
}

} // namespace

std::string readShaderFileBytes(const std::string& fileName, std::string& text) {
    // Non-blocking, so that opening a pipe with no writer does not wait for one.
    const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    const OpenFile file(fd);
    return readOpen(fd, text);
}
