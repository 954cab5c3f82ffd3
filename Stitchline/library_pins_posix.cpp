#include "library_pins.h"

// GLFW's libraries here start no thread that its end would have to stop.
void keepGlfwLibrariesUntilExit() {}
