// Libraries that GLFW loads and frees, kept loaded until the process ends instead.
#pragma once

// Called after glfwInit. Does nothing where no library needs it.
void keepGlfwLibrariesUntilExit();
