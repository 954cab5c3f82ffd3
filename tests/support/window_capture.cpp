// Capture of the program's window, refused while another window covers it.
#include "app.h"

// gtest before Xlib, whose macros (None, Bool, Status) would clash with it.
#include <gtest/gtest.h>

#include "x_errors.h"

#include <X11/Xlib.h>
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
// the program's.
Window coveringWindow(Display* dpy, Window top, int x, int y, int width, int height) {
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
        XWindowAttributes a;
        if (*w == top || XGetWindowAttributes(dpy, *w, &a) == 0 || a.map_state != IsViewable ||
            a.c_class == InputOnly) {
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
    auto errors = [&] {
        for (const XErrorEvent& e : scope.take()) {
            problem += (problem.empty() ? "" : "; ") +
                       std::string("X error while capturing the program's window: ") +
                       describeXError(dpy, e);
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
    const Window top = topLevelOf(dpy, window_);
    const Window cover = coveringWindow(dpy, top, rootX, rootY, attrs.width, attrs.height);
    if (errors()) {
        return img;
    }
    if (cover != 0) {
        char text[160] = "";
        std::snprintf(text, sizeof text,
                      "window 0x%lx of another client covers the program's window: a capture "
                      "would show its pixels",
                      cover);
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
