// Capture of the program's window, refused while another window covers it.
#include "app.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "x_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The window's ancestor among the root's children: a window manager's frame, or itself.
Window topLevelOf(Display* dpy, Window w) {
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, w, &root, &parent, &children, &count) == 0) {
            return 0;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root || parent == 0) {
            return w;
        }
        w = parent;
    }
}

// A window mapped above the program's top-level window and overlapping the rectangle (in
// root coordinates), or 0. XGetImage reads the screen, so its pixels would be taken for
// the program's. Other clients' windows come and go on a shared display (a GL test's hidden
// window, a menu): one destroyed between the listing and the question about it covers
// nothing, and its error is no failure; it is counted in vanished. Any other error is left in
// the caller's scope.
Window coveringWindow(Display* dpy, Window top, int x, int y, int width, int height,
                      int& vanished) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> stack;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) != 0 &&
        children != nullptr) {
        stack.assign(children, children + count);
    }
    if (children != nullptr) {
        XFree(children);
    }
    // Bottom to top: the ones after the program's are above it.
    for (auto w = std::find(stack.begin(), stack.end(), top); w != stack.end(); ++w) {
        if (*w == top) {
            continue;
        }
        XWindowAttributes a;
        bool gone = false;
        {
            // Its own scope, so that only the errors of these requests, about this window,
            // are let pass: XGetWindowAttributes asks for the attributes (BadWindow once the
            // window is gone) and then for the geometry (BadDrawable, if it went in between).
            XErrorScope about(dpy);
            const Status known = XGetWindowAttributes(dpy, *w, &a);
            for (const XErrorEvent& e : about.take()) {
                if ((e.error_code == BadWindow || e.error_code == BadDrawable) &&
                    e.resourceid == *w) {
                    gone = true;
                } else {
                    ADD_FAILURE() << "X error while asking about window 0x" << std::hex << *w
                                  << std::dec << " above the program's window 0x" << std::hex << top
                                  << std::dec << ": " << describeXError(dpy, e);
                }
            }
            if (gone) {
                ++vanished;
            }
            if (gone || known == 0) {
                continue;
            }
        }
        if (a.map_state != IsViewable || a.c_class == InputOnly) {
            continue;
        }
        const int right = a.x + a.width + 2 * a.border_width;
        const int bottom = a.y + a.height + 2 * a.border_width;
        if (a.x < x + width && right > x && a.y < y + height && bottom > y) {
            return *w;
        }
    }
    return 0;
}

} // namespace

Image App::grab(std::string& problem) {
    Image img;
    Display* dpy = display();
    if (dpy == nullptr || window_ == 0) {
        problem = "capture without the program's window";
        return img;
    }
    XErrorScope scope(dpy);
    XWindowAttributes attrs;
    XImage* x = nullptr;
    char id[32] = "";
    std::snprintf(id, sizeof id, "0x%lx", window_);
    auto errors = [&] {
        for (const XErrorEvent& e : scope.take()) {
            problem += (problem.empty() ? "" : "; ") +
                       std::string("X error while capturing the program's window ") + id + ": " +
                       describeXError(dpy, e);
            if (e.error_code == BadMatch && e.request_code == X_GetImage) {
                problem += " (XGetImage refuses a window that is not viewable, or not wholly on "
                           "the screen)";
            }
        }
        return !problem.empty();
    };
    int rootX = 0, rootY = 0;
    Window child = 0;
    const bool known = XGetWindowAttributes(dpy, window_, &attrs) != 0 &&
                       XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), 0, 0, &rootX,
                                             &rootY, &child) != 0;
    if (errors() || !known) {
        return img;
    }
    // XGetImage reads the screen: what lies beyond its edge is nowhere to be read.
    const int screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
    const int screenHeight = DisplayHeight(dpy, DefaultScreen(dpy));
    if (rootX < 0 || rootY < 0 || rootX + attrs.width > screenWidth ||
        rootY + attrs.height > screenHeight) {
        const WindowManager manager = windowManager(dpy);
        const std::string placer = manager.window == 0
                                       ? "no window manager placed it"
                                       : "placed by the window manager, " + manager.describe();
        char text[320] = "";
        std::snprintf(text, sizeof text,
                      "the program's window %s lies partly off the screen, so it cannot be "
                      "captured: %d by %d at %d,%d on a screen of %d by %d (%s)",
                      id, attrs.width, attrs.height, rootX, rootY, screenWidth, screenHeight,
                      placer.c_str());
        problem = text;
        return img;
    }
    const Window top = topLevelOf(dpy, window_);
    const Window cover =
        coveringWindow(dpy, top, rootX, rootY, attrs.width, attrs.height, passedOver_);
    if (errors()) {
        return img;
    }
    if (cover != 0) {
        char text[200] = "";
        std::snprintf(text, sizeof text,
                      "window 0x%lx of another client covers the program's window %s: a capture "
                      "would show its pixels",
                      cover, id);
        problem = text;
        return img;
    }
    x = XGetImage(dpy, window_, 0, 0, static_cast<unsigned>(attrs.width),
                  static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (errors() || x == nullptr) {
        if (x != nullptr) {
            XDestroyImage(x);
        }
        return img;
    }
    img.width = attrs.width;
    img.height = attrs.height;
    img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
    for (int y = 0; y < img.height; ++y) {
        for (int xx = 0; xx < img.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width) +
                       static_cast<size_t>(xx)] =
                Rgb{static_cast<int>((p & x->red_mask) >> 16),
                    static_cast<int>((p & x->green_mask) >> 8), static_cast<int>(p & x->blue_mask)};
        }
    }
    XDestroyImage(x);
    return img;
}

std::string screenSmallerThan(int width, int height) {
    Display* dpy = App::display();
    if (dpy == nullptr) {
        return "";
    }
    const int w = DisplayWidth(dpy, DefaultScreen(dpy));
    const int h = DisplayHeight(dpy, DefaultScreen(dpy));
    if (w >= width && h >= height) {
        return "";
    }
    return "needs a screen of at least " + std::to_string(width) + "x" + std::to_string(height) +
           "; this one is " + std::to_string(w) + "x" + std::to_string(h);
}

Image App::capture() {
    std::string problem;
    Image img = grab(problem);
    if (!problem.empty()) {
        ADD_FAILURE() << problem;
    } else {
        lastCapture_ = img;
    }
    return img;
}
