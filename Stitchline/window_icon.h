// The window's own icon, for task bars and window lists: the artwork of the installed icons.
#pragma once

struct GLFWwindow;

// Hands the window its icon in every embedded size; the window system picks the size it
// shows. No OpenGL call, and nothing is read from files. Nothing is done where GLFW cannot
// set an icon (its build for Wayland alone).
void setWindowIcon(GLFWwindow* window);
