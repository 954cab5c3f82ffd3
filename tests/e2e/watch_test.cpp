// Watching never stops, and nothing else holds a save back: a busy folder beside the file,
// the working directory removed or moved away and made again, a dangling link whose target
// is made, and the middle link of a chain pointed elsewhere.
#include "saved_drawing.h"
#include "shader_saves.h"
#include "title.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The line the program writes once when its working directory, at path, is gone.
std::string goneLine(const std::string& path) {
    return "The working directory " + path +
           " is gone; Stitchline.glsl is reloaded once a folder is made there again.\n";
}

// The title meanwhile; a path past 100 bytes is cut short there.
std::string goneTitle(const std::string& path) {
    return "Stitchline - working directory gone: " +
           (path.size() > 100 ? path.substr(0, 100) + "..." : path);
}

// The path as the program's getcwd gives it: no links in it.
std::string physical(const std::string& path) {
    char resolved[PATH_MAX];
    EXPECT_NE(realpath(path.c_str(), resolved), nullptr) << path;
    return resolved;
}

// A log beside the shader file, appended to every 7.5 ms until the end of its scope.
class BusyWriter {
  public:
    explicit BusyWriter(std::string path)
        : thread_([this, path = std::move(path)] {
              for (int line = 0; !stop_; ++line) {
                  std::ofstream(path, std::ios::app) << "build step " << line << "\n";
                  ++writes_;
                  std::this_thread::sleep_for(std::chrono::microseconds(7500));
              }
          }) {}
    ~BusyWriter() {
        stop_ = true;
        thread_.join();
    }
    BusyWriter(const BusyWriter&) = delete;
    BusyWriter& operator=(const BusyWriter&) = delete;
    int writes() const { return writes_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> writes_{0};
    std::thread thread_;
};

// A log written every 7.5 ms beside the file, and beside the file a link leads to: each save
// is drawn while the writer still runs.
TEST(ShaderWatchE2E, ABusyFolderBesideTheFileHoldsNoSaveBack) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("variants").c_str(), 0755), 0);
    dir.write(shaderFileName, shippedShaderFile());
    dir.write("variants/a.glsl", shaderWithSwizzle("brg"));
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    {
        const BusyWriter writer(dir.file("build.log"));
        const BusyWriter targetWriter(dir.file("variants/build.log"));
        // Under way before the save.
        while (writer.writes() < 3 || targetWriter.writes() < 3) {
            std::this_thread::yield();
        }
        saveInPlace(dir.file(shaderFileName), shaderWithSwizzle("gbr"));
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
        expectThreePointsDrawn(app.capture(), "gbr");
        // Pointed at a file in a busy folder, and that file saved.
        ASSERT_EQ(symlink("variants/a.glsl", dir.file("link.new").c_str()), 0);
        ASSERT_EQ(std::rename(dir.file("link.new").c_str(), dir.file(shaderFileName).c_str()), 0);
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 2));
        expectThreePointsDrawn(app.capture(), "brg");
        saveByRename(dir.file("variants/a.glsl"), shaderWithSwizzle("rbg"));
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 3));
        expectThreePointsDrawn(app.capture(), "rbg");
    }
    expectCleanExit(app, Streams().afterBanner(reloadedLines(3)));
}

struct FolderChange {
    const char* name;
    // Takes the working directory w away from its path, leaving the folder it lies in.
    const char* takeAway;
};

// The working directory taken away: the title and one line say so; made again and the file
// copied in, the program changes to it and reloads, and later saves there count.
TEST(ShaderWatchE2E, TheWorkingDirectoryTakenAwayAndMadeAgainIsFollowedByItsPath) {
    const FolderChange changes[] = {
        {"removed", "rm -rf w"},
        {"moved away", "mv w w.old"},
        {"moved to another disk",
         "t=\"$(mktemp -d)\" && cp -a w \"$t\" && rm -rf w && rm -rf \"$t\""},
    };
    for (const FolderChange& change : changes) {
        SCOPED_TRACE(change.name);
        TempDir dir;
        const std::string w = dir.file("w");
        ASSERT_EQ(mkdir(w.c_str(), 0755), 0);
        dir.write("w/" + shaderFileName, shippedShaderFile());
        dir.write("source.glsl", shaderWithSwizzle("gbr"));
        const std::string path = physical(w);
        App app(w);
        ASSERT_TRUE(app.waitForWindow());
        clickThreePoints(app);
        CommandOptions inParent;
        inParent.workDir = dir.path();
        {
            // rm -rf empties the folder, then removes it, and the removal of a working
            // directory gives its watch no event: the program sees the folder gone when it
            // looks once the file's deletion has settled. On a busy machine rm may be held
            // off the CPU between its steps for longer than that settle time, a case the
            // program cannot see (README); stopped, it takes both steps as one change.
            ProgramStopped stopped(app);
            ASSERT_EQ(runCommand({"/bin/sh", "-c", change.takeAway}, inParent).status, 0);
        }
        ASSERT_TRUE(waitForTitle(app, goneTitle(path)));
        // Watching the folder above for it, with nothing under way there, the watcher waits
        // with no timeout, and no thread wakes.
        ASSERT_TRUE(app.waitThreadWaitsWithoutTimeout("shader-watch"));
        EXPECT_EQ(app.threadsAwakeDuring(1.0), std::vector<std::string>{});
        EXPECT_EQ(linesWritten(app.pid(), 2, goneLine(path).substr(0, goneLine(path).size() - 1)),
                  1);
        // A file put under the name is no folder: still gone.
        dir.write("w", "not a folder\n");
        ASSERT_EQ(unlink(w.c_str()), 0);
        ASSERT_EQ(
            runCommand({"/bin/sh", "-c", "mkdir w && cp source.glsl w/" + shaderFileName}, inParent)
                .status,
            0);
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
        expectThreePointsDrawn(app.capture(), "gbr");
        EXPECT_TRUE(waitForTitle(app, "Stitchline"));
        saveByRename(dir.file("w/" + shaderFileName), shaderWithSwizzle("brg"));
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 2));
        expectThreePointsDrawn(app.capture(), "brg");
        expectCleanExit(app, Streams().afterBanner(reloadedLines(2)).err(goneLine(path)));
    }
}

// A clean rebuild in one command: whether or not the program saw the folder gone between
// its steps, the file copied into the new one is reloaded, and saves there count.
TEST(ShaderWatchE2E, TheWorkingDirectoryRemovedAndMadeAgainInOneCommandIsReloaded) {
    TempDir dir;
    const std::string w = dir.file("w");
    ASSERT_EQ(mkdir(w.c_str(), 0755), 0);
    dir.write("w/" + shaderFileName, shippedShaderFile());
    dir.write("source.glsl", shaderWithSwizzle("gbr"));
    const std::string path = physical(w);
    App app(w);
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    CommandOptions inParent;
    inParent.workDir = dir.path();
    ASSERT_EQ(
        runCommand({"/bin/sh", "-c", "rm -rf w && mkdir w && cp source.glsl w/" + shaderFileName},
                   inParent)
            .status,
        0);
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    expectThreePointsDrawn(app.capture(), "gbr");
    EXPECT_TRUE(waitForTitle(app, "Stitchline"));
    saveInPlace(dir.file("w/" + shaderFileName), shaderWithSwizzle("brg"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 2));
    expectThreePointsDrawn(app.capture(), "brg");
    const RunResult r = expectCleanExit(app, Streams().afterBanner(reloadedLines(2)).anyErr());
    EXPECT_TRUE(r.err.empty() || r.err == goneLine(path)) << r.err;
}

// The file a link leads to does not exist at the start, nor its folder: made, it is loaded,
// and saves of it count.
TEST(ShaderWatchE2E, ADanglingLinksTargetMadeLaterIsLoaded) {
    TempDir dir;
    ASSERT_EQ(symlink("variants/a.glsl", dir.file(shaderFileName).c_str()), 0);
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    ASSERT_EQ(mkdir(dir.file("variants").c_str(), 0755), 0);
    saveInPlace(dir.file("variants/a.glsl"), shaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    expectThreePointsDrawn(app.capture(), "gbr");
    EXPECT_TRUE(waitForTitle(app, "Stitchline"));
    saveInPlace(dir.file("variants/a.glsl"), shaderWithSwizzle("brg"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 2));
    expectThreePointsDrawn(app.capture(), "brg");
    expectCleanExit(app,
                    Streams().afterBanner(reloadedLines(2)).err(openFailure + nothingToCompile));
}

// Stitchline.glsl -> links/current -> ../variants/a.glsl: the middle link pointed at b.glsl
// (as ln -sfn does it) takes b, and b's saves count.
TEST(ShaderWatchE2E, TheMiddleLinkOfAChainPointedElsewhereIsFollowed) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("variants").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("links").c_str(), 0755), 0);
    dir.write("variants/a.glsl", shippedShaderFile());
    dir.write("variants/b.glsl", shaderWithSwizzle("gbr"));
    ASSERT_EQ(symlink("../variants/a.glsl", dir.file("links/current").c_str()), 0);
    ASSERT_EQ(symlink("links/current", dir.file(shaderFileName).c_str()), 0);
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    expectThreePointsDrawn(app.capture(), "rgb");
    ASSERT_EQ(symlink("../variants/b.glsl", dir.file("links/next").c_str()), 0);
    ASSERT_EQ(std::rename(dir.file("links/next").c_str(), dir.file("links/current").c_str()), 0);
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    expectThreePointsDrawn(app.capture(), "gbr");
    saveInPlace(dir.file("variants/b.glsl"), shaderWithSwizzle("brg"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 2));
    expectThreePointsDrawn(app.capture(), "brg");
    expectCleanExit(app, Streams().afterBanner(reloadedLines(2)));
}

} // namespace
