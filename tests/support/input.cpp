// Input through XTest into the program's window, and the release of input left down.
#include "app.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "x_errors.h"

#include <X11/Xlib.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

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
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    if (noXErrors(dpy, scope, "placing the pointer over the program's window")) {
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, CurrentTime);
        XSync(dpy, False);
    }
}

// A window manager holds each press in the program's window under a grab of its own before it
// lets it through; a press sent while it still holds one can end up with the manager
// (openbox keeps one in a few hundred). So each button event waits until the server has
// delivered it to the program before the next is sent.
void App::buttonDown(int button) {
    buttonsDown_.insert(static_cast<unsigned>(button));
    sent(ButtonPress);
    XTestFakeButtonEvent(display(), static_cast<unsigned>(button), True, CurrentTime);
    sync();
    waitDelivered("the button press to reach the program");
}

void App::buttonUp(int button) {
    buttonsDown_.erase(static_cast<unsigned>(button));
    sent(ButtonRelease);
    XTestFakeButtonEvent(display(), static_cast<unsigned>(button), False, CurrentTime);
    sync();
    waitDelivered("the button release to reach the program");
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
    if (!waitFocus()) {
        return;
    }
    Display* dpy = display();
    const unsigned code = XKeysymToKeycode(dpy, keysym);
    keysDown_.insert(code);
    sent(KeyPress);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    sync();
}

void App::keyUp(unsigned long keysym) {
    sleepMs(3);
    Display* dpy = display();
    const unsigned code = XKeysymToKeycode(dpy, keysym);
    if (keysDown_.erase(code) == 0) {
        return; // never pressed: the window had no focus
    }
    sent(KeyRelease);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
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
