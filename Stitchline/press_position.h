// Where the pointer was at the press being handled, in window coordinates as GLFW gives them
// (origin top-left, y down): the platform's own answer.
#pragma once

struct GLFWwindow;

// Called from GLFW's mouse button callback. On X11 it asks the server where the pointer is
// now (glfwGetCursorPos), which is where the press was, since the program handles it before
// the pointer moves on. On Windows it is the press message's own point (GetMessagePos): the
// pointer may have moved since, and right after the window is shown Wine's cursor position
// can still be the one from before the last move.
void pressPosition(GLFWwindow* window, double& x, double& y);
