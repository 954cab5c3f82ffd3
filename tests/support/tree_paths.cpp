// The paths CMake gives this file (tests/CMakeLists.txt), for every test.
#include "tree_paths.h"

std::string sourceDir() { return STITCHLINE_SOURCE_DIR; }
std::string buildDir() { return STITCHLINE_BUILD_DIR; }
std::string binDir() { return STITCHLINE_BIN_DIR; }
std::string programFile() { return STITCHLINE_EXE; }

std::string sourceShaderFile() { return sourceDir() + "/Stitchline/Stitchline.glsl"; }
