// Long sessions of saves in one process: every one is taken, and the program stays sound
// (these tests run in the ThreadSanitizer tree too, where the driver's locks once overflowed
// the deadlock detector's table after 15 reloads, and where the build thread is checked
// beside the main loop and the watcher).
#include "saved_drawing.h"
#include "shader_saves.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ManyReloadsE2E, OneHundredAndTwentySavesAreEachTakenInOneProcess) {
    const std::string fileName = "Stitchline.glsl";
    TempDir dir;
    dir.write(fileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    const char* const swizzles[] = {"gbr", "brg", "rbg", "rgb"};
    constexpr int saves = 120;
    for (int i = 1; i <= saves; ++i) {
        SCOPED_TRACE(i);
        const char* swizzle = swizzles[i % 4];
        (i % 2 == 0 ? saveInPlace : saveByRename)(dir.file(fileName), shaderWithSwizzle(swizzle));
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, i, 60.0));
        if (i % 10 == 0) {
            expectThreePointsDrawn(app.capture(), swizzle);
        }
    }
    const RunResult r = closeWithEscape(app);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(outputAfterBanner(r), reloadedLines(saves));
}

// A hundred saves, every third one heavy, with a click while each heavy one builds: the
// click is drawn with the shaders in use, and every save is then taken.
TEST(ManyReloadsE2E, OneHundredSavesAThirdOfThemHeavyWithAClickDuringEachHeavyBuild) {
    const std::string fileName = "Stitchline.glsl";
    TempDir dir;
    dir.write(fileName, shippedShaderFile());
    // A cache of the test's own, so that each heavy text is built afresh.
    App app(dir.path(), {{"MESA_SHADER_CACHE_DIR", dir.file("mesa-shader-cache")}});
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    const char* const swizzles[] = {"gbr", "brg", "rbg", "rgb"};
    constexpr int saves = 100;
    int clicks = 0;
    for (int i = 1; i <= saves; ++i) {
        SCOPED_TRACE(i);
        const char* swizzle = swizzles[i % 4];
        const bool heavy = i % 3 == 0;
        // 150 lines: a build some hundred times the shipped file's, so that a third of a
        // hundred saves stays within the test's time on a busy machine.
        saveByRename(dir.file(fileName),
                     heavy ? heavyShaderWithSwizzle(swizzle, i, 150) : shaderWithSwizzle(swizzle));
        if (heavy) {
            const Point p{30 + 23 * clicks++, 560};
            ASSERT_TRUE(app.click(p));
            EXPECT_TRUE(dotAt(app.capture(), p));
        }
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, i, 60.0));
        if (i % 10 == 0) {
            expectThreePointsDrawn(app.capture(), swizzle);
        }
    }
    const RunResult r = closeWithEscape(app);
    EXPECT_EQ(r.err, "");
    std::string lines;
    for (int i = 0; i < saves; ++i) {
        lines += std::string(reloadedLine) + "\n";
    }
    EXPECT_EQ(outputAfterBanner(r), lines);
}

} // namespace
