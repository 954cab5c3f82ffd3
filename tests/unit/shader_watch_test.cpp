// The shader file's watcher on its own: which changes of a directory wake the loop, and
// what it says when it cannot watch.
#include "shader_watch.h"
#include "shader_watch_inotify.h"
#include "window_title.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::mutex wakeMutex;
std::condition_variable woken;
int wakes = 0;

void countWake() {
    const std::lock_guard<std::mutex> lock(wakeMutex);
    ++wakes;
    woken.notify_all();
}

// Waits until the watcher has woken the loop count times in all; the wakes so far.
int waitForWakes(int count) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    woken.wait_for(lock, std::chrono::seconds(30), [&] { return wakes >= count; });
    return wakes;
}

// This process's thread named name; 0 if there is none.
pid_t threadNamed(const std::string& name) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
        }
    }
    return 0;
}

// The watcher thread held still, as a debugger holds one, by a child process (no thread can
// trace another of its own process), until released at the end of the scope at the latest.
// What the test does meanwhile reaches the watcher at once when it goes on, however slowly
// the test gets to do it on a busy machine: "right after each other", to a watcher that
// takes a save as done once the file has been left alone for its settle time.
class WatcherHeld {
  public:
    WatcherHeld() {
        // The thread names itself once it runs.
        pid_t tid = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((tid = threadNamed("shader-watch")) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int toTest[2];
        int toHolder[2];
        if (tid == 0 || pipe(toTest) != 0) {
            return;
        }
        if (pipe(toHolder) != 0) {
            close(toTest[0]);
            close(toTest[1]);
            return;
        }
        // Where Yama lets a process be traced by its descendants only.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        holder_ = fork();
        if (holder_ == 0) {
            close(toTest[0]);
            close(toHolder[1]);
            int status = 0;
            char held = ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0 &&
                                ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 &&
                                waitpid(tid, &status, __WALL) == tid && WIFSTOPPED(status)
                            ? 'y'
                            : 'n';
            if (write(toTest[1], &held, 1) == 1) {
                // Until the test closes its end.
                while (read(toHolder[0], &held, 1) > 0) {
                }
            }
            ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
            _exit(0);
        }
        close(toTest[1]);
        close(toHolder[0]);
        release_ = toHolder[1];
        char held = 'n';
        held_ = holder_ > 0 && read(toTest[0], &held, 1) == 1 && held == 'y';
        close(toTest[0]);
        prctl(PR_SET_PTRACER, 0);
    }
    ~WatcherHeld() { release(); }
    WatcherHeld(const WatcherHeld&) = delete;
    WatcherHeld& operator=(const WatcherHeld&) = delete;

    bool held() const { return held_; }
    void release() {
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
        }
        if (holder_ > 0) {
            waitpid(holder_, nullptr, 0);
            holder_ = 0;
        }
    }

  private:
    pid_t holder_ = 0;
    int release_ = -1;
    bool held_ = false;
};

// Events as the kernel lays them out: each header followed by its name, NUL-padded.
std::string events(const std::vector<std::pair<uint32_t, std::string>>& list) {
    std::string bytes;
    for (const auto& [mask, name] : list) {
        inotify_event event{};
        event.wd = 1;
        event.mask = mask;
        event.len = name.empty() ? 0 : static_cast<uint32_t>((name.size() + 16) / 16 * 16);
        bytes.append(reinterpret_cast<const char*>(&event), sizeof event);
        std::string padded = name;
        padded.resize(event.len, '\0');
        bytes += padded;
    }
    return bytes;
}

// A folder /w holding the shader file, as save detection sees it.
Entry lookUpTheFolder(const std::string& path) {
    Entry entry;
    if (path == "/" || path == "/w") {
        entry.kind = EntryKind::Folder;
        entry.leadsToFolder = true;
        entry.id = {1, path == "/" ? 2u : 3u};
    } else if (path == "/w/Stitchline.glsl") {
        entry.kind = EntryKind::File;
        entry.id = {1, 4};
    }
    return entry;
}

bool holdSave(const std::string& bytes, std::size_t size = std::string::npos) {
    // A copy of exactly the bytes given, so that a read past them is an error under ASan.
    const std::vector<char> copy(
        bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
    // As the folder's watch (every event above is laid out as its) sees them.
    InotifyWatches watches;
    watches.folders = {{"/w", 1}};
    SaveDetection detection("/w", "Stitchline.glsl", lookUpTheFolder);
    const SaveClock::time_point start{};
    for (const WatchEvent& event : inotifyEvents(copy.data(), copy.size(), watches)) {
        detection.take(event, start);
    }
    return detection.settle(start + settleTime);
}

TEST(ShaderWatchEvents, ACloseAfterWritingOrARenameOfTheFileIsASave) {
    const std::string name = "Stitchline.glsl";
    const struct {
        std::vector<std::pair<uint32_t, std::string>> events;
        bool save;
    } cases[] = {
        {{{IN_CLOSE_WRITE, name}}, true},
        {{{IN_MOVED_TO, name}}, true},
        {{{IN_CREATE, name}}, false},
        {{{IN_MODIFY, name}}, false},
        {{{IN_DELETE, name}}, false},
        {{{IN_MOVED_FROM, name}}, false},
        {{{IN_CLOSE_WRITE, "Stitchline.glsl.bak"}}, false},
        {{{IN_CLOSE_WRITE, "Stitchline.gls"}}, false},
        {{{IN_CLOSE_WRITE, "stitchline.glsl"}}, false},
        {{{IN_MOVED_TO, ".Stitchline.glsl.swp"}}, false},
        {{{IN_IGNORED, ""}}, false},
        {{{IN_Q_OVERFLOW, ""}}, true},
        {{{IN_CREATE, name}, {IN_MODIFY, name}, {IN_CLOSE_WRITE, "other"}}, false},
        {{{IN_CREATE, "x"}, {IN_DELETE, name}, {IN_CLOSE_WRITE, name}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events.front().second + ", " + std::to_string(c.events.size()) +
                     " events, mask 0x" + std::to_string(c.events.front().first));
        EXPECT_EQ(holdSave(events(c.events)), c.save);
    }
}

TEST(ShaderWatchEvents, APartEventIsNotReadPast) {
    const std::string bytes = events({{IN_DELETE, "a"}, {IN_CLOSE_WRITE, "Stitchline.glsl"}});
    EXPECT_TRUE(holdSave(bytes));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(holdSave(bytes, cut));
    }
}

class ShaderWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/stitchline-watch-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        const std::lock_guard<std::mutex> lock(wakeMutex);
        wakes = 0;
    }
    void TearDown() override {
        stopShaderWatch();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string dir;
};

// Every wait expects the exact count: a change that wrongly woke the loop, before the save
// waited for, runs the count ahead of the saves.
TEST_F(ShaderWatchTest, OnlyACompletedSaveOfTheFileWakesTheLoop) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(startShaderWatch(dir.c_str(), "Stitchline.glsl", countWake));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(takeShaderSave());

    write("notes.txt", "another file\n");
    write("Stitchline.glsl.bak", "a name that only begins alike\n");
    write("Stitchline.glsl", "created by an ordinary write\n");
    EXPECT_EQ(waitForWakes(1), 1);
    EXPECT_TRUE(takeShaderSave());
    EXPECT_FALSE(takeShaderSave()) << "one note per save, cleared when taken";

    // Deleted: nothing. Renamed into place: a save.
    ASSERT_EQ(unlink(path("Stitchline.glsl").c_str()), 0);
    write("new", "saved by rename\n");
    ASSERT_EQ(std::rename(path("new").c_str(), path("Stitchline.glsl").c_str()), 0);
    EXPECT_EQ(waitForWakes(2), 2);

    // A write still under way is no save; its close is.
    {
        std::ofstream partial(path("Stitchline.glsl"), std::ios::binary | std::ios::trunc);
        partial << "half";
        partial.flush();
        write("other", "a save elsewhere between the two\n");
        partial << " and the rest\n";
        partial.flush();
        ASSERT_TRUE(partial.good());
    }
    EXPECT_EQ(waitForWakes(3), 3);
    EXPECT_TRUE(takeShaderSave());

    // Saves not yet taken make one note. Each is waited for on its own: two saves read in one
    // batch of events wake the loop once.
    write("Stitchline.glsl", "one\n");
    EXPECT_EQ(waitForWakes(4), 4);
    write("Stitchline.glsl", "two\n");
    EXPECT_EQ(waitForWakes(5), 5);
    EXPECT_TRUE(takeShaderSave());
    EXPECT_FALSE(takeShaderSave());

    // Stopped: the thread has ended, and a new watch starts cleanly.
    stopShaderWatch();
    write("Stitchline.glsl", "while nobody watches\n");
    ASSERT_TRUE(startShaderWatch(dir.c_str(), "Stitchline.glsl", countWake));
    EXPECT_FALSE(takeShaderSave());
    write("Stitchline.glsl", "watched again\n");
    EXPECT_EQ(waitForWakes(6), 6);
}

// A link named like the shader file leads to a file elsewhere: its saves count, in place or by
// rename in its own folder, and so does the link pointed elsewhere, whichever way.
TEST_F(ShaderWatchTest, ALinkIsFollowedToItsFileWhereverItIsPointed) {
    ASSERT_EQ(mkdir(path("variants").c_str(), 0755), 0);
    write("variants/a.glsl", "variant a\n");
    write("variants/b.glsl", "variant b\n");
    ASSERT_EQ(symlink("variants/a.glsl", path("Stitchline.glsl").c_str()), 0);
    ASSERT_TRUE(startShaderWatch(dir.c_str(), "Stitchline.glsl", countWake));

    write("variants/a.glsl", "a, saved in place\n");
    EXPECT_EQ(waitForWakes(1), 1);
    write("variants/a.new", "a, saved by rename\n");
    ASSERT_EQ(std::rename(path("variants/a.new").c_str(), path("variants/a.glsl").c_str()), 0);
    EXPECT_EQ(waitForWakes(2), 2);
    // Saved again in place after the rename: the new file is the one watched.
    write("variants/a.glsl", "a, in place once more\n");
    EXPECT_EQ(waitForWakes(3), 3);
    // Other files in the target's folder are not the shader file.
    write("variants/notes.txt", "not the shader file\n");
    // Pointed elsewhere by a link renamed onto it (ln -sfn), then removed and made anew.
    ASSERT_EQ(symlink("variants/b.glsl", path("link.new").c_str()), 0);
    ASSERT_EQ(std::rename(path("link.new").c_str(), path("Stitchline.glsl").c_str()), 0);
    EXPECT_EQ(waitForWakes(4), 4);
    write("variants/b.glsl", "b, saved in place\n");
    EXPECT_EQ(waitForWakes(5), 5);
    ASSERT_EQ(unlink(path("Stitchline.glsl").c_str()), 0);
    ASSERT_EQ(symlink("variants/a.glsl", path("Stitchline.glsl").c_str()), 0);
    EXPECT_EQ(waitForWakes(6), 6);
    // The file it no longer leads to is no longer the shader file.
    write("variants/b.glsl", "b, no longer linked\n");
    write("variants/a.glsl", "a, saved in place\n");
    EXPECT_EQ(waitForWakes(7), 7);
}

// A file with two names, written through the one in another folder.
TEST_F(ShaderWatchTest, AWriteThroughAnotherHardLinkCounts) {
    ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0755), 0);
    write("Stitchline.glsl", "first\n");
    ASSERT_EQ(link(path("Stitchline.glsl").c_str(), path("elsewhere/other-name").c_str()), 0);
    ASSERT_TRUE(startShaderWatch(dir.c_str(), "Stitchline.glsl", countWake));
    write("elsewhere/other-name", "written through its other name\n");
    EXPECT_EQ(waitForWakes(1), 1);
    write("elsewhere/other-name", "and again\n");
    EXPECT_EQ(waitForWakes(2), 2);
}

// The steps of one save, however many, make one wake: a copy that empties the file, closes
// it, removes it and writes it anew; two writes right after each other; a write followed by
// a change of mode. A change of mode alone counts too: it may make the file readable. The
// steps are made with the watcher held, so that they come right after each other for it.
TEST_F(ShaderWatchTest, TheStepsOfOneSaveWakeTheLoopOnce) {
    write("Stitchline.glsl", "first\n");
    ASSERT_TRUE(startShaderWatch(dir.c_str(), "Stitchline.glsl", countWake));
    const int steps[] = {0, 1, 2};
    int expected = 0;
    for (int kind : steps) {
        SCOPED_TRACE(kind);
        WatcherHeld watcher;
        ASSERT_TRUE(watcher.held()) << "the watcher thread could not be held";
        if (kind == 0) {
            write("Stitchline.glsl", "");
            ASSERT_EQ(unlink(path("Stitchline.glsl").c_str()), 0);
            write("Stitchline.glsl", "copied anew\n");
        } else if (kind == 1) {
            write("Stitchline.glsl", "a formatter's first write\n");
            write("Stitchline.glsl", "and its second\n");
        } else {
            write("Stitchline.glsl", "written, then its mode set\n");
            ASSERT_EQ(chmod(path("Stitchline.glsl").c_str(), 0600), 0);
        }
        watcher.release();
        EXPECT_EQ(waitForWakes(++expected), expected);
        EXPECT_TRUE(takeShaderSave());
        // A later save of its own: had the steps woken the loop twice, the count runs ahead.
        write("Stitchline.glsl", "a save of its own\n");
        EXPECT_EQ(waitForWakes(++expected), expected);
        EXPECT_TRUE(takeShaderSave());
    }
    ASSERT_EQ(chmod(path("Stitchline.glsl").c_str(), 0644), 0);
    EXPECT_EQ(waitForWakes(++expected), expected);
}

// The working directory moved away: the loop is woken and told, with one line on standard
// error. Made again (renamed into place with its file), the program changes to it before it
// takes the save of the file there, and saves there count.
TEST_F(ShaderWatchTest, TheWorkingDirectoryMovedAwayAndMadeAgainIsChangedTo) {
    const std::string w = path("w");
    ASSERT_EQ(mkdir(w.c_str(), 0755), 0);
    write("w/Stitchline.glsl", "first\n");
    // In it, as the program is.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(w);
    ASSERT_TRUE(startShaderWatch(".", "Stitchline.glsl", countWake));
    ASSERT_EQ(std::rename(w.c_str(), path("w.old").c_str()), 0);
    EXPECT_EQ(waitForWakes(1), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(takeShaderSave());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The working directory " + w +
                  " is gone; Stitchline.glsl is reloaded once a folder is made there again.\n");
    EXPECT_TRUE(workingDirectoryChanged());
    EXPECT_EQ(goneWorkingDirectory(), w);
    EXPECT_FALSE(takeShaderSave());
    EXPECT_FALSE(workingDirectoryChanged()) << "told once";

    ASSERT_EQ(mkdir(path("new").c_str(), 0755), 0);
    write("new/Stitchline.glsl", "made again\n");
    ASSERT_EQ(std::rename(path("new").c_str(), w.c_str()), 0);
    EXPECT_EQ(waitForWakes(2), 2);
    EXPECT_TRUE(takeShaderSave());
    EXPECT_TRUE(workingDirectoryChanged());
    EXPECT_EQ(goneWorkingDirectory(), "");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(w));
    write("w/Stitchline.glsl", "saved there\n");
    EXPECT_EQ(waitForWakes(3), 3);
    EXPECT_TRUE(takeShaderSave());
    std::filesystem::current_path(before);
}

// The title while the working directory is gone: its path on one line, cut short past the
// limit.
TEST(WindowTitle, AGoneWorkingDirectoryIsNamedOnOneShortLine) {
    EXPECT_EQ(goneDirectoryTitle("/home/ann/shaders"),
              "Stitchline - working directory gone: /home/ann/shaders");
    EXPECT_EQ(goneDirectoryTitle("/tmp/a\nb"), "Stitchline - working directory gone: /tmp/a b");
    const std::string deep = "/" + std::string(titleProblemLimit + 20, 'd');
    EXPECT_EQ(goneDirectoryTitle(deep),
              "Stitchline - working directory gone: " + deep.substr(0, titleProblemLimit) + "...");
}

TEST_F(ShaderWatchTest, AFolderThatCannotBeWatchedIsReportedInOneLine) {
    write("plain", "a file, not a folder\n");
    const struct {
        std::string directory;
        std::string reason;
    } cases[] = {
        {path("absent"), "inotify_add_watch: No such file or directory"},
        {path("plain"), "inotify_add_watch: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(startShaderWatch(c.directory.c_str(), "Stitchline.glsl", countWake));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Stitchline.glsl will not be reloaded: " + c.reason + "\n");
        EXPECT_FALSE(takeShaderSave());
    }
}

// The per-user limit of inotify instances, reached by a user of its own, so that no other
// process on the machine is short of one.
TEST_F(ShaderWatchTest, NoInotifyInstanceLeftIsReportedInOneLine) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a user of its own";
    }
    int limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> limit;
    ASSERT_GT(limit, 0);
    int report[2] = {-1, -1};
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        // A user no other process has: the limit is per user, and this test may run in two
        // suites on one machine at once. Process ids are unique while the processes live.
        const auto user = static_cast<uid_t>(1000000 + getpid());
        if (setgid(user) != 0 || setuid(user) != 0) {
            _exit(2);
        }
        int made = 0;
        while (inotify_init1(IN_CLOEXEC) >= 0) {
            ++made;
        }
        if (errno != EMFILE || made != limit) {
            _exit(3);
        }
        dup2(report[1], STDERR_FILENO);
        _exit(startShaderWatch(dir.c_str(), "Stitchline.glsl", countWake) ? 4 : 0);
    }
    close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got = 0; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no user of its own, 3: the limit was not the "
                                         "user's, 4: watching started all the same";
    EXPECT_EQ(text, "Stitchline.glsl will not be reloaded: inotify_init1: Too many open files\n");
}

} // namespace
