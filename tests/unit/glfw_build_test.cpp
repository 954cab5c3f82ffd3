// What the program reads from GLFW's version string: whether the build can set an icon.
#include "glfw_build.h"

#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

namespace {

struct BuildCase {
    const char* version;
    bool setsIcons;
};

TEST(GlfwBuild, OnlyABuildForWaylandAloneCannotSetIcons) {
    const BuildCase cases[] = {
        // Debian 12's libglfw3 and libglfw3-wayland, as their libraries say.
        {"3.3.8 X11 GLX EGL OSMesa clock_gettime evdev shared", true},
        {"3.3.8 Wayland EGL OSMesa clock_gettime evdev shared", false},
        // GLFW 3.4 builds both in and picks one as it starts: the string cannot tell which.
        {"3.4.0 Wayland X11 GLX Null EGL OSMesa monotonic shared", true},
        {"3.4.0 X11 Wayland GLX Null EGL OSMesa monotonic shared", true},
        {"3.3.8 Win32 WGL EGL OSMesa MinGW", true},
        {"3.3.8 Cocoa NSGL EGL OSMesa dynamic", true},
        // A word that only holds the name is not the name.
        {"3.3.8 NotWayland EGL", true},
        {"3.3.8 Waylandish EGL", true},
        {"Wayland", false},
        {"", true},
        {nullptr, true},
    };
    for (const BuildCase& c : cases) {
        EXPECT_EQ(glfwBuildCanSetIcons(c.version), c.setsIcons)
            << (c.version != nullptr ? c.version : "(null)");
    }
}

TEST(GlfwBuild, TheLinkedLibrarySetsIcons) {
    // The build links Debian's X11 library; its window takes the icon as before.
    EXPECT_TRUE(glfwBuildCanSetIcons(glfwGetVersionString())) << glfwGetVersionString();
}

} // namespace
