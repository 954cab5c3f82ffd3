// The harness on a shared X server: other clients' windows vanish while it looks for the
// program's, and the program's own window can vanish under a test. Neither ends the test
// process.
#include "app.h"
#include "runs.h"
#include "shader_saves.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Xlib last: its macros would clash with names in the headers above.
#include "x_errors.h"
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

class HarnessE2E : public ::testing::Test {
  protected:
    void SetUp() override { dir.write("Stitchline.glsl", shippedShaderFile()); }
    TempDir dir;
};

// Mapped top-level windows of another client, each claiming a process id as a program's
// window does, so that the search asks about every one of them.
class OtherClient {
  public:
    OtherClient() : dpy_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (dpy_ != nullptr) {
            XCloseDisplay(dpy_);
        }
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool open() const { return dpy_ != nullptr; }

    // Made before the program's window, they lie below it and are listed before it. No
    // window manager manages them, so they stay where they are put, among the root's
    // children.
    void mapWindows(int count, int x = 900, int y = 10, int size = 16) {
        XSetWindowAttributes unmanaged{};
        unmanaged.override_redirect = True;
        for (int i = 0; i < count; ++i) {
            const Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y + i * 20,
                                           static_cast<unsigned>(size), static_cast<unsigned>(size),
                                           0, CopyFromParent, InputOutput, CopyFromParent,
                                           CWOverrideRedirect, &unmanaged);
            XMapRaised(dpy_, w);
            windows_.push_back(w);
        }
        XSync(dpy_, False);
    }
    void claimPid(long pid) {
        const Atom pidAtom = XInternAtom(dpy_, "_NET_WM_PID", False);
        for (Window w : windows_) {
            XChangeProperty(dpy_, w, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        XSync(dpy_, False);
    }
    // Takes every press and release for itself, as a window manager's menu does; answered
    // once this returns.
    bool grabPointer() {
        const int result =
            XGrabPointer(dpy_, DefaultRootWindow(dpy_), False, ButtonPressMask | ButtonReleaseMask,
                         GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
        XSync(dpy_, False);
        return result == GrabSuccess;
    }
    void ungrabPointer() {
        XUngrabPointer(dpy_, CurrentTime);
        XSync(dpy_, False);
    }
    // A passive grab of the key with these modifiers, on the root: the key then goes to this
    // client wherever the focus is, as a window manager's binding does.
    // False if another client (a window manager) binds it already.
    bool grabKey(unsigned long keysym, unsigned modifiers) {
        XErrorScope scope(dpy_);
        XGrabKey(dpy_, XKeysymToKeycode(dpy_, keysym), modifiers, DefaultRootWindow(dpy_), False,
                 GrabModeAsync, GrabModeAsync);
        return scope.take().empty();
    }
    bool grabKeyboard() {
        const int result = XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync,
                                         GrabModeAsync, CurrentTime);
        XSync(dpy_, False);
        return result == GrabSuccess;
    }
    void ungrabKeyboard() {
        XUngrabKeyboard(dpy_, CurrentTime);
        XUngrabKey(dpy_, AnyKey, AnyModifier, DefaultRootWindow(dpy_));
        XSync(dpy_, False);
    }
    // Sets the pointer's button map to the one it has: the server then gives every client a
    // MappingNotify, those that asked for no event too. False if the map was not set.
    bool remapPointerAsItIs() {
        unsigned char map[256];
        const int buttons = XGetPointerMapping(dpy_, map, static_cast<int>(sizeof map));
        const bool set = buttons > 0 && XSetPointerMapping(dpy_, map, buttons) == MappingSuccess;
        XSync(dpy_, False);
        return set;
    }
    // The base of its resource ids, by which the server's records name it.
    unsigned long base() const { return reinterpret_cast<_XPrivDisplay>(dpy_)->private3; }
    // Gone at the server once this returns.
    void destroyWindows() {
        for (Window w : windows_) {
            XDestroyWindow(dpy_, w);
        }
        windows_.clear();
        XSync(dpy_, False);
    }

  private:
    Display* dpy_;
    std::vector<Window> windows_;
};

TEST_F(HarnessE2E, AnotherClientsWindowDestroyedWhileTheSearchRunsIsPassedOver) {
    OtherClient other;
    ASSERT_TRUE(other.open());
    other.mapWindows(8);
    App app(dir.path());
    // Taken for the program's window if the search found them there.
    other.claimPid(app.pid());
    int listings = 0;
    // The first listing holds the eight windows; they are destroyed before the search asks
    // about any of them.
    ASSERT_TRUE(app.waitForWindow(15.0, [&] {
        if (++listings == 1) {
            other.destroyWindows();
        }
    }));
    EXPECT_GE(app.windowsPassedOver(), 8);
    ASSERT_NE(app.window(), 0UL);
    ASSERT_TRUE(app.click(300, 200));
    EXPECT_TRUE(dotAt(app.capture(), {300, 200})) << "the window found is not the program's";
    expectCleanExit(app);
}

// The server destroys a client's windows once it has seen its connection close.
bool windowGone(Window w) {
    Display* dpy = App::display();
    for (int tries = 0; tries < 5000; ++tries) {
        XErrorScope scope(dpy);
        XWindowAttributes attrs;
        XGetWindowAttributes(dpy, w, &attrs);
        if (!scope.take().empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(HarnessE2E, TheProgramsWindowGoingAwayFailsEachRequestAndTheTestGoesOn) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const Window gone = app.window();
    ASSERT_EQ(kill(app.pid(), SIGKILL), 0);
    EXPECT_EQ(app.waitExit().signal, SIGKILL);
    ASSERT_TRUE(windowGone(gone));
    Image img;
    EXPECT_NONFATAL_FAILURE(img = app.capture(), "BadWindow");
    EXPECT_TRUE(img.empty());
    EXPECT_NONFATAL_FAILURE(app.moveTo(10, 10), "X_TranslateCoords");
    EXPECT_NONFATAL_FAILURE(app.resize(400, 300), "X_ConfigureWindow");
    // Still here: the process goes on to the next check, and a new program works.
    App next(dir.path());
    ASSERT_TRUE(next.waitForWindow());
    ASSERT_TRUE(next.click(100, 100));
    EXPECT_TRUE(dotAt(next.capture(), {100, 100}));
    expectCleanExit(next);
}

// An event that every client is given reaches the connections the harness reads the server's
// records on too (weston's Xwayland gives a MappingNotify as weston hands it the keymap,
// while the program starts): the records go on after it, and each click is still seen
// handled.
TEST_F(HarnessE2E, AMapChangeEveryClientIsToldOfDoesNotStopTheServersRecord) {
    OtherClient other;
    ASSERT_TRUE(other.open());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(other.remapPointerAsItIs());
    const Point a{200, 200}, b{600, 400}, c{400, 100};
    for (const Point& p : {a, b, c}) {
        ASSERT_TRUE(app.click(p)) << "click at " << p.x << ", " << p.y;
    }
    const Image img = app.capture();
    for (const Point& p : {a, b, c}) {
        EXPECT_TRUE(dotAt(img, p));
    }
    EXPECT_TRUE(lineBetween(img, a, b));
    EXPECT_TRUE(lineBetween(img, b, c));
    expectCleanExit(app);
}

// Failed waits say why: what was waited for, and the program's state.
TEST_F(HarnessE2E, AWaitForAProgramKilledBeforeItsWindowSaysItWasKilled) {
    App app(dir.path());
    ASSERT_EQ(kill(app.pid(), SIGKILL), 0);
    bool found = true;
    EXPECT_NONFATAL_FAILURE(found = app.waitForWindow(), "killed by signal 9");
    EXPECT_FALSE(found);
}

TEST_F(HarnessE2E, AWaitForAStoppedProgramSaysItIsStoppedAndDrewNothingAfterItsInput) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_EQ(kill(app.pid(), SIGSTOP), 0);
    app.moveTo(100, 100);
    app.buttonDown(1);
    app.buttonUp(1);
    bool idle = true;
    EXPECT_NONFATAL_FAILURE(idle = app.waitIdle(1.0), "stopped by a signal");
    EXPECT_FALSE(idle);
    EXPECT_NONFATAL_FAILURE(app.waitIdle(0.2), "last event the server delivered to it: #");
    kill(app.pid(), SIGCONT);
}

// A press that another client takes never reaches the program; what the harness says about
// it names that client and its grab, so the failed wait for the press tells where it went.
TEST_F(HarnessE2E, APressAnotherClientTookIsReportedWithThatClientAndItsGrab) {
    OtherClient other; // there before the program, as a window manager is
    ASSERT_TRUE(other.open());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(other.grabPointer());
    app.moveTo(100, 100);
    XTestFakeButtonEvent(App::display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(App::display(), 1, False, CurrentTime);
    XSync(App::display(), False);
    const std::string report = app.report("a press", 0.0, true);
    char taker[64] = "";
    std::snprintf(taker, sizeof taker, "client 0x%lx: ButtonPress (button 1)", other.base());
    EXPECT_NE(report.find(taker), std::string::npos) << report;
    EXPECT_NE(report.find("grabs by other clients: pointer held by another client"),
              std::string::npos)
        << report;
    other.ungrabPointer();
    EXPECT_NE(app.report("a press", 0.0, true).find("grabs by other clients: none"),
              std::string::npos);
    expectCleanExit(app);
}

// XGetImage reads the screen: another window over the program's would be taken for its pixels.
TEST_F(HarnessE2E, ACaptureUnderAnotherClientsWindowSaysSoAndGivesNoPixels) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    OtherClient other;
    ASSERT_TRUE(other.open());
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(App::display(), app.window(), DefaultRootWindow(App::display()), 300, 200,
                          &x, &y, &child);
    other.mapWindows(1, x, y, 40);
    Image img;
    EXPECT_NONFATAL_FAILURE(img = app.capture(), "covers the program's window");
    EXPECT_TRUE(img.empty());
    other.destroyWindows();
    EXPECT_EQ(app.capture().width, 800) << "uncovered, it captures again";
    expectCleanExit(app);
}

// Another process that makes windows and destroys them as fast as the server lets it, as the
// GL tests' hidden windows come and go on a shared display. Each one is made after the
// program's window, so it lies above it, and is never mapped: it covers nothing, but a
// capture asks about it. Up to `kept` of them live at a time.
class WindowChurn {
  public:
    explicit WindowChurn(int kept) {
        int ready[2] = {-1, -1};
        int stop[2] = {-1, -1};
        if (pipe(ready) != 0 || pipe(stop) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            close(stop[1]);
            churn(kept, ready[1], stop[0]);
            _exit(0);
        }
        close(ready[1]);
        close(stop[0]);
        stop_ = stop[1];
        char c = 0;
        running_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~WindowChurn() {
        if (stop_ >= 0) {
            close(stop_); // the churning process ends when it sees the pipe closed
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    WindowChurn(const WindowChurn&) = delete;
    WindowChurn& operator=(const WindowChurn&) = delete;
    bool running() const { return running_; }

  private:
    static void churn(int kept, int ready, int stop) {
        Display* dpy = XOpenDisplay(nullptr);
        if (dpy == nullptr) {
            _exit(1);
        }
        XSetWindowAttributes unmanaged{};
        unmanaged.override_redirect = True;
        std::vector<Window> alive;
        auto make = [&] {
            alive.push_back(XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0,
                                          CopyFromParent, InputOutput, CopyFromParent,
                                          CWOverrideRedirect, &unmanaged));
        };
        for (int i = 0; i < kept; ++i) {
            make();
        }
        XSync(dpy, False);
        if (write(ready, "r", 1) != 1) {
            _exit(1);
        }
        for (;;) {
            pollfd p{stop, POLLIN, 0};
            if (poll(&p, 1, 0) != 0) {
                break;
            }
            XDestroyWindow(dpy, alive.front());
            alive.erase(alive.begin());
            make();
            XSync(dpy, False);
        }
        XCloseDisplay(dpy);
    }
    pid_t pid_ = -1;
    int stop_ = -1;
    bool running_ = false;
};

// A capture asks about every window above the program's; one destroyed in between is gone,
// not an error of the capture. Captures go on until the race has been met many times.
TEST_F(HarnessE2E, WindowsDestroyedAboveTheProgramsWhileCapturesRunDoNotFailThem) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(app.click(300, 200));
    WindowChurn churn(32);
    ASSERT_TRUE(churn.running()) << "the churning process could not reach the display";
    const int before = app.windowsPassedOver();
    constexpr int raceMet = 50;
    constexpr int mostCaptures = 3000;
    int captures = 0;
    while (app.windowsPassedOver() - before < raceMet && captures < mostCaptures) {
        ++captures;
        const Image img = app.capture();
        if (img.empty() || HasFailure()) {
            break;
        }
        if (findPixels(img, 290, 190, 311, 211, isDark).count <= 20) {
            ADD_FAILURE() << "capture " << captures << " does not show the program's dot";
            break;
        }
    }
    EXPECT_GE(app.windowsPassedOver() - before, raceMet)
        << "windows vanished under " << captures << " captures; the race was not met often "
        << "enough to tell";
    app.key(XK_Escape);
    EXPECT_EQ(app.waitExit().exitCode, 0);
}

// XGetImage cannot read what lies beyond the screen's edge; the failure says that is why.
TEST_F(HarnessE2E, ACaptureOfAWindowPartlyOffTheScreenSaysSo) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    Display* dpy = App::display();
    // Its top-level window: a window manager's frame, or itself.
    Window top = app.window();
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        ASSERT_NE(XQueryTree(dpy, top, &root, &parent, &children, &count), 0);
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root) {
            break;
        }
        top = parent;
    }
    const int screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
    XMoveWindow(dpy, top, screenWidth - 300, 20);
    XSync(dpy, False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int x = 0, y = 0;
    Window child = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        XTranslateCoordinates(dpy, app.window(), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    } while (x + 800 <= screenWidth && std::chrono::steady_clock::now() < deadline);
    if (x + 800 <= screenWidth) {
        // Some keep every window on the screen (metacity); without one it always moves.
        app.key(XK_Escape);
        app.waitExit();
        GTEST_SKIP() << "the window manager, " << windowManager(dpy).describe()
                     << ", keeps the window on the screen: nothing lies off it to capture";
    }
    Image img;
    EXPECT_NONFATAL_FAILURE(img = app.capture(), "lies partly off the screen");
    EXPECT_TRUE(img.empty());
    app.key(XK_Escape);
    EXPECT_EQ(app.waitExit().exitCode, 0);
}

// A window manager that binds a key takes it: the press never reaches the program, and the
// failure says so at once, naming the client that took it and its grab, instead of a wait
// for an exit that never comes. No more input follows it: it would go to that client.
TEST_F(HarnessE2E, AKeyAnotherClientBindsFailsAtOnceNamingThatClientAndItsGrab) {
    OtherClient other; // there before the program, as a window manager is
    ASSERT_TRUE(other.open());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    // Control+Z: the program ignores it, and window managers leave it to the programs.
    ASSERT_TRUE(other.grabKey(XK_z, ControlMask)) << "another client binds Control+Z already";
    char taker[64] = "";
    std::snprintf(taker, sizeof taker, "the server gave it to client 0x%lx", other.base());
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        app.key(XK_z, {XK_Control_L});
        app.key(XK_x); // not sent: no second failure, and the program stays
    }
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find(
                  std::string("the key press to reach the program: the key Control_L+z: ") + taker),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("which holds the keyboard under a grab"), std::string::npos) << message;
    EXPECT_NE(message.find("grabs by other clients: keyboard held by another client"),
              std::string::npos)
        << message;
    // The program is still there: X was never sent.
    EXPECT_TRUE(app.running());
    bool idle = true;
    EXPECT_NONFATAL_FAILURE(idle = app.waitIdle(), "went elsewhere");
    EXPECT_FALSE(idle);
    other.ungrabKeyboard();
    app.requestClose();
    EXPECT_EQ(app.waitExit().exitCode, 0);
}

// A menu left open holds pointer and keyboard, as a window manager's does until Escape.
pid_t openMenuInAnotherProcess() {
    int ready[2] = {-1, -1};
    if (pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        Display* dpy = XOpenDisplay(nullptr);
        const Window root = dpy != nullptr ? DefaultRootWindow(dpy) : 0;
        if (dpy == nullptr ||
            XGrabPointer(dpy, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                         CurrentTime) != GrabSuccess ||
            XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
                GrabSuccess) {
            _exit(1);
        }
        XSync(dpy, False);
        if (write(ready[1], "r", 1) != 1) {
            _exit(1);
        }
        const unsigned escape = XKeysymToKeycode(dpy, XK_Escape);
        for (;;) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == KeyPress && e.xkey.keycode == escape) {
                break;
            }
        }
        XUngrabKeyboard(dpy, CurrentTime);
        XUngrabPointer(dpy, CurrentTime);
        XSync(dpy, False);
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    const bool open = pid > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!open && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Before each test the harness closes a menu left open, which would take the test's keys
// (icewm's started a terminal on the next test's Return), or fails the test saying it is there.
TEST(HarnessMenuE2E, AMenuLeftOpenIsClosedWithEscape) {
    const pid_t menu = openMenuInAnotherProcess();
    ASSERT_GT(menu, 0) << "the menu's process could not grab pointer and keyboard";
    EXPECT_EQ(inputHeldByAnotherClient(), "pointer and keyboard");
    std::string problem;
    const std::string done = closeMenuLeftOpen(problem);
    EXPECT_NE(done.find("closed a menu or popup left open (the pointer and keyboard held under "
                        "a grab"),
              std::string::npos)
        << done;
    EXPECT_EQ(problem, "");
    EXPECT_EQ(inputHeldByAnotherClient(), "");
    int status = 0;
    if (!done.empty()) {
        EXPECT_EQ(waitpid(menu, &status, 0), menu);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it never saw Escape";
    } else {
        kill(menu, SIGKILL);
        waitpid(menu, &status, 0);
    }
}

TEST(HarnessMenuE2E, AGrabThatEscapeDoesNotEndIsReported) {
    OtherClient other; // takes no notice of Escape
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.grabKeyboard());
    std::string problem;
    EXPECT_EQ(closeMenuLeftOpen(problem), "");
    EXPECT_NE(problem.find("another client holds the keyboard under a grab, and Escape did not "
                           "end it"),
              std::string::npos)
        << problem;
    other.ungrabKeyboard();
    EXPECT_EQ(inputHeldByAnotherClient(), "");
}

// The check of a clean exit fails on an OpenGL error, and its message shows the error: the
// program's own banner first, as it printed it, then the error after it, or after a hundred
// reloads.
TEST_F(HarnessE2E, AnOpenGLErrorFailsTheCleanExitCheckAndItsMessageShowsTheError) {
    const RunResult clean = runToFirstFrameAndEscape(dir.path());
    ASSERT_NE(clean.out.find("Press ESCAPE"), std::string::npos) << clean.out;
    struct Case {
        const char* what;
        std::string after;   // appended to the output after the banner
        std::string message; // found in the failure
    };
    const Case cases[] = {
        {"right after the banner", "OpenGL ERROR: GL_INVALID_OPERATION.\n",
         "after the banner:\nOpenGL ERROR: GL_INVALID_OPERATION.\n"},
        {"after a reload", reloadedLines(1) + "OpenGL ERROR: GL_INVALID_ENUM.\n",
         "after the banner:\n" + reloadedLines(1) + "OpenGL ERROR: GL_INVALID_ENUM.\n"},
        {"after a hundred reloads", reloadedLines(100) + "OpenGL ERROR: GL_INVALID_VALUE.\n",
         "bytes after the banner:\nOpenGL ERROR: GL_INVALID_VALUE.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = clean;
        r.out += c.after;
        EXPECT_NONFATAL_FAILURE(Streams().check(r), c.message);
    }
}

} // namespace
