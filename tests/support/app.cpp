// Starting, driving and observing the real program.
#include "app.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <ftw.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

struct ProcStat {
    char state = '?';
    long ticks = -1;
};

ProcStat readProcStat(pid_t pid) {
    ProcStat st;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return st;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (fields >> field && f.size() < 14) {
        f.push_back(field);
    }
    if (f.size() < 14) {
        return st;
    }
    // Fields after the name: state is the first, utime and stime the 12th and 13th.
    st.state = f[0][0];
    st.ticks = std::stol(f[11]) + std::stol(f[12]);
    return st;
}

long windowPid(Display* dpy, Window w) {
    static const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (count == 1 && format == 32) {
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

} // namespace

TempDir::TempDir() {
    char templ[] = "/tmp/stitchline-test-XXXXXX";
    const char* made = mkdtemp(templ);
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string programPath() { return STITCHLINE_EXE; }
std::string shippedShaderFile() { return readFile(STITCHLINE_SHIPPED_GLSL); }

Display* App::display() {
    static Display* dpy = XOpenDisplay(nullptr);
    return dpy;
}

App::App(const std::string& workDir, const std::vector<EnvChange>& env,
         const std::vector<std::string>& command, uid_t user) {
    const std::string outPath = logs_.file("stdout");
    const std::string errPath = logs_.file("stderr");
    std::vector<std::string> argv = command;
    if (argv.empty()) {
        argv.push_back(programPath());
    }
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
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

bool App::waitForWindow(double timeoutSeconds) {
    Display* dpy = display();
    if (dpy == nullptr) {
        return false;
    }
    const auto start = Clock::now();
    while (secondsSince(start) < timeoutSeconds && running()) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count && window_ == 0; ++i) {
                XWindowAttributes attrs;
                if (windowPid(dpy, children[i]) == pid_ &&
                    XGetWindowAttributes(dpy, children[i], &attrs) != 0 &&
                    attrs.map_state == IsViewable) {
                    window_ = children[i];
                }
            }
            if (children != nullptr) {
                XFree(children);
            }
        }
        if (window_ != 0) {
            return waitIdle(timeoutSeconds - secondsSince(start));
        }
        sleepMs(20);
    }
    return false;
}

void App::sync() {
    if (display() != nullptr) {
        XSync(display(), False);
    }
}

bool App::waitIdle(double timeoutSeconds) {
    sync();
    const auto start = Clock::now();
    // Asleep, with no CPU time added, over several samples: the events it was sent have
    // reached it and been handled, and it is back in its event wait.
    int quiet = 0;
    ProcStat last = readProcStat(pid_);
    while (secondsSince(start) < timeoutSeconds) {
        sleepMs(25);
        const ProcStat now = readProcStat(pid_);
        if (now.ticks < 0) {
            return false;
        }
        quiet = (now.state == 'S' && now.ticks == last.ticks) ? quiet + 1 : 0;
        last = now;
        if (quiet >= 4) {
            return true;
        }
    }
    return false;
}

RunResult App::waitExit(double timeoutSeconds) {
    RunResult result;
    const auto start = Clock::now();
    while (running() && secondsSince(start) < timeoutSeconds) {
        sleepMs(10);
    }
    if (!reaped_ && pid_ > 0) {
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
    return result;
}

void App::moveTo(int x, int y) {
    Display* dpy = display();
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
    sync();
}

void App::buttonDown(int button) {
    XTestFakeButtonEvent(display(), static_cast<unsigned>(button), True, CurrentTime);
    sync();
}

void App::buttonUp(int button) {
    XTestFakeButtonEvent(display(), static_cast<unsigned>(button), False, CurrentTime);
    sync();
}

bool App::click(int x, int y, int button) {
    moveTo(x, y);
    buttonDown(button);
    buttonUp(button);
    return waitIdle();
}

// GLFW drops a key press stamped with the same server millisecond as the key press before
// it (its guard against duplicates from input methods), modifiers included; so no two key
// events leave here within one millisecond.
void App::keyDown(unsigned long keysym) {
    sleepMs(3);
    Display* dpy = display();
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keysym), True, CurrentTime);
    sync();
}

void App::keyUp(unsigned long keysym) {
    sleepMs(3);
    Display* dpy = display();
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keysym), False, CurrentTime);
    sync();
}

void App::key(unsigned long keysym, const std::vector<unsigned long>& modifiers) {
    for (unsigned long m : modifiers) {
        keyDown(m);
    }
    keyDown(keysym);
    keyUp(keysym);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
        keyUp(*m);
    }
}

void App::requestClose() {
    Display* dpy = display();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window_, False, NoEventMask, &ev);
    sync();
}

void App::resize(int width, int height) {
    XResizeWindow(display(), window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    sync();
}

void App::sendButtonPress(int button) {
    Display* dpy = display();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy, window_, &root, &child, &rootX, &rootY, &x, &y, &mask);
    XEvent ev{};
    ev.xbutton.type = ButtonPress;
    ev.xbutton.window = window_;
    ev.xbutton.root = root;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.x_root = rootX;
    ev.xbutton.y_root = rootY;
    ev.xbutton.state = mask;
    ev.xbutton.button = static_cast<unsigned>(button);
    ev.xbutton.same_screen = True;
    ev.xbutton.time = CurrentTime;
    XSendEvent(dpy, window_, False, ButtonPressMask, &ev);
    sync();
}

namespace {
std::pair<unsigned, unsigned> autoRepeatRate() {
    unsigned delay = 0;
    unsigned interval = 0;
    if (XkbGetAutoRepeatRate(App::display(), XkbUseCoreKbd, &delay, &interval) == False) {
        return {660, 40}; // the X server's defaults
    }
    return {delay, interval};
}
} // namespace

std::chrono::milliseconds App::keyRepeatDelay() {
    return std::chrono::milliseconds(autoRepeatRate().first);
}

std::chrono::milliseconds App::keyRepeatInterval() {
    return std::chrono::milliseconds(autoRepeatRate().second);
}

Image App::capture() {
    Image img;
    Display* dpy = display();
    XWindowAttributes attrs;
    if (dpy == nullptr || window_ == 0 || XGetWindowAttributes(dpy, window_, &attrs) == 0) {
        return img;
    }
    XImage* x = XGetImage(dpy, window_, 0, 0, static_cast<unsigned>(attrs.width),
                          static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (x == nullptr) {
        return img;
    }
    img.width = attrs.width;
    img.height = attrs.height;
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    for (int y = 0; y < img.height; ++y) {
        for (int xx = 0; xx < img.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            img.pixels[static_cast<size_t>(y) * img.width + xx] =
                Rgb{static_cast<int>((p & x->red_mask) >> 16),
                    static_cast<int>((p & x->green_mask) >> 8), static_cast<int>(p & x->blue_mask)};
        }
    }
    XDestroyImage(x);
    return img;
}

long App::cpuTicks() const { return readProcStat(pid_).ticks; }

std::vector<EnvChange> traceEnvironment(const std::string& tracePath) {
    return {{"LD_PRELOAD", std::string(APITRACE_GLXTRACE)}, {"TRACE_FILE", tracePath}};
}

std::vector<std::string> tracedCalls(const std::string& tracePath,
                                     const std::vector<std::string>& names) {
    std::vector<std::string> calls;
    const std::string command = "apitrace dump --color=never '" + tracePath + "' 2>/dev/null";
    FILE* dump = popen(command.c_str(), "r");
    if (dump == nullptr) {
        return calls;
    }
    std::string line;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, dump) != nullptr) {
        line += buffer;
        if (line.empty() || line.back() != '\n') {
            continue; // a long line, read on
        }
        line.pop_back();
        for (const std::string& name : names) {
            const size_t space = line.find(' ');
            if (space != std::string::npos && line.compare(space + 1, name.size(), name) == 0) {
                calls.push_back(line.substr(space + 1));
                break;
            }
        }
        line.clear();
    }
    pclose(dump);
    return calls;
}

RunResult runToFirstFrameAndEscape(const std::string& workDir, const std::vector<EnvChange>& env,
                                   uid_t user) {
    App app(workDir, env, {}, user);
    EXPECT_TRUE(app.waitForWindow(60.0));
    const Image frame = app.capture();
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
    EXPECT_EQ(nonWhitePixels(frame), 0);
    EXPECT_TRUE(app.running());
    app.key(XK_Escape);
    RunResult r = app.waitExit(60.0);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("OpenGL ERROR"), std::string::npos) << r.out;
    return r;
}
