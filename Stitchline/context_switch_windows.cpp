// Handing OpenGL contexts between windows through WGL: each window's device context and its
// OpenGL context are read back while that context is current, and wglMakeCurrent then pairs
// any of the two contexts with either window (both have the same pixel format).
#include "context_switch.h"

#include <GLFW/glfw3.h>

#include <windows.h>

namespace {

struct Native {
    GLFWwindow* window = nullptr;
    HDC deviceContext = nullptr;
    HGLRC context = nullptr;
};

// Set on the main thread before the build thread starts, only read afterwards.
Native natives[2];

bool readCurrent(Native& native) {
    native.deviceContext = wglGetCurrentDC();
    native.context = wglGetCurrentContext();
    return native.deviceContext != nullptr && native.context != nullptr;
}

const Native& nativeOf(GLFWwindow* window) { return natives[natives[0].window == window ? 0 : 1]; }

} // namespace

bool prepareContextSwitch(GLFWwindow* window, GLFWwindow* other) {
    natives[0] = Native{window};
    natives[1] = Native{other};
    bool read = readCurrent(natives[0]);
    glfwMakeContextCurrent(other);
    read = readCurrent(natives[1]) && read;
    glfwMakeContextCurrent(window);
    return read;
}

bool makeContextCurrentOn(GLFWwindow* drawable, GLFWwindow* contextOf) {
    return wglMakeCurrent(nativeOf(drawable).deviceContext, nativeOf(contextOf).context) != FALSE;
}

void releaseCurrentContext() { wglMakeCurrent(nullptr, nullptr); }
