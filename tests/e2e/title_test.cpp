// The window's title tells what is wrong with the shader file, with the file's own line, at
// start-up and after each save; a good build gives back the plain title.
#include "saved_drawing.h"
#include "shader_saves.h"
#include "title.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string titled = "Stitchline - Stitchline.glsl";

// The shipped file with its fragment shader's colour misspelt on the file's line 32.
std::string misspeltColour() {
    std::string text = shippedShaderFile();
    const std::string use = "fragColor = vec4(theColor, 1.0);";
    text.replace(text.find(use), use.size(), "fragColor = vec4(theColour, 1.0);");
    return text;
}

// The shipped file with a line put in after its fragment block's declarations, on the
// block's line 5, the file's 30.
std::string withFragmentLine(const std::string& line) {
    std::string text = shippedShaderFile();
    const std::string before = "layout(location = 0) out vec4 fragColor;\n";
    const std::size_t at = text.find(before, text.find("fragmentshader"));
    EXPECT_NE(at, std::string::npos) << "the fragment block's output is not declared";
    if (at != std::string::npos) {
        text.insert(at + before.size(), line + "\n");
    }
    return text;
}

// The vertex block compiles without a main, which only linking misses.
std::string withoutVertexMain() {
    std::string text = shippedShaderFile();
    text.replace(text.find("void main()"), 11, "void notMain()");
    return text;
}

// The line after the link failure's message: the first line of the link log.
std::string linkLogFirstLine(const std::string& err) {
    const std::string message = "GlShaderMgr linking: Shader program link failed!\n";
    const std::size_t at = err.find(message);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no link failure in: " << err;
        return {};
    }
    const std::size_t start = at + message.size();
    return err.substr(start, err.find('\n', start) - start);
}

struct TitleCase {
    const char* what;
    std::string content;
    std::string title; // the whole title, or its start for a driver's own words
    bool wholeTitle;
    // For a compile error: where the driver's log line starts (Mesa's block line) and what
    // its words must hold.
    const char* logLine = "0:7(";
    const char* says = "theColour";
};

std::vector<TitleCase> brokenFiles() {
    return {
        // The driver counts the fragment block's lines from 1: its line 7 is the file's 32.
        {"a compile error", misspeltColour(), titled + ":32: ", false},
        // Mesa's preprocessor: "0:5(1): preprocessor error: #error fix the colour first".
        {"a preprocessor #error", withFragmentLine("#error fix the colour first"),
         titled + ":30: ", false, "0:5(", "fix the colour first"},
        {"an #if with no expression", withFragmentLine("#if\n#endif"), titled + ":30: ", false,
         "0:5(", "#if"},
        {"an #if never closed, told at its line", withFragmentLine("#if 1"),
         titled + ":30: ", false, "0:5(", "#if"},
        {"a closing line outside a block", "#endglsl\n" + shippedShaderFile(),
         titled + ":1: Unexpected #endglsl encountered.", true},
        {"an unknown type", shippedShaderFile() + "#beginglsl pixelshader p\n#endglsl\n",
         titled + ":35: Invalid shader type name `pixelshader'.", true},
        {"no block", "only notes\n", titled + ":2: File contained no #beginglsl line!", true},
        {"a code block", "notes\n#beginglsl codeblock common\n#endglsl\n" + shippedShaderFile(),
         titled + ":2: Cannot compile a code block.", true},
        {"a link error", withoutVertexMain(), titled + ": ", false},
    };
}

void expectTitleFor(App& app, const TitleCase& c, const std::string& err) {
    if (c.wholeTitle) {
        EXPECT_TRUE(waitForTitle(app, c.title));
        return;
    }
    // The driver's own words follow: the first error line of its log, or of the link log.
    std::string expected = c.title;
    if (c.title == titled + ": ") {
        expected += linkLogFirstLine(err);
    } else {
        // In the last log: after saves, standard error holds the earlier ones too.
        const std::size_t log = err.rfind("Shader compilation failed!");
        const std::size_t at = err.find(c.logLine, log == std::string::npos ? 0 : log);
        ASSERT_NE(at, std::string::npos)
            << "Mesa's log form, " << c.logLine << "column): error: " << err;
        // "error: ", or "preprocessor error: ".
        const std::size_t text = err.find("error: ", at) + 7;
        expected += err.substr(text, err.find('\n', text) - text);
        EXPECT_NE(expected.find(c.says), std::string::npos) << expected;
    }
    EXPECT_TRUE(waitForTitle(app, expected));
}

TEST(TitleE2E, AtStartUpTheTitleNamesTheFileItsLineAndTheFirstProblem) {
    for (const TitleCase& c : brokenFiles()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write(shaderFileName, c.content);
        App app(dir.path());
        ASSERT_TRUE(app.waitForWindow());
        // The messages come before the first frame, so they are all there once it is.
        const std::string err =
            programLines(readFile("/proc/" + std::to_string(app.pid()) + "/fd/2"));
        expectTitleFor(app, c, err);
        const RunResult r = closeWithEscape(app);
        EXPECT_EQ(r.err, err) << "the title is an addition: standard error is as it was";
        EXPECT_EQ(outputAfterBanner(r), "");
    }
}

TEST(TitleE2E, AWorkingFileKeepsThePlainTitle) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    expectThreePointsDrawn(app.capture(), "rgb");
    EXPECT_EQ(windowTitle(app), "Stitchline");
    const RunResult r = closeWithEscape(app);
    EXPECT_EQ(r.err, "");
}

// Each broken save titles the window with its problem while the previous shaders draw on;
// the next good save gives the plain title back.
TEST(TitleE2E, AfterEachSaveTheTitleTellsTheFileAsItIsNow) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    int failures = 0;
    int reloads = 0;
    for (const TitleCase& c : brokenFiles()) {
        SCOPED_TRACE(c.what);
        saveByRename(dir.file(shaderFileName), c.content);
        ASSERT_TRUE(waitForLinesThenIdle(app, 2, notReloadedLine, ++failures));
        const std::string err =
            programLines(readFile("/proc/" + std::to_string(app.pid()) + "/fd/2"));
        expectTitleFor(app, c, err);
        expectThreePointsDrawn(app.capture(), reloads == 0 ? "rgb" : "gbr");
        // The plain title back after a good save.
        saveInPlace(dir.file(shaderFileName), shaderWithSwizzle("gbr"));
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, ++reloads));
        EXPECT_TRUE(waitForTitle(app, "Stitchline"));
        expectThreePointsDrawn(app.capture(), "gbr");
    }
    const RunResult r = closeWithEscape(app);
    EXPECT_EQ(outputAfterBanner(r), reloadedLines(reloads));
}

// A start in a folder without the file: the title says so, and the file's creation draws.
TEST(TitleE2E, AMissingFileIsTitledUntilItIsCreated) {
    TempDir dir;
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    EXPECT_TRUE(waitForTitle(app, titled + ": No such file or directory"));
    clickThreePoints(app);
    saveInPlace(dir.file(shaderFileName), shippedShaderFile());
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    EXPECT_TRUE(waitForTitle(app, "Stitchline"));
    expectThreePointsDrawn(app.capture(), "rgb");
    const RunResult r = closeWithEscape(app);
    EXPECT_EQ(outputAfterBanner(r), reloadedLines(1));
}

// A file the user may not read says why in the title; making it readable with chmod alone,
// with no save, is noticed.
TEST(TitleE2E, AnUnreadableFileIsTitledAndAChmodThatFixesItIsNoticed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start the program as another user";
    }
    const uid_t nobody = nobodyUid();
    ASSERT_NE(nobody, static_cast<uid_t>(-1));
    TempDir dir(TempDir::Where::ForEveryUser);
    dir.write(shaderFileName, shippedShaderFile());
    // A copy the user may start, in a folder the user may read and so watch.
    const std::string program = startableCopyIn(dir);
    ASSERT_FALSE(program.empty());
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file(shaderFileName).c_str(), 0600), 0);
    App app(dir.path(), {}, {program}, nobody);
    ASSERT_TRUE(app.waitForWindow());
    EXPECT_TRUE(waitForTitle(app, titled + ": Permission denied"));
    clickThreePoints(app);
    ASSERT_EQ(chmod(dir.file(shaderFileName).c_str(), 0644), 0);
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    EXPECT_TRUE(waitForTitle(app, "Stitchline"));
    expectThreePointsDrawn(app.capture(), "rgb");
    const RunResult r = closeWithEscape(app);
    EXPECT_EQ(outputAfterBanner(r), reloadedLines(1));
    EXPECT_EQ(r.err, "GlShaderMgr::LoadShaderSource: Failed to open shader source file "
                     "Stitchline.glsl.\n"
                     "GlShaderMgr::CompileAndLinkAll: No shaders to compile.\n");
}

} // namespace
