// Finding the program's window anywhere in the window tree, and waiting for its focus.
#include "app.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "server_record.h"
#include "window_property.h"
#include "x_errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long windowPid(Display* dpy, Window w) {
    static const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    const std::vector<unsigned long> pid = windowProperty(dpy, w, pidAtom, XA_CARDINAL);
    return pid.size() == 1 ? static_cast<long>(pid[0]) : -1;
}

std::vector<Window> childrenOf(Display* dpy, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> list;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count) != 0 && children != nullptr) {
        list.assign(children, children + count);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return list;
}

} // namespace

WindowManager windowManager(Display* dpy) {
    WindowManager manager;
    if (dpy == nullptr) {
        return manager;
    }
    XErrorScope scope(dpy);
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    const std::vector<unsigned long> named =
        windowProperty(dpy, DefaultRootWindow(dpy), check, XA_WINDOW);
    if (named.size() != 1) {
        return manager;
    }
    // A manager that has gone leaves the property behind: its window then names itself no
    // longer.
    const std::vector<unsigned long> self = windowProperty(dpy, named[0], check, XA_WINDOW);
    if (!scope.take().empty() || self.size() != 1 || self[0] != named[0]) {
        return manager;
    }
    manager.window = named[0];
    manager.name = windowText(dpy, named[0], XInternAtom(dpy, "_NET_WM_NAME", False),
                              XInternAtom(dpy, "UTF8_STRING", False));
    if (manager.name.empty()) {
        manager.name = windowText(dpy, named[0], XA_WM_NAME, XA_STRING);
    }
    scope.take();
    return manager;
}

std::string WindowManager::describe() const {
    if (window == 0) {
        return "none";
    }
    if (!name.empty()) {
        return name;
    }
    char id[96] = "";
    std::snprintf(id, sizeof id, "window 0x%lx, which gives no _NET_WM_NAME", window);
    return id;
}

// A window manager reparents the program's window into a frame of its own, so the search
// goes down the whole tree, not only the root's children.
bool App::findWindow(const std::function<void()>& betweenListingAndAsking) {
    Display* dpy = display();
    XErrorScope scope(dpy);
    std::vector<Window> toAsk = childrenOf(dpy, DefaultRootWindow(dpy));
    scope.take();
    if (betweenListingAndAsking) {
        betweenListingAndAsking();
    }
    std::set<Window> vanished;
    // Asking about a window that another client has just destroyed draws an error: the
    // window is gone, and was not the program's.
    auto gone = [&](Window w) {
        bool was = false;
        for (const XErrorEvent& e : scope.take()) {
            if (e.error_code == BadWindow && e.resourceid == w) {
                was = true;
            } else {
                ADD_FAILURE() << "X error while looking for the program's window: "
                              << describeXError(dpy, e);
            }
        }
        if (was) {
            vanished.insert(w);
        }
        return was;
    };
    while (!toAsk.empty() && window_ == 0) {
        const Window w = toAsk.back();
        toAsk.pop_back();
        XWindowAttributes attrs;
        const bool ours = windowPid(dpy, w) == pid_ && XGetWindowAttributes(dpy, w, &attrs) != 0 &&
                          attrs.map_state == IsViewable;
        if (gone(w)) {
            continue;
        }
        if (ours) {
            window_ = w;
            break;
        }
        const std::vector<Window> below = childrenOf(dpy, w);
        if (!gone(w)) {
            toAsk.insert(toAsk.end(), below.begin(), below.end());
        }
    }
    passedOver_ += static_cast<int>(vanished.size());
    return window_ != 0;
}

bool App::waitForWindow(double timeoutSeconds,
                        const std::function<void()>& betweenListingAndAsking) {
    const auto start = Clock::now();
    auto fail = [&](const std::string& what) {
        ADD_FAILURE() << report(what, secondsSince(start));
        return false;
    };
    if (display() == nullptr) {
        ADD_FAILURE() << "the test display cannot be opened";
        return false;
    }
    if (record_ == nullptr) {
        return fail("the program's window, not looked for: without the X server's record of "
                    "the program the harness cannot tell when it is idle");
    }
    while (window_ == 0 && secondsSince(start) < timeoutSeconds && running()) {
        if (!findWindow(betweenListingAndAsking)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (window_ == 0) {
        return fail(running() ? "the program's window: no viewable window in the tree has its "
                                "pid in _NET_WM_PID"
                              : "the program's window, but the program ended before showing one");
    }
    // Wine waits, when a window of its program closes, for a window manager to have marked it
    // mapped (WM_STATE), up to 2 s. The test display has no window manager unless a test
    // starts one, so the harness marks it as a manager would (ICCCM's NormalState).
    if (wine_ && windowManager(display()).window == 0) {
        XErrorScope scope(display());
        const Atom wmState = XInternAtom(display(), "WM_STATE", False);
        const long state[2] = {NormalState, 0};
        XChangeProperty(display(), window_, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
        XSync(display(), False);
        scope.take();
    }
    // Its first frame, from the moment its window is mapped: a program that draws in a way
    // the harness does not record would otherwise look busy for ever.
    bool drew = false;
    while (!drew && secondsSince(start) < timeoutSeconds && running()) {
        const auto left = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(timeoutSeconds - secondsSince(start)));
        if (!record_->catchUp(Clock::now() + left)) {
            break;
        }
        drew = record_->hasDrawn(window_);
        if (!drew) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (!drew) {
        const std::string state = processState();
        if (!running() || state.find("stopped") != std::string::npos) {
            return fail("the program's first frame, but the program is " + state);
        }
        return fail("the program's first frame after its window was mapped: none was recorded. "
                    "The harness counts a frame when the program sends the server PutImage or "
                    "ShmPutImage (Mesa's software path on Xvfb) or PresentPixmap; a server and "
                    "driver that show frames another way (DRI3 buffers flipped by a GPU driver) "
                    "break this assumption");
    }
    // A window manager may give the window another size than the program made it with (a
    // tiling one does): the tests' positions and pictures assume the program's own, so it is
    // waited for as one asked for.
    int width = 0, height = 0;
    if (record_->createdSize(window_, width, height)) {
        requestedWidth_ = width;
        requestedHeight_ = height;
        sizeFromCreation_ = true;
    }
    // Without a window manager nobody gives Wine's window the keyboard's focus: GLFW takes it
    // for its window on X11, Wine waits for a manager to offer it. The harness gives it, as a
    // manager would, and the pointer goes over the window as a user's would; when the window
    // goes, the focus goes back to following the pointer. Given to the window itself, not
    // left to follow the pointer there: the pointer leaves the window before an idle span.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    if (wine_ && windowManager(display()).window == 0 && focus != window_) {
        XErrorScope scope(display());
        XSetInputFocus(display(), window_, RevertToPointerRoot, CurrentTime);
        XSync(display(), False);
        scope.take();
        moveTo(requestedWidth_ > 0 ? requestedWidth_ / 2 : 1,
               requestedHeight_ > 0 ? requestedHeight_ / 2 : 1);
    }
    if (!waitFocus(timeoutSeconds - secondsSince(start))) {
        return false;
    }
    return waitIdle(timeoutSeconds - secondsSince(start));
}

bool App::focused() {
    Display* dpy = display();
    XErrorScope scope(dpy);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == window_) {
        return true;
    }
    if (focus != PointerRoot) {
        return false;
    }
    // PointerRoot: keys go to the window under the pointer.
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XWindowAttributes attrs;
    return XQueryPointer(dpy, window_, &root, &child, &rootX, &rootY, &x, &y, &mask) != 0 &&
           XGetWindowAttributes(dpy, window_, &attrs) != 0 && x >= 0 && y >= 0 && x < attrs.width &&
           y < attrs.height && scope.take().empty();
}

bool App::waitFocus(double timeoutSeconds) {
    const auto start = Clock::now();
    while (!focused()) {
        if (!running() || secondsSince(start) >= timeoutSeconds) {
            ADD_FAILURE() << report("the program's window to have the input focus, so that "
                                    "keys reach it",
                                    secondsSince(start), true);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
