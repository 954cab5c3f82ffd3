// Handing OpenGL contexts between windows with GLX. GLFW reaches GLX itself and the program
// links no GLX library, so the two GLX calls needed are asked of GLX through GLFW, once.
#include "context_switch.h"

#include <GL/glew.h>

#include <GL/glx.h>
#define GLFW_EXPOSE_NATIVE_GLX
// glx.h above declares what GLFW's GLX access needs; its own choice of headers adds XRandR's.
#define GLFW_NATIVE_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace {

using MakeCurrent = Bool (*)(Display*, GLXDrawable, GLXContext);
using CurrentDisplay = Display* (*)();

// Set on the main thread before the build thread starts, only read afterwards.
MakeCurrent makeCurrent = nullptr;
Display* display = nullptr; // GLFW's connection, the one its contexts were made on

} // namespace

bool prepareContextSwitch() {
    if (makeCurrent == nullptr) {
        const auto currentDisplay =
            reinterpret_cast<CurrentDisplay>(glfwGetProcAddress("glXGetCurrentDisplay"));
        display = currentDisplay != nullptr ? currentDisplay() : nullptr;
        makeCurrent = reinterpret_cast<MakeCurrent>(glfwGetProcAddress("glXMakeCurrent"));
    }
    return makeCurrent != nullptr && display != nullptr;
}

bool makeContextCurrentOn(GLFWwindow* drawable, GLFWwindow* contextOf) {
    return makeCurrent(display, glfwGetGLXWindow(drawable), glfwGetGLXContext(contextOf)) == True;
}

void releaseCurrentContext() { makeCurrent(display, None, nullptr); }
