// Saves are built on the build thread: while a heavy save builds (seconds in llvmpipe), or a
// pipe stalls, the window draws on with the shaders in use, takes clicks and closes at once;
// saves made meanwhile give one outcome, for the newest file.
#include "saved_drawing.h"
#include "shader_saves.h"
#include "title.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "x_errors.h"

namespace {

const std::string fileName = "Stitchline.glsl";
// The name the program gives its build thread, and the watcher's.
const std::string buildThread = "shader-build";
const std::string watchThread = "shader-watch";

// The build thread's state now; one with no name when there is none.
ThreadState buildThreadState(App& app) {
    for (const auto& [tid, thread] : app.threads()) {
        if (thread.name == buildThread) {
            return thread;
        }
    }
    return ThreadState{};
}

// Waits until the build thread is at work: running, or blocked in the system call given
// (-1: running only). The thread uses the CPU only while it builds.
bool waitForBuildThread(App& app, long syscallNumber = -1, double timeoutSeconds = 30.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    const std::string blockedIn = std::to_string(syscallNumber) + " ";
    while (std::chrono::steady_clock::now() < deadline && app.running()) {
        const ThreadState state = buildThreadState(app);
        if (syscallNumber < 0 ? state.state == 'R' || state.syscall == "running"
                              : state.syscall.rfind(blockedIn, 0) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the thread " << buildThread << " was not seen "
                  << (syscallNumber < 0
                          ? std::string("running")
                          : "blocked in system call " + std::to_string(syscallNumber));
    return false;
}

// The program's window is viewable: mapped, on the screen.
bool windowShown(App& app) {
    Display* dpy = App::display();
    XErrorScope scope(dpy);
    XWindowAttributes attributes{};
    const Status got = XGetWindowAttributes(dpy, app.window(), &attributes);
    return scope.take().empty() && got != 0 && attributes.map_state == IsViewable;
}

// A save the watcher has taken and handed to the main loop, which has asked for its build:
// the watcher sleeps again after the settle time, and the loop is idle.
void saveAndWaitTaken(App& app, const std::string& path, const std::string& content) {
    long switches = 0;
    for (const auto& [tid, thread] : app.threads()) {
        if (thread.name == watchThread) {
            switches = thread.voluntarySwitches;
        }
    }
    saveByRename(path, content);
    EXPECT_TRUE(app.waitThreadSleepsAgain(watchThread, switches, SYS_poll));
    EXPECT_TRUE(app.waitIdle());
}

const Point clickedDuringTheBuild{500, 100};

// Mesa's shader cache in a folder of the test's own, empty at the start: a heavy save is
// built afresh, however often the test has run.
std::vector<EnvChange> freshShaderCache(const TempDir& dir) {
    return {{"MESA_SHADER_CACHE_DIR", dir.file("mesa-shader-cache")}};
}

// A click made while a heavy save builds is drawn at once, with the shaders in use: before
// the build's line comes. The save then draws in its colour, and the click's dot stays.
TEST(BuildThreadE2E, AClickDuringAHeavyBuildIsDrawnBeforeItsReloadedLine) {
    TempDir dir;
    dir.write(fileName, shippedShaderFile());
    App app(dir.path(), freshShaderCache(dir));
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    saveByRename(dir.file(fileName), heavyShaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForBuildThread(app));
    ASSERT_TRUE(app.click(clickedDuringTheBuild));
    const Image during = app.capture();
    EXPECT_EQ(linesWritten(app.pid(), 1, reloadedLine), 0) << "the build ended first";
    EXPECT_TRUE(dotAt(during, clickedDuringTheBuild));
    expectThreePointsDrawn(during, "rgb");
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1, 120.0));
    const Image after = app.capture();
    expectThreePointsDrawn(after, "gbr");
    EXPECT_TRUE(dotAt(after, clickedDuringTheBuild));
    expectCleanExit(app, Streams().afterBanner(std::string(reloadedLine) + "\n"));
}

// After a save, the build thread and the second context's driver threads sleep with the
// rest: an idle program wakes no thread.
TEST(BuildThreadE2E, AfterASaveTheIdleProgramWakesNoThread) {
    TempDir dir;
    dir.write(fileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    saveByRename(dir.file(fileName), shaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    ASSERT_NE(buildThreadState(app).name, "") << "no thread named " << buildThread;
    EXPECT_EQ(app.threadsAwakeDuring(2.0), std::vector<std::string>{});
    expectThreePointsDrawn(app.capture(), "gbr");
    expectCleanExit(app, Streams().afterBanner(std::string(reloadedLine) + "\n"));
}

// Closing while a heavy save builds: the window goes away at once, and the program exits
// cleanly once the build has ended, with no outcome told for it. Each way to close.
TEST(BuildThreadE2E, ClosingDuringAHeavyBuildHidesTheWindowFirstThenExitsCleanly) {
    struct Close {
        const char* what;
        void (*close)(App& app);
    };
    const Close closes[] = {
        {"Escape", [](App& app) { app.key(XK_Escape); }},
        {"X", [](App& app) { app.key(XK_x); }},
        {"the window manager's close", [](App& app) { app.requestClose(); }},
    };
    for (const Close& c : closes) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write(fileName, shippedShaderFile());
        App app(dir.path(), freshShaderCache(dir));
        ASSERT_TRUE(app.waitForWindow());
        clickThreePoints(app);
        saveByRename(dir.file(fileName), heavyShaderWithSwizzle("gbr"));
        ASSERT_TRUE(waitForBuildThread(app));
        c.close(app);
        while (windowShown(app) && app.running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Gone while the build thread still builds: the program waits for it only after.
        EXPECT_NE(buildThreadState(app).name, "")
            << "the build thread had ended before the window was seen gone";
        EXPECT_EQ(linesWritten(app.pid(), 1, reloadedLine), 0);
        expectCleanExitOnceClosed(app, Streams().afterBanner(""), 120.0);
    }
}

// Saves made while a build runs: at most one more build, for the newest file, and one
// outcome for all of them.
TEST(BuildThreadE2E, SavesDuringABuildGiveOneOutcomeForTheNewest) {
    TempDir dir;
    dir.write(fileName, shippedShaderFile());
    App app(dir.path(), freshShaderCache(dir));
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    saveByRename(dir.file(fileName), heavyShaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForBuildThread(app));
    for (const char* swizzle : {"brg", "rbg", "bgr"}) {
        saveAndWaitTaken(app, dir.file(fileName), shaderWithSwizzle(swizzle));
    }
    ASSERT_EQ(linesWritten(app.pid(), 1, reloadedLine), 0) << "the heavy build ended first";
    expectThreePointsDrawn(app.capture(), "rgb");
    // The heavy save's outcome, then the newest's.
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 2, 120.0));
    expectThreePointsDrawn(app.capture(), "bgr");
    const std::string twice = std::string(reloadedLine) + "\n" + reloadedLine + "\n";
    expectCleanExit(app, Streams().afterBanner(twice));
}

// A descriptor closed however the test ends.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A pipe put in place of the file that gives half a file and stalls: the build thread waits
// for it, and the window takes clicks meanwhile; then the pipe is refused.
TEST(BuildThreadE2E, AStalledPipeDoesNotHoldClicks) {
    TempDir dir;
    dir.write(fileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    const std::string pipePath = dir.file("stalled");
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0644), 0);
    // Opened for reading too, it opens at once; the half file waits in it for the program.
    const Descriptor writer(open(pipePath.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(writer.get(), 0);
    const std::string shipped = shippedShaderFile();
    const std::string half = shipped.substr(0, shipped.size() / 2);
    ASSERT_EQ(write(writer.get(), half.data(), half.size()), static_cast<ssize_t>(half.size()));
    ASSERT_EQ(std::rename(pipePath.c_str(), dir.file(fileName).c_str()), 0);
    // Blocked in its wait for the rest of the pipe.
    ASSERT_TRUE(waitForBuildThread(app, SYS_poll));
    ASSERT_TRUE(app.click(clickedDuringTheBuild));
    const Image during = app.capture();
    const ThreadState afterClick = buildThreadState(app);
    EXPECT_EQ(afterClick.syscall.rfind(std::to_string(SYS_poll) + " ", 0), 0u)
        << "the pipe's wait ended before the click was drawn: " << afterClick.syscall;
    EXPECT_EQ(linesWritten(app.pid(), 2, notReloadedLine), 0);
    EXPECT_TRUE(dotAt(during, clickedDuringTheBuild));
    expectThreePointsDrawn(during, "rgb");
    ASSERT_TRUE(waitForLinesThenIdle(app, 2, notReloadedLine, 1));
    EXPECT_TRUE(
        waitForTitle(app, "Stitchline - Stitchline.glsl: a pipe that did not end within 2 s"));
    expectThreePointsDrawn(app.capture(), "rgb");
    expectCleanExit(
        app,
        Streams().afterBanner("").err(
            "GlShaderMgr::LoadShaderSource: Failed to open shader source file Stitchline.glsl.\n"
            "GlShaderMgr::CompileAndLinkAll: No shaders to compile.\n" +
            std::string(notReloadedLine) + "\n"));
}

} // namespace
