// The Windows build draws what the Linux build draws: under Wine (the wine tier, tests/wine/),
// the same clicks, drag and key give the same picture, pixel for pixel, from both programs on
// one display. Both draw through the same Mesa, so any difference is the program's.
#include "app.h"
#include "evidence.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <X11/keysym.h>

namespace {

// Three points, the middle one dragged with the right button, the last one taken with L and
// two more placed: dots, segments, a drag and an edit, as the drawing tests make them.
Image drawTheSharedPicture(App& app) {
    if (!app.waitForWindow()) {
        return {};
    }
    for (const Point& p : {Point{150, 150}, Point{650, 200}, Point{400, 500}}) {
        EXPECT_TRUE(app.click(p));
    }
    const Point press{652, 201};
    const Point drop{600, 380};
    app.moveTo(press);
    app.buttonDown(3);
    for (int step = 1; step <= 5; ++step) {
        app.moveTo(press.x + (drop.x - press.x) * step / 5,
                   press.y + (drop.y - press.y) * step / 5);
    }
    app.buttonUp(3);
    app.key(XK_l);
    for (const Point& p : {Point{37, 561}, Point{799, 0}}) {
        EXPECT_TRUE(app.click(p));
    }
    EXPECT_TRUE(app.waitIdle());
    Image img = app.capture();
    expectCleanExit(app);
    return img;
}

TEST(WindowsBuildE2E, UnderWineItsPictureIsTheLinuxBuildsPixelForPixel) {
    if (!programUnderWine()) {
        GTEST_SKIP() << "compares the Windows build under Wine with this tree's: the wine tier "
                        "runs it (ctest -L wine)";
    }
    TempDir dir;
    dir.write("Stitchline.glsl", shippedShaderFile());
    Image linux;
    {
        App app(dir.path(), {}, {thisTreesProgram()});
        linux = drawTheSharedPicture(app);
    }
    App app(dir.path());
    const Image windows = drawTheSharedPicture(app);
    ASSERT_EQ(linux.width, 800);
    ASSERT_EQ(linux.height, 600);
    ASSERT_EQ(windows.width, linux.width);
    ASSERT_EQ(windows.height, linux.height);
    long differing = 0;
    for (size_t i = 0; i < linux.pixels.size(); ++i) {
        differing += linux.pixels[i] == windows.pixels[i] ? 0 : 1;
    }
    EXPECT_GT(findPixels(linux, wholeImage(linux), isDark).count, 0) << "nothing was drawn";
    EXPECT_EQ(differing, 0) << "pixels that differ between the two builds' pictures";
    if (differing != 0) {
        std::error_code error;
        std::filesystem::create_directories(evidenceFolder(), error);
        writePng(linux, evidenceFolder() + "/linux-build.png");
        writePng(windows, evidenceFolder() + "/windows-build.png");
    }
}

} // namespace
