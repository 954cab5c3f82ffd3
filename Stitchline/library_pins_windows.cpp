// glfwTerminate frees the XInput library GLFW loaded. Wine's XInput then stops the thread it
// reads controllers with, and that thread is still ending when the process ends right after:
// Wine's signal handler then runs on a thread whose TEB is gone, faults, and the process is
// killed by SIGSEGV on its way out (about one exit in thirty). Pinned, the library stays
// until the process ends, and its thread is ended with every other one. Windows itself
// loses nothing by it.
#include "library_pins.h"

#include <windows.h>

#include <initializer_list>

void keepGlfwLibrariesUntilExit() {
    // The names GLFW tries, in its order; only one that it has loaded is pinned.
    for (const char* name :
         {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll", "xinput1_2.dll", "xinput1_1.dll"}) {
        HMODULE module = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module) != FALSE) {
            return;
        }
    }
}
