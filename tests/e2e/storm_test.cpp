// Input storms through real X input: the program stays alive and responsive, prints no
// OpenGL error, draws the right picture afterwards, and exits cleanly on Escape.
#include "app.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class StormE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("Stitchline.glsl", shippedShaderFile());
        app = std::make_unique<App>(dir.path());
        ASSERT_TRUE(app->waitForWindow());
    }
    void TearDown() override { expectCleanExit(*app); }
    TempDir dir;
    std::unique_ptr<App> app;
};

TEST_F(StormE2E, TenThousandMotionEventsInOneDrag) {
    app->click(100, 100);
    app->click(700, 500);
    app->moveTo(100, 100);
    app->buttonDown(3);
    ASSERT_TRUE(app->waitIdle()); // the pick reads the pointer: let it do so before it moves
    for (int i = 0; i < 10000; ++i) {
        app->moveTo(20 + (i * 13) % 760, 20 + (i * 7) % 560);
    }
    app->moveTo(400, 300);
    app->buttonUp(3);
    app->moveTo(50, 550); // after the release the point no longer follows
    ASSERT_TRUE(app->waitIdle(60.0));
    const Image img = app->capture();
    EXPECT_TRUE(dotAt(img, {400, 300}));
    EXPECT_TRUE(noDotAt(img, {100, 100}));
    EXPECT_TRUE(noDotAt(img, {50, 550}));
    EXPECT_TRUE(lineBetween(img, {400, 300}, {700, 500}));
}

TEST_F(StormE2E, AThousandClicksKeepTheListAtOneHundred) {
    // A hundred bursts of ten clicks. Each press acts where the pointer was when it was
    // made, so a burst lands where the pointer rests: ten points at one place. The first
    // ten bursts fill the list, in the top half; the ninety after them aim below.
    auto burstAt = [](int b) {
        return b < 10 ? Point{80 + b * 70, 100 + (b % 2) * 100}
                      : Point{30 + (b % 15) * 50, 360 + (b / 15) * 35};
    };
    for (int b = 0; b < 100; ++b) {
        app->moveTo(burstAt(b));
        for (int i = 0; i < 10; ++i) {
            app->buttonDown(1);
            app->buttonUp(1);
        }
        ASSERT_TRUE(app->waitIdle());
    }
    Image img = app->capture();
    EXPECT_TRUE(whiteIn(img, Rect{0, 320, img.width, img.height}));
    for (int b = 0; b < 10; ++b) {
        EXPECT_TRUE(dotAt(img, burstAt(b))) << "burst " << b;
    }
    // A full list still picks: the first point leaves its burst for an empty spot.
    app->moveTo(burstAt(0));
    app->buttonDown(3);
    ASSERT_TRUE(app->waitIdle());
    app->moveTo(60, 280);
    app->buttonUp(3);
    ASSERT_TRUE(app->waitIdle());
    img = app->capture();
    EXPECT_TRUE(dotAt(img, {60, 280}));
    // Exactly a hundred: 99 removals from the front leave the last burst's last point.
    for (int i = 0; i < 99; ++i) {
        app->key(XK_f);
    }
    ASSERT_TRUE(app->waitIdle());
    img = app->capture();
    EXPECT_TRUE(dotAt(img, burstAt(9)));
    EXPECT_TRUE(whiteIn(img, Rect{0, 0, 700, img.height})) << "more than one point left";
    app->key(XK_f);
    ASSERT_TRUE(app->waitIdle());
    img = app->capture();
    EXPECT_EQ(nonWhitePixels(img), 0);
}

TEST_F(StormE2E, FHeldEmptiesTheListAndTwoHundredRepeatsMoreDoNothing) {
    for (int i = 0; i < 20; ++i) {
        app->click(50 + i * 35, 100 + (i % 2) * 300);
    }
    // Held until the X server's auto-repeat has made the 20 removals, then for 200 repeats
    // more.
    app->keyDown(XK_f);
    const auto start = std::chrono::steady_clock::now();
    while (nonWhitePixels(app->capture()) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
            << "a held F did not empty the list";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(app->keyRepeatInterval() * 200);
    app->keyUp(XK_f);
    ASSERT_TRUE(app->waitIdle());
    Image img = app->capture();
    EXPECT_EQ(nonWhitePixels(img), 0);
    // Still responsive: a click draws again.
    app->click(400, 300);
    img = app->capture();
    EXPECT_TRUE(dotAt(img, {400, 300}));
}

TEST_F(StormE2E, TwoHundredResizesDownToOnePixelAndBack) {
    app->click(200, 150);
    app->click(600, 450);
    for (int i = 1; i < 100; ++i) {
        app->resize(800 - i * 8, 600 - i * 6);
    }
    app->resize(1, 1);
    for (int i = 99; i >= 1; --i) {
        app->resize(800 - i * 8, 600 - i * 6);
    }
    app->resize(800, 600);
    ASSERT_TRUE(app->waitIdle(30.0));
    app->click(799, 599);
    ASSERT_TRUE(app->waitIdle());
    const Image img = app->capture();
    ASSERT_EQ(img.width, 800);
    ASSERT_EQ(img.height, 600);
    EXPECT_TRUE(dotAt(img, {200, 150}));
    EXPECT_TRUE(dotAt(img, {600, 450}));
    EXPECT_TRUE(partOfDotAt(img, {799, 599}));
}

TEST_F(StormE2E, RightPressesWithTheirReleasesLost) {
    app->click(200, 200);
    app->click(600, 400);
    // Right presses whose releases never arrive, three in a row on the first point: each
    // ends the drag it finds and picks the point under the pointer again.
    app->moveTo(200, 200);
    for (int i = 0; i < 3; ++i) {
        app->sendButtonPress(3);
        ASSERT_TRUE(app->waitIdle());
    }
    // With no button held, the point still follows the pointer...
    app->moveTo(300, 150);
    ASSERT_TRUE(app->waitIdle());
    Image img = app->capture();
    EXPECT_TRUE(dotAt(img, {300, 150}));
    EXPECT_TRUE(noDotAt(img, {200, 200}));
    // ...until a press finds it no longer under the pointer: halving the window moves it to
    // (150, 75) while the pointer stays. That press ends the drag and picks nothing.
    app->resize(400, 300);
    ASSERT_TRUE(app->waitIdle());
    app->sendButtonPress(3);
    ASSERT_TRUE(app->waitIdle());
    app->moveTo(350, 250);
    ASSERT_TRUE(app->waitIdle());
    img = app->capture();
    EXPECT_TRUE(dotAt(img, {150, 75}));
    EXPECT_TRUE(noDotAt(img, {350, 250}));
    // An ordinary drag of the other point, now at (300, 200), still works.
    app->moveTo(300, 200);
    app->buttonDown(3);
    ASSERT_TRUE(app->waitIdle());
    app->moveTo(50, 250);
    app->buttonUp(3);
    app->moveTo(380, 20);
    ASSERT_TRUE(app->waitIdle());
    img = app->capture();
    EXPECT_TRUE(dotAt(img, {50, 250}));
    EXPECT_TRUE(dotAt(img, {150, 75}));
    EXPECT_TRUE(noDotAt(img, {300, 200}));
    EXPECT_TRUE(noDotAt(img, {380, 20}));
}

} // namespace
