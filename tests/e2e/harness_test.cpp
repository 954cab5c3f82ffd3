// The harness on a shared X server: other clients' windows vanish while it looks for the
// program's, and the program's own window can vanish under a test. Neither ends the test
// process.
#include "app.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <string>
#include <thread>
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

} // namespace
