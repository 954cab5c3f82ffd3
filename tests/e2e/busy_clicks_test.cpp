// Clicks made while the program cannot answer land where they were made, not where the
// pointer went afterwards: its events queue up meanwhile, and a press acts where the cursor
// events before it put the pointer. The program is held by a stop the test ends itself, or
// by the slow first dot of a heavy shader file; a press that no cursor event came before
// still lands under the pointer.
#include "app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

// Xlib last: its macros would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;

// Every thread of the program stopped by the signal: none can read an event any more.
bool waitAllStopped(App& app) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::map<pid_t, ThreadState> threads = app.threads();
        bool stopped = !threads.empty();
        for (const auto& entry : threads) {
            stopped = stopped && entry.second.state == 'T';
        }
        if (stopped) {
            return true;
        }
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "the program's threads did not all stop after SIGSTOP";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Press and release where the pointer is; neither waits for the program.
void pressAndRelease(App& app, int button) {
    app.buttonDown(button);
    app.buttonUp(button);
}

// The shipped file with a fragment shader whose main runs `steps` lines of arithmetic that
// never reach the picture (no fragment has a negative x), which the compiler cannot know.
// llvmpipe builds its machine code at the first draw: 60 lines take it seconds.
std::string heavyShaderFile(int steps) {
    std::string body = "    vec3 c = theColor;\n";
    for (int i = 0; i < steps; ++i) {
        const std::string k = std::to_string(1 + i % 97);
        body += "    c = sin(c * ";
        body += k;
        body += ".013 + vec3(0.";
        body += k;
        body += ", c.zx)) * cos(c.yzx * 0.";
        body += k;
        body += ");\n";
    }
    body += "    fragColor = vec4(theColor, 1.0);\n"
            "    if (gl_FragCoord.x < -1.0) {\n"
            "        fragColor = vec4(c, 1.0);\n"
            "    }\n";
    std::string text = shippedShaderFile();
    const std::string shipped = "    fragColor = vec4(theColor, 1.0);\n";
    const std::size_t at = text.find(shipped, text.find("fragmentshader"));
    EXPECT_NE(at, std::string::npos) << "the shipped fragment shader's one line is not there";
    if (at != std::string::npos) {
        text.replace(at, shipped.size(), body);
    }
    return text;
}

class BusyClicksE2E : public ::testing::Test {
  protected:
    void SetUp() override { dir.write("Stitchline.glsl", shippedShaderFile()); }

    // The two clicks and the move after them of the issue, sent while the program does
    // not read its events. The pointer is first put elsewhere: a move to where it already is
    // makes no cursor event, and a press with none before it asks where the pointer is.
    static void clickTwiceThenMoveOn(App& app) {
        app.moveTo(later);
        app.moveTo(first);
        pressAndRelease(app, 1);
        app.moveTo(second);
        pressAndRelease(app, 1);
        app.moveTo(later);
    }

    static void expectDotsAtTheClicks(const Image& img) {
        EXPECT_TRUE(dotAt(img, first));
        EXPECT_TRUE(dotAt(img, second));
        EXPECT_TRUE(lineBetween(img, first, second));
        EXPECT_TRUE(noDotAt(img, later)) << "a click drawn where the pointer went afterwards";
    }

    static constexpr Point first{400, 300};
    static constexpr Point second{500, 200};
    static constexpr Point later{650, 450};
    TempDir dir;
};

TEST_F(BusyClicksE2E, ClicksAndADragMadeWhileTheProgramIsStoppedActWhereTheyWereMade) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_EQ(kill(app.pid(), SIGSTOP), 0);
    ASSERT_TRUE(waitAllStopped(app));
    clickTwiceThenMoveOn(app);
    ASSERT_EQ(kill(app.pid(), SIGCONT), 0);
    ASSERT_TRUE(app.waitIdle());
    expectDotsAtTheClicks(app.capture());

    // A right press 2 by 1 pixels off the first point picks it; the drag then takes it to
    // drop, and the move after the release leaves it there.
    const Point press{first.x + 2, first.y + 1};
    const Point drop{250, 450};
    ASSERT_EQ(kill(app.pid(), SIGSTOP), 0);
    ASSERT_TRUE(waitAllStopped(app));
    app.moveTo(press);
    app.buttonDown(3);
    app.moveTo(drop);
    app.buttonUp(3);
    app.moveTo(later);
    ASSERT_EQ(kill(app.pid(), SIGCONT), 0);
    ASSERT_TRUE(app.waitIdle());
    const Image img = app.capture();
    EXPECT_TRUE(dotAt(img, drop)) << "the right press picked nothing where it was made";
    EXPECT_TRUE(noDotAt(img, first));
    EXPECT_TRUE(dotAt(img, second));
    EXPECT_TRUE(lineBetween(img, drop, second));
    EXPECT_TRUE(noDotAt(img, later));
    expectCleanExit(app);
}

// A heavy file at start-up: the shaders first run at the first frame with a dot, which
// llvmpipe builds machine code for, for seconds; the second click and the move after it
// queue up behind that frame.
TEST_F(BusyClicksE2E, ClicksMadeWhileAHeavyFilesFirstDotIsBuiltLandWhereTheyWereMade) {
    dir.write("Stitchline.glsl", heavyShaderFile(60));
    // Mesa's shader cache would give the machine code of an earlier run at once.
    App app(dir.path(), {{"MESA_SHADER_CACHE_DISABLE", "true"}});
    // Its frames so far had no dot to draw, so the shaders have not run yet.
    ASSERT_TRUE(app.waitForWindow(60.0));
    app.moveTo(later);
    app.moveTo(first);
    ASSERT_TRUE(app.waitIdle());
    const long framesBefore = app.framesDrawn();
    ASSERT_GE(framesBefore, 1) << "the server's record of the program's frames";
    pressAndRelease(app, 1);
    app.moveTo(second);
    pressAndRelease(app, 1);
    app.moveTo(later);
    // Each press and release has reached the program by now (each waits for that).
    ASSERT_EQ(app.framesDrawn(), framesBefore)
        << "the first dot was drawn before the second click reached the program: on this "
           "driver the heavy file's first draw is too quick to hold the click up";
    ASSERT_TRUE(app.waitIdle(120.0));
    expectDotsAtTheClicks(app.capture());
    expectCleanExit(app);
}

// The X server sends no cursor event when a window moves under a still pointer: the place
// the last one gave is then no longer the pointer's in the window.
TEST_F(BusyClicksE2E, AfterTheWindowMovesUnderAStillPointerAClickLandsUnderThePointer) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const Point a{300, 300};
    app.moveTo(a.x + 10, a.y);
    ASSERT_TRUE(app.click(a));

    Display* dpy = App::display();
    const auto origin = [&] {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(dpy, app.window(), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return Point{x, y};
    };
    const Point before = origin();
    const Point by{60, 40};
    if (!screenSmallerThan(before.x + by.x + 800, before.y + by.y + 600).empty()) {
        GTEST_SKIP() << screenSmallerThan(before.x + by.x + 800, before.y + by.y + 600);
    }
    // In root coordinates, as a window manager takes the request of a window it framed.
    XMoveWindow(dpy, app.window(), before.x + by.x, before.y + by.y);
    XSync(dpy, False);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    Point now = origin();
    while (now.x == before.x && now.y == before.y && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = origin();
    }
    ASSERT_FALSE(now.x == before.x && now.y == before.y) << "the window was not moved";
    // Where a window manager put it, which need not be quite where it was asked.
    const Point moved{now.x - before.x, now.y - before.y};
    ASSERT_TRUE(moved.x > -a.x + dotReach && moved.x < 800 - a.x - dotReach &&
                moved.y > -a.y + dotReach && moved.y < 600 - a.y - dotReach)
        << "the window moved by (" << moved.x << ", " << moved.y << "): the pointer left it";

    pressAndRelease(app, 1);
    ASSERT_TRUE(app.waitIdle());
    const Point under{a.x - moved.x, a.y - moved.y};
    const Image img = app.capture();
    EXPECT_TRUE(dotAt(img, under)) << "the click did not land under the pointer";
    EXPECT_TRUE(lineBetween(img, a, under));
    EXPECT_TRUE(dotAt(img, a));
    expectCleanExit(app);
}

// No cursor event before the first press: a window mapped under a still pointer gets none.
// The press asks where the pointer is.
TEST_F(BusyClicksE2E, AFirstClickWithNoMotionSinceTheStartLandsUnderThePointer) {
    Display* dpy = App::display();
    // The window is made at the screen's top-left corner; a window manager may put it
    // elsewhere, which the test then finds out.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 300, 250, CurrentTime);
    XSync(dpy, False);
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy, app.window(), &root, &child, &rootX, &rootY, &x, &y, &mask);
    if (x < dotReach || y < dotReach || x >= 800 - dotReach || y >= 600 - dotReach) {
        GTEST_SKIP() << "the window was placed away from the pointer, which is at (" << x << ", "
                     << y << ") in it";
    }
    pressAndRelease(app, 1);
    ASSERT_TRUE(app.waitIdle());
    const Image img = app.capture();
    EXPECT_TRUE(dotAt(img, {x, y}));
    EXPECT_TRUE(whiteOutside(img, around({x, y}, dotReach)));
    expectCleanExit(app);
}

} // namespace
