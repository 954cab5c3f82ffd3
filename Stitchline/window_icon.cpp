// The window icon's pixels are made by the build from the icon artwork and compiled in.
#include "window_icon.h"

#include "glfw_build.h"

#include <GLFW/glfw3.h>

#include <array>
#include <cassert>
#include <cstddef>

namespace {

#include "window_icon_pixels.inc"

constexpr std::size_t iconCount = sizeof(iconSizes) / sizeof(iconSizes[0]);

} // namespace

void setWindowIcon(GLFWwindow* window) {
    // Where the window system takes no icon from the program, asking would only put GLFW's
    // complaint on standard error, where it would run into the program's next message.
    if (!glfwBuildCanSetIcons(glfwGetVersionString())) {
        return;
    }
    std::array<GLFWimage, iconCount> images{};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < iconCount; ++i) {
        images[i].width = iconSizes[i];
        images[i].height = iconSizes[i];
        // GLFW copies the pixels and never writes them; its image type is not const.
        images[i].pixels = const_cast<unsigned char*>(iconPixels + offset);
        offset +=
            static_cast<std::size_t>(iconSizes[i]) * static_cast<std::size_t>(iconSizes[i]) * 4;
    }
    assert(offset == sizeof(iconPixels));
    glfwSetWindowIcon(window, static_cast<int>(iconCount), images.data());
}
