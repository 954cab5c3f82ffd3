// The GLFW input callbacks that edit the dot list and keep the framebuffer size current,
// and the pure arithmetic behind them: cursor scaling, cursor mapping, picking, and where a
// press was made.
#pragma once

#include "dots.h"

#include <cstdint>
#include <optional>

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

// Where a press was made, in window coordinates: the place the last cursor event gave, or
// now, where the window system says the pointer is at the moment the press is handled.
// Events come in order, so the last event's place is the press's own even when the press is
// handled long after it was made (the main thread busy with a slow draw), while the pointer
// has gone on since. Now is taken when no cursor event is known, and at the window's origin:
// GLFW reports no motion to (0, 0), where it takes the pointer to have ended a warp of its
// own, so there the last event may be from before the pointer got there.
CursorPos pressPlace(std::optional<CursorPos> lastEvent, CursorPos now);

// Framebuffer pixels to normalised device coordinates in the current windowWidth by
// windowHeight framebuffer, in single precision. Not clamped. A size below 2 pixels
// divides by 1, so every result stays finite.
Dot cursorToNdc(double cx, double cy);

// The index of the point of the list nearest to (x, y), given in normalised device
// coordinates, when it lies within PickRadius framebuffer pixels; the lowest index wins a
// tie. -1 when none does.
int32_t pickDot(float x, float y);

void window_size_callback(GLFWwindow* window, int width, int height);
// The window has moved: where the pointer stands in it is unknown until the next cursor event.
void window_pos_callback(GLFWwindow* window, int x, int y);
void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);
void mouse_button_callback(GLFWwindow* window, int button, int action, int mods);
void cursor_pos_callback(GLFWwindow* window, double x, double y);
