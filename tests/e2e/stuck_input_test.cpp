// A key and a button left down by a process that ended holding them, and the test after it,
// which passes because the harness releases them before it starts. The two run in this
// order, in one process.
#include "app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Xlib last: its macros would clash with names in the headers above.
#include "x_errors.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

bool keyIsDown(Display* dpy, unsigned long keysym) {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    const unsigned code = XKeysymToKeycode(dpy, keysym);
    return (static_cast<unsigned char>(keys[code / 8]) >> (code % 8) & 1U) != 0;
}

unsigned pointerButtons(Display* dpy) {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

bool released(const std::string& what) {
    const std::vector<std::string>& r = releasedAtTestStart();
    return std::find(r.begin(), r.end(), what) != r.end();
}

TEST(StuckInputE2E, AProcessKilledHoldingFAndButtonThreeLeavesThemDown) {
    // Near the screen's far corner, whatever its size, away from where a program's window
    // opens: a press the server clamped to the screen's edge would land on the root.
    Display* dpy = App::display();
    ASSERT_NE(dpy, nullptr);
    const int x = DisplayWidth(dpy, DefaultScreen(dpy)) - 80;
    const int y = DisplayHeight(dpy, DefaultScreen(dpy)) - 74;
    ASSERT_GT(x, 0);
    ASSERT_GT(y, 0);
    // As a test killed on its timeout would: pressed through XTest, never released.
    int windowPipe[2] = {-1, -1};
    ASSERT_EQ(pipe(windowPipe), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(windowPipe[0]);
        Display* own = XOpenDisplay(nullptr);
        if (own == nullptr) {
            _exit(1);
        }
        // Pressed in a window of its own that no window manager manages, and that takes its
        // own presses and keys. A press its window did not select would go on to the root
        // window, and the press's grab would be the window manager's. Openbox then takes it
        // for a click on the desktop whenever the last press it handled was a right one too
        // (a drag in an earlier test): it opens its menu, grabbing pointer and keyboard, and
        // a release soon after leaves the menu open, to take the next test's first click.
        // Taken here, the press's grab is this process's and ends with it; the button stays
        // down.
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask;
        const Window w =
            XCreateWindow(own, DefaultRootWindow(own), x, y, 20, 20, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(own, w);
        XSync(own, False);
        if (write(windowPipe[1], &w, sizeof w) != static_cast<ssize_t>(sizeof w)) {
            _exit(1);
        }
        // F too goes to this window, not to whichever window has the focus.
        XSetInputFocus(own, w, RevertToPointerRoot, CurrentTime);
        XTestFakeMotionEvent(own, DefaultScreen(own), x + 10, y + 10, CurrentTime);
        XTestFakeKeyEvent(own, XKeysymToKeycode(own, XK_f), True, CurrentTime);
        XTestFakeButtonEvent(own, 3, True, CurrentTime);
        XSync(own, False);
        raise(SIGKILL);
    }
    ASSERT_GT(child, 0);
    close(windowPipe[1]);
    Window w = 0;
    const bool toldWindow = read(windowPipe[0], &w, sizeof w) == static_cast<ssize_t>(sizeof w);
    close(windowPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(toldWindow && WIFSIGNALED(status))
        << "the pressing process could not reach the display";
    // The server ends the process's connection, and destroys its window, once it reads the
    // closed socket; the press's grab ends then too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        XErrorScope scope(dpy);
        XWindowAttributes attrs;
        XGetWindowAttributes(dpy, w, &attrs);
        const std::vector<XErrorEvent> errors = scope.take();
        gone = !errors.empty() && errors.front().error_code == BadWindow;
        if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(gone) << "the pressing process's window outlived it by 10 s";
    EXPECT_TRUE(keyIsDown(dpy, XK_f));
    EXPECT_EQ(pointerButtons(dpy), static_cast<unsigned>(Button3Mask));
    // Down, and held by no client: one that took the press or the key for its own (a window
    // manager opening its menu) would keep pointer or keyboard from the next test.
    EXPECT_EQ(inputHeldByAnotherClient(), "");
}

// Left down, they would spoil this test: a press of a key or button that the server holds
// down already is no press at all, so neither the drag nor F would do anything.
TEST(StuckInputE2E, TheNextTestFindsThemReleasedAndItsDragAndFWork) {
    EXPECT_TRUE(released("key f"));
    EXPECT_TRUE(released("button 3"));
    // The program's window, and the drag's points in it, must lie on the screen.
    const std::string small = screenSmallerThan(800, 600);
    if (!small.empty()) {
        GTEST_SKIP() << small;
    }
    Display* dpy = App::display();
    EXPECT_FALSE(keyIsDown(dpy, XK_f));
    EXPECT_EQ(pointerButtons(dpy), 0U);

    TempDir dir;
    dir.write("Stitchline.glsl", shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(app.click(200, 150));
    ASSERT_TRUE(app.click(600, 450));
    app.moveTo(600, 450);
    app.buttonDown(3);
    ASSERT_TRUE(app.waitIdle());
    app.moveTo(650, 150);
    app.buttonUp(3);
    ASSERT_TRUE(app.waitIdle());
    Image img = app.capture();
    EXPECT_TRUE(dotAt(img, {650, 150})) << "the drag did not move it";
    EXPECT_TRUE(noDotAt(img, {600, 450}));
    app.key(XK_f);
    ASSERT_TRUE(app.waitIdle());
    img = app.capture();
    EXPECT_TRUE(noDotAt(img, {200, 150})) << "F did not remove it";
    EXPECT_TRUE(dotAt(img, {650, 150}));
    expectCleanExit(app);
}

} // namespace
