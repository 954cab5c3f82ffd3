// What the GLFW library the program runs on can do, as its version string tells.
#pragma once

// Whether a GLFW build of that version string (glfwGetVersionString) can hand a window its
// icon. A build for Wayland alone cannot: the protocol gives a client no way to, and GLFW 3.3
// reports the attempt on standard error ("Wayland: Setting window icon not supported"). A
// build for X11, Win32, or X11 beside Wayland (GLFW 3.4, which picks one as it starts) can.
bool glfwBuildCanSetIcons(const char* versionString);
