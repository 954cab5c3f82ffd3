// The window as a task bar sees it: its icon (_NET_WM_ICON) in the sizes the program carries,
// drawn from the small artwork, and its class, which the desktop entry names to match it.
#include "app.h"
#include "tree_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Xlib last: its macros would clash with names in the headers above.
#include "window_property.h"
#include "x_errors.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// _NET_WM_ICON: width, height, then width * height ARGB pixels, top row first, for each
// size. Xlib hands 32-bit items over as longs.
std::map<unsigned long, std::vector<unsigned long>> windowIcons(Display* dpy, Window w) {
    std::map<unsigned long, std::vector<unsigned long>> icons;
    XErrorScope scope(dpy);
    const std::vector<unsigned long> items =
        windowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 1L << 20);
    const size_t count = items.size();
    size_t i = 0;
    while (i + 2 <= count) {
        const unsigned long width = items[i], height = items[i + 1];
        if (width != height || width == 0 || count - i - 2 < width * height) {
            ADD_FAILURE() << "an icon of " << width << " by " << height << " with " << count - i - 2
                          << " items left";
            break;
        }
        const auto first = items.begin() + static_cast<std::ptrdiff_t>(i + 2);
        icons[width].assign(first, first + static_cast<std::ptrdiff_t>(width * height));
        i += 2 + width * height;
    }
    for (const XErrorEvent& e : scope.take()) {
        ADD_FAILURE() << describeXError(dpy, e);
    }
    return icons;
}

std::string windowClass(Display* dpy, Window w) {
    XErrorScope scope(dpy);
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(dpy, w, &hint) != 0) {
        name = hint.res_class != nullptr ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return name;
}

// "0xff000000": a pixel as ARGB, for the messages.
std::string argb(unsigned long pixel) {
    char text[16] = "";
    std::snprintf(text, sizeof text, "0x%08lx", pixel & 0xffffffffUL);
    return text;
}

struct IconPixel {
    int x, y;
    unsigned long argb;
};

TEST(WindowIconE2E, WindowCarriesTheSmallArtworkInItsSizesAndTheClassTheEntryNames) {
    TempDir work;
    work.write("Stitchline.glsl", shippedShaderFile());
    App app(work.path());
    ASSERT_TRUE(app.waitForWindow());
    Display* dpy = App::display();

    const auto icons = windowIcons(dpy, app.window());
    std::vector<unsigned long> sizes;
    sizes.reserve(icons.size());
    for (const auto& icon : icons) {
        sizes.push_back(icon.first);
    }
    EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 24, 32, 48}));
    // At 16 pixels: a whole-pixel black frame, black dot centres on the pixel grid, the
    // polyline's colour between them, white inside; the large artwork gives grey there.
    const IconPixel expected[] = {
        {3, 0, 0xff000000},  {8, 0, 0xff000000},   {12, 0, 0xff000000}, {0, 8, 0xff000000},
        {15, 8, 0xff000000}, {8, 15, 0xff000000},  {3, 11, 0xff000000}, {6, 4, 0xff000000},
        {9, 11, 0xff000000}, {12, 4, 0xff000000},  {4, 9, 0xffff00cc},  {11, 6, 0xffff00cc},
        {8, 2, 0xffffffff},  {13, 12, 0xffffffff},
    };
    if (icons.count(16) == 1) {
        const std::vector<unsigned long>& small = icons.at(16);
        for (const IconPixel& p : expected) {
            EXPECT_EQ(argb(small.at(static_cast<size_t>(p.y * 16 + p.x))), argb(p.argb))
                << "at (" << p.x << ", " << p.y << ")";
        }
    }

    // A desktop ties the window to its menu entry by this class.
    const std::string entry = readFile(sourceDir() + "/data/stitchline.desktop.in");
    const std::string cls = windowClass(dpy, app.window());
    EXPECT_EQ(cls, "Stitchline");
    EXPECT_NE(entry.find("\nStartupWMClass=" + cls + "\n"), std::string::npos) << entry;

    app.requestClose();
    expectCleanExitOnceClosed(app);
}

} // namespace
