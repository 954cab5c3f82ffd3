// What is not a shader file is refused without blocking or growing the program: a pipe, an
// endless device, a file larger than any shader file. The previous shaders draw on, the
// points are kept and clicks are still drawn. A byte-order mark is skipped.
#include "saved_drawing.h"
#include "shader_saves.h"
#include "title.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string titledWithProblem = "Stitchline - Stitchline.glsl: ";
// Far above what reading any refused input may cost, far below what reading it would.
constexpr long memoryBoundKiB = 1024L * 1024;

// The most memory the program has held so far (VmHWM), in KiB.
long peakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    ADD_FAILURE() << "no VmHWM for " << pid;
    return -1;
}

// The title's reason after its prefix: what the loader told as the refusal.
std::string titleReason(App& app) {
    const std::string title = windowTitle(app);
    EXPECT_EQ(title.rfind(titledWithProblem, 0), 0u) << title;
    return title.size() > titledWithProblem.size() ? title.substr(titledWithProblem.size())
                                                   : std::string();
}

// Each kind of input made at path, as it is put in place of the shader file.
struct Refused {
    const char* what;
    bool (*make)(const std::string& path);
    const char* reason; // as the title tells it
};

bool makePipe(const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }
bool makeZeroLink(const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; }
bool makeSparse(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool made = fd >= 0 && ftruncate(fd, 100LL << 30) == 0;
    return close(fd) == 0 && made;
}

const Refused refused[] = {
    {"a pipe nobody writes to", makePipe, "a pipe with nothing to read"},
    {"a link to /dev/zero", makeZeroLink, "not a regular file"},
    {"a sparse file of 100 GiB", makeSparse, "larger than 256 MiB"},
};

// A click after the refusal is drawn, with the points before it.
void expectClickDrawn(App& app) {
    ASSERT_TRUE(app.click(500, 100));
    const Image img = app.capture();
    expectThreePointDots(img);
    EXPECT_GT(findPixels(img, 494, 94, 506, 106, isDark).count, 20) << "the new point's dot";
}

TEST(RefusalE2E, AtStartUpEachIsRefusedAndTheWindowTakesClicks) {
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        ASSERT_TRUE(r.make(dir.file(shaderFileName)));
        App app(dir.path());
        ASSERT_TRUE(app.waitForWindow());
        EXPECT_TRUE(waitForTitle(app, titledWithProblem + r.reason));
        clickThreePoints(app);
        EXPECT_LT(peakMemoryKiB(app.pid()), memoryBoundKiB);
        const RunResult result = closeWithEscape(app);
        EXPECT_EQ(result.err, openFailure + nothingToCompile);
    }
}

// A link to a device is refused, and the device's folder is not watched: /dev/null beside
// /dev/zero is written all the time, and an idle program wakes no thread for it.
TEST(RefusalE2E, AnIdleProgramLinkedToADeviceWakesForNoWriteBesideIt) {
    TempDir dir;
    ASSERT_TRUE(makeZeroLink(dir.file(shaderFileName)));
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open("/dev/null", O_WRONLY);
        const char byte = 'x';
        while (fd >= 0 && write(fd, &byte, 1) == 1) {
        }
        _exit(0);
    }
    EXPECT_EQ(app.threadsAwakeDuring(1.0), std::vector<std::string>{});
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    const RunResult result = closeWithEscape(app);
    EXPECT_EQ(result.err, openFailure + nothingToCompile);
}

// Put in place of a working file by rename: refused with the open-failure messages, then
// the not-reloaded line; the drawing stays and clicks are drawn; a good save is taken.
TEST(RefusalE2E, AfterASaveEachIsRefusedAndTheDrawingStays) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    std::string err;
    int failures = 0;
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(r.make(dir.file("refused")));
        ASSERT_EQ(std::rename(dir.file("refused").c_str(), dir.file(shaderFileName).c_str()), 0);
        ASSERT_TRUE(waitForLinesThenIdle(app, 2, notReloadedLine, ++failures));
        err += openFailure + nothingToCompile + notReloadedLine + "\n";
        EXPECT_TRUE(waitForTitle(app, titledWithProblem + r.reason));
        expectThreePointsDrawn(app.capture(), "rgb");
        EXPECT_LT(peakMemoryKiB(app.pid()), memoryBoundKiB);
    }
    expectClickDrawn(app);
    saveByRename(dir.file(shaderFileName), shaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    EXPECT_TRUE(waitForTitle(app, "Stitchline"));
    const RunResult result = closeWithEscape(app);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(outputAfterBanner(result), reloadedLines(1));
}

// A pipe that a writer feeds without end: read up to a bound, refused, and the writer is
// left to its broken pipe.
TEST(RefusalE2E, APipeFedWithoutEndIsRefusedWithMemoryBounded) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    ASSERT_TRUE(makePipe(dir.file("fed")));
    int started[2] = {-1, -1};
    ASSERT_EQ(pipe(started), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Opened for reading too, it opens at once, and what it writes waits in the pipe
        // for the program: it is fed before the program first reads it.
        const int fd = open(dir.file("fed").c_str(), O_RDWR);
        const std::string line(4096, 'y');
        if (fd < 0 || write(fd, line.data(), line.size()) <= 0 || write(started[1], "!", 1) != 1) {
            _exit(1);
        }
        while (write(fd, line.data(), line.size()) > 0) {
        }
        _exit(0);
    }
    close(started[1]);
    char signal = 0;
    const bool fed = read(started[0], &signal, 1) == 1;
    close(started[0]);
    EXPECT_TRUE(fed) << "the writer did not start";
    if (fed) {
        ASSERT_EQ(std::rename(dir.file("fed").c_str(), dir.file(shaderFileName).c_str()), 0);
    }
    const bool refusedOnce = fed && waitForLinesThenIdle(app, 2, notReloadedLine, 1);
    EXPECT_TRUE(refusedOnce);
    const long peak = peakMemoryKiB(app.pid());
    EXPECT_LT(peak, memoryBoundKiB);
    // The writer holds the pipe's read end too, so it blocks once the pipe is full.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    ASSERT_TRUE(refusedOnce);
    // Read to the bound; or, on a machine so busy that the writer falls behind, given up
    // after the time a pipe may take.
    const std::string reason = titleReason(app);
    EXPECT_TRUE(reason == "larger than 256 MiB" || reason == "a pipe that did not end within 2 s")
        << reason << ", at a peak of " << peak << " KiB";
    expectThreePointsDrawn(app.capture(), "rgb");
    expectClickDrawn(app);
    // A save of its own after it: had the pipe's writes been taken for saves, their refusals
    // would come before this save's line.
    saveByRename(dir.file(shaderFileName), shaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    const RunResult result = closeWithEscape(app);
    EXPECT_EQ(result.err, openFailure + nothingToCompile + notReloadedLine + "\n");
}

// Some editors begin a UTF-8 file with a byte-order mark; the first line may open a block.
TEST(RefusalE2E, AByteOrderMarkIsSkipped) {
    const std::string shipped = shippedShaderFile();
    const std::string bom = "\xEF\xBB\xBF";
    const std::string blocksFirst = shipped.substr(shipped.find("\n#beginglsl") + 1);
    TempDir dir;
    dir.write(shaderFileName, bom + blocksFirst);
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    expectThreePointsDrawn(app.capture(), "rgb");
    EXPECT_EQ(windowTitle(app), "Stitchline");
    std::string saved = shaderWithSwizzle("gbr");
    saveByRename(dir.file(shaderFileName), bom + saved.substr(saved.find("\n#beginglsl") + 1));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    expectThreePointsDrawn(app.capture(), "gbr");
    EXPECT_TRUE(waitForTitle(app, "Stitchline"));
    const RunResult result = closeWithEscape(app);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(outputAfterBanner(result), reloadedLines(1));
}

} // namespace
