// The real program drawing under real X input: dots, the polyline, drags, keys, the full
// list and resizing, all checked by the window's pixels.
#include "app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros would clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace {

// Drives the real program with X input and judges it only by the pixels of its window. The tests
// follow one path: start an App on the fixture's directory, wait for its window, send clicks,
// drags or keys, let settled() wait until the program is idle and capture the window, then compare
// dots, lines and white areas with what the input should have left. Each test has its own App and
// so starts with no points, but inside a test the point list carries over from step to step, and
// several loops rely on the step before having emptied it. The held-key tests also depend on the X
// server's repeat settings, which they read before starting the program.
void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

// Looks again every 20 ms until done() holds, for at most boundMs.
template <class Done> bool pollUntil(Done done, long boundMs) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        // The bound is looked at only after done() has failed, so done() runs at least once, and a
        // slow done() can carry the wait past boundMs.
        if (msSince(start) > boundMs) {
            return false;
        }
        sleepMs(20);
    }
    return true;
}

// With a key held, until the window shows nothing.
bool heldUntilEmpty(App& app, long boundMs) {
    return pollUntil([&] { return nonWhitePixels(app.capture()) == 0; }, boundMs);
}

class DrawingE2E : public ::testing::Test {
  protected:
    // Runs before the test body, so the shader is in the directory by the time the body starts an
    // App there.
    void SetUp() override { dir.write("Stitchline.glsl", shippedShaderFile()); }

    // ASSERT_TRUE needs a function returning void and leaves only that function: a failed click is
    // recorded, and the calling test goes on to its next line.
    static void place(App& app, Point p) { ASSERT_TRUE(app.click(p)); }

    // Input is only queued when it is sent, so a capture without the wait could show the window
    // from before it. EXPECT is used because the function returns a value; after a failed wait it
    // still captures.
    static Image settled(App& app) {
        EXPECT_TRUE(app.waitIdle());
        return app.capture();
    }

    // A member of the fixture, so it outlives the App, which is local to the test body.
    TempDir dir;
};

TEST_F(DrawingE2E, ClicksDrawBlackDotsUnderThePointerJoinedInListOrder) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const Point a{150, 150}, b{650, 200}, c{400, 500};
    for (const Point& p : {a, b, c}) {
        place(app, p);
    }
    const Image img = settled(app);
    ASSERT_EQ(img.width, 800);
    for (const Point& p : {a, b, c}) {
        EXPECT_TRUE(dotAt(img, p));
        // The dots are drawn after the line, so they cover it.
        EXPECT_TRUE(isDark(img.at(p.x, p.y)));
    }
    EXPECT_TRUE(lineBetween(img, a, b)) << "no line from the first to the second";
    EXPECT_TRUE(lineBetween(img, b, c)) << "no line from the second to the third";
    // The midpoint of a and c is (275, 325). The line from a to b passes x = 275 near y = 162, and
    // the one from b to c passes y = 325 near x = 546, so only a closing line would mark this
    // patch.
    EXPECT_TRUE(whiteIn(img, around(midpoint(a, c), 6)))
        << "a line from the first to the last point";
    EXPECT_TRUE(whiteIn(img, Rect{0, 540, 120, 600})) << "drawing where nothing was placed";
    expectCleanExit(app);
}

struct SingleCase {
    Point p;
    bool corner; // a dot centred on a corner shows only its quarter
};

TEST_F(DrawingE2E, OnePointShowsItsDotAndNoLine) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    // The window is 800 by 600, so 799 and 599 are its last column and row.
    const SingleCase cases[] = {
        {{400, 300}, false}, {{37, 561}, false}, {{0, 0}, true},
        {{799, 599}, true},  {{799, 0}, true},
    };
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.p.x) + ", " + std::to_string(c.p.y));
        place(app, c.p);
        const Image img = settled(app);
        EXPECT_TRUE(c.corner ? partOfDotAt(img, c.p) : dotAt(img, c.p));
        EXPECT_EQ(findPixels(img, wholeImage(img), isLineColour).count, 0);
        EXPECT_TRUE(whiteOutside(img, around(c.p, dotReach)))
            << "something drawn away from the dot";
        // Empties the list for the next case; a point left over would be joined to the next one
        // and break the check for no line.
        app.key(XK_f);
        EXPECT_EQ(nonWhitePixels(settled(app)), 0) << "F left something behind";
    }
    expectCleanExit(app);
}

TEST_F(DrawingE2E, ARightDragMovesThePickedPointWhichStaysWhereReleased) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const Point a{200, 200}, b{600, 400};
    place(app, a);
    place(app, b);

    // Pressed 3 by 1 pixels off the point: it is picked and jumps under the pointer.
    const Point press{203, 201};
    app.moveTo(press);
    app.buttonDown(3);
    // Looked at before any further motion, so the jump can only come from the press itself.
    Image img = settled(app);
    EXPECT_TRUE(dotAt(img, press));

    const Point drop{400, 100};
    // Multiplying before dividing makes the last step land exactly on the drop point: x goes 203 +
    // 197 * 1 / 5 = 242 at first and 203 + 197 * 5 / 5 = 400 at the end.
    for (int step = 1; step <= 5; ++step) {
        app.moveTo(press.x + (drop.x - press.x) * step / 5,
                   press.y + (drop.y - press.y) * step / 5);
    }
    img = settled(app);
    EXPECT_TRUE(dotAt(img, drop));
    EXPECT_TRUE(noDotAt(img, a));
    EXPECT_TRUE(dotAt(img, b));
    EXPECT_TRUE(lineBetween(img, drop, b));
    // The old midpoint is (400, 300). The new line from (400, 100) to (600, 400) passes y = 300
    // near x = 533, so it cannot be mistaken for the old one.
    EXPECT_TRUE(noLineAt(img, midpoint(a, b))) << "the line still runs from the old place";

    app.buttonUp(3);
    const Point away{700, 550};
    // Moves with no button held: a drag that had not ended would carry the point along.
    app.moveTo(away);
    img = settled(app);
    EXPECT_TRUE(dotAt(img, drop)) << "the point did not stay where it was released";
    EXPECT_TRUE(noDotAt(img, away));
    EXPECT_TRUE(dotAt(img, b));
    expectCleanExit(app);
}

TEST_F(DrawingE2E, RightPressesFourOrMorePixelsAwayPickNothing) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const Point a{300, 300};
    place(app, a);
    // The offset {3, 3} is less than 4 on each axis but about 4.24 away in a straight line, so it
    // tells a true distance from a check of each axis. The drag test's press at {3, 1}, about 3.16
    // away, does pick.
    const Point offsets[] = {{5, 0}, {0, 5}, {-5, 0}, {4, 0}, {0, -4}, {3, 3}};
    const Point away{500, 450};
    for (const Point& o : offsets) {
        SCOPED_TRACE(std::to_string(o.x) + ", " + std::to_string(o.y) + " away");
        app.moveTo(a.x + o.x, a.y + o.y);
        app.buttonDown(3);
        // Lets the program handle the press while the pointer is still at the offset, before it
        // moves away.
        ASSERT_TRUE(app.waitIdle());
        app.moveTo(away);
        app.buttonUp(3);
        const Image img = settled(app);
        EXPECT_TRUE(dotAt(img, a));
        EXPECT_TRUE(noDotAt(img, away));
    }
    expectCleanExit(app);
}

struct KeyStep {
    const char* what;
    std::vector<unsigned long> keys; // pressed and released in turn
    // Passed along with each of the keys in turn.
    std::vector<unsigned long> modifiers;
    std::vector<int> left; // indices of the placed points still shown
};

TEST_F(DrawingE2E, FAndLRemoveTheFirstAndTheLastPointWithOrWithoutModifiers) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const Point pts[] = {{100, 100}, {300, 160}, {500, 100}, {700, 160}, {600, 450}, {200, 450}};
    for (const Point& p : pts) {
        place(app, p);
    }
    // The steps build on each other, so their order matters: the points go in the order 0, 5, 1,
    // 4, 2, 3. Caps Lock is pressed again after its F, so the lock is off for the step that
    // follows.
    const KeyStep steps[] = {
        {"F", {XK_f}, {}, {1, 2, 3, 4, 5}},
        {"Shift+L", {XK_l}, {XK_Shift_L}, {1, 2, 3, 4}},
        {"Shift+F", {XK_f}, {XK_Shift_L}, {2, 3, 4}},
        {"L", {XK_l}, {}, {2, 3}},
        {"F with Caps Lock on", {XK_Caps_Lock, XK_f, XK_Caps_Lock}, {}, {3}},
        {"Control+L", {XK_l}, {XK_Control_L}, {}},
    };
    for (const KeyStep& s : steps) {
        SCOPED_TRACE(s.what);
        for (unsigned long k : s.keys) {
            app.key(k, s.modifiers);
        }
        const Image img = settled(app);
        std::vector<bool> shown(std::size(pts), false);
        for (int i : s.left) {
            shown[static_cast<size_t>(i)] = true;
        }
        for (size_t i = 0; i < std::size(pts); ++i) {
            EXPECT_TRUE(shown[i] ? dotAt(img, pts[i]) : noDotAt(img, pts[i])) << "point " << i;
        }
        // Starts at the second remaining point, so one point or none asks for no segment.
        // Neighbours in the list must be joined after each removal.
        for (size_t k = 1; k < s.left.size(); ++k) {
            EXPECT_TRUE(lineBetween(img, pts[s.left[k - 1]], pts[s.left[k]]))
                << "segment " << s.left[k - 1] << "-" << s.left[k];
        }
        if (s.left.empty()) {
            EXPECT_EQ(nonWhitePixels(img), 0);
        }
    }
    expectCleanExit(app);
}

struct RepeatSettings {
    bool on = false;
    unsigned delayMs = 0;
    unsigned intervalMs = 0;
};

// The X server's own key repeat, which GLFW reports as GLFW_REPEAT.
RepeatSettings serverRepeat() {
    RepeatSettings s;
    XKeyboardState state{};
    XGetKeyboardControl(App::display(), &state);
    s.on = state.global_auto_repeat == AutoRepeatModeOn;
    XkbGetAutoRepeatRate(App::display(), XkbUseCoreKbd, &s.delayMs, &s.intervalMs);
    return s;
}

// Points 90 pixels apart, alternating between y = 200 and y = 225: (80, 200), (170, 225) and so
// on. Eight of them end at (710, 225), still inside the window's 800 pixels; a tenth would fall
// outside.
std::vector<Point> row(int count) {
    std::vector<Point> pts;
    pts.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        pts.push_back(Point{80 + 90 * i, 200 + 25 * (i % 2)});
    }
    return pts;
}

TEST_F(DrawingE2E, AHeldFRemovesAPointPerKeyRepeatUntilTheListIsEmpty) {
    const RepeatSettings repeat = serverRepeat();
    RecordProperty("autorepeat_delay_ms", static_cast<int>(repeat.delayMs));
    RecordProperty("autorepeat_interval_ms", static_cast<int>(repeat.intervalMs));
    ASSERT_TRUE(repeat.on) << "the X server does not repeat held keys";
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const std::vector<Point> pts = row(8);
    for (const Point& p : pts) {
        place(app, p);
    }
    ASSERT_EQ(dotsAt(settled(app), pts), 8);

    // Taken before the key goes down, so the time measured is never shorter than the time since
    // the press, and a look that passes the test below really came before the first repeat.
    const auto start = std::chrono::steady_clock::now();
    app.keyDown(XK_f);
    ASSERT_TRUE(app.waitIdle());
    const Image afterPress = app.capture();
    const long looked = msSince(start);
    // Only a look taken before the first repeat was due shows the press alone at work.
    if (looked >= static_cast<long>(repeat.delayMs)) {
        // The skip returns from the test, so the key has to be let go first.
        app.keyUp(XK_f);
        GTEST_SKIP() << "inconclusive: the press was handled and seen only after " << looked
                     << " ms, when the key may already have repeated (delay " << repeat.delayMs
                     << " ms)";
    }
    EXPECT_EQ(dotsAt(afterPress, pts), 7) << "seen " << looked << " ms after the press";
    EXPECT_TRUE(heldUntilEmpty(app, 30000));
    const long elapsed = msSince(start);
    app.keyUp(XK_f);
    RecordProperty("emptied_after_ms", static_cast<int>(elapsed));
    EXPECT_EQ(nonWhitePixels(settled(app)), 0) << "still drawing after " << elapsed << " ms held";
    expectCleanExit(app);
}

TEST_F(DrawingE2E, AHeldFStopsAtThePointBeingDragged) {
    const RepeatSettings repeat = serverRepeat();
    ASSERT_TRUE(repeat.on);
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const std::vector<Point> pts = row(6);
    for (const Point& p : pts) {
        place(app, p);
    }
    app.moveTo(pts[3]);
    app.buttonDown(3);
    ASSERT_TRUE(app.waitIdle());
    app.keyDown(XK_f);
    // The three points before the dragged one go; then twenty repeats more leave it.
    EXPECT_TRUE(pollUntil(
        [&] {
            const Image img = app.capture();
            // The press itself takes point 0, and the first two repeats take points 1 and 2.
            return noDotAt(img, pts[0]) && noDotAt(img, pts[1]) && noDotAt(img, pts[2]);
        },
        30000));
    // Gives a wrong removal time to show: with an interval of 40 ms this holds the key for another
    // 800 ms.
    sleepMs(20 * static_cast<long>(repeat.intervalMs));
    app.keyUp(XK_f);
    Image img = settled(app);
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_TRUE(i < 3 ? noDotAt(img, pts[i]) : dotAt(img, pts[i])) << "point " << i;
    }
    // Ends the drag, which leaves point 3 first in the list. The single F that follows must take
    // it and no more, so point 4 has to remain.
    app.buttonUp(3);
    app.key(XK_f);
    img = settled(app);
    EXPECT_TRUE(noDotAt(img, pts[3])) << "once let go the point can be removed";
    EXPECT_TRUE(dotAt(img, pts[4]));
    expectCleanExit(app);
}

TEST_F(DrawingE2E, The101stClickAddsNothing) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    // Ten rows walked left, right, left...: the polyline leaves the band between the first
    // two rows empty in the middle.
    std::vector<Point> pts;
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 10; ++c) {
            // Odd rows run backwards: row 1 starts at column 9, which is (760, 90), right below
            // the end of row 0 at (760, 30). The rows are therefore joined at the edges only.
            const int col = r % 2 == 0 ? c : 9 - c;
            pts.push_back(Point{40 + 80 * col, 30 + 60 * r});
        }
    }
    for (const Point& p : pts) {
        place(app, p);
    }
    Image img = settled(app);
    ASSERT_EQ(dotsAt(img, pts), 100);
    const Point extra{400, 60};
    // Must hold before the extra click, or white pixels there afterwards would prove nothing.
    ASSERT_TRUE(whiteIn(img, around(extra, 10)));

    place(app, extra);
    img = settled(app);
    EXPECT_TRUE(whiteIn(img, around(extra, 10)));
    EXPECT_EQ(dotsAt(img, pts), 100);

    // L takes the hundredth point: the 101st was never in the list.
    app.key(XK_l);
    img = settled(app);
    // Row 9 is walked right to left, so the hundredth point is (40, 570) and the one before it
    // (120, 570).
    EXPECT_TRUE(noDotAt(img, pts[99]));
    EXPECT_TRUE(dotAt(img, pts[98]));
    EXPECT_TRUE(whiteIn(img, around(extra, 10)));
    expectCleanExit(app);
}

TEST_F(DrawingE2E, AfterAResizeAClickInTheNewBottomRightPixelPutsADotThere) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    // Larger than at the start, smaller, and back; the larger one leaves room on the screen
    // for a window manager's frame, so that the whole window can be captured.
    Display* dpy = App::display();
    const int screen = DefaultScreen(dpy);
    // A screen of 1920 by 1080 gives 1024 by 768, and one of 1024 by 768 gives 944 by 688.
    const Point larger{std::min(1024, DisplayWidth(dpy, screen) - 80),
                       std::min(768, DisplayHeight(dpy, screen) - 80)};
    // The size must really grow in both directions. A screen 880 wide leaves just 800, so the
    // least that will do is 881 by 681.
    if (larger.x <= 800 || larger.y <= 600) {
        GTEST_SKIP() << screenSmallerThan(880 + 1, 680 + 1);
    }
    const Point sizes[] = {larger, {500, 400}, {800, 600}};
    for (const Point& s : sizes) {
        SCOPED_TRACE(std::to_string(s.x) + "x" + std::to_string(s.y));
        app.resize(s.x, s.y);
        Image img = settled(app);
        ASSERT_EQ(img.width, s.x);
        ASSERT_EQ(img.height, s.y);

        // Pixels count from 0, so a window of 500 by 400 ends at (499, 399). Clicks placed by the
        // old size would put the dot elsewhere.
        const Point corner{s.x - 1, s.y - 1};
        place(app, Point{0, 0});
        place(app, corner);
        img = settled(app);
        EXPECT_TRUE(partOfDotAt(img, corner));
        EXPECT_TRUE(partOfDotAt(img, {0, 0}));
        EXPECT_TRUE(lineAt(img, Point{s.x / 2, s.y / 2})) << "no diagonal through the centre";

        // One F for each of the two points, so the next size starts with an empty list.
        app.key(XK_f);
        app.key(XK_f);
        EXPECT_EQ(nonWhitePixels(settled(app)), 0);
    }
    expectCleanExit(app);
}

} // namespace
