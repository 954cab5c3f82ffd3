// A long session of saves in one process: every one is taken, and the program stays sound
// (this test runs in the ThreadSanitizer tree too, where the driver's locks once overflowed
// the deadlock detector's table after 15 reloads).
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

} // namespace
