// The GLFW input callbacks that edit the dot list and keep the framebuffer size current,
// and the pure arithmetic behind them: cursor scaling, cursor mapping, picking.
#pragma once

#include "dots.h"

#include <cstdint>

struct GLFWwindow;

// A cursor position as GLFW reports it: origin top-left, y down.
struct CursorPos {
    double x;
    double y;
};

// Pick radius in framebuffer pixels, inclusive.
constexpr float PickRadius = 4.0f;

// Window coordinates to framebuffer pixels, per axis times framebuffer size over window
// size. An axis whose two sizes agree, or whose window size is not positive, passes the
// cursor through unchanged.
CursorPos windowToFramebuffer(CursorPos cursor, int windowW, int windowH, int framebufferW,
                              int framebufferH);

// Framebuffer pixels to normalised device coordinates in the current windowWidth by
// windowHeight framebuffer, in single precision. Not clamped. A size below 2 pixels
// divides by 1, so every result stays finite.
Dot cursorToNdc(double cx, double cy);

// The index of the point of the list nearest to (x, y), given in normalised device
// coordinates, when it lies within PickRadius framebuffer pixels; the lowest index wins a
// tie. -1 when none does.
int32_t pickDot(float x, float y);

void window_size_callback(GLFWwindow* window, int width, int height);
void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);
void mouse_button_callback(GLFWwindow* window, int button, int action, int mods);
void cursor_pos_callback(GLFWwindow* window, double x, double y);
