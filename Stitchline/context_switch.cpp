// Handing OpenGL contexts between windows through GLX where GLFW made the windows' contexts
// with GLX (its X11 build), and through EGL where it made them with EGL (its Wayland build,
// or X11 asked for EGL). The program may run with either build of GLFW 3.3, which share a
// soname, and links neither GLX nor EGL: the calls are asked of them through GLFW, and each
// window's drawable and context are read back while its context is current.
#include "context_switch.h"

#include <GLFW/glfw3.h>

#include <cstdint>
#include <dlfcn.h>

namespace {

// GLX's and EGL's calls, with their handles as the calls pass them (a GLX drawable is an
// X id, the rest are pointers).
using GlxMakeCurrent = int (*)(void* display, std::uintptr_t drawable, void* context);
using GlxCurrentHandle = void* (*)();
using GlxCurrentDrawable = std::uintptr_t (*)();
using EglMakeCurrent = unsigned (*)(void* display, void* draw, void* read, void* context);
using EglCurrentHandle = void* (*)();
using EglCurrentSurface = void* (*)(int which);
constexpr int eglDraw = 0x3059; // EGL_DRAW

struct Native {
    GLFWwindow* window = nullptr;
    std::uintptr_t glxDrawable = 0; // an X id
    void* eglSurface = nullptr;
    void* context = nullptr;
};

// Set on the main thread before the build thread starts, only read afterwards.
struct Natives {
    void* display = nullptr; // GLX's Display or EGL's EGLDisplay, the one GLFW's contexts use
    GlxMakeCurrent glxMakeCurrent = nullptr;
    EglMakeCurrent eglMakeCurrent = nullptr;
    Native windows[2];
};
Natives natives;

template <class Function> Function procedure(const char* name) {
    return reinterpret_cast<Function>(glfwGetProcAddress(name));
}

// The current context's drawable and context, and the display; false if any is missing.
bool readCurrent(bool glx, Native& native) {
    if (glx) {
        const auto display = procedure<GlxCurrentHandle>("glXGetCurrentDisplay");
        const auto drawable = procedure<GlxCurrentDrawable>("glXGetCurrentDrawable");
        const auto context = procedure<GlxCurrentHandle>("glXGetCurrentContext");
        if (display == nullptr || drawable == nullptr || context == nullptr) {
            return false;
        }
        natives.display = display();
        native.glxDrawable = drawable();
        native.context = context();
    } else {
        const auto display = procedure<EglCurrentHandle>("eglGetCurrentDisplay");
        const auto surface = procedure<EglCurrentSurface>("eglGetCurrentSurface");
        const auto context = procedure<EglCurrentHandle>("eglGetCurrentContext");
        if (display == nullptr || surface == nullptr || context == nullptr) {
            return false;
        }
        natives.display = display();
        native.eglSurface = surface(eglDraw);
        native.context = context();
    }
    return natives.display != nullptr &&
           (native.glxDrawable != 0 || native.eglSurface != nullptr) && native.context != nullptr;
}

const Native& nativeOf(GLFWwindow* window) {
    return natives.windows[natives.windows[0].window == window ? 0 : 1];
}

} // namespace

bool prepareContextSwitch(GLFWwindow* window, GLFWwindow* other) {
    // GLFW's X11 build makes GLX contexts unless asked for EGL; its Wayland build has no GLX.
    const bool glx =
        dlsym(RTLD_DEFAULT, "glfwGetGLXContext") != nullptr &&
        glfwGetWindowAttrib(window, GLFW_CONTEXT_CREATION_API) == GLFW_NATIVE_CONTEXT_API;
    natives = Natives{};
    if (glx) {
        natives.glxMakeCurrent = procedure<GlxMakeCurrent>("glXMakeCurrent");
    } else {
        natives.eglMakeCurrent = procedure<EglMakeCurrent>("eglMakeCurrent");
    }
    natives.windows[0].window = window;
    natives.windows[1].window = other;
    bool read = readCurrent(glx, natives.windows[0]);
    glfwMakeContextCurrent(other);
    read = readCurrent(glx, natives.windows[1]) && read;
    glfwMakeContextCurrent(window);
    return read && (natives.glxMakeCurrent != nullptr || natives.eglMakeCurrent != nullptr);
}

bool makeContextCurrentOn(GLFWwindow* drawable, GLFWwindow* contextOf) {
    const Native& target = nativeOf(drawable);
    void* const context = nativeOf(contextOf).context;
    if (natives.glxMakeCurrent != nullptr) {
        return natives.glxMakeCurrent(natives.display, target.glxDrawable, context) != 0;
    }
    return natives.eglMakeCurrent(natives.display, target.eglSurface, target.eglSurface, context) !=
           0;
}

void releaseCurrentContext() {
    if (natives.glxMakeCurrent != nullptr) {
        natives.glxMakeCurrent(natives.display, 0, nullptr);
    } else {
        natives.eglMakeCurrent(natives.display, nullptr, nullptr, nullptr);
    }
}
