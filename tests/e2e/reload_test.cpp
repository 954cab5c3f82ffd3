// The shader file saved while the program runs: the next frame draws with what was saved,
// or, when the save does not build, with the shaders in use before.
#include "runs.h"
#include "saved_drawing.h"
#include "shader_saves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The name the program gives its watcher's thread.
const std::string notReloaded = std::string(notReloadedLine) + "\n";

using Save = void (*)(const std::string&, const std::string&);
struct SaveKind {
    const char* name;
    Save save;
};
const SaveKind saveKinds[] = {{"in place", saveInPlace}, {"by rename", saveByRename}};

TEST(ReloadE2E, EachSaveRedrawsTheLineInItsColourAndKeepsThePoints) {
    for (const SaveKind& kind : saveKinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        dir.write(shaderFileName, shippedShaderFile());
        App app(dir.path());
        ASSERT_TRUE(app.waitForWindow());
        clickThreePoints(app);
        expectThreePointsDrawn(app.capture(), "rgb");
        const char* const swizzles[] = {"gbr", "brg", "rgb"};
        int saves = 0;
        for (const char* swizzle : swizzles) {
            kind.save(dir.file(shaderFileName), shaderWithSwizzle(swizzle));
            ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, ++saves));
            expectThreePointsDrawn(app.capture(), swizzle);
        }
        // One line per save, and nothing else.
        expectCleanExit(app, Streams().afterBanner(reloadedLines(saves)));
    }
}

// Two saves in place of one size within one second of the clock are two changes: the second
// differs from the first by its time alone, which a watcher that reads whole seconds (MinGW's
// stat under Wine) would take for no change. A pair is saved until one has both its saves
// in one second, each reloaded; where a reload takes longer than a second (ThreadSanitizer's
// build, on a busy machine) no pair can be, and the test says so and skips.
TEST(ReloadE2E, TwoSavesOfOneSizeWithinASecondAreBothReloaded) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    int saves = 0;
    bool inOneSecond = false;
    for (int pair = 0; pair < 5 && !inOneSecond; ++pair) {
        struct stat first {
        }, second{};
        saveInPlace(dir.file(shaderFileName), shaderWithSwizzle("gbr"));
        ASSERT_EQ(stat(dir.file(shaderFileName).c_str(), &first), 0);
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, ++saves));
        expectThreePointsDrawn(app.capture(), "gbr");
        saveInPlace(dir.file(shaderFileName), shaderWithSwizzle("brg"));
        ASSERT_EQ(stat(dir.file(shaderFileName).c_str(), &second), 0);
        ASSERT_EQ(second.st_size, first.st_size);
        ASSERT_EQ(second.st_ino, first.st_ino) << "saved in place: the same file";
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, ++saves));
        expectThreePointsDrawn(app.capture(), "brg");
        inOneSecond = second.st_mtim.tv_sec == first.st_mtim.tv_sec;
    }
    expectCleanExit(app, Streams().afterBanner(reloadedLines(saves)));
    if (!inOneSecond) {
        GTEST_SKIP() << "each save was reloaded, but no pair of them fell within one second in "
                        "five: the reloads took longer";
    }
}

// What start-up prints for a file: the expected messages of a reload of it.
std::string startupMessages(const std::string& content) {
    TempDir dir;
    dir.write(shaderFileName, content);
    return runToFirstFrameAndEscape(dir.path()).err;
}

struct BrokenSave {
    const char* what;
    std::string content;
};

std::vector<BrokenSave> brokenSaves() {
    const std::string shipped = shippedShaderFile();
    const std::string firstBlockEnd = "#endglsl\n";
    const std::size_t afterFirst = shipped.find(firstBlockEnd) + firstBlockEnd.size();
    // The vertex block compiles without a main, which only linking misses.
    std::string linkFailure = shipped;
    linkFailure.replace(linkFailure.find("void main()"), 11, "void notMain()");
    return {
        {"a closing line outside a block", "#endglsl\n" + shipped},
        {"no block", "only notes\n"},
        {"an empty file", ""},
        {"a code block", "#beginglsl codeblock common\n#endglsl\n" + shipped},
        {"a compile error", shaderWithSwizzle("rgbq")},
        {"a link failure", linkFailure},
        // The complete vertex block before the error links on its own; still refused.
        {"a format error after a complete block", shipped.substr(0, afterFirst) + "#endglsl\n"},
    };
}

TEST(ReloadE2E, BrokenSavesKeepTheDrawingPrintTheStartupMessagesAndAGoodSaveIsTaken) {
    const std::vector<BrokenSave> cases = brokenSaves();
    std::vector<std::string> expected;
    for (const BrokenSave& c : cases) {
        expected.push_back(startupMessages(c.content));
        EXPECT_NE(expected.back(), "") << c.what;
    }
    TempDir dir;
    dir.write(shaderFileName, shaderWithSwizzle("gbr"));
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    std::string err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        saveByRename(dir.file(shaderFileName), cases[i].content);
        ASSERT_TRUE(waitForLinesThenIdle(app, 2, notReloadedLine, static_cast<int>(i) + 1));
        expectThreePointsDrawn(app.capture(), "gbr");
        err += expected[i] + notReloaded;
    }
    // A file that cannot be opened: a folder put in its place.
    ASSERT_EQ(unlink(dir.file(shaderFileName).c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(std::rename(dir.file("folder").c_str(), dir.file(shaderFileName).c_str()), 0);
    ASSERT_TRUE(waitForLinesThenIdle(app, 2, notReloadedLine, static_cast<int>(cases.size()) + 1));
    expectThreePointsDrawn(app.capture(), "gbr");
    err += "GlShaderMgr::LoadShaderSource: Failed to open shader source file Stitchline.glsl.\n"
           "GlShaderMgr::CompileAndLinkAll: No shaders to compile.\n" +
           notReloaded;
    ASSERT_EQ(rmdir(dir.file(shaderFileName).c_str()), 0);

    saveByRename(dir.file(shaderFileName), shaderWithSwizzle("brg"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    expectThreePointsDrawn(app.capture(), "brg");
    expectCleanExit(app, Streams().afterBanner(reloadedLines(1)).err(err));
}

// Started with no file or a broken one, the window is white; the first good save draws.
TEST(ReloadE2E, AStartWithoutWorkingShadersDrawsFromTheFirstGoodSave) {
    struct Case {
        const char* what;
        const char* startFile; // nullptr: none
        Save save;
    };
    const Case cases[] = {
        {"no file, then one written (created, written, closed)", nullptr, saveInPlace},
        {"no file, then one renamed into place", nullptr, saveByRename},
        {"a broken file, then saved in place", "#beginglsl vertexshader v\nnot glsl\n#endglsl\n",
         saveInPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.startFile != nullptr) {
            dir.write(shaderFileName, c.startFile);
        }
        App app(dir.path());
        ASSERT_TRUE(app.waitForWindow());
        clickThreePoints(app);
        const Image before = app.capture();
        EXPECT_TRUE(noLineAt(before, onTheLine, lineColourFor("rgb")));
        c.save(dir.file(shaderFileName), shippedShaderFile());
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
        expectThreePointsDrawn(app.capture(), "rgb");
        const RunResult r = expectCleanExit(app, Streams().afterBanner(reloadedLines(1)).anyErr());
        EXPECT_EQ(r.err.find(notReloadedLine), std::string::npos) << r.err;
    }
}

// A traced session: the programs linked before each swap, and the programs alive at the
// end, by following every glCreateProgram and glDeleteProgram in order.
struct TracedSession {
    std::vector<int> linksPerFrame;
    std::set<std::string> liveAtEnd;
    std::vector<std::string> deletedUnknown; // deletions of no live program
};

TracedSession tracedSession(const std::string& trace) {
    TracedSession session;
    int links = 0;
    for (const std::string& call : tracedCalls(trace, {"glXSwapBuffers(", "glLinkProgram(",
                                                       "glCreateProgram(", "glDeleteProgram("})) {
        if (call.rfind("glXSwapBuffers", 0) == 0) {
            session.linksPerFrame.push_back(links);
            links = 0;
        } else if (call.rfind("glLinkProgram", 0) == 0) {
            ++links;
        } else if (call.rfind("glCreateProgram", 0) == 0) {
            session.liveAtEnd.insert(call.substr(call.rfind(' ') + 1));
        } else {
            // glDeleteProgram(program = N)
            const std::size_t at = call.rfind(' ') + 1;
            const std::string name = call.substr(at, call.size() - at - 1);
            if (session.liveAtEnd.erase(name) == 0) {
                session.deletedUnknown.push_back(call);
            }
        }
    }
    return session;
}

// Sixty saves as fast as a script makes them: the last one is drawn, no save is taken
// twice in one turn of the loop, and every program replaced is deleted. A reload may read
// a save in place half written, while the next one is under way, and refuse it: the save
// that completes it is taken after it.
TEST(ReloadE2E, SixtySavesInARowEndWithTheLastDrawn) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    const std::string trace = dir.file("session.trace");
    App app(dir.path(), traceEnvironment(trace));
    ASSERT_TRUE(app.waitForWindow(60.0));
    clickThreePoints(app);
    for (int i = 1; i < 60; ++i) {
        (i % 2 == 0 ? saveInPlace : saveByRename)(dir.file(shaderFileName),
                                                  shaderWithSwizzle(i % 2 == 0 ? "gbr" : "brg"));
    }
    saveInPlace(dir.file(shaderFileName), shaderWithSwizzle("rbg"));
    // However the saves were grouped, the last reload reads the last content.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!lineAt(app.capture(), onTheLine, lineColourFor("rbg")) &&
           std::chrono::steady_clock::now() < deadline && app.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(app.waitIdle());
    expectThreePointsDrawn(app.capture(), "rbg");
    const int reloads = linesWritten(app.pid(), 1, reloadedLine);
    const int refused = linesWritten(app.pid(), 2, notReloadedLine);
    EXPECT_GE(reloads, 1);
    EXPECT_LE(reloads + refused, 60);
    expectCleanExit(app, Streams().anyErr(), 60.0);

    const TracedSession session = tracedSession(trace);
    ASSERT_GT(session.linksPerFrame.size(), 2u);
    for (int n : session.linksPerFrame) {
        EXPECT_LE(n, 1) << "two programs linked for one frame";
    }
    // Every program made was deleted again but the one in use at the end.
    EXPECT_EQ(session.liveAtEnd.size(), 1u);
    EXPECT_EQ(session.deletedUnknown, std::vector<std::string>{});
}

// A deleted file changes nothing and prints nothing; a watching program idles without CPU.
TEST(ReloadE2E, ADeletedFileChangesNothingAndTheIdleWatcherUsesNoCpu) {
    TempDir dir;
    dir.write(shaderFileName, shaderWithSwizzle("gbr"));
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    ASSERT_EQ(unlink(dir.file(shaderFileName).c_str()), 0);
    // Something else saved in the folder is not the shader file either: the watcher wakes for
    // it, passes it over and sleeps again, and the main loop is not woken (nor by Wine's
    // tracking of the pointer, under Wine).
    ASSERT_TRUE(app.stopWineTrackingThePointer());
    const std::map<pid_t, ThreadState> beforeNotes = app.threads();
    const auto watcher = std::find_if(beforeNotes.begin(), beforeNotes.end(),
                                      [](const auto& t) { return t.second.name == watchThread; });
    ASSERT_NE(watcher, beforeNotes.end()) << "no thread named " << watchThread;
    ASSERT_EQ(beforeNotes.count(app.pid()), 1u);
    saveInPlace(dir.file("notes.txt"), "not the shader file\n");
    ASSERT_TRUE(
        app.waitThreadSleepsAgain(watchThread, watcher->second.voluntarySwitches, SYS_poll));
    // The deletion's settle time may still be under way; once it is over, nothing is.
    ASSERT_TRUE(app.waitThreadWaitsWithoutTimeout(watchThread));
    EXPECT_EQ(app.threadsAwakeDuring(3.0), std::vector<std::string>{});
    const ThreadState mainBefore = beforeNotes.at(app.pid());
    const ThreadState mainAfter = app.threads().at(app.pid());
    EXPECT_EQ(mainAfter.voluntarySwitches + mainAfter.involuntarySwitches,
              mainBefore.voluntarySwitches + mainBefore.involuntarySwitches)
        << "the main loop was woken";
    ASSERT_TRUE(app.waitIdle());
    expectThreePointsDrawn(app.capture(), "gbr");
    EXPECT_EQ(linesWritten(app.pid(), 1, reloadedLine), 0);
    // Created again, it is reloaded.
    saveInPlace(dir.file(shaderFileName), shaderWithSwizzle("brg"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    expectThreePointsDrawn(app.capture(), "brg");
    expectCleanExit(app, Streams().afterBanner(reloadedLines(1)));
}

// A save while a point is dragged: the drag goes on with the new colour.
TEST(ReloadE2E, ASaveDuringADragKeepsTheDrag) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(app.click(threePoints[0]));
    ASSERT_TRUE(app.click(600, 200));
    app.moveTo(600, 200);
    app.buttonDown(3);
    // The point picked and under the pointer before the save.
    ASSERT_TRUE(app.waitIdle());
    app.moveTo(600, 300);
    ASSERT_TRUE(app.waitIdle());
    saveByRename(dir.file(shaderFileName), shaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    app.moveTo(600, 400);
    ASSERT_TRUE(app.waitIdle());
    app.buttonUp(3);
    ASSERT_TRUE(app.waitIdle());
    const Image img = app.capture();
    // The second point followed the pointer to (600, 400), and the line runs there.
    EXPECT_TRUE(dotAt(img, {600, 400}));
    EXPECT_TRUE(noDotAt(img, {600, 200}));
    EXPECT_TRUE(noDotAt(img, {600, 300}));
    EXPECT_TRUE(lineBetween(img, threePoints[0], {600, 400}, lineColourFor("gbr")));
    expectCleanExit(app, Streams().afterBanner(reloadedLines(1)));
}

// When the directory cannot be watched, the program says so once and runs as ever.
TEST(ReloadE2E, AVanishedWorkingDirectoryIsReportedOnceAndTheProgramRuns) {
    TempDir dir;
    const std::string gone = dir.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    // The program starts in a folder that is removed just before it runs.
    App app(gone, {}, {"/bin/sh", "-c", "rmdir -- \"$(pwd -P)\" && exec \"$0\"", programPath()});
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(app.click(200, 200));
    expectCleanExit(
        app, Streams().err("Stitchline.glsl will not be reloaded: its directory has been deleted\n"
                           "GlShaderMgr::LoadShaderSource: Failed to open shader source file "
                           "Stitchline.glsl.\n"
                           "GlShaderMgr::CompileAndLinkAll: No shaders to compile.\n"));
}

} // namespace
