// The GLFW input callbacks: keys, mouse buttons, cursor motion, window place, framebuffer size.
#include "input.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <optional>

namespace {

// Starting value of the nearest distance: farther than any pixel of any window.
constexpr float NoPickDistance = 10000.0f;

double scaleAxis(double value, int windowSize, int framebufferSize) {
    if (windowSize == framebufferSize || windowSize <= 0) {
        return value;
    }
    return value * framebufferSize / windowSize;
}

// The size less one, formed in integers, as the mapping's divisor; never below 1.
float mappingDivisor(int32_t size) { return static_cast<float>(size > 1 ? size - 1 : 1); }

// The window's size as it was at the last framebuffer-size event, beside the framebuffer
// size recorded then. Before the first event it is unknown (0), and the cursor is taken as
// framebuffer pixels, just as the 800 by 600 assumed at start-up is. Kept here so that no
// cursor event has to ask the window system for sizes.
int windowSizeW = 0;
int windowSizeH = 0;

// Where the last cursor event put the pointer, in window coordinates; see pressPlace.
// Unknown until the first cursor event, and again once the window has moved: the X server
// sends no cursor event when a window is mapped or moved under a pointer that stays still.
std::optional<CursorPos> lastCursor;

// The cursor in framebuffer pixels.
CursorPos framebufferCursor(double x, double y) {
    return windowToFramebuffer(CursorPos{x, y}, windowSizeW, windowSizeH, windowWidth,
                               windowHeight);
}

// Where the press being handled was made, mapped with the sizes of the events before it.
Dot pressNdc(GLFWwindow* window) {
    CursorPos now{0.0, 0.0};
    glfwGetCursorPos(window, &now.x, &now.y);
    const CursorPos at = pressPlace(lastCursor, now);
    const CursorPos c = framebufferCursor(at.x, at.y);
    return cursorToNdc(c.x, c.y);
}

void pick(GLFWwindow* window) {
    // A press while a point is still held means its release was lost: that drag is over.
    selectedVert = -1;
    const Dot cursor = pressNdc(window);
    const int32_t picked = pickDot(cursor.x, cursor.y);
    if (picked >= 0) {
        selectedVert = picked;
        moveSelectedVert(cursor.x, cursor.y);
    }
}

} // namespace

CursorPos windowToFramebuffer(CursorPos cursor, int windowW, int windowH, int framebufferW,
                              int framebufferH) {
    return CursorPos{scaleAxis(cursor.x, windowW, framebufferW),
                     scaleAxis(cursor.y, windowH, framebufferH)};
}

CursorPos pressPlace(std::optional<CursorPos> lastEvent, CursorPos now) {
    const bool atOrigin = now.x == 0.0 && now.y == 0.0;
    return lastEvent.has_value() && !atOrigin ? *lastEvent : now;
}

Dot cursorToNdc(double cx, double cy) {
    const float x = 2.0f * static_cast<float>(cx) / mappingDivisor(windowWidth) - 1.0f;
    const float y = 1.0f - 2.0f * static_cast<float>(cy) / mappingDivisor(windowHeight);
    return Dot{x, y};
}

int32_t pickDot(float x, float y) {
    const float halfWidth = 0.5f * static_cast<float>(windowWidth);
    const float halfHeight = 0.5f * static_cast<float>(windowHeight);
    float nearest = NoPickDistance;
    int32_t nearestIndex = -1;
    for (int32_t i = 0; i < NumDots; ++i) {
        const float dx = (x - dotArray[i].x) * halfWidth;
        const float dy = (y - dotArray[i].y) * halfHeight;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d < nearest) {
            nearest = d;
            nearestIndex = i;
        }
    }
    return nearest <= PickRadius ? nearestIndex : -1;
}

void window_pos_callback(GLFWwindow* /*window*/, int /*x*/, int /*y*/) { lastCursor.reset(); }

void window_size_callback(GLFWwindow* window, int width, int height) {
    glViewport(0, 0, width, height);
    windowHeight = height;
    windowWidth = width;
    glfwGetWindowSize(window, &windowSizeW, &windowSizeH);
}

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
    case GLFW_KEY_F:
        removeFirstDot();
        break;
    case GLFW_KEY_L:
        removeLastDot();
        break;
    default:
        break;
    }
}

void mouse_button_callback(GLFWwindow* window, int button, int action, int /*mods*/) {
    if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS) {
        const Dot cursor = pressNdc(window);
        addDot(cursor.x, cursor.y);
    } else if (button == GLFW_MOUSE_BUTTON_RIGHT && action == GLFW_PRESS) {
        pick(window);
    } else if (button == GLFW_MOUSE_BUTTON_RIGHT && action == GLFW_RELEASE) {
        selectedVert = -1;
    }
}

void cursor_pos_callback(GLFWwindow* /*window*/, double x, double y) {
    lastCursor = CursorPos{x, y};
    if (selectedVert == -1) {
        return;
    }
    const CursorPos c = framebufferCursor(x, y);
    const Dot cursor = cursorToNdc(c.x, c.y);
    moveSelectedVert(cursor.x, cursor.y);
}
