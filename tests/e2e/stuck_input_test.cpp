// A key and a button left down by a process that ended holding them, and the test after it,
// which passes because the harness releases them before it starts. The two run in this
// order, in one process.
#include "app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Xlib last: its macros would clash with names in the headers above.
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
    // As a test killed on its timeout would: pressed through XTest, never released.
    const pid_t child = fork();
    if (child == 0) {
        Display* dpy = XOpenDisplay(nullptr);
        if (dpy == nullptr) {
            _exit(1);
        }
        // Pressed over a window of its own that no window manager manages, so that no
        // manager takes the press for a click of its own (openbox would open its menu).
        XSetWindowAttributes unmanaged{};
        unmanaged.override_redirect = True;
        const Window w =
            XCreateWindow(dpy, DefaultRootWindow(dpy), 1200, 950, 20, 20, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect, &unmanaged);
        XMapRaised(dpy, w);
        XSync(dpy, False);
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 1210, 960, CurrentTime);
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_f), True, CurrentTime);
        XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
        XSync(dpy, False);
        raise(SIGKILL);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the pressing process could not reach the display";
    // Its connection is gone once the server answers a request made after it closed.
    Display* dpy = App::display();
    XSync(dpy, False);
    EXPECT_TRUE(keyIsDown(dpy, XK_f));
    EXPECT_EQ(pointerButtons(dpy), static_cast<unsigned>(Button3Mask));
}

// Left down, they would spoil this test: a press of a key or button that the server holds
// down already is no press at all, so neither the drag nor F would do anything.
TEST(StuckInputE2E, TheNextTestFindsThemReleasedAndItsDragAndFWork) {
    EXPECT_TRUE(released("key f"));
    EXPECT_TRUE(released("button 3"));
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
    EXPECT_GT(findPixels(img, 642, 142, 659, 159, isDark).count, 40) << "the drag did not move it";
    EXPECT_EQ(findPixels(img, 592, 442, 609, 459, isDark).count, 0);
    app.key(XK_f);
    ASSERT_TRUE(app.waitIdle());
    img = app.capture();
    EXPECT_EQ(findPixels(img, 192, 142, 209, 159, isDark).count, 0) << "F did not remove it";
    EXPECT_GT(findPixels(img, 642, 142, 659, 159, isDark).count, 40);
    app.key(XK_Escape);
    EXPECT_EQ(app.waitExit().exitCode, 0);
}

} // namespace
