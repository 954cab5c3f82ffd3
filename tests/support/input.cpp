// Input through XTest into the program's window, and the release of input left down.
#include "app.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "server_record.h"
#include "x_errors.h"

#include <X11/Xlib.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <thread>

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Fails the current test for each error, naming the request; true when there was none.
bool noXErrors(Display* dpy, XErrorScope& scope, const char* doing) {
    const std::vector<XErrorEvent> errors = scope.take();
    for (const XErrorEvent& e : errors) {
        ADD_FAILURE() << "X error while " << doing << ": " << describeXError(dpy, e);
    }
    return errors.empty();
}

const char* const buttonNames[] = {"", "button 1", "button 2", "button 3", "button 4", "button 5"};

} // namespace

void App::sync() {
    if (display() != nullptr) {
        XSync(display(), False);
    }
}

void App::moveTo(int x, int y) {
    Display* dpy = display();
    XErrorScope scope(dpy);
    int ox = 0, oy = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), 0, 0, &ox, &oy, &child);
    if (noXErrors(dpy, scope, "placing the pointer over the program's window")) {
        placed_ = true;
        pointerOff_ = false;
        placedX_ = ox;
        placedY_ = oy;
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), ox + x, oy + y, CurrentTime);
        XSync(dpy, False);
    }
}

// A window manager holds each press in the program's window under a grab of its own before it
// lets it through; a press sent while it still holds one can end up with the manager
// (openbox keeps one in a few hundred). So each button event waits until the server has
// delivered it to the program before the next is sent. Keys too: a window manager that binds
// one (icewm opens its menu on Control+Escape) takes it, and the keys after it go to its menu.
bool App::sendAndWait(int eventType, unsigned detail, const char* what) {
    Display* dpy = display();
    if (!inputLost_.empty() || dpy == nullptr) {
        return false;
    }
    // Every record made before the event is in, so that what went elsewhere after this mark
    // went there because of it.
    const long mark = record_ != nullptr && record_->catchUp(std::chrono::steady_clock::now() +
                                                             std::chrono::seconds(10))
                          ? record_->position()
                          : -1;
    sent(eventType);
    const bool press = eventType == KeyPress || eventType == ButtonPress;
    if (eventType == KeyPress || eventType == KeyRelease) {
        XTestFakeKeyEvent(dpy, detail, press ? True : False, CurrentTime);
    } else {
        XTestFakeButtonEvent(dpy, detail, press ? True : False, CurrentTime);
    }
    sync();
    return waitDelivered(eventType, detail, mark, what);
}

void App::buttonDown(int button) {
    if (!inputLost_.empty()) {
        return;
    }
    buttonsDown_.insert(static_cast<unsigned>(button));
    sendAndWait(ButtonPress, static_cast<unsigned>(button),
                "the button press to reach the program");
}

void App::buttonUp(int button) {
    if (buttonsDown_.erase(static_cast<unsigned>(button)) == 0 && !inputLost_.empty()) {
        return;
    }
    if (!inputLost_.empty()) {
        // Let go of it, wherever it goes: left down it would spoil the next test.
        XTestFakeButtonEvent(display(), static_cast<unsigned>(button), False, CurrentTime);
        sync();
        return;
    }
    sendAndWait(ButtonRelease, static_cast<unsigned>(button),
                "the button release to reach the program");
}

bool App::click(int x, int y, int button, double timeoutSeconds) {
    moveTo(x, y);
    buttonDown(button);
    buttonUp(button);
    return waitIdle(timeoutSeconds);
}

// GLFW drops a key press stamped with the same server millisecond as the key press before
// it (its guard against duplicates from input methods), modifiers included. Each event is
// synced, so it has been stamped before the pause, and the next one is stamped after it.
void App::keyDown(unsigned long keysym) {
    sleepMs(3);
    // Elsewhere the key would reach another client's window.
    if (!inputLost_.empty() || !waitFocus()) {
        return;
    }
    const unsigned code = XKeysymToKeycode(display(), keysym);
    keysDown_.insert(code);
    sendAndWait(KeyPress, code, "the key press to reach the program");
}

void App::keyUp(unsigned long keysym) {
    sleepMs(3);
    Display* dpy = display();
    const unsigned code = XKeysymToKeycode(dpy, keysym);
    if (keysDown_.erase(code) == 0) {
        return; // never pressed: the window had no focus
    }
    if (!inputLost_.empty()) {
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        sync();
        return;
    }
    sendAndWait(KeyRelease, code, "the key release to reach the program");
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

namespace {
enum class Grab { Free, Held, Frozen };

// Whether another client holds the pointer or the keyboard under an active grab, told by
// trying to grab it for a moment. Frozen: no client holds it, but another's grab of the other
// device freezes it until that client lets the events go (a click to focus does that to the
// keyboard).
Grab grabOf(Display* dpy, bool keyboard) {
    const Window root = DefaultRootWindow(dpy);
    const int result =
        keyboard ? XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime)
                 : XGrabPointer(dpy, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0,
                                0, CurrentTime);
    if (result == GrabSuccess) {
        keyboard ? XUngrabKeyboard(dpy, CurrentTime) : XUngrabPointer(dpy, CurrentTime);
    }
    XSync(dpy, False);
    return result == AlreadyGrabbed ? Grab::Held : result == GrabFrozen ? Grab::Frozen : Grab::Free;
}

std::string keyName(Display* dpy, unsigned code) {
    const char* name = XKeysymToString(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0));
    return name != nullptr ? name : "keycode " + std::to_string(code);
}
} // namespace

// The event went to another client, and will not reach the program. A window manager that
// focuses on click takes a press under a grab that freezes the pointer (and the keyboard,
// for some), then replays it to the program; the server ends the grab as it replays, so what
// has not arrived once no grab is held or freezes is not coming. A grab held on is taken for
// good when it cannot be such a click: the keyboard held after a key press (a binding: a
// replaying key grab is unheard of), or both pointer and keyboard held after a button press
// (a menu). Empty while it may arrive.
std::string App::takenForGood(int eventType, unsigned detail, long mark) {
    if (record_ == nullptr || mark < 0) {
        return "";
    }
    const std::string taker = record_->tookSince(window_, mark, eventType, detail);
    if (taker.empty()) {
        return "";
    }
    Display* dpy = display();
    const bool aKey = eventType == KeyPress || eventType == KeyRelease;
    const Grab keyboardGrab = grabOf(dpy, true);
    const Grab pointerGrab = grabOf(dpy, false);
    if (!record_->catchUp(std::chrono::steady_clock::now() + std::chrono::seconds(10)) ||
        sentInputDelivered()) {
        return "";
    }
    const bool keyboard = keyboardGrab == Grab::Held;
    const bool pointer = pointerGrab == Grab::Held;
    const bool free = keyboardGrab == Grab::Free && pointerGrab == Grab::Free;
    const bool taken = aKey ? keyboard : (keyboard && pointer) || free;
    if (!taken) {
        return "";
    }
    std::string what = aKey ? "the key " : "button " + std::to_string(detail);
    if (aKey) {
        // The keys held with it: a binding is of the whole combination.
        for (unsigned code : keysDown_) {
            if (code != detail) {
                what += keyName(dpy, code) + "+";
            }
        }
        what += keyName(dpy, detail);
    }
    const bool manager = taker.find("(the window manager") != std::string::npos;
    std::string why;
    if (keyboard || pointer) {
        why = std::string("which holds the ") +
              (keyboard && pointer ? "pointer and keyboard"
               : keyboard          ? "keyboard"
                                   : "pointer") +
              " under a grab: " +
              (manager ? "the window manager binds " + what +
                             " for itself, or opened its menu (the tests need a manager that "
                             "binds none of their keys)"
                       : "a binding of its own, or its menu");
    } else {
        why = "and no grab is held now: that client kept it";
    }
    return what + ": the server gave it to " + taker.substr(taker.find("client")) + " instead, " +
           why;
}

// The window manager moved the program's window after the pointer was placed over it, so
// the pointer is no longer where the test put it; empty if it did not.
std::string App::movedSincePlaced() {
    Display* dpy = display();
    if (!placed_ || dpy == nullptr) {
        return "";
    }
    XErrorScope scope(dpy);
    int ox = 0, oy = 0;
    Window child = 0;
    if (XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), 0, 0, &ox, &oy, &child) == 0 ||
        !scope.take().empty() || (ox == placedX_ && oy == placedY_)) {
        return "";
    }
    char text[160] = "";
    std::snprintf(text, sizeof text,
                  "moved the program's window from %d,%d to %d,%d after the "
                  "pointer was placed over it",
                  placedX_, placedY_, ox, oy);
    return "the window manager, " + windowManager(dpy).describe() + ", " + text;
}

void App::releaseInput() {
    Display* dpy = display();
    if (dpy == nullptr || (keysDown_.empty() && buttonsDown_.empty())) {
        return;
    }
    for (unsigned code : keysDown_) {
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    }
    for (unsigned button : buttonsDown_) {
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    }
    keysDown_.clear();
    buttonsDown_.clear();
    sync();
}

std::vector<std::string> releaseInputLeftDown() {
    std::vector<std::string> released;
    Display* dpy = App::display();
    if (dpy == nullptr) {
        return released;
    }
    XErrorScope scope(dpy);
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    for (unsigned code = 8; code < 256; ++code) {
        if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8) & 1U) != 0) {
            XTestFakeKeyEvent(dpy, code, False, CurrentTime);
            const char* name = XKeysymToString(XkbKeycodeToKeysym(dpy, code, 0, 0));
            released.push_back(std::string("key ") +
                               (name != nullptr ? name : std::to_string(code).c_str()));
        }
    }
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &x, &y, &mask);
    for (unsigned button = 1; button <= 5; ++button) {
        if ((mask & (Button1Mask << (button - 1))) != 0) {
            XTestFakeButtonEvent(dpy, button, False, CurrentTime);
            released.push_back(buttonNames[button]);
        }
    }
    XkbStateRec state{};
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success && state.locked_mods != 0) {
        XkbLockModifiers(dpy, XkbUseCoreKbd, state.locked_mods, 0);
        char text[48] = "";
        std::snprintf(text, sizeof text, "locked modifiers 0x%x", state.locked_mods);
        released.emplace_back(text);
    }
    noXErrors(dpy, scope, "releasing input left down");
    return released;
}

std::string inputHeldByAnotherClient() {
    Display* dpy = App::display();
    if (dpy == nullptr) {
        return "";
    }
    const Window root = DefaultRootWindow(dpy);
    // AlreadyGrabbed: another client's grab; GrabFrozen: frozen by another client's grab.
    auto held = [](int result) { return result == AlreadyGrabbed || result == GrabFrozen; };
    const bool pointer = held(XGrabPointer(dpy, root, False, ButtonPressMask, GrabModeAsync,
                                           GrabModeAsync, 0, 0, CurrentTime));
    XUngrabPointer(dpy, CurrentTime);
    const bool keyboard =
        held(XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime));
    XUngrabKeyboard(dpy, CurrentTime);
    XSync(dpy, False);
    if (pointer && keyboard) {
        return "pointer and keyboard";
    }
    return pointer ? "pointer" : keyboard ? "keyboard" : "";
}

std::string closeMenuLeftOpen(std::string& problem) {
    Display* dpy = App::display();
    const std::string held = inputHeldByAnotherClient();
    if (dpy == nullptr || held.empty()) {
        return "";
    }
    const std::string manager = windowManager(dpy).describe();
    // Pressed under the grab, Escape goes to the menu's owner, whatever window has the focus.
    const unsigned escape = XKeysymToKeycode(dpy, XK_Escape);
    XTestFakeKeyEvent(dpy, escape, True, CurrentTime);
    XTestFakeKeyEvent(dpy, escape, False, CurrentTime);
    XSync(dpy, False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string still = inputHeldByAnotherClient();
    while (!still.empty() && std::chrono::steady_clock::now() < deadline) {
        sleepMs(5);
        still = inputHeldByAnotherClient();
    }
    if (!still.empty()) {
        problem = "another client holds the " + still +
                  " under a grab, and Escape did not end it in 5 s: a window manager's menu or "
                  "popup is open (the window manager is " +
                  manager + "), and it would take the test's input";
        return "";
    }
    return "closed a menu or popup left open (the " + held +
           " held under a grab; the window manager is " + manager + ") with Escape";
}

void sendCloseRequest(Display* dpy, unsigned long window) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &ev);
}

void App::requestClose() {
    Display* dpy = display();
    XErrorScope scope(dpy);
    sendCloseRequest(dpy, window_);
    noXErrors(dpy, scope, "asking the program's window to close");
}

void App::resize(int width, int height) {
    Display* dpy = display();
    XErrorScope scope(dpy);
    XResizeWindow(dpy, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    requestedWidth_ = width;
    requestedHeight_ = height;
    sizeFromCreation_ = false;
    noXErrors(dpy, scope, "resizing the program's window");
}

void App::sendButtonPress(int button) {
    Display* dpy = display();
    XErrorScope scope(dpy);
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
    noXErrors(dpy, scope, "sending a button press to the program's window");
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

std::chrono::milliseconds App::keyRepeatInterval() {
    return std::chrono::milliseconds(autoRepeatRate().second);
}
