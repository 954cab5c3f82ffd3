// Every way of saving the shader file counts, once: editors saving in place, by rename and
// with backups, copying tools, a checkout, two writes right after each other, and saves
// through a symbolic link and a hard link.
#include "saved_drawing.h"
#include "shader_saves.h"
#include "title.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string shippedUse = "vec4(theColor, 1.0)";
const std::string savedUse = "vec4(theColor.gbr, 1.0)";

struct Step {
    std::string waitFor; // text the program shows before the keys are sent ("" for none)
    std::string keys;
};

// Runs a full-screen program on a terminal of its own and types each step's keys once it
// shows the step's text (words that its cursor moves do not split): what it reads before it has set
// up its terminal would be lost or taken as signals. True once it has exited with 0.
bool typeInto(const std::vector<std::string>& argv, const std::string& workDir,
              const std::vector<Step>& steps) {
    int terminal = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return false;
    }
    if (child == 0) {
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        setenv("TERM", "vt100", 1);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string screen;
    bool ok = true;
    for (const Step& step : steps) {
        while (screen.find(step.waitFor) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{terminal, POLLIN, 0};
            char buffer[4096];
            ssize_t got = 0;
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0 ||
                (got = read(terminal, buffer, sizeof buffer)) <= 0) {
                ADD_FAILURE() << argv[0] << " did not show \"" << step.waitFor
                              << "\"; it showed: " << screen;
                ok = false;
                break;
            }
            screen.append(buffer, static_cast<std::size_t>(got));
        }
        if (!ok) {
            break;
        }
        // What was shown so far is not looked at again.
        screen.clear();
        if (write(terminal, step.keys.data(), step.keys.size()) !=
            static_cast<ssize_t>(step.keys.size())) {
            ok = false;
            break;
        }
    }
    // Drained to its end, so that it never blocks writing to the terminal.
    char buffer[4096];
    for (;;) {
        pollfd fd{terminal, POLLIN, 0};
        if (poll(&fd, 1, ok ? 30000 : 0) <= 0 || read(terminal, buffer, sizeof buffer) <= 0) {
            break;
        }
    }
    if (!ok) {
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// nano, told to replace the shipped colour with the saved one and to save.
bool nanoSave(const std::string& workDir, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"nano", "-I"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(shaderFileName);
    return typeInto(argv, workDir,
                    {{"Help", "\x1c"}, // ^\: replace
                     {"Search", shippedUse + "\r"},
                     {"Replace with", savedUse + "\r"},
                     {"instance", "a"},
                     {"Replaced", "\x0f"}, // ^O: write out
                     {"Write", "\r"},
                     {"Wrote", "\x18"}}); // ^X: exit
}

std::string emacsReplaceAndSave(const std::string& settings) {
    return "(progn " + settings + " (goto-char (point-min)) (search-forward \"" + shippedUse +
           "\") (replace-match \"" + savedUse + "\" t t) (save-buffer))";
}

std::vector<std::string> vim(const std::string& settings) {
    return {"vim",         "-Es",
            "-u",          "NONE",
            "-i",          "NONE",
            "-c",          "set " + settings,
            "-c",          "%s/vec4(theColor, 1.0)/vec4(theColor.gbr, 1.0)/",
            "-c",          "wq",
            shaderFileName};
}

std::vector<std::string> emacs(const std::string& settings) {
    return {"emacs", "--batch", "-Q", shaderFileName, "--eval", emacsReplaceAndSave(settings)};
}

bool run(const std::vector<std::string>& argv, const std::string& workDir) {
    CommandOptions options;
    options.workDir = workDir;
    const CommandResult r = runCommand(argv, options);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.output;
    return r.status == 0;
}

// A git work tree in dir whose checked-out file is the shipped one, with a branch "saved"
// whose file is the saved one.
bool prepareCheckout(const std::string& dir) {
    const std::vector<std::string> git{"git", "-c", "user.name=Stitchline tests", "-c",
                                       "user.email=tests@stitchline.invalid"};
    const auto gitRun = [&](std::vector<std::string> args) {
        args.insert(args.begin(), git.begin(), git.end());
        return run(args, dir);
    };
    return gitRun({"init", "-q", "-b", "main"}) && gitRun({"add", shaderFileName}) &&
           gitRun({"commit", "-q", "-m", "shipped"}) && gitRun({"checkout", "-q", "-b", "saved"}) &&
           (saveInPlace(dir + "/" + shaderFileName, shaderWithSwizzle("gbr")), true) &&
           gitRun({"commit", "-q", "-a", "-m", "saved"}) && gitRun({"checkout", "-q", "main"});
}

struct Tool {
    const char* name;
    // Saves the file of the folder given with the saved colour, the source of a copy lying in
    // the folder's "source/Stitchline.glsl".
    std::function<bool(const std::string&)> save;
    std::function<bool(const std::string&)> prepare = [](const std::string&) { return true; };
};

std::vector<Tool> tools() {
    const std::string source = "source/" + shaderFileName;
    return {
        {"cp",
         [=](const std::string& d) {
             return run({"cp", source, shaderFileName}, d);
         }},
        {"install",
         [=](const std::string& d) {
             return run({"install", "-m", "644", source, shaderFileName}, d);
         }},
        {"rsync --inplace",
         [=](const std::string& d) {
             return run({"rsync", "--inplace", source, shaderFileName}, d);
         }},
        {"rsync, by rename",
         [=](const std::string& d) {
             return run({"rsync", source, shaderFileName}, d);
         }},
        {"cmake -E copy",
         [=](const std::string& d) {
             return run({CMAKE_COMMAND, "-E", "copy", source, shaderFileName}, d);
         }},
        {"git checkout",
         [](const std::string& d) {
             return run({"git", "checkout", "-q", "saved"}, d);
         },
         prepareCheckout},
        {"vim, in place",
         [](const std::string& d) { return run(vim("backupcopy=yes nobackup writebackup"), d); }},
        {"vim, by rename",
         [](const std::string& d) { return run(vim("backupcopy=no nobackup writebackup"), d); }},
        {"vim, with a backup",
         [](const std::string& d) { return run(vim("backupcopy=auto backup"), d); }},
        {"vim, without a backup",
         [](const std::string& d) { return run(vim("nobackup nowritebackup"), d); }},
        {"emacs, without backups",
         [](const std::string& d) { return run(emacs("(setq make-backup-files nil)"), d); }},
        {"emacs, with a backup by rename",
         [](const std::string& d) {
             return run(emacs("(setq make-backup-files t backup-inhibited nil)"), d);
         }},
        {"emacs, with a backup by copying",
         [](const std::string& d) {
             return run(
                 emacs("(setq make-backup-files t backup-inhibited nil backup-by-copying t)"), d);
         }},
        {"emacs, a precious file by rename",
         [](const std::string& d) {
             return run(emacs("(setq make-backup-files nil file-precious-flag t)"), d);
         }},
        {"nano, in place", [](const std::string& d) { return nanoSave(d, {}); }},
        {"nano, with a backup", [](const std::string& d) { return nanoSave(d, {"--backup"}); }},
        {"two writes right after each other",
         [](const std::string& d) {
             // A formatter on save: the editor's write, half a file as it would be read in
             // the middle of it, then the formatter's.
             const std::string saved = shaderWithSwizzle("gbr");
             saveInPlace(d + "/" + shaderFileName, saved.substr(0, saved.size() / 2));
             saveInPlace(d + "/" + shaderFileName, saved);
             return true;
         }},
    };
}

// One save by the tool gives one outcome, the saved drawing; a later save of its own comes
// after it, so an outcome too many shows in the output.
TEST(SaveToolsE2E, EachToolsSaveGivesOneOutcome) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        TempDir dir;
        dir.write(shaderFileName, shippedShaderFile());
        ASSERT_EQ(mkdir(dir.file("source").c_str(), 0755), 0);
        dir.write("source/" + shaderFileName, shaderWithSwizzle("gbr"));
        ASSERT_TRUE(tool.prepare(dir.path()));
        App app(dir.path());
        ASSERT_TRUE(app.waitForWindow());
        clickThreePoints(app);
        expectThreePointsDrawn(app.capture(), "rgb");
        {
            // The tool's steps reach the watcher at once, however slowly the tool gets to
            // make them on a busy machine: closer together than the settle time.
            const ProgramStopped stopped(app);
            ASSERT_TRUE(tool.save(dir.path()));
        }
        EXPECT_EQ(readFile(dir.file(shaderFileName)), shaderWithSwizzle("gbr"));
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
        expectThreePointsDrawn(app.capture(), "gbr");
        saveByRename(dir.file(shaderFileName), shaderWithSwizzle("brg"));
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 2));
        expectThreePointsDrawn(app.capture(), "brg");
        EXPECT_EQ(windowTitle(app), "Stitchline");
        const RunResult r = closeWithEscape(app);
        EXPECT_EQ(outputAfterBanner(r), reloadedLines(2));
        EXPECT_EQ(r.err, "");
    }
}

// Twenty pairs of in-place writes right after each other, the first of each only half the
// file: each pair is one reload of the whole file, never a report from its half.
TEST(SaveToolsE2E, TwoInPlaceWritesRightAfterEachOtherAreOneSave) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    const char* const swizzles[] = {"gbr", "brg"};
    constexpr int pairs = 20;
    for (int i = 1; i <= pairs; ++i) {
        SCOPED_TRACE(i);
        const std::string saved = shaderWithSwizzle(swizzles[i % 2]);
        {
            // Closer together than the settle time, on a busy machine too.
            const ProgramStopped stopped(app);
            saveInPlace(dir.file(shaderFileName), saved.substr(0, saved.size() / 2));
            saveInPlace(dir.file(shaderFileName), saved);
        }
        ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, i));
        expectThreePointsDrawn(app.capture(), swizzles[i % 2]);
    }
    const RunResult r = closeWithEscape(app);
    EXPECT_EQ(outputAfterBanner(r), reloadedLines(pairs));
    EXPECT_EQ(r.err, "");
}

// Stitchline.glsl a symbolic link to a file in another folder: saves of that file in place
// and by rename count, and so does the link pointed at another file.
TEST(SaveToolsE2E, SavesThroughASymbolicLinkAreFollowed) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("variants").c_str(), 0755), 0);
    dir.write("variants/a.glsl", shippedShaderFile());
    dir.write("variants/b.glsl", shaderWithSwizzle("rbg"));
    ASSERT_EQ(symlink("variants/a.glsl", dir.file(shaderFileName).c_str()), 0);
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    expectThreePointsDrawn(app.capture(), "rgb");
    int reloads = 0;
    saveInPlace(dir.file("variants/a.glsl"), shaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, ++reloads));
    expectThreePointsDrawn(app.capture(), "gbr");
    saveByRename(dir.file("variants/a.glsl"), shaderWithSwizzle("brg"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, ++reloads));
    expectThreePointsDrawn(app.capture(), "brg");
    // vim through the link writes the target in place.
    ASSERT_TRUE(run({"vim", "-Es", "-u", "NONE", "-i", "NONE", "-c",
                     "%s/theColor.brg, 1.0/theColor.bgr, 1.0/", "-c", "wq", shaderFileName},
                    dir.path()));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, ++reloads));
    expectThreePointsDrawn(app.capture(), "bgr");
    // Pointed at the other file, as ln -sfn does it.
    ASSERT_EQ(symlink("variants/b.glsl", dir.file("link.new").c_str()), 0);
    ASSERT_EQ(std::rename(dir.file("link.new").c_str(), dir.file(shaderFileName).c_str()), 0);
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, ++reloads));
    expectThreePointsDrawn(app.capture(), "rbg");
    saveInPlace(dir.file("variants/b.glsl"), shaderWithSwizzle("grb"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, ++reloads));
    expectThreePointsDrawn(app.capture(), "grb");
    const RunResult r = closeWithEscape(app);
    EXPECT_EQ(outputAfterBanner(r), reloadedLines(reloads));
    EXPECT_EQ(r.err, "");
}

// The shader file has a second name in another folder, and is written through that one.
TEST(SaveToolsE2E, AWriteThroughAHardLinkOfAnotherNameCounts) {
    TempDir dir;
    dir.write(shaderFileName, shippedShaderFile());
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(link(dir.file(shaderFileName).c_str(), dir.file("elsewhere/shaders.glsl").c_str()),
              0);
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    clickThreePoints(app);
    saveInPlace(dir.file("elsewhere/shaders.glsl"), shaderWithSwizzle("gbr"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 1));
    expectThreePointsDrawn(app.capture(), "gbr");
    saveInPlace(dir.file("elsewhere/shaders.glsl"), shaderWithSwizzle("brg"));
    ASSERT_TRUE(waitForLinesThenIdle(app, 1, reloadedLine, 2));
    expectThreePointsDrawn(app.capture(), "brg");
    const RunResult r = closeWithEscape(app);
    EXPECT_EQ(outputAfterBanner(r), reloadedLines(2));
    EXPECT_EQ(r.err, "");
}

} // namespace
