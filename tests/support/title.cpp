// Reading the program's window title.
#include "title.h"

// Before Xlib, whose macros (None, Bool) break its headers.
#include <gtest/gtest.h>

#include "window_property.h"
#include "x_errors.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

std::string windowTitle(App& app) {
    Display* dpy = App::display();
    const XErrorScope errors(dpy);
    return windowText(dpy, app.window(), XInternAtom(dpy, "_NET_WM_NAME", False),
                      XInternAtom(dpy, "UTF8_STRING", False), 16384);
}

bool waitForTitle(App& app, const std::string& title, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    std::string seen;
    while ((seen = windowTitle(app)) != title) {
        if (std::chrono::steady_clock::now() > deadline || !app.running()) {
            ADD_FAILURE() << "the window's title did not become \"" << title << "\"; it is \""
                          << seen << "\"";
            return false;
        }
        // A property change of another client's window gives this client no event unless
        // it selects them on that window, which would change what the harness selects there.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
