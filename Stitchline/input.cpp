// The GLFW input callbacks: keys, mouse buttons, cursor motion, framebuffer size.
#include "input.h"

#include <GLFW/glfw3.h>

void key_callback(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/) {
    // A held key repeats: GLFW_REPEAT acts like a press, so only a release is ignored.
    if (action == GLFW_RELEASE) {
        return;
    }
    switch (key) {
    case GLFW_KEY_ESCAPE:
    case GLFW_KEY_X:
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        break;
    default:
        break;
    }
}
