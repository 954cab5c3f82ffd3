// A leak planted in a program of the sanitizer build, which must be reported: the sanitizer
// defaults leave some memory of loaded libraries unscanned, never the program's own. It makes
// an OpenGL context first, as the program does, so Mesa's driver and its thread-local
// storage are loaded when the leak is looked for.
#include "display.h"

#include <GL/glew.h>

#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Its only pointer is dropped; the optimiser may not see through it.
__attribute__((noinline)) void plantLeak() {
    volatile int* lost = new int[25];
    lost[0] = 1;
    lost = nullptr;
}
} // namespace

int main() {
    pid_t xvfb = -1;
    const char* named = std::getenv("STITCHLINE_TEST_DISPLAY");
    if (named != nullptr && named[0] != '\0') {
        setenv("DISPLAY", named, 1);
    } else {
        std::string name;
        xvfb = startXvfb(name);
        if (xvfb <= 0) {
            std::fprintf(stderr, "could not start Xvfb\n");
            return 2;
        }
        setenv("DISPLAY", name.c_str(), 1);
    }
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "GLFW could not start\n");
        stopProcess(xvfb);
        return 2;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "planted leak", nullptr, nullptr);
    if (window != nullptr) {
        glfwMakeContextCurrent(window);
        glClear(GL_COLOR_BUFFER_BIT);
        glfwDestroyWindow(window);
    }
    glfwTerminate();
    stopProcess(xvfb);
    plantLeak();
    std::printf("made a context: %s\n", window != nullptr ? "yes" : "no");
    return 0;
}
