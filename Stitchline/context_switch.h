// Handing an OpenGL context from one window to another: the build thread makes a program
// ready in a context of its own, and the window then draws with that context, so that a
// driver's first-draw work (llvmpipe builds its machine code per context) is done by then.
// One implementation for each window system, behind this header.
#pragma once

struct GLFWwindow;

// Fetches what the hand-overs between window and other (two windows of the same
// framebuffer configuration, whose contexts share objects) need from the window system.
// Main thread, with window's context current, which it leaves current; false when the
// window system offers no way, and then none may be made.
bool prepareContextSwitch(GLFWwindow* window, GLFWwindow* other);

// Makes the OpenGL context that contextOf was made with current on the calling thread,
// drawing into drawable's window (whose framebuffer configuration must be the same). The
// context must be current on no other thread. False when the window system refused.
bool makeContextCurrentOn(GLFWwindow* drawable, GLFWwindow* contextOf);

// Leaves the calling thread with no context current.
void releaseCurrentContext();
