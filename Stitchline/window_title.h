// The window's title: the program's name, and what is wrong with the shader file if anything.
#pragma once

#include "GlShaderMgr.h"

#include <cstddef>
#include <string>
#include <string_view>

// The most of a problem's text a title shows, in bytes; a title bar shows less.
constexpr std::size_t titleProblemLimit = 100;

// "Stitchline" when the last load and build of fileName met no problem; otherwise
// "Stitchline - " fileName, ":" and the line where there is one, ": " and the problem's text,
// on one line of valid UTF-8, the text cut short (with "...") past titleProblemLimit bytes.
std::string windowTitle(std::string_view fileName, const GlShaderMgr::Problem& problem);
// "Stitchline - working directory gone: " and the path it had, while no folder is there.
std::string goneDirectoryTitle(std::string_view directory);
