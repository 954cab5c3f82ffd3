// The runs several tests share.
#include "runs.h"

#include <gtest/gtest.h>

// Each function here runs the program once in a local App and ends it through expectCleanExit,
// passing Streams().anyErr() so that what to make of standard error is decided outside that call.
RunResult runToFirstFrameAndEscape(const std::string& workDir, const std::vector<EnvChange>& env,
                                   uid_t user, const std::vector<std::string>& command) {
    App app(workDir, env, command, user);
    EXPECT_TRUE(app.waitForWindow(60.0));
    const Image frame = app.capture();
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
    EXPECT_EQ(nonWhitePixels(frame), 0);
    EXPECT_TRUE(app.running());
    return expectCleanExit(app, Streams().anyErr(), 60.0);
}

void expectTwoClicksDrawAndACleanExit(const std::string& workDir,
                                      const std::vector<std::string>& command) {
    App app(workDir, {}, command);
    // These are ASSERTs, which return at once: without a window or a handled click the drawing
    // checks below would only add misleading failures. They compile only because the function
    // returns void.
    ASSERT_TRUE(app.waitForWindow());
    const Point a{200, 200}, b{600, 400};
    ASSERT_TRUE(app.click(a.x, a.y));
    ASSERT_TRUE(app.click(b.x, b.y));
    const Image img = app.capture();
    EXPECT_TRUE(dotAt(img, a));
    EXPECT_TRUE(dotAt(img, b));
    EXPECT_TRUE(lineBetween(img, a, b));
    const RunResult r = expectCleanExit(app, Streams().anyErr());
    EXPECT_EQ(r.err, "") << "the shader file was not found or did not build";
}
