// Input storms through real X input: the program stays alive and responsive, prints no
// OpenGL error, draws the right picture afterwards, and exits cleanly on Escape.
#include "app.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

class StormE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("Stitchline.glsl", shippedShaderFile());
        app = std::make_unique<App>(dir.path());
        ASSERT_TRUE(app->waitForWindow());
    }
    void TearDown() override {
        if (app != nullptr && app->running()) {
            app->key(XK_Escape);
        }
        const RunResult r = app->waitExit();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.find("OpenGL ERROR"), std::string::npos) << r.out.substr(0, 400);
        EXPECT_EQ(r.err, "");
    }
    // Dark (dot) pixels in a square of side 2r+1 around (x, y).
    long dotPixelsAt(const Image& img, int x, int y, int r = 3) {
        return findPixels(img, x - r, y - r, x + r + 1, y + r + 1, isDark).count;
    }
    TempDir dir;
    std::unique_ptr<App> app;
};

TEST_F(StormE2E, TenThousandMotionEventsInOneDrag) {
    app->click(100, 100);
    app->click(700, 500);
    app->moveTo(100, 100);
    app->buttonDown(3);
    for (int i = 0; i < 10000; ++i) {
        app->moveTo(20 + (i * 13) % 760, 20 + (i * 7) % 560);
    }
    app->moveTo(400, 300);
    app->buttonUp(3);
    app->moveTo(50, 550); // after the release the point no longer follows
    ASSERT_TRUE(app->waitIdle(60.0));
    const Image img = app->capture();
    EXPECT_GT(dotPixelsAt(img, 400, 300), 20);
    EXPECT_EQ(dotPixelsAt(img, 100, 100, 5), 0);
    EXPECT_EQ(dotPixelsAt(img, 50, 550, 5), 0);
    EXPECT_GT(findPixels(img, 545, 395, 556, 406, isLineColour).count, 5);
}

TEST_F(StormE2E, AThousandClicksKeepTheListAtOneHundred) {
    // The first hundred fill the top of the window; the nine hundred after them aim below.
    for (int i = 0; i < 100; ++i) {
        app->click(40 + (i % 20) * 37, 40 + (i / 20) * 50);
    }
    for (int i = 0; i < 900; ++i) {
        app->click(20 + (i % 30) * 25, 340 + (i / 30) * 8);
    }
    ASSERT_TRUE(app->waitIdle(60.0));
    const Image img = app->capture();
    EXPECT_EQ(
        findPixels(img, 0, 320, img.width, img.height, [](const Rgb& p) { return !isWhite(p); })
            .count,
        0);
    for (int i : {0, 19, 57, 99}) {
        EXPECT_GT(dotPixelsAt(img, 40 + (i % 20) * 37, 40 + (i / 20) * 50), 20) << "point " << i;
    }
}

TEST_F(StormE2E, FHeldEmptiesTheListAndTwoHundredRepeatsMoreDoNothing) {
    for (int i = 0; i < 20; ++i) {
        app->click(50 + i * 35, 100 + (i % 2) * 300);
    }
    ASSERT_TRUE(app->waitIdle());
    // A key pressed again while down is the X server's auto-repeat: GLFW reports repeats.
    for (int i = 0; i < 220; ++i) {
        app->keyDown(XK_f);
    }
    app->keyUp(XK_f);
    ASSERT_TRUE(app->waitIdle());
    Image img = app->capture();
    EXPECT_EQ(findPixels(img, 0, 0, img.width, img.height, [](const Rgb& p) { return !isWhite(p); })
                  .count,
              0);
    // Still responsive: a click draws again.
    app->click(400, 300);
    ASSERT_TRUE(app->waitIdle());
    img = app->capture();
    EXPECT_GT(dotPixelsAt(img, 400, 300), 20);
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
    EXPECT_GT(dotPixelsAt(img, 200, 150), 20);
    EXPECT_GT(dotPixelsAt(img, 600, 450), 20);
    EXPECT_GT(findPixels(img, 795, 595, 800, 600, isDark).count, 4);
}

TEST_F(StormE2E, RightPressesWithTheirReleasesLost) {
    app->click(200, 200);
    app->click(600, 400);
    ASSERT_TRUE(app->waitIdle());
    // Three times over: pick point 0, lose the release, press again somewhere else.
    for (int round = 0; round < 3; ++round) {
        app->moveTo(200 + round * 40, 200);
        app->buttonDown(3);
        app->unmap();
        app->buttonUp(3);
        app->map();
        ASSERT_TRUE(app->waitIdle());
        // With its release lost the point still follows the cursor...
        app->moveTo(240 + round * 40, 200);
    }
    ASSERT_TRUE(app->waitIdle());
    // ...until the next right press and a release that arrives: it stays there after it.
    app->buttonDown(3);
    app->buttonUp(3);
    app->moveTo(100, 500);
    // An ordinary drag of the other point still works.
    app->moveTo(600, 400);
    app->buttonDown(3);
    app->moveTo(650, 450);
    app->buttonUp(3);
    app->moveTo(100, 500);
    ASSERT_TRUE(app->waitIdle());
    const Image img = app->capture();
    EXPECT_GT(dotPixelsAt(img, 320, 200), 20);
    EXPECT_GT(dotPixelsAt(img, 650, 450), 20);
    EXPECT_EQ(dotPixelsAt(img, 600, 400, 5), 0);
    EXPECT_EQ(dotPixelsAt(img, 100, 500, 5), 0);
}

} // namespace
