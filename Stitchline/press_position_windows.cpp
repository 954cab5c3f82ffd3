// Where a press was on Windows: the point of the message being handled, in the window's
// client coordinates.
#include "press_position.h"

#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

void pressPosition(GLFWwindow* window, double& x, double& y) {
    const DWORD at = GetMessagePos();
    // Screen coordinates, each a signed 16-bit value (a screen left of the main one is < 0).
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    ScreenToClient(glfwGetWin32Window(window), &point);
    x = point.x;
    y = point.y;
}
