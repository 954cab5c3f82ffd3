// Inputs the loader refuses rather than reads: what is not a file of text, or would not end,
// or is too large. Each is told as a file that cannot be opened, with the reason kept for the
// window's title, and none of them blocks or takes memory without bound.
#include "GlShaderMgr.h"
#include "capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr off_t limit = off_t{256} << 20; // the largest file the loader takes
const std::string tooLarge = "larger than 256 MiB";

// The largest resident size this process has had, in KiB. ctest runs each test in a process
// of its own, so what a test adds is its own.
long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What /proc/sys/fs/pipe-max-size allows, or a pipe's default size where it cannot be read.
int maxPipeBytes() {
    int bytes = 1 << 16;
    if (FILE* file = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        if (std::fscanf(file, "%d", &bytes) != 1) {
            bytes = 1 << 16;
        }
        std::fclose(file);
    }
    return bytes;
}

class ShaderRefusalTest : public ::testing::Test {
  public: // the table's steps below put their inputs at path
    void SetUp() override {
        char templ[] = "/tmp/stitchline-refusal-XXXXXX";
        const char* made = mkdtemp(templ);
        ASSERT_NE(made, nullptr);
        dir = made;
        path = dir + "/Stitchline.glsl";
        // A record from before: a refusal leaves the list as it was.
        GlShaderMgr::ShaderInfoList.clear();
        std::string type = "vertexshader";
        ASSERT_TRUE(GlShaderMgr::AllocateShdrInfo(type, "before"));
    }
    void TearDown() override {
        GlShaderMgr::ShaderInfoList.clear();
        for (const int fd : held) {
            close(fd);
        }
        std::remove(path.c_str());
        rmdir(path.c_str());
        rmdir(dir.c_str());
    }

    // Loads path and expects the refusal: the open-failure line alone on standard error,
    // false, the list as it was, and reason as the first problem, on no line.
    void expectRefused(const std::string& reason) {
        CapturedStream err(2);
        const bool loaded = GlShaderMgr::LoadShaderSource(path);
        EXPECT_EQ(err.text(), "GlShaderMgr::LoadShaderSource: Failed to open shader source file " +
                                  path + ".\n");
        EXPECT_FALSE(loaded);
        ASSERT_EQ(GlShaderMgr::ShaderInfoList.size(), 1u);
        EXPECT_EQ(GlShaderMgr::ShaderInfoList[0].blockName, "before");
        EXPECT_EQ(GlShaderMgr::FirstProblem.line, 0u);
        EXPECT_EQ(GlShaderMgr::FirstProblem.text, reason);
    }

    // A file at path of that many bytes, all of them zeros that take no room on the disk.
    void makeSparse(off_t size) const {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, size), 0);
        if (fd >= 0) {
            close(fd);
        }
    }

    std::string dir;
    std::string path;
    std::vector<int> held; // descriptors the test keeps open, closed at its end
};

struct Refusal {
    const char* name;
    std::function<void(ShaderRefusalTest&)> make; // puts the input in place at path
    std::string reason;
};

class RefusedInput : public ShaderRefusalTest, public ::testing::WithParamInterface<Refusal> {};

const Refusal refusals[] = {
    {"MissingFile", [](ShaderRefusalTest&) {}, "No such file or directory"},
    {"Directory", [](ShaderRefusalTest& t) { ASSERT_EQ(mkdir(t.path.c_str(), 0700), 0); },
     "Is a directory"},
    // Nobody writes to it: opened for reading as a program opens a file, it would wait for
    // a writer for good.
    {"NamedPipeWithoutWriter",
     [](ShaderRefusalTest& t) { ASSERT_EQ(mkfifo(t.path.c_str(), 0600), 0); },
     "a pipe with nothing to read"},
    {"NamedPipeWhoseWriterHasWrittenNothing",
     [](ShaderRefusalTest& t) {
         ASSERT_EQ(mkfifo(t.path.c_str(), 0600), 0);
         // Read and write: the open needs no reader, and holds the pipe's writer side.
         const int fd = open(t.path.c_str(), O_RDWR);
         ASSERT_GE(fd, 0);
         t.held.push_back(fd);
     },
     "a pipe with nothing to read"},
    // It never ends.
    {"DevZeroThroughASymbolicLink",
     [](ShaderRefusalTest& t) { ASSERT_EQ(symlink("/dev/zero", t.path.c_str()), 0); },
     "not a regular file"},
    {"SparseFileOf100GiB", [](ShaderRefusalTest& t) { t.makeSparse(off_t{100} << 30); }, tooLarge},
    {"FileOneByteOverTheLimit", [](ShaderRefusalTest& t) { t.makeSparse(limit + 1); }, tooLarge},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedInput, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RefusedInput, IsToldAsAFileThatCannotBeOpenedWithItsReason) {
    GetParam().make(*this);
    if (HasFatalFailure()) {
        return;
    }
    const long before = peakKiB();
    expectRefused(GetParam().reason);
    EXPECT_LT(peakKiB() - before, 16 * 1024) << "KiB more at the peak";
}

// The largest file taken is read (as notes: it holds no block); one byte more is refused.
TEST_F(ShaderRefusalTest, AFileOfTheLimitIsRead) {
    makeSparse(limit);
    CapturedStream err(2);
    EXPECT_FALSE(GlShaderMgr::LoadShaderSource(path));
    EXPECT_EQ(err.text(), "GlShaderMgr::LoadShaderSource: File contained no #beginglsl line!\n"
                          "     Error on line 2 of " +
                              path + ".\n");
}

// A pipe that its writer fills without end, as `yes` does, is read only up to the limit.
TEST_F(ShaderRefusalTest, APipeFedWithoutEndIsRefusedAtTheLimit) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    held.push_back(ends[0]);
    // The loader's 2 s are the time it waits for the pipe in all, and each time it empties
    // the pipe it waits at least for the writer to be scheduled: on a busy machine thousands
    // of such waits of a default 64 KiB pipe add up to more than 2 s. The largest pipe an
    // unprivileged process may have, filled a whole pipe at a time, keeps them few.
    const int capacity = fcntl(ends[1], F_SETPIPE_SZ, maxPipeBytes());
    ASSERT_GE(capacity, 1 << 16) << std::strerror(errno);
    // A first piece before the load, so that the loader meets a pipe that has begun to give
    // text; then up to one write past the limit.
    const std::string chunk(static_cast<std::size_t>(capacity), 'y');
    ASSERT_EQ(write(ends[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    std::thread writer([&chunk, fd = ends[1]] {
        for (auto written = static_cast<off_t>(chunk.size()); written <= limit;) {
            const ssize_t n = write(fd, chunk.data(), chunk.size());
            if (n <= 0) {
                break;
            }
            written += n;
        }
        close(fd);
    });
    path = "/proc/self/fd/" + std::to_string(ends[0]);
    const long before = peakKiB();
    expectRefused(tooLarge);
    // What the loader left in the pipe, so that the writer can end.
    char rest[1 << 16];
    while (read(ends[0], rest, sizeof rest) > 0) {
    }
    writer.join();
    // The limit, a string's growth up to it and a sanitizer's quarantine of what it freed on
    // the way; but far less than what the pipe brings until the loader stops reading.
    EXPECT_LT(peakKiB() - before, 4 * limit / 1024) << "KiB more at the peak";
}

// A writer may fill a pipe in pieces: the loader waits for the rest, up to a bound.
TEST_F(ShaderRefusalTest, APipeWrittenInTwoPiecesIsReadWhole) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    held.push_back(ends[0]);
    const std::string first = "#beginglsl fragmentshader piped\nfirst\n";
    const std::string second = "second\n#endglsl\n";
    ASSERT_EQ(write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // The second piece once the loader has taken the first, so that it meets an empty pipe
    // with a writer in between.
    std::thread writer([&, fd = ends[1]] {
        int waiting = 1;
        while (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
        close(fd);
    });
    path = "/proc/self/fd/" + std::to_string(ends[0]);
    CapturedStream err(2);
    const bool loaded = GlShaderMgr::LoadShaderSource(path);
    writer.join();
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(loaded);
    ASSERT_EQ(GlShaderMgr::ShaderInfoList.size(), 2u);
    EXPECT_EQ(GlShaderMgr::ShaderInfoList[1].sourceCode, "first\nsecond\n");
    EXPECT_EQ(GlShaderMgr::FirstProblem.text, "");
}

// A writer that has given part of the file and holds the pipe open is waited for a while,
// and no longer.
TEST_F(ShaderRefusalTest, APipeThatDoesNotEndIsRefusedAfterABoundedWait) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    held.push_back(ends[0]);
    held.push_back(ends[1]);
    const std::string part = "#beginglsl vertexshader half\n";
    ASSERT_EQ(write(ends[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
    path = "/proc/self/fd/" + std::to_string(ends[0]);
    const auto start = std::chrono::steady_clock::now();
    expectRefused("a pipe that did not end within 2 s");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
