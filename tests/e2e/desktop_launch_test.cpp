// A per-user install under a prefix with spaces and quotes in it: the desktop entry, read by
// GLib as a desktop reads it (gio launch), starts the installed program where it finds its
// shaders, and removing what the install manifest lists leaves nothing behind.
#include "app.h"
#include "package.h"
#include "tree_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Xlib last: its macros would clash with names in the headers above.
#include "window_property.h"
#include "x_errors.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

// Polls condition until it holds or timeout has passed; the conditions here are another
// process's state, which no event announces to the test.
template <class Condition> bool waitFor(double timeoutSeconds, Condition condition) {
    const auto end = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string linkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A child of this process whose program is exe: what gio launched, reparented to this
// process (a subreaper) when its own parent ended. -1 when there is none.
pid_t childRunning(const std::string& exe) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name in parentheses may hold spaces.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid() && linkTarget(entry.path().string() + "/exe") == exe) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return -1;
}

// The viewable window below w whose _NET_WM_PID is pid, or 0. The whole tree is searched:
// a window manager puts the program's window inside a frame of its own.
Window windowBelow(Display* dpy, Window w, Atom pidAtom, pid_t pid) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        if (windowProperty(dpy, children[i], pidAtom, XA_CARDINAL) ==
                std::vector<unsigned long>{static_cast<unsigned long>(pid)} &&
            XGetWindowAttributes(dpy, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            found = children[i];
        }
        if (found == 0) {
            found = windowBelow(dpy, children[i], pidAtom, pid);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

Window windowOf(Display* dpy, pid_t pid) {
    XErrorScope scope(dpy);
    const Window found =
        windowBelow(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WM_PID", False), pid);
    scope.take(); // windows of other tests' clients may vanish while they are asked about
    return found;
}

// What a window manager sends when the user closes the window.
void askToClose(Display* dpy, Window w) {
    XErrorScope scope(dpy);
    sendCloseRequest(dpy, w);
    for (const XErrorEvent& e : scope.take()) {
        ADD_FAILURE() << describeXError(dpy, e);
    }
}

// Waits for a child to end; its exit code, or -1 when it did not exit by itself in time.
int waitExit(pid_t pid, double timeoutSeconds) {
    int status = 0;
    pid_t done = 0;
    waitFor(timeoutSeconds, [&] {
        done = waitpid(pid, &status, WNOHANG);
        return done != 0;
    });
    return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This process adopts the orphans of its children while it lives, and ends any it still has.
class Subreaper {
  public:
    Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        if (adopted > 0 && waitpid(adopted, nullptr, WNOHANG) == 0) {
            kill(adopted, SIGKILL);
            waitpid(adopted, nullptr, 0);
        }
    }
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
    pid_t adopted = -1;
};

// Starts gio launch for desktop with its output (and the launched program's, which inherits
// it) written to outPath; gio's pid, or -1.
pid_t startGioLaunch(const std::string& desktop, const std::string& outPath) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        return -1;
    }
    std::vector<std::string> argv = {"gio", "launch", desktop};
    // Built before the fork: the child may call only what is safe after it.
    std::vector<char*> args = {&argv[0][0], &argv[1][0], &argv[2][0], nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out);
    return pid;
}

TEST(DesktopLaunchE2E, GioLaunchStartsAnInstallUnderAQuotedPrefixAndItsManifestRemovesIt) {
    TempDir dir;
    // Spaces, both quotes and a dollar sign: each needs the Exec key's quoting and escapes.
    const std::string prefix = dir.file("Stitch line's \"own\" $HOME");
    // The manifest of a named component: cmake --install writes install_manifest.txt into
    // the build tree, where the package and install tests running beside this one write
    // theirs. Every install rule of ours is in this component, so its manifest is the whole.
    const CommandResult install = runCommand(
        {CMAKE_COMMAND, "--install", buildDir(), "--prefix", prefix, "--component", "Unspecified"});
    ASSERT_EQ(install.status, 0) << install.output;
    const std::vector<std::string> manifest =
        linesOf(readFile(buildDir() + "/install_manifest_Unspecified.txt"));
    std::vector<std::string> relative;
    relative.reserve(manifest.size());
    for (const std::string& path : manifest) {
        ASSERT_EQ(path.rfind(prefix + "/", 0), 0u) << path;
        relative.push_back("." + path.substr(prefix.size()));
    }
    std::sort(relative.begin(), relative.end());
    std::string listed;
    for (const std::string& path : relative) {
        listed += path + "\n";
    }
    // Every file the install made, and nothing else, is listed: the desktop entry too.
    EXPECT_EQ(filesBelow(prefix), listed);
    EXPECT_NE(listed.find("./share/applications/stitchline.desktop\n"), std::string::npos);

    const std::string desktop = prefix + "/share/applications/stitchline.desktop";
    const CommandResult validate = runCommand({"desktop-file-validate", desktop});
    EXPECT_EQ(validate.status, 0) << validate.output;
    EXPECT_EQ(validate.output, "");

    {
        Subreaper subreaper;
        const pid_t gio = startGioLaunch(desktop, dir.file("launch.out"));
        ASSERT_GT(gio, 0);
        // gio starts the program and ends; it needs no session bus for that.
        ASSERT_EQ(waitExit(gio, 15.0), 0) << readFile(dir.file("launch.out"));
        const std::string program = prefix + "/bin/Stitchline";
        ASSERT_TRUE(waitFor(15.0, [&] { return (subreaper.adopted = childRunning(program)) > 0; }))
            << "no " << program << " started: " << readFile(dir.file("launch.out"));
        // Started in the folder the entry's Path names, where its shader file lies.
        EXPECT_EQ(linkTarget("/proc/" + std::to_string(subreaper.adopted) + "/cwd"),
                  prefix + "/share/stitchline");
        Display* dpy = App::display();
        Window window = 0;
        ASSERT_TRUE(
            waitFor(15.0, [&] { return (window = windowOf(dpy, subreaper.adopted)) != 0; }));
        askToClose(dpy, window);
        EXPECT_EQ(waitExit(subreaper.adopted, 15.0), 0);
    }
    // The banner, and no complaint of the shader manager: it found and compiled its file.
    const std::string output = readFile(dir.file("launch.out"));
    EXPECT_NE(output.find("\nPress ESCAPE or 'X' or 'x' to exit.\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("GlShaderMgr"), std::string::npos) << output;

    for (const std::string& path : manifest) {
        EXPECT_EQ(std::remove(path.c_str()), 0) << path << ": " << std::strerror(errno);
    }
    // Only the empty folders the install made are left.
    EXPECT_EQ(filesBelow(prefix), "");
}

} // namespace
