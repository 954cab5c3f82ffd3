// A scripted session of the real program under valgrind's memcheck: no invalid access, no
// use of an uninitialised value, nothing definitely lost.
#include "app.h"
#include "shader_saves.h"
#include "tree_paths.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <utility>

namespace {

TEST(MemcheckE2E, ScriptedSessionHasNoMemoryErrors) {
    TempDir dir;
    dir.write("Stitchline.glsl", shippedShaderFile());
    const std::vector<std::string> command = {
        "valgrind",
        "--tool=memcheck",
        "--error-exitcode=99",
        "--leak-check=full",
        // Possible leaks are shown too: a thread that was never joined leaves its stack.
        "--show-leak-kinds=definite,possible",
        "--errors-for-leak-kinds=definite",
        "--track-origins=yes",
        "--num-callers=40",
        "--keep-debuginfo=yes",
        "--suppressions=" + sourceDir() + "/tests/sanitizers/valgrind.supp",
        programPath(),
    };
    App app(dir.path(), {}, command);
    ASSERT_TRUE(app.waitForWindow(120.0));
    // Under valgrind each event takes the program a while.
    for (const auto& [x, y] : {std::pair<int, int>{100, 100}, {400, 500}, {700, 150}, {300, 300}}) {
        ASSERT_TRUE(app.click(x, y, 1, 60.0));
    }
    // Drag the second point.
    app.moveTo(400, 500);
    app.buttonDown(3);
    ASSERT_TRUE(app.waitIdle(60.0));
    for (int step = 1; step <= 10; ++step) {
        app.moveTo(400 + step * 10, 500 - step * 20);
    }
    app.buttonUp(3);
    ASSERT_TRUE(app.waitIdle(60.0));
    // Saves while it runs: one that builds, one that does not.
    saveByRename(dir.file("Stitchline.glsl"), shaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1, 120.0));
    saveInPlace(dir.file("Stitchline.glsl"), shaderWithSwizzle("rgbq"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 2, notReloadedLine, 1, 120.0));
    app.key(XK_f);
    app.key(XK_l);
    app.resize(640, 480);
    ASSERT_TRUE(app.waitIdle(60.0));
    ASSERT_TRUE(app.click(639, 479, 1, 60.0));
    app.key(XK_Escape);
    const RunResult r = app.waitExit(120.0);
    // valgrind's own summary, for the record of the run.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ERROR SUMMARY") != std::string::npos ||
            line.find(" lost: ") != std::string::npos) {
            std::cout << line << "\n";
        }
    }
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << r.err;
    const bool noneLost = r.err.find("definitely lost: 0 bytes in 0 blocks") != std::string::npos ||
                          r.err.find("no leaks are possible") != std::string::npos;
    EXPECT_TRUE(noneLost) << r.err;
    // The shader file's watcher thread was joined before the program ended.
    EXPECT_EQ(r.err.find("startShaderWatch"), std::string::npos) << r.err;
}

} // namespace
