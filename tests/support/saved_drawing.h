// The drawing that the tests of saved shader files check: three points clicked, the line
// between the first two in the colour of the shaders in use, and the program's output after
// its banner.
#pragma once

#include "app.h"

#include <string>

// Clicks the three points; a failure in the current test if one is not handled.
void clickThreePoints(App& app);
// The line is drawn in the colour of swizzle (and in no other), with a dot on every point.
void expectThreePointsDrawn(const Image& img, const std::string& swizzle);
// Every point has its dot, whatever the line's colour: the points are kept.
void expectThreePointDots(const Image& img);
// What the program wrote to standard output after its banner.
std::string outputAfterBanner(const RunResult& r);
// Closes the program with Escape; it exits with 0 and the result is handed back.
RunResult closeWithEscape(App& app);
