// The floor a loader is measured against: the least that reads a whole file into one fresh
// buffer and keeps it. Prints how long that took, in microseconds, as load_once does.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(argv[1], O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // Kept to the end of the process, as a loader keeps what it read.
    static std::unique_ptr<char[]> kept;
    kept.reset(new char[size]);
    std::size_t got = 0;
    for (ssize_t n = 1; got < size && n > 0; got += n > 0 ? static_cast<std::size_t>(n) : 0) {
        n = read(fd, kept.get() + got, size - got);
    }
    close(fd);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    return got == size ? 0 : 1;
}
