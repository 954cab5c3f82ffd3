// The GLFW input callbacks that edit the dot list and keep the framebuffer size current.
#pragma once

struct GLFWwindow;

void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);
