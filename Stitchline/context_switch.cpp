// Handing OpenGL contexts between windows through the native handles GLFW gives: GLX where
// GLFW made the window's context with GLX (X11), EGL where it made it with EGL (its Wayland
// build). The program may run with either build of GLFW 3.3, which share a soname and differ
// in these functions, so they are looked up as it runs; and it links neither GLX nor EGL,
// so their one call needed is asked of them through GLFW.
#include "context_switch.h"

#include <GLFW/glfw3.h>

#include <dlfcn.h>

namespace {

// GLX's and EGL's types, as the calls below pass them.
using GlxMakeCurrent = int (*)(void* display, unsigned long drawable, void* context);
using GlxCurrentDisplay = void* (*)();
using GlfwGlxContext = void* (*)(GLFWwindow*);
using GlfwGlxWindow = unsigned long (*)(GLFWwindow*);
using EglMakeCurrent = unsigned (*)(void* display, void* draw, void* read, void* context);
using GlfwEglDisplay = void* (*)();
using GlfwEglHandle = void* (*)(GLFWwindow*);

// Set on the main thread before the build thread starts, only read afterwards.
struct Natives {
    void* display = nullptr; // GLX's Display or EGL's EGLDisplay: the one GLFW's contexts use
    GlxMakeCurrent glxMakeCurrent = nullptr;
    GlfwGlxContext glxContext = nullptr;
    GlfwGlxWindow glxWindow = nullptr;
    EglMakeCurrent eglMakeCurrent = nullptr;
    GlfwEglHandle eglContext = nullptr;
    GlfwEglHandle eglSurface = nullptr;
};
Natives natives;

template <class Function> Function lookUp(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

bool prepareGlx() {
    natives.glxContext = lookUp<GlfwGlxContext>("glfwGetGLXContext");
    natives.glxWindow = lookUp<GlfwGlxWindow>("glfwGetGLXWindow");
    const auto currentDisplay =
        reinterpret_cast<GlxCurrentDisplay>(glfwGetProcAddress("glXGetCurrentDisplay"));
    natives.glxMakeCurrent = reinterpret_cast<GlxMakeCurrent>(glfwGetProcAddress("glXMakeCurrent"));
    natives.display = currentDisplay != nullptr ? currentDisplay() : nullptr;
    return natives.glxContext != nullptr && natives.glxWindow != nullptr &&
           natives.glxMakeCurrent != nullptr && natives.display != nullptr;
}

bool prepareEgl() {
    const auto eglDisplay = lookUp<GlfwEglDisplay>("glfwGetEGLDisplay");
    natives.eglContext = lookUp<GlfwEglHandle>("glfwGetEGLContext");
    natives.eglSurface = lookUp<GlfwEglHandle>("glfwGetEGLSurface");
    natives.eglMakeCurrent = reinterpret_cast<EglMakeCurrent>(glfwGetProcAddress("eglMakeCurrent"));
    natives.display = eglDisplay != nullptr ? eglDisplay() : nullptr;
    return natives.eglContext != nullptr && natives.eglSurface != nullptr &&
           natives.eglMakeCurrent != nullptr && natives.display != nullptr;
}

} // namespace

bool prepareContextSwitch(GLFWwindow* window) {
    // GLFW's X11 build makes GLX contexts unless asked for EGL; its Wayland build has no GLX.
    const bool glx =
        lookUp<GlfwGlxContext>("glfwGetGLXContext") != nullptr &&
        glfwGetWindowAttrib(window, GLFW_CONTEXT_CREATION_API) == GLFW_NATIVE_CONTEXT_API;
    natives = Natives{};
    return glx ? prepareGlx() : prepareEgl();
}

bool makeContextCurrentOn(GLFWwindow* drawable, GLFWwindow* contextOf) {
    if (natives.glxMakeCurrent != nullptr) {
        return natives.glxMakeCurrent(natives.display, natives.glxWindow(drawable),
                                      natives.glxContext(contextOf)) != 0;
    }
    void* const surface = natives.eglSurface(drawable);
    return natives.eglMakeCurrent(natives.display, surface, surface,
                                  natives.eglContext(contextOf)) != 0;
}

void releaseCurrentContext() {
    if (natives.glxMakeCurrent != nullptr) {
        natives.glxMakeCurrent(natives.display, 0, nullptr);
    } else {
        natives.eglMakeCurrent(natives.display, nullptr, nullptr, nullptr);
    }
}
