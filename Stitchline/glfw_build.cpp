// The GLFW build's abilities from its version string: "3.3.8 X11 GLX EGL OSMesa ...".
#include "glfw_build.h"

#include <cstring>

namespace {

// The string names the window systems the library was built for as words of their own.
bool namesWord(const char* text, const char* word) {
    const std::size_t length = std::strlen(word);
    for (const char* at = std::strstr(text, word); at != nullptr; at = std::strstr(at + 1, word)) {
        const bool starts = at == text || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

} // namespace

bool glfwBuildCanSetIcons(const char* versionString) {
    if (versionString == nullptr) {
        return true;
    }
    return !namesWord(versionString, "Wayland") || namesWord(versionString, "X11");
}
