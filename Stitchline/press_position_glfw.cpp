// Where a press was on X11: where the pointer is as the press is handled.
#include "press_position.h"

#include <GLFW/glfw3.h>

void pressPosition(GLFWwindow* window, double& x, double& y) { glfwGetCursorPos(window, &x, &y); }
