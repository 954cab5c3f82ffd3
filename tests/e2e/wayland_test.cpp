// On a Wayland desktop: the program under weston, through Xwayland (Debian's X11 build, as
// it is) and natively (GLFW's Wayland library from Debian's libglfw3-wayland, unpacked into
// the build tree beside the one the program is built against: the same soname). In each, it
// starts, draws three clicks, reloads a save, and exits cleanly with Escape.
#include "app.h"
#include "saved_drawing.h"
#include "shader_saves.h"
#include "tree_paths.h"
#include "weston.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros would clash with names in the headers above.
#include <X11/keysym.h>

namespace {

// The build unpacks GLFW's native Wayland library here (tests/CMakeLists.txt).
std::string glfwWaylandDir() { return buildDir() + "/glfw-wayland"; }

// Where the native library could not be had, the build says why beside it.
std::string glfwWaylandMissing() {
    const std::string dir = glfwWaylandDir();
    if (std::filesystem::exists(dir + "/libglfw.so.3")) {
        return "";
    }
    const std::string why = firstLine(dir + "/unavailable.txt");
    return "GLFW's Wayland library is not in " + dir + ": " +
           (why.empty() ? "the build has not unpacked it (scripts/glfw_wayland.sh)" : why);
}

// The three points with their dots, joined in the line's colour under swizzle.
::testing::AssertionResult threePointsDrawn(const Image& img, const std::string& swizzle) {
    const Rgb colour = lineColourFor(swizzle);
    for (const Point& p : threePoints) {
        ::testing::AssertionResult dot = dotAt(img, p);
        if (!dot) {
            return dot << " (the point clicked at " << p.x << ", " << p.y << ")";
        }
    }
    for (int i = 0; i + 1 < 3; ++i) {
        ::testing::AssertionResult line =
            lineBetween(img, threePoints[i], threePoints[i + 1], colour);
        if (!line) {
            return line << " (the line from point " << i + 1 << " in colour " << swizzle << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

bool waitForReload(App& app, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    while (linesWritten(app.pid(), 1, reloadedLine) < 1) {
        if (std::chrono::steady_clock::now() > deadline || !app.running()) {
            ADD_FAILURE() << "the program did not write \"" << reloadedLine << "\""
                          << (app.running() ? "" : "; it ended");
            return false;
        }
        // A file write gives no event to wait for: the output file is the condition.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Starts, draws three clicks, reloads a save, and exits cleanly on Escape, under weston: an X
// client of its Xwayland, or a Wayland client.
void drawReloadAndClose(bool xwayland) {
    const std::string missing = westonMissing(xwayland);
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const std::string libraryMissing = xwayland ? "" : glfwWaylandMissing();
    if (!libraryMissing.empty()) {
        GTEST_SKIP() << libraryMissing;
    }
    Weston weston(xwayland);
    ASSERT_TRUE(weston.started()) << weston.problem();

    TempDir dir;
    dir.write("Stitchline.glsl", shippedShaderFile());
    std::vector<EnvChange> env = xwayland ? weston.xwaylandClient() : weston.waylandClient();
    if (!xwayland) {
        const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
        env.emplace_back("LD_LIBRARY_PATH",
                         glfwWaylandDir() + (libraryPath != nullptr && libraryPath[0] != '\0'
                                                 ? ":" + std::string(libraryPath)
                                                 : ""));
    }
    App app(dir.path(), env);
    ASSERT_TRUE(weston.waitForProgram(app));

    for (const Point& p : threePoints) {
        ASSERT_TRUE(weston.click(app, p)) << "click at " << p.x << ", " << p.y;
    }
    ASSERT_TRUE(weston.waitFor(app, "the three points drawn",
                               [](const Image& img) { return threePointsDrawn(img, "rgb"); }));

    saveByRename(dir.file("Stitchline.glsl"), shaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForReload(app, 20.0));
    EXPECT_TRUE(weston.waitFor(app, "the line in the saved shaders' colour",
                               [](const Image& img) { return threePointsDrawn(img, "gbr"); }));
    EXPECT_TRUE(noLineAt(weston.capture(), onTheLine, lineColourFor("rgb")));

    weston.key(XK_Escape);
    // Nothing on standard error: the native library's complaint about the window icon is
    // not asked for.
    expectCleanExitOnceClosed(app, Streams().afterBanner(std::string(reloadedLine) + "\n"));
}

TEST(WaylandE2E, DebiansX11BuildThroughXwayland) { drawReloadAndClose(true); }

TEST(WaylandE2E, GlfwsNativeWaylandLibrary) { drawReloadAndClose(false); }

} // namespace
