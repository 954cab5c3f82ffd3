// weston on the tests' display, its output read and driven through its X11 backend's window.
#include "weston.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "evidence.h"
#include "server_record.h"
#include "window_property.h"
#include "x_errors.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int programWidth = 800;
constexpr int programHeight = 600;
// weston draws the pointer into its output: its sprite is at most this wide and high. Between
// clicks it is kept at the output's bottom right corner, where the inside of no window that
// weston placed reaches.
constexpr int pointerSprite = 64;

Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A condition that no event tells of (a file, another process's pixels) is looked at again
// after this long.
void lookAgainLater() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

std::string inPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A process that has ended but not been waited for (a zombie) counts as gone.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::string commOf(pid_t pid) {
    std::string name = firstLine("/proc/" + std::to_string(pid) + "/comm");
    return name.empty() ? "?" : name;
}

std::string tail(const std::string& text, size_t most) {
    return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

// The number that follows the first "<lead>" in text, or "" (weston's log lines: "x11 output
// 1024x768, window id 2097157", "xserver listening on display :2").
std::string numberAfter(const std::string& text, const std::string& lead) {
    const size_t at = text.find(lead);
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + lead.size();
    const size_t to = text.find_first_not_of("0123456789", from);
    return text.substr(from, (to == std::string::npos ? text.size() : to) - from);
}

// No desktop panel, a plain background that is not the program's white, no animation that
// would show the window part drawn, and no screen lock.
const char* const westonIni = "[core]\n"
                              "idle-time=0\n"
                              "[shell]\n"
                              "panel-position=none\n"
                              "background-color=0xff204060\n"
                              "locking=false\n"
                              "animation=none\n"
                              "close-animation=none\n"
                              "startup-animation=none\n"
                              "focus-animation=none\n";

} // namespace

std::string westonMissing(bool withXwayland) {
    if (inPath("weston").empty()) {
        return "weston is not installed (Debian package weston)";
    }
    if (withXwayland && inPath("Xwayland").empty()) {
        return "Xwayland is not installed (Debian package xwayland)";
    }
    return "";
}

Weston::Weston(bool withXwayland, double timeoutSeconds)
    : runtimeDir_(dir_.file("runtime")), log_(dir_.file("weston.log")) {
    // The runtime folder is the user's alone, as libwayland expects of it.
    if (mkdir(runtimeDir_.c_str(), 0700) != 0 || chmod(runtimeDir_.c_str(), 0700) != 0) {
        problem_ = "cannot make weston's runtime folder " + runtimeDir_;
        return;
    }
    dir_.write("weston.ini", westonIni);
    if (startProcess(withXwayland) && waitForStart(withXwayland, timeoutSeconds)) {
        enterOutput();
    }
}

bool Weston::startProcess(bool withXwayland) {
    std::vector<std::string> argv = {"weston",
                                     "--backend=x11-backend.so",
                                     "--socket=" + socketName_,
                                     "--width=" + std::to_string(outputWidth_),
                                     "--height=" + std::to_string(outputHeight_),
                                     "--use-pixman",
                                     "--idle-time=0",
                                     "--config=" + dir_.file("weston.ini"),
                                     "--log=" + log_};
    if (withXwayland) {
        argv.emplace_back("--xwayland");
    }
    const std::string outPath = dir_.file("weston.out");
    pid_ = fork();
    if (pid_ == 0) {
        // A test process that is killed takes its compositor with it; weston then ends what
        // it started.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("WAYLAND_SOCKET");
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) {
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid_ < 0) {
        problem_ = "cannot start weston";
        return false;
    }
    return true;
}

bool Weston::waitForStart(bool withXwayland, double timeoutSeconds) {
    const auto start = Clock::now();
    const auto deadline = deadlineAfter(timeoutSeconds);
    Display* dpy = App::display();
    const std::string socket = runtimeDir_ + "/" + socketName_;
    bool socketThere = false, mapped = false;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            problem_ = "weston ended before it was ready (status " + std::to_string(status) +
                       "); its log: " + tail(readFile(log_), 2000) +
                       "; its output: " + tail(readFile(dir_.file("weston.out")), 1000);
            return false;
        }
        struct stat st {};
        socketThere = stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        const std::string log = readFile(log_);
        // "x11 output 1024x768, window id 2097157": the window that shows the output.
        const std::string window = numberAfter(log, ", window id ");
        outputWindow_ = window.empty() ? 0 : std::strtoul(window.c_str(), nullptr, 10);
        // "xserver listening on display :2": Xwayland starts as its first client connects.
        const std::string display = numberAfter(log, "xserver listening on display :");
        xDisplay_ = display.empty() ? "" : ":" + display;
        if (outputWindow_ != 0 && dpy != nullptr) {
            XErrorScope scope(dpy);
            XWindowAttributes a;
            mapped = XGetWindowAttributes(dpy, outputWindow_, &a) != 0 && scope.take().empty() &&
                     a.map_state == IsViewable;
        }
        if (socketThere && mapped && (!withXwayland || !xDisplay_.empty())) {
            return true;
        }
        lookAgainLater();
    }
    problem_ = "weston was not ready after " + std::to_string(secondsSince(start)) +
               " s: " + (socketThere ? "" : "no socket " + socket + "; ") +
               (outputWindow_ == 0 ? "its log names no output window; "
                : mapped           ? ""
                                   : "its output window is not mapped; ") +
               (withXwayland && xDisplay_.empty() ? "its log names no X display; " : "") +
               "its log: " + tail(readFile(log_), 2000);
    return false;
}

// The pointer enters weston's window from outside as weston starts, so that weston's own
// pointer is put at the corner (if weston takes it yet: each click enters again).
bool Weston::enterOutput() {
    Display* dpy = App::display();
    XErrorScope scope(dpy);
    XRaiseWindow(dpy, outputWindow_);
    XSetInputFocus(dpy, outputWindow_, RevertToPointerRoot, CurrentTime);
    if (leaveOutput()) {
        park();
    }
    for (const XErrorEvent& e : scope.take()) {
        problem_ += (problem_.empty() ? "" : "; ") + describeXError(dpy, e);
    }
    return problem_.empty();
}

bool Weston::leaveOutput() {
    Display* dpy = App::display();
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, outputWindow_, DefaultRootWindow(dpy), 0, 0, &rootX, &rootY, &child);
    const int screenW = DisplayWidth(dpy, DefaultScreen(dpy));
    const int screenH = DisplayHeight(dpy, DefaultScreen(dpy));
    const bool cornerOutside = rootX + outputWidth_ < screenW || rootY + outputHeight_ < screenH;
    const bool originOutside = rootX > 0 || rootY > 0;
    if (!cornerOutside && !originOutside) {
        problem_ = "weston's window covers the whole screen: the pointer cannot enter it";
        ADD_FAILURE() << problem_;
        return false;
    }
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), cornerOutside ? screenW - 1 : 0,
                         cornerOutside ? screenH - 1 : 0, CurrentTime);
    XSync(dpy, False);
    return true;
}

void Weston::moveTo(int x, int y) {
    Display* dpy = App::display();
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, outputWindow_, DefaultRootWindow(dpy), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rootX, rootY, CurrentTime);
    XSync(dpy, False);
}

void Weston::park() { moveTo(outputWidth_ - 1, outputHeight_ - 1); }

std::vector<EnvChange> Weston::waylandClient() const {
    return {{"WAYLAND_DISPLAY", socketName_},
            {"XDG_RUNTIME_DIR", runtimeDir_},
            {"DISPLAY", std::nullopt}};
}

std::vector<EnvChange> Weston::xwaylandClient() {
    // The first client to connect starts Xwayland; the record begins before the program is
    // there, so that nothing given to it goes unseen.
    xwayland_ = XOpenDisplay(xDisplay_.c_str());
    if (xwayland_ == nullptr) {
        ADD_FAILURE() << "cannot connect to weston's Xwayland on " << xDisplay_
                      << "; weston's log: " << tail(readFile(log_), 2000);
    } else {
        xRecord_ = std::make_unique<ServerRecord>();
        if (!xRecord_->start(xwayland_, deadlineAfter(10.0))) {
            ADD_FAILURE() << "cannot record Xwayland's clients: " << xRecord_->problem();
            xRecord_.reset();
        }
    }
    return {{"DISPLAY", xDisplay_}, {"WAYLAND_DISPLAY", std::nullopt}};
}

Image Weston::captureOutput(std::string& problem) {
    Image img;
    Display* dpy = App::display();
    XErrorScope scope(dpy);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, outputWindow_, &a) == 0 ||
        XTranslateCoordinates(dpy, outputWindow_, DefaultRootWindow(dpy), 0, 0, &rootX, &rootY,
                              &child) == 0) {
        problem = "weston's window is gone";
        return img;
    }
    // XGetImage reads the screen: another window over weston's would show instead.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) != 0) {
        bool above = false;
        for (unsigned int i = 0; i < count && problem.empty(); ++i) {
            XWindowAttributes o;
            if (above && XGetWindowAttributes(dpy, children[i], &o) != 0 &&
                o.map_state == IsViewable && o.c_class != InputOnly && o.x < rootX + a.width &&
                o.x + o.width > rootX && o.y < rootY + a.height && o.y + o.height > rootY) {
                char text[120] = "";
                std::snprintf(text, sizeof text, "window 0x%lx covers weston's window",
                              children[i]);
                problem = text;
            }
            above = above || children[i] == outputWindow_;
        }
        XFree(children);
    }
    scope.take(); // a window that went while it was asked about covers nothing
    if (!problem.empty()) {
        return img;
    }
    XImage* x = XGetImage(dpy, outputWindow_, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    for (const XErrorEvent& e : scope.take()) {
        problem += (problem.empty() ? "" : "; ") + describeXError(dpy, e);
    }
    if (x == nullptr) {
        problem += problem.empty() ? "XGetImage gave nothing for weston's window" : "";
        return img;
    }
    img.width = a.width;
    img.height = a.height;
    img.pixels.resize(static_cast<size_t>(a.width) * static_cast<size_t>(a.height));
    for (int yy = 0; yy < a.height; ++yy) {
        for (int xx = 0; xx < a.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, yy);
            img.pixels[static_cast<size_t>(yy) * static_cast<size_t>(a.width) +
                       static_cast<size_t>(xx)] =
                Rgb{static_cast<int>((p & x->red_mask) >> 16),
                    static_cast<int>((p & x->green_mask) >> 8), static_cast<int>(p & x->blue_mask)};
        }
    }
    XDestroyImage(x);
    lastOutput_ = img;
    return img;
}

namespace {

// Where the program's first frame lies in the output: the 800 by 600 place with the fewest
// pixels that are not white, if that is no more than the pointer's sprite covers (weston
// draws it into its output, wherever it was last). The frame around the window is not white,
// so a place a pixel off holds a row or a column of it more, far more than the sprite has:
// the fewest is one place only. {-1, -1} if there is none; count is its non-white pixels.
Point whiteWindow(const Image& out, long& count) {
    const int w = out.width, h = out.height;
    std::vector<std::uint32_t> sum(static_cast<size_t>(w + 1) * static_cast<size_t>(h + 1), 0);
    auto at = [&](int x, int y) -> std::uint32_t& {
        return sum[static_cast<size_t>(y) * static_cast<size_t>(w + 1) + static_cast<size_t>(x)];
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t other = isWhite(out.at(x, y)) ? 0 : 1;
            at(x + 1, y + 1) = other + at(x, y + 1) + at(x + 1, y) - at(x, y);
        }
    }
    Point best{-1, -1};
    count = static_cast<long>(pointerSprite) * pointerSprite + 1;
    for (int y = 0; y + programHeight <= h; ++y) {
        for (int x = 0; x + programWidth <= w; ++x) {
            const long n = static_cast<long>(at(x + programWidth, y + programHeight)) -
                           at(x, y + programHeight) - at(x + programWidth, y) + at(x, y);
            if (n < count) {
                count = n;
                best = Point{x, y};
            }
        }
    }
    return best;
}

// The window of the program on an X display: the viewable one whose _NET_WM_PID is its pid.
Window windowOfPid(Display* dpy, Window w, pid_t pid) {
    const Atom wmPid = XInternAtom(dpy, "_NET_WM_PID", False);
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable) {
        const std::vector<unsigned long> p = windowProperty(dpy, w, wmPid, XA_CARDINAL);
        if (p.size() == 1 && p[0] == static_cast<unsigned long>(pid)) {
            return w;
        }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window result = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count) != 0 && children != nullptr) {
        for (unsigned int i = 0; i < count && result == 0; ++i) {
            result = windowOfPid(dpy, children[i], pid);
        }
        XFree(children);
    }
    return result;
}

} // namespace

bool Weston::waitForProgram(App& app, double timeoutSeconds) {
    const auto start = Clock::now();
    const auto deadline = deadlineAfter(timeoutSeconds);
    std::string problem;
    Point place{-1, -1};
    long otherPixels = 0;
    bool xWindowFound = xwayland_ == nullptr;
    while (Clock::now() < deadline && app.running()) {
        problem.clear();
        const Image out = captureOutput(problem);
        place = out.empty() ? Point{-1, -1} : whiteWindow(out, otherPixels);
        if (!xWindowFound) {
            XErrorScope scope(xwayland_);
            programXWindow_ = windowOfPid(xwayland_, DefaultRootWindow(xwayland_), app.pid());
            scope.take(); // windows that went while they were asked about are not the program's
            xWindowFound = programXWindow_ != 0;
        }
        if (place.x >= 0 && xWindowFound) {
            origin_ = place;
            return true;
        }
        lookAgainLater();
    }
    std::ostringstream why;
    why << "waited " << secondsSince(start) << " s for the program's first frame in weston's "
        << "output (an 800 by 600 window all white): ";
    if (!app.running()) {
        why << "the program ended; ";
    }
    if (!problem.empty()) {
        why << problem << "; ";
    }
    why << "no such place in the output";
    if (!xWindowFound) {
        why << "; no window of the program on weston's Xwayland " << xDisplay_;
    }
    ADD_FAILURE() << why.str();
    return false;
}

Image Weston::capture() {
    Image img;
    std::string problem;
    const Image out = captureOutput(problem);
    if (!problem.empty() || origin_.x < 0) {
        ADD_FAILURE() << "cannot capture the program's window in weston's output: "
                      << (problem.empty() ? "it has not been found" : problem);
        return img;
    }
    img.width = programWidth;
    img.height = programHeight;
    img.pixels.reserve(static_cast<size_t>(programWidth) * programHeight);
    for (int y = 0; y < programHeight; ++y) {
        for (int x = 0; x < programWidth; ++x) {
            img.pixels.push_back(out.at(origin_.x + x, origin_.y + y));
        }
    }
    return img;
}

bool Weston::waitFor(App& app, const std::string& what,
                     const std::function<::testing::AssertionResult(const Image&)>& check,
                     double timeoutSeconds) {
    const auto start = Clock::now();
    const auto deadline = deadlineAfter(timeoutSeconds);
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "nothing captured";
    while (Clock::now() < deadline && app.running()) {
        const Image img = capture();
        if (img.empty()) {
            return false;
        }
        last = check(img);
        if (last) {
            return true;
        }
        lookAgainLater();
    }
    ADD_FAILURE() << "waited " << secondsSince(start) << " s for " << what << " in weston's output"
                  << (app.running() ? "" : ", and the program ended") << ": " << last.message();
    return false;
}

// The X client has taken the clicks once the server shows it given every release and a frame
// drawn after the last event it was given: it draws one after each batch it handles.
bool Weston::waitForXClientHandled(App& app, long clicks, double timeoutSeconds) {
    const auto start = Clock::now();
    const auto deadline = deadlineAfter(timeoutSeconds);
    bool caughtUp = true;
    while (Clock::now() < deadline && app.running()) {
        caughtUp = xRecord_->catchUp(deadline);
        if (!caughtUp) {
            break;
        }
        if (xRecord_->delivered(programXWindow_, ButtonRelease) >= clicks &&
            xRecord_->drewSinceLastEvent(programXWindow_)) {
            return true;
        }
        lookAgainLater();
    }
    ADD_FAILURE() << "waited " << secondsSince(start) << " s for the program to take click "
                  << clicks << " on weston's Xwayland: it was given "
                  << xRecord_->delivered(programXWindow_, ButtonRelease)
                  << " releases; last event: " << xRecord_->lastEvent(programXWindow_)
                  << "; last frame: " << xRecord_->lastFrame(programXWindow_)
                  << (caughtUp ? "" : "; " + xRecord_->problem());
    return false;
}

bool Weston::click(App& app, Point p, double timeoutSeconds) {
    if (origin_.x < 0) {
        ADD_FAILURE() << "a click before the program's window was found";
        return false;
    }
    Display* dpy = App::display();
    const int x = origin_.x + p.x, y = origin_.y + p.y;
    // weston's X11 backend places its pointer where the X pointer enters its window, then
    // follows it by how far it moves; what arrives while weston is still starting is lost. So
    // each click comes in from outside. GLFW 3.3 on Wayland takes the pointer's place from its
    // motions, not from its entering the window: the last move is one within the window.
    if (!leaveOutput()) {
        return false;
    }
    moveTo(x + 1, y + 1);
    moveTo(x, y);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    ++clicks_;
    const bool taken = xRecord_ == nullptr || waitForXClientHandled(app, clicks_, timeoutSeconds);
    park();
    return taken;
}

void Weston::key(unsigned long keysym) {
    Display* dpy = App::display();
    XSetInputFocus(dpy, outputWindow_, RevertToPointerRoot, CurrentTime);
    const unsigned code = XKeysymToKeycode(dpy, keysym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
}

std::vector<pid_t> Weston::children() const {
    std::vector<pid_t> kids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = firstLine(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == pid_) {
            kids.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
        }
    }
    return kids;
}

void Weston::keepEvidence() {
    const std::string dir = evidenceFolder() + "/weston";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    std::filesystem::copy_file(log_, dir + "/weston.log",
                               std::filesystem::copy_options::overwrite_existing, ignored);
    std::filesystem::copy_file(dir_.file("weston.out"), dir + "/weston-output.txt",
                               std::filesystem::copy_options::overwrite_existing, ignored);
    if (!lastOutput_.empty()) {
        writePng(lastOutput_, dir + "/output.png");
    }
}

Weston::~Weston() {
    if (::testing::Test::HasFailure()) {
        keepEvidence();
    }
    xRecord_.reset();
    if (xwayland_ != nullptr) {
        XCloseDisplay(xwayland_);
    }
    if (pid_ <= 0) {
        return;
    }
    const std::vector<pid_t> kids = children();
    kill(pid_, SIGTERM);
    const auto deadline = deadlineAfter(10.0);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        lookAgainLater();
    }
    if (done != pid_) {
        ADD_FAILURE() << "weston did not end within 10 s of SIGTERM; it is killed";
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // What weston started ends with it (it ends Xwayland; its clients lose their compositor).
    for (const pid_t kid : kids) {
        const std::string name = commOf(kid);
        while (alive(kid) && Clock::now() < deadline) {
            lookAgainLater();
        }
        if (alive(kid)) {
            ADD_FAILURE() << "weston's child " << kid << " (" << name
                          << ") outlived it; it is killed";
            kill(kid, SIGKILL);
        }
    }
    // The X display's lock names the process that holds it; another server may have taken the
    // number since.
    if (!xDisplay_.empty()) {
        const std::string lock = "/tmp/.X" + xDisplay_.substr(1) + "-lock";
        const long holder = std::strtol(firstLine(lock).c_str(), nullptr, 10);
        const bool ours =
            holder == pid_ || std::find(kids.begin(), kids.end(), holder) != kids.end();
        EXPECT_FALSE(ours) << "weston left its X display's lock " << lock << ", held by " << holder;
    }
}
