// The idle rule: when the server's record says the program has handled all it was sent.
#include "app.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "server_record.h"
#include "x_errors.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Under Wine, GLFW's event wait (WaitMessage) is a wait on the Wine server: the thread reads
// the pipe the server wakes it through, 16 bytes (Wine's wake_up_reply), where a request's
// reply is read from another pipe, in 64. Read's third argument is that count.
bool inWineWait(long number, unsigned long count) { return number == SYS_read && count == 16; }

// Whether the thread's /proc syscall line is a wait on the Wine server.
bool inWineWait(const std::string& syscallLine) {
    std::istringstream in(syscallLine);
    long number = -1;
    unsigned long fd = 0, buffer = 0, count = 0;
    return static_cast<bool>(in >> number >> std::hex >> fd >> buffer >> count) &&
           inWineWait(number, count);
}

// Under Wine, the server relays the X events to the program: it watches the program's
// connection while the program waits, and wakes it when events come. Until the server has
// run, the program still waits, with events unread. The server (one process, one thread)
// blocked in its own wait has nothing to relay: any readable connection would have woken it.
// Found by its working directory, Wine's folder for the prefix's server, named
// server-DEV-INODE with the prefix's device and inode in hex (under /tmp/.wine-UID, or where
// Debian's Wine keeps it, named in the prefix's file wineserver).
pid_t wineServerOf() {
    // The program's prefix is the test process's: the tier's prefix.sh names it.
    const char* named = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const std::string prefix = named != nullptr && *named != '\0' ? named
                               : home != nullptr                  ? std::string(home) + "/.wine"
                                                                  : std::string();
    struct stat st {};
    if (prefix.empty() || stat(prefix.c_str(), &st) != 0) {
        return -1;
    }
    char dir[64] = "";
    std::snprintf(dir, sizeof dir, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path() / "cwd", ignored).filename() == dir) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return -1;
}

bool wineServerWaits(pid_t server) {
    std::ifstream in("/proc/" + std::to_string(server) + "/syscall");
    long number = -1;
    return static_cast<bool>(in >> number) &&
           (number == SYS_epoll_wait || number == SYS_epoll_pwait || number == SYS_poll);
}

// The thread's voluntary context switches, -1 if it cannot be read.
long voluntarySwitches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(24));
        }
    }
    return -1;
}

// GLFW's event wait: poll() with no timeout over the X connection and GLFW's own pipe and
// inotify descriptors. Xlib's waits for a reply poll the connection alone, and rendering
// waits on futexes, so only the event wait looks like this. The kernel shows a syscall only
// while the thread is blocked in it ("running" otherwise).
bool inEventWait(pid_t pid, bool underWine) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    unsigned long fds = 0, count = 0, timeout = 0;
    if (!(in >> number >> std::hex >> fds >> count >> timeout)) {
        return false;
    }
    if (underWine) {
        return inWineWait(number, timeout);
    }
#ifdef SYS_poll
    if (number == SYS_poll) {
        return count >= 2 && static_cast<int>(timeout) == -1;
    }
#endif
    // ppoll: a null timeout pointer waits for ever.
    return number == SYS_ppoll && count >= 2 && timeout == 0;
}

} // namespace

void App::sent(int eventType) { ++sent_[eventType]; }

// Under Wine: the program waits, its server has nothing left to relay to it, and the
// program waited throughout (no context switch of its main thread around the server's
// reading). Events the X server delivered before then have been read and handled.
bool App::wineRelayedAll() {
    if (wineServer_ <= 0 || !wineServerWaits(wineServer_)) {
        wineServer_ = wineServerOf();
    }
    const long before = voluntarySwitches(pid_);
    return before >= 0 && wineServer_ > 0 && wineServerWaits(wineServer_) &&
           inEventWait(pid_, wine_) && voluntarySwitches(pid_) == before;
}

bool App::inWineWait(const std::string& syscallLine) { return ::inWineWait(syscallLine); }

// Wine tells a window that the pointer has left it (TrackMouseEvent, which GLFW asks for on
// every cursor message while the pointer is over its window) by looking where the pointer is,
// on a timer, every 400 ms until it has gone: each look wakes the program, which draws a
// frame. Windows itself wakes nobody until the pointer leaves. So, before an idle span, the
// pointer goes over the window (the tracking is then on, whatever came before) and off it,
// and the program is let handle its leaving: the first look after the pointer has gone, and
// its frame. A look that was under way as the pointer went may have seen it still there, so
// the move counts only when the program waited through it. And for 100 ms after the last
// pointer event Wine was given, it takes the pointer's place from its own record of it
// rather than from the X server (NtUserGetCursorPos), which the pointer's leaving does not
// change: the pointer leaves once those 100 ms are over, so that the first look after it
// sees it gone.
bool App::stopWineTrackingThePointer(double timeoutSeconds) {
    if (!wine_ || pointerOff_) {
        return true;
    }
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(timeoutSeconds));
    Display* dpy = display();
    XWindowAttributes attrs{};
    {
        XErrorScope scope(dpy);
        if (XGetWindowAttributes(dpy, window_, &attrs) == 0 || !scope.take().empty()) {
            ADD_FAILURE() << "the program's window is gone: the pointer cannot leave it";
            return false;
        }
    }
    // Off the window: the screen's corner farthest from it.
    int wx = 0, wy = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), 0, 0, &wx, &wy, &child);
    const int screen = DefaultScreen(dpy);
    const int offX =
        wx > DisplayWidth(dpy, screen) - (wx + attrs.width) ? 0 : DisplayWidth(dpy, screen) - 1;
    const int offY =
        wy > DisplayHeight(dpy, screen) - (wy + attrs.height) ? 0 : DisplayHeight(dpy, screen) - 1;
    for (int tries = 0; Clock::now() < deadline; ++tries) {
        // Two places in turn, so that each try moves the pointer and the program hears it.
        moveTo(attrs.width / 2 + tries % 2, attrs.height / 2);
        if (!waitIdle(std::chrono::duration<double>(deadline - Clock::now()).count())) {
            return false;
        }
        // Wine's own rule, in its clock's milliseconds, with one more for the tick's rounding.
        std::this_thread::sleep_for(std::chrono::milliseconds(101));
        const long frames = framesDrawn();
        const long before = voluntarySwitches(pid_);
        XTestFakeMotionEvent(dpy, screen, offX, offY, CurrentTime);
        XSync(dpy, False);
        if (voluntarySwitches(pid_) != before || !inEventWait(pid_, wine_)) {
            continue;
        }
        while (Clock::now() < deadline && running() && framesDrawn() <= frames) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (framesDrawn() <= frames) {
            break;
        }
        pointerOff_ = waitIdle(std::chrono::duration<double>(deadline - Clock::now()).count());
        return pointerOff_;
    }
    ADD_FAILURE() << report("the program to draw after the pointer left its window (Wine's "
                            "look at where the pointer is, every 400 ms while it is over it)",
                            std::chrono::duration<double>(Clock::now() - start).count());
    return false;
}

// Each key and button event sent reaches the program, if only after a window manager that
// grabbed it has let it through: until it has, the program has not been given it.
bool App::sentInputDelivered() const {
    for (const auto& [type, count] : sent_) {
        if (record_->delivered(window_, type) < count) {
            return false;
        }
    }
    return true;
}

bool App::waitDelivered(int eventType, unsigned detail, long mark, const char* what) {
    if (record_ == nullptr || window_ == 0) {
        return false;
    }
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(10);
    std::string taken;
    while (Clock::now() < deadline && running() && record_->catchUp(deadline)) {
        if (sentInputDelivered()) {
            return true;
        }
        // A key that closes the program (Escape) is followed by its release, and its
        // modifiers': once the program has destroyed its window they go elsewhere, and that is
        // no failure. Its end is for the test to check.
        if (!windowViewable()) {
            return false;
        }
        taken = takenForGood(eventType, detail, mark);
        if (!taken.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    std::string whatHappened = what;
    if (!taken.empty()) {
        whatHappened += ": " + taken;
    }
    const std::string moved = movedSincePlaced();
    if (!moved.empty()) {
        whatHappened += "; " + moved;
    }
    if (!running()) {
        return false;
    }
    inputLost_ = whatHappened;
    ADD_FAILURE() << report(whatHappened, waited, true)
                  << "\n  no more input is sent to this program: it would go wherever this went";
    return false;
}

bool App::windowViewable() {
    XErrorScope scope(display());
    XWindowAttributes attrs;
    return XGetWindowAttributes(display(), window_, &attrs) != 0 && scope.take().empty() &&
           attrs.map_state == IsViewable;
}

// Only a window manager changes the size of a window that another client asked for: the
// server gives it every such request of a window it manages, and it decides.
std::string App::sizeRefused() {
    Display* dpy = display();
    XErrorScope scope(dpy);
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, window_, &attrs) == 0 || !scope.take().empty()) {
        return "";
    }
    const WindowManager manager = windowManager(dpy);
    const std::string size = std::to_string(attrs.width) + " by " + std::to_string(attrs.height);
    if (manager.window == 0) {
        return "; it is " + size + ", and no window manager is named on the root";
    }
    return "; the window manager, " + manager.describe() + ", resized it to " + size +
           " (a tiling manager sizes every window itself; the tests need a stacking one)";
}

bool App::hasRequestedSize() {
    if (requestedWidth_ == 0) {
        return true;
    }
    XErrorScope scope(display());
    XWindowAttributes attrs;
    if (XGetWindowAttributes(display(), window_, &attrs) == 0 || !scope.take().empty()) {
        return false;
    }
    return attrs.width == requestedWidth_ && attrs.height == requestedHeight_;
}

long App::framesDrawn() {
    if (record_ == nullptr || window_ == 0 ||
        !record_->catchUp(std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
        return -1;
    }
    return record_->frames(window_);
}

bool App::waitIdle(double timeoutSeconds) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(timeoutSeconds));
    auto fail = [&](const std::string& what, bool aboutInput = false) {
        ADD_FAILURE() << report(what, std::chrono::duration<double>(Clock::now() - start).count(),
                                aboutInput);
        return false;
    };
    if (record_ == nullptr) {
        return fail("the program to be idle, which cannot be told without RECORD");
    }
    if (!inputLost_.empty()) {
        return fail("the program to be idle, which it cannot be told to be once input sent to it "
                    "went elsewhere: " +
                    inputLost_);
    }
    if (window_ == 0) {
        return fail("the program to be idle, which cannot be told before its window is found");
    }
    // The program has handled all it was given once it has drawn a frame after the last
    // event the server gave it (it draws one after every batch of events it handles) and
    // waits for events again. The server's own records say what it gave and when the program
    // drew, in the order the server did it; output it still holds back for the program
    // shows as given and not yet handled.
    bool delivered = false, sized = false, drew = false;
    while (Clock::now() < deadline && running()) {
        if (!record_->catchUp(deadline)) {
            break;
        }
        delivered = sentInputDelivered();
        sized = delivered && hasRequestedSize();
        drew = sized && record_->drewSinceLastEvent(window_);
        if (drew && inEventWait(pid_, wine_) && (!wine_ || wineRelayedAll())) {
            requestedWidth_ = 0;
            sizeFromCreation_ = false;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!running()) {
        return fail("the program to be idle, but it ended");
    }
    if (!delivered) {
        return fail("the program to be idle: the server has not delivered to it every key and "
                    "button event sent (a grab by another client, or its window lost the focus?)",
                    true);
    }
    if (!sized) {
        return fail(std::string("the program to be idle: its window never took the size ") +
                    (sizeFromCreation_ ? "the program made it with, " : "asked for, ") +
                    std::to_string(requestedWidth_) + " by " + std::to_string(requestedHeight_) +
                    sizeRefused());
    }
    if (!drew) {
        return fail(record_->hasDrawn(window_)
                        ? "the program to be idle: it drew no frame after the last event it was "
                          "given (hung, or busy?)"
                        : "the program to be idle: no frame from it was ever recorded; frames "
                          "must reach the server as PutImage, ShmPutImage or PresentPixmap");
    }
    return fail("the program to be idle: it drew after its last event but is not back in "
                "GLFW's event wait, a poll over two or more descriptors with no timeout (busy, "
                "or a GLFW that waits another way?)");
}
