// The real program's start-up, banner, exits and idle behaviour, seen from outside.
#include "app.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

// The first four banner lines name the context; ask a context of our own on the same
// display for the same strings.
std::string expectedBanner() {
    static std::string banner;
    if (!banner.empty()) {
        return banner;
    }
    glfwInit();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(64, 64, "probe", nullptr, nullptr);
    if (w == nullptr) {
        return "";
    }
    glfwMakeContextCurrent(w);
    glewInit();
    auto text = [](GLenum name) {
        return std::string(reinterpret_cast<const char*>(glGetString(name)));
    };
    banner = "Renderer: " + text(GL_RENDERER) + "\n" + "OpenGL version supported " +
             text(GL_VERSION) + "\n" + "Supported GLSL version is " +
             text(GL_SHADING_LANGUAGE_VERSION) + ".\n" + "Using GLEW version " +
             reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)) + ".\n" +
             "------------------------------\n"
             "Left-click with mouse to add points.\n"
             "Right-click and hold and move mouse to select and move vertices.\n"
             "Press 'f' or 'l' to remove the first point or the last point.\n"
             "Maximum of 100 points permitted.\n"
             "Press ESCAPE or 'X' or 'x' to exit.\n";
    glfwDestroyWindow(w);
    glfwTerminate();
    return banner;
}

class StartupE2E : public ::testing::Test {
  protected:
    void SetUp() override { dir.write("Stitchline.glsl", shippedShaderFile()); }
    TempDir dir;
};

TEST_F(StartupE2E, BannerIsTheTenLinesAndEscapeExitsCleanly) {
    const std::string banner = expectedBanner();
    ASSERT_FALSE(banner.empty());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    expectCleanExit(app, Streams().out(banner));
}

struct CloseCase {
    const char* name;
    void (*close)(App&);
};

TEST_F(StartupE2E, EveryWayOfClosingExitsWithZeroAndPrintsNothingOnTheWayOut) {
    const CloseCase cases[] = {
        {"Escape", [](App& a) { a.key(XK_Escape); }},
        {"x", [](App& a) { a.key(XK_x); }},
        {"Shift+X", [](App& a) { a.key(XK_x, {XK_Shift_L}); }},
        {"Control+Escape", [](App& a) { a.key(XK_Escape, {XK_Control_L}); }},
        {"close request", [](App& a) { a.requestClose(); }},
    };
    const std::string banner = expectedBanner();
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        App app(dir.path());
        ASSERT_TRUE(app.waitForWindow());
        c.close(app);
        expectCleanExitOnceClosed(app, Streams().out(banner));
    }
}

TEST_F(StartupE2E, OtherKeysAndKeyReleasesDoNotClose) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    app.moveTo(400, 300);
    app.key(XK_z);
    app.key(XK_Return);
    app.key(XK_space);
    ASSERT_TRUE(app.waitIdle());
    EXPECT_TRUE(app.running());
    expectCleanExit(app);
}

TEST_F(StartupE2E, FirstFrameIsWhiteAndAnIdleProgramUsesNoCpu) {
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const Image img = app.capture();
    ASSERT_EQ(img.width, 800);
    ASSERT_EQ(img.height, 600);
    EXPECT_EQ(nonWhitePixels(img), 0);

    EXPECT_EQ(app.threadsAwakeDuring(3.0), std::vector<std::string>{});
    expectCleanExit(app);
}

// Frames as the program's recorded OpenGL calls show them: the clears and the swaps.
std::vector<std::string> framesOfARun(const std::string& workDir, const std::string& trace,
                                      int idleSeconds) {
    App app(workDir, traceEnvironment(trace));
    if (!app.waitForWindow()) {
        return {};
    }
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    // apitrace says on standard error what it does.
    if (expectCleanExit(app, Streams().anyErr()).exitCode != 0) {
        return {};
    }
    return tracedCalls(trace, {"glClearBufferfv", "glXSwapBuffers", "glClear("});
}

TEST_F(StartupE2E, FirstFrameIsClearedWhiteAndIdlingDrawsNoFurtherFrame) {
    const std::vector<std::string> prompt = framesOfARun(dir.path(), dir.file("prompt.trace"), 0);
    const std::vector<std::string> idle = framesOfARun(dir.path(), dir.file("idle.trace"), 3);
    ASSERT_GE(prompt.size(), 3u);
    // Three seconds without input add no call at all: the same frames as a prompt exit.
    EXPECT_EQ(idle.size(), prompt.size());
    // Our first frame: colour cleared to opaque white, depth to 1, then the swap. (A plain
    // glClear and swap before it, if any, is GLFW's own clearing of a new window.)
    size_t first = 0;
    while (first < idle.size() && idle[first].rfind("glClearBufferfv", 0) != 0) {
        ++first;
    }
    ASSERT_LE(first + 3, idle.size());
    EXPECT_EQ(idle[first],
              "glClearBufferfv(buffer = GL_COLOR, drawbuffer = 0, value = {1, 1, 1, 1})");
    EXPECT_EQ(idle[first + 1], "glClearBufferfv(buffer = GL_DEPTH, drawbuffer = 0, value = &1)");
    EXPECT_EQ(idle[first + 2].rfind("glXSwapBuffers(", 0), 0u) << idle[first + 2];
}

// A display name no server answers: the first number without a socket.
std::string absentDisplay() {
    for (int n = 4242;; ++n) {
        struct stat st;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (stat(socket.c_str(), &st) != 0) {
            return ":" + std::to_string(n);
        }
    }
}

TEST_F(StartupE2E, NoWindowPrintsTheFailureLineOnlyAndExitsWithMinusOne) {
    const std::vector<EnvChange> cases[] = {
        {{"DISPLAY", std::nullopt}},
        {{"DISPLAY", absentDisplay()}},
    };
    for (const auto& env : cases) {
        SCOPED_TRACE(env[0].second.value_or("DISPLAY unset"));
        App app(dir.path(), env);
        const RunResult r = app.waitExit();
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, "Failed to create GLFW window!\n");
        // GLFW's descriptions, as GLFW words them, run together without line ends.
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("X11:"), std::string::npos) << r.err;
    }
}

TEST_F(StartupE2E, ContextWithoutOpenGL30StopsWithOneLineAndExitCodeOne) {
    App app(dir.path(), {{"MESA_GL_VERSION_OVERRIDE", std::string("2.1")}});
    const RunResult r = app.waitExit();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("Stitchline requires OpenGL 3.0 or later; this context offers 2.1", 0),
              0u)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line on standard error: " << r.err;
    EXPECT_NE(r.out.find("OpenGL version supported 2.1"), std::string::npos);
    EXPECT_NE(r.out.find("Press ESCAPE or 'X' or 'x' to exit.\n"), std::string::npos);
}

} // namespace
