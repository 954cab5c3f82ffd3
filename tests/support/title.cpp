// Reading the program's window title.
#include "title.h"

// Before Xlib, whose macros (None, Bool) break its headers.
#include <gtest/gtest.h>

#include "x_errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

std::string windowTitle(App& app) {
    Display* dpy = App::display();
    const XErrorScope errors(dpy);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, app.window(), XInternAtom(dpy, "_NET_WM_NAME", False), 0, 4096,
                           False, XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (format == 8) {
            title.assign(reinterpret_cast<const char*>(data), count);
        }
        XFree(data);
    }
    return title;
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
