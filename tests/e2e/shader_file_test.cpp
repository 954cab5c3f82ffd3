// The real program with missing, broken and shipped shader files, on two OpenGL versions.
#include "runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs the program to its first frame, or through three clicks, in a temporary folder holding a
// chosen shader file or none, and checks what it prints or draws. Expected error output is
// compared in full except where a compiler log stands in it, whose wording belongs to the driver.
// This environment makes Mesa report OpenGL 3.0 with GLSL 1.30; tests that pass none get the
// default context.
const std::vector<EnvChange> openGL30 = {{"MESA_GL_VERSION_OVERRIDE", std::string("3.0")},
                                         {"MESA_GLSL_VERSION_OVERRIDE", std::string("130")}};

// Ends the expected output wherever no complete block was read, so that nothing is left to build.
const std::string noShaders = "GlShaderMgr::CompileAndLinkAll: No shaders to compile.\n";

// A text shorter than the prefix is no error: compare cuts the range to what there is and finds it
// unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The size check comes first because the unsigned subtraction would otherwise wrap, and compare
// throws for a start past the end.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(ShaderFileE2E, WithoutAShaderFileTheWindowStillOpensWhiteAndEscapeExits) {
    TempDir dir;
    const RunResult r = runToFirstFrameAndEscape(dir.path());
    EXPECT_EQ(
        r.err,
        "GlShaderMgr::LoadShaderSource: Failed to open shader source file Stitchline.glsl.\n" +
            noShaders);
}

TEST(ShaderFileE2E, BrokenFilesAreReportedAndTheProgramRunsOn) {
    const std::string shipped = shippedShaderFile();
    // The last case relies on this: without a final newline, the one it adds would only end the
    // last line and give no blank line.
    ASSERT_EQ(shipped.back(), '\n');
    // Valid by itself, so the only compile error comes from the block added after it.
    const std::string vertex = "#beginglsl vertexshader vert\n#version 130\n"
                               "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n"
                               "#endglsl\n";
    struct Case {
        const char* what;
        std::string file;
        std::string errStart;
        // Empty when errStart is the whole output; otherwise a compiler log is expected between
        // the two.
        std::string errEnd;
    };
    const Case cases[] = {
        {"a closing line before any block", "notes\n#endglsl\n",
         "GlShaderMgr::LoadShaderSource: Unexpected #endglsl encountered.\n"
         "     Error on line 2 of Stitchline.glsl.\n" +
             noShaders,
         ""},
        {"a block of invalid GLSL",
         vertex + "#beginglsl fragmentshader broken\n#version 130\nthis is not glsl;\n#endglsl\n",
         "GlShaderMgr compilation::Shader compilation failed!\n",
         "\n    Above error from compiling broken.\n"},
        // The blocks read before the error are compiled and linked all the same.
        {"the shipped blocks, then a blank line and a stray closing line", shipped + "\n#endglsl\n",
         "GlShaderMgr::LoadShaderSource: Unexpected #endglsl encountered.\n"
         "     Error on line " +
             std::to_string(std::count(shipped.begin(), shipped.end(), '\n') + 2) +
             " of Stitchline.glsl.\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("Stitchline.glsl", c.file);
        const RunResult r = runToFirstFrameAndEscape(dir.path());
        if (c.errEnd.empty()) {
            EXPECT_EQ(r.err, c.errStart);
        } else {
            EXPECT_TRUE(startsWith(r.err, c.errStart)) << r.err;
            EXPECT_TRUE(endsWith(r.err, c.errEnd)) << r.err;
            // Strictly greater, so the two texts cannot overlap or merely touch.
            EXPECT_GT(r.err.size(), c.errStart.size() + c.errEnd.size()) << "no log in between";
        }
    }
}

TEST(ShaderFileE2E, ShippedFileBuildsSilentlyOnOpenGL30WithGlsl130) {
    TempDir dir;
    dir.write("Stitchline.glsl", shippedShaderFile());
    const RunResult r = runToFirstFrameAndEscape(dir.path(), openGL30);
    EXPECT_EQ(r.err, "");
    // Shows that the override took hold; a silent build on the default context would prove nothing
    // here.
    EXPECT_NE(r.out.find("OpenGL version supported 3.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Supported GLSL version is 1.30."), std::string::npos) << r.out;
}

// GLFW takes LC_CTYPE from the environment; the type name is lower-cased as in any locale.
TEST(ShaderFileE2E, ATurkishLocaleLowerCasesARefusedTypeNameAsAnyOtherDoes) {
    TempDir dir;
    dir.write("Stitchline.glsl", "#beginglsl PIXELSHADER x\n#endglsl\n");
    for (const char* locale : {"C", "tr_TR.UTF-8"}) {
        SCOPED_TRACE(locale);
        const RunResult r = runToFirstFrameAndEscape(dir.path(), {{"LC_ALL", std::string(locale)}});
        EXPECT_EQ(r.err, "GlShaderMgr::AllocateShdrInfo: Invalid shader type name `pixelshader'.\n"
                         "     Error on line 1 of Stitchline.glsl.\n" +
                             noShaders);
    }
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The capture comes
// before the exit, while the window still exists.
Image clickThreePointsAndCapture(const TempDir& dir, const std::vector<EnvChange>& env) {
    App app(dir.path(), env);
    EXPECT_TRUE(app.waitForWindow());
    app.click(200, 150);
    app.click(600, 200);
    app.click(400, 450);
    app.moveTo(10, 590);
    EXPECT_TRUE(app.waitIdle());
    Image img = app.capture();
    expectCleanExit(app);
    return img;
}

TEST(ShaderFileE2E, ThreeClicksGiveTheSamePixelsOnOpenGL30AsOnTheDefaultContext) {
    TempDir dir;
    dir.write("Stitchline.glsl", shippedShaderFile());
    const Image usual = clickThreePointsAndCapture(dir, {});
    const Image old = clickThreePointsAndCapture(dir, openGL30);
    // Two empty images would count as equal, and the loop indexes both by the first one's size.
    ASSERT_FALSE(usual.empty());
    ASSERT_EQ(usual.width, old.width);
    ASSERT_EQ(usual.height, old.height);
    long differing = 0;
    for (std::size_t i = 0; i < usual.pixels.size(); ++i) {
        differing += usual.pixels[i] == old.pixels[i] ? 0 : 1;
    }
    EXPECT_EQ(differing, 0);
    // Something was drawn: the three dots and the two segments between them.
    EXPECT_GT(nonWhitePixels(usual), 1000);
}

} // namespace
