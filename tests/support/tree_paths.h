// Where this checkout and this build tree are. CMake gives the paths to tree_paths.cpp alone:
// every other test file then compiles to the same object in every checkout, so a fresh clone
// takes its objects from ccache (scripts/build.sh) instead of compiling them again.
#pragma once

#include <string>

std::string sourceDir();   // the checkout
std::string buildDir();    // this build tree
std::string binDir();      // where the build puts the program and Stitchline.glsl
std::string programFile(); // the program itself

// The shader file as the checkout holds it (Stitchline/Stitchline.glsl).
std::string sourceShaderFile();
