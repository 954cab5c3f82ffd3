// A run that only starts the program and closes it.
#include "run_to_first_frame_and_escape.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

// The window and the exit each get 60 seconds, and the checks are EXPECTs, so a failed one is
// recorded while the run still goes on to send Escape and hand its result back to the caller.
RunResult runToFirstFrameAndEscape(const std::string& workDir, const std::vector<EnvChange>& env,
                                   uid_t user, const std::vector<std::string>& command) {
    App app(workDir, env, command, user);
    EXPECT_TRUE(app.waitForWindow(60.0));
    const Image frame = app.capture();
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
    EXPECT_EQ(nonWhitePixels(frame), 0);
    EXPECT_TRUE(app.running());
    app.key(XK_Escape);
    RunResult r = app.waitExit(60.0);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("OpenGL ERROR"), std::string::npos) << r.out;
    return r;
}
