// Two clicks and a clean exit, for a copy of the program found elsewhere.
#include "two_clicks_draw_and_a_clean_exit.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

void expectTwoClicksDrawAndACleanExit(const std::string& workDir,
                                      const std::vector<std::string>& command) {
    App app(workDir, {}, command);
    // A failed ASSERT returns from this function alone; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(app.click(200, 200));
    ASSERT_TRUE(app.click(600, 400));
    const Image img = app.capture();
    EXPECT_GT(findPixels(img, 190, 190, 210, 210, isDark).count, 20);
    EXPECT_GT(findPixels(img, 590, 390, 610, 410, isDark).count, 20);
    // Halfway between the clicks: (200 + 600) / 2 = 400 and (200 + 400) / 2 = 300, well away from
    // both dots.
    EXPECT_GT(findPixels(img, 390, 290, 410, 310, isLineColour).count, 5);
    app.key(XK_Escape);
    const RunResult r = app.waitExit();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "") << "the shader file was not found or did not build";
}
