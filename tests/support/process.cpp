// The program's process: its working directory, its start, its output files, its end.
#include "app.h"
#include "tree_paths.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "server_record.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A process that has ended but not been waited for yet (a zombie) counts as gone.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Removes the folders in base named "<prefix><pid>-..." whose test process has gone.
void removeLeftovers(const std::string& base, const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        const long owner = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (owner > 0 && owner != getpid() && !alive(static_cast<pid_t>(owner))) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

// Temporary folders live in the build tree, named for the test process that made them, so
// that one a killed process left is known for a leftover and nothing collects in /tmp. A
// folder every user must reach goes to /tmp, named the same way and cleared the same way:
// the build tree may lie under a home no other user may enter.
const std::string everyUserPrefix = "stitchline-test-";
std::string tempBase(TempDir::Where where) {
    static const std::string base = [] {
        std::string b = buildDir() + "/test-tmp";
        std::error_code error;
        std::filesystem::create_directory(b, error);
        removeLeftovers(b, "");
        removeLeftovers("/tmp", everyUserPrefix);
        return b;
    }();
    return where == TempDir::Where::BuildTree ? base + "/" : "/tmp/" + everyUserPrefix;
}

} // namespace

TempDir::TempDir(Where where) {
    std::string templ = tempBase(where) + std::to_string(getpid()) + "-XXXXXX";
    const char* made = mkdtemp(templ.data());
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

// What can be read of a regular file; "" for anything else (a directory, a FIFO), which the
// tests put where the program looks for its shader file.
std::string readFile(const std::string& path) { return readFileStart(path, std::string::npos); }

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string readFileStart(const std::string& path, size_t limit) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        return text;
    }
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[65536];
        ssize_t n = 0;
        while (text.size() < limit &&
               ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
            text.append(buffer, static_cast<size_t>(n > 0 ? n : 0));
        }
    }
    close(fd);
    return text;
}

// The Wine tier (tests/wine/) names the Windows build's program, and Wine's loader to start
// it with; every other tier runs this tree's own.
std::string thisTreesProgram() { return programFile(); }

std::string programPath() {
    const char* other = std::getenv("STITCHLINE_TEST_PROGRAM");
    return other != nullptr && *other != '\0' ? other : programFile();
}

std::string programLauncher() {
    const char* launcher = std::getenv("STITCHLINE_TEST_LAUNCHER");
    return launcher != nullptr ? launcher : "";
}

bool programUnderWine() {
    const std::string launcher = programLauncher();
    return launcher.find("wine", launcher.rfind('/') + 1) != std::string::npos;
}

namespace {

// A line of Wine's own messages ("0024:err:winediag:..."): a thread id in hex, a class.
bool wineMessage(const std::string& line) {
    static const char* const classes[] = {"err:", "warn:", "fixme:", "trace:"};
    std::size_t hex = 0;
    while (hex < line.size() && std::isxdigit(static_cast<unsigned char>(line[hex])) != 0) {
        ++hex;
    }
    if (hex == 0 || hex >= line.size() || line[hex] != ':') {
        return false;
    }
    const std::string rest = line.substr(hex + 1);
    return std::any_of(std::begin(classes), std::end(classes),
                       [&](const char* c) { return rest.rfind(c, 0) == 0; });
}

} // namespace

std::string programLines(std::string text) {
    if (!programUnderWine()) {
        return text;
    }
    std::string lines;
    lines.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            line.erase(line.size() - 2, 1);
        }
        if (!wineMessage(line)) {
            lines += line;
        }
    }
    return lines;
}

uid_t nobodyUid() {
    passwd entry{};
    passwd* nobody = nullptr;
    char buffer[4096];
    if (getpwnam_r("nobody", &entry, buffer, sizeof buffer, &nobody) != 0 || nobody == nullptr) {
        ADD_FAILURE() << "this machine has no user nobody";
        return static_cast<uid_t>(-1);
    }
    return nobody->pw_uid;
}

std::string startableCopyIn(const TempDir& dir) {
    std::string copy = dir.file("Stitchline");
    std::error_code error;
    std::filesystem::copy_file(programPath(), copy, error);
    if (!error) {
        std::filesystem::permissions(copy, std::filesystem::perms(0755), error);
    }
    if (error) {
        ADD_FAILURE() << "cannot copy the program to " << copy << ": " << error.message();
        return {};
    }
    return copy;
}
std::string shippedShaderFile() { return readFile(binDir() + "/Stitchline.glsl"); }

Display* App::display() {
    static Display* dpy = XOpenDisplay(nullptr);
    return dpy;
}

App::App(const std::string& workDir, const std::vector<EnvChange>& env,
         const std::vector<std::string>& command, uid_t user)
    : workDir_(workDir),
      shaderAtStart_(readFileStart(workDir + "/Stitchline.glsl", evidenceLimit)) {
    const std::string outPath = logs_.file("stdout");
    const std::string errPath = logs_.file("stderr");
    std::vector<std::string> argv = command;
    if (argv.empty()) {
        if (!programLauncher().empty()) {
            argv.push_back(programLauncher());
            wine_ = programUnderWine();
        }
        argv.push_back(programPath());
    }
    // Watching begins before the program connects, so that nothing it is given goes unseen.
    if (display() != nullptr) {
        record_ = std::make_unique<ServerRecord>();
        if (!record_->start(display(), Clock::now() + std::chrono::seconds(10))) {
            recordProblem_ = record_->problem();
            record_.reset();
        }
    } else {
        recordProblem_ = "the test display cannot be opened";
    }
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        // Wine's errors on, the program's own as well as those of the Wine processes it starts
        // (its desktop among them): why a start failed is there. They go to its standard
        // error, which programLines() gives without them; the evidence keeps them.
        if (wine_) {
            setenv("WINEDEBUG", "err+all,-fixme", 1);
        }
        for (const EnvChange& change : env) {
            if (change.second) {
                setenv(change.first.c_str(), change.second->c_str(), 1);
            } else {
                unsetenv(change.first.c_str());
            }
        }
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) {
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) {
            _exit(126);
        }
        // Set after any change of user, which clears it: a test killed on a timeout takes the
        // program it started with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
}

App::~App() {
    releaseInput();
    leaveEvidence();
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
    }
}

bool App::running() {
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

RunResult App::waitExit(double timeoutSeconds) {
    RunResult result;
    const auto start = Clock::now();
    while (running() &&
           std::chrono::duration<double>(Clock::now() - start).count() < timeoutSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped_ && pid_ > 0) {
        for (const auto& [tid, t] : threads()) {
            result.threadsAtKill += "\n  " + t.name + " (" + std::to_string(tid) + "): state " +
                                    std::string(1, t.state) + ", " + t.syscall;
        }
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    } else {
        result.exited = WIFEXITED(status_);
    }
    if (WIFEXITED(status_)) {
        result.exitCode = WEXITSTATUS(status_);
    }
    if (WIFSIGNALED(status_)) {
        result.signal = WTERMSIG(status_);
    }
    result.out = readFile(logs_.file("stdout"));
    result.err = readFile(logs_.file("stderr"));
    if (wine_) {
        result.out = programLines(result.out);
        result.err = programLines(result.err);
    }
    return result;
}

Streams& Streams::out(std::string text) {
    out_ = std::move(text);
    return *this;
}

Streams& Streams::afterBanner(std::string text) {
    afterBanner_ = std::move(text);
    return *this;
}

Streams& Streams::err(std::string text) {
    err_ = std::move(text);
    return *this;
}

Streams& Streams::anyErr() {
    err_.reset();
    return *this;
}

namespace {

const std::string lastBannerLine = "Press ESCAPE or 'X' or 'x' to exit.\n";

// Where the banner of the program's output ends, or npos.
size_t bannerEnd(const std::string& out) {
    const size_t banner = out.find(lastBannerLine);
    return banner == std::string::npos ? banner : banner + lastBannerLine.size();
}

// The output around its first OpenGL error, for a failure message: the lines after the banner
// (what the frames and reloads printed, the error among them), or from the error's own line
// where it comes before the banner's end or too far after it to show them all.
std::string openGlErrorLines(const std::string& out, size_t error) {
    constexpr size_t shown = 4000;
    const size_t newline = out.rfind('\n', error);
    const size_t errorLine = newline == std::string::npos ? 0 : newline + 1;
    const size_t afterBanner = bannerEnd(out);
    size_t from = errorLine;
    std::string text = "standard output from the error's line on:\n";
    if (afterBanner != std::string::npos && afterBanner <= errorLine) {
        if (errorLine - afterBanner < shown / 2) {
            from = afterBanner;
            text = "standard output after the banner:\n";
        } else {
            text = "standard output from the error's line on, " +
                   std::to_string(errorLine - afterBanner) + " bytes after the banner:\n";
        }
    }
    text += out.substr(from, shown);
    if (out.size() - from > shown) {
        text += "... (" + std::to_string(out.size() - from - shown) + " bytes more)";
    }
    return text;
}

} // namespace

std::string outputAfterBanner(const RunResult& r) {
    const size_t end = bannerEnd(r.out);
    if (end == std::string::npos) {
        ADD_FAILURE() << "no banner on standard output: " << r.out;
        return r.out;
    }
    return r.out.substr(end);
}

void Streams::check(const RunResult& r) const {
    const size_t error = r.out.find("OpenGL ERROR");
    if (error != std::string::npos) {
        ADD_FAILURE() << "the program reported an OpenGL error; " << openGlErrorLines(r.out, error);
    }
    if (out_) {
        EXPECT_EQ(r.out, *out_);
    }
    if (afterBanner_) {
        EXPECT_EQ(outputAfterBanner(r), *afterBanner_);
    }
    if (err_) {
        EXPECT_EQ(r.err, *err_);
    }
}

RunResult expectCleanExitOnceClosed(App& app, const Streams& streams, double timeoutSeconds) {
    RunResult r = app.waitExit(timeoutSeconds);
    EXPECT_TRUE(r.exited) << "still running after " << timeoutSeconds << " s, or killed"
                          << (r.threadsAtKill.empty() ? "" : "; its threads then:")
                          << r.threadsAtKill;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.signal, 0);
    streams.check(r);
    return r;
}

RunResult expectCleanExit(App& app, const Streams& streams, double timeoutSeconds) {
    if (app.running()) {
        app.key(XK_Escape);
    }
    return expectCleanExitOnceClosed(app, streams, timeoutSeconds);
}
