// Saves are built on the build thread: while a heavy save builds (seconds in llvmpipe), or a
// pipe stalls, the window draws on with the shaders in use, takes clicks and closes at once;
// saves made meanwhile give one outcome, for the newest file.
#include "saved_drawing.h"
#include "shader_saves.h"
#include "title.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "x_errors.h"

namespace {

// The name the program gives its build thread, and the watcher's.
const std::string buildThread = "shader-build";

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

bool windowShown(App& app);

// The build thread's id; 0 when there is none.
pid_t buildThreadId(App& app) {
    for (const auto& [tid, thread] : app.threads()) {
        if (thread.name == buildThread) {
            return tid;
        }
    }
    return 0;
}

// A thread of the program held still, as a debugger holds one: it does nothing more until
// released, so what the program does meanwhile cannot depend on it, however long the test
// takes on a busy machine. Released at the end of its scope at the latest.
class HeldThread {
  public:
    HeldThread() = default;
    ~HeldThread() { release(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    // Stops the thread tid; false, saying why in problem(), when it could not be stopped.
    bool hold(pid_t tid) {
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
            problem_ = std::string("PTRACE_SEIZE: ") + std::strerror(errno);
            return false;
        }
        tid_ = tid;
        int status = 0;
        if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
            problem_ = std::string("PTRACE_INTERRUPT: ") + std::strerror(errno);
        } else if (waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)) {
            problem_ = "it ended instead of stopping";
        } else {
            return true;
        }
        release();
        return false;
    }

    // Lets it go on where it stopped.
    void release() {
        if (tid_ == 0) {
            return;
        }
        if (ptrace(PTRACE_DETACH, tid_, nullptr, nullptr) != 0) {
            // Ended, with the process, while held: it is ours to reap.
            int status = 0;
            waitpid(tid_, &status, __WALL);
        }
        tid_ = 0;
    }

    const std::string& problem() const { return problem_; }

  private:
    pid_t tid_ = 0;
    std::string problem_;
};

// The file mapped where the stopped thread tid of the program pid runs next: its syscall
// file reads "-1 sp pc" when it stopped outside a system call. Empty otherwise.
std::string codeOfStoppedThread(pid_t pid, pid_t tid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    std::istringstream syscall(firstLine(task + "/syscall"));
    std::string number;
    std::string sp;
    std::string pcText;
    if (!(syscall >> number >> sp >> pcText) || number != "-1") {
        return "";
    }
    const unsigned long long pc = std::strtoull(pcText.c_str(), nullptr, 16);
    for (const std::string& line : linesOf(readFile("/proc/" + std::to_string(pid) + "/maps"))) {
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        std::string offset;
        std::string device;
        std::string inode;
        std::string path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        const size_t dash = range.find('-');
        if (dash != std::string::npos && std::strtoull(range.c_str(), nullptr, 16) <= pc &&
            pc < std::strtoull(range.c_str() + dash + 1, nullptr, 16)) {
            return path;
        }
    }
    return "";
}

// Holds the build thread while it compiles a heavy save: stopped in the OpenGL driver's
// compiler (Mesa's or LLVM's code), where it holds no lock of Xlib's that closing the window
// needs. Caught elsewhere (making its context current, say), it is let go and caught again.
bool holdBuildThreadInTheCompiler(App& app, HeldThread& held) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string lastSeen = "nowhere";
    while (std::chrono::steady_clock::now() < deadline && app.running()) {
        const pid_t tid = buildThreadId(app);
        if (tid != 0 && held.hold(tid)) {
            const std::string code = codeOfStoppedThread(app.pid(), tid);
            if (code.find("/dri/") != std::string::npos ||
                code.find("libgallium") != std::string::npos ||
                code.find("libLLVM") != std::string::npos) {
                return true;
            }
            lastSeen = code.empty() ? "in a system call" : code;
            held.release();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the thread " << buildThread
                  << " was not caught in the driver's compiler; last seen in " << lastSeen
                  << (held.problem().empty() ? "" : "; " + held.problem());
    return false;
}

// Waits until the program's window is off the screen. The bound only ends a failed test.
bool waitWindowGone(App& app) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (windowShown(app) && app.running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the window stayed on the screen for 30 s after the close";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path(), freshShaderCache(dir));
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    saveByRename(dir.file(shaderFileName), heavyShaderWithSwizzle("gbr"));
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
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    saveByRename(dir.file(shaderFileName), shaderWithSwizzle("gbr"));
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
        dir.write(shaderFileName, shippedShaderFile());
        App app(dir.path(), freshShaderCache(dir));
        ASSERT_TRUE(app.waitForWindow());
        clickThreePoints(app);
        saveByRename(dir.file(shaderFileName), heavyShaderWithSwizzle("gbr"));
        ASSERT_TRUE(waitForBuildThread(app));
        {
            // Gone while the build cannot have ended: the program waits for it only after.
            HeldThread held;
            ASSERT_TRUE(holdBuildThreadInTheCompiler(app, held));
            c.close(app);
            ASSERT_TRUE(waitWindowGone(app));
            EXPECT_TRUE(app.running()) << "the program ended without waiting for its build";
        }
        EXPECT_EQ(linesWritten(app.pid(), 1, reloadedLine), 0);
        expectCleanExitOnceClosed(app, Streams().afterBanner(""), 120.0);
    }
}

// Saves made while a build runs: at most one more build, for the newest file, and one
// outcome for all of them.
TEST(BuildThreadE2E, SavesDuringABuildGiveOneOutcomeForTheNewest) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path(), freshShaderCache(dir));
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    saveByRename(dir.file(shaderFileName), heavyShaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForBuildThread(app));
    for (const char* swizzle : {"brg", "rbg", "bgr"}) {
        saveAndWaitTaken(app, dir.file(shaderFileName), shaderWithSwizzle(swizzle));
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
    dir.write(shaderFileName, shippedShaderFile());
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
    ASSERT_EQ(std::rename(pipePath.c_str(), dir.file(shaderFileName).c_str()), 0);
    // Blocked in its wait for the rest of the pipe.
    ASSERT_TRUE(waitForBuildThread(app, SYS_poll));
    {
        // Held there while the click is made: the window cannot be waiting for it. Let go,
        // it waits out what is left of the pipe's 2 s.
        HeldThread held;
        const pid_t tid = buildThreadId(app);
        ASSERT_TRUE(held.hold(tid)) << held.problem();
        const std::string heldIn = firstLine("/proc/" + std::to_string(app.pid()) + "/task/" +
                                             std::to_string(tid) + "/syscall");
        ASSERT_EQ(heldIn.rfind(std::to_string(SYS_poll) + " ", 0), 0u)
            << "the pipe's wait ended before the thread was held: " << heldIn;
        ASSERT_TRUE(app.click(clickedDuringTheBuild));
        const Image during = app.capture();
        EXPECT_EQ(linesWritten(app.pid(), 2, notReloadedLine), 0);
        EXPECT_TRUE(dotAt(during, clickedDuringTheBuild));
        expectThreePointsDrawn(during, "rgb");
    }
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
