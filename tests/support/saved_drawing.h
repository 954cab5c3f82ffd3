// The drawing that the tests of saved shader files check: three points clicked, the line
// between the first two in the colour of the shaders in use, and the program's output.
#pragma once

#include "app.h"

#include <string>

// The points clicked, and a place on the line between the first two.
extern const Point threePoints[3];
extern const Point onTheLine;

// Clicks the three points; a failure in the current test if one is not handled.
void clickThreePoints(App& app);
// The line is drawn in the colour of swizzle (and in no other), with a dot on every point.
void expectThreePointsDrawn(const Image& img, const std::string& swizzle);
// Every point has its dot, whatever the line's colour: the points are kept.
void expectThreePointDots(const Image& img);
// Closes the program with Escape; it exits cleanly, and what it printed is handed back for
// the test to check.
RunResult closeWithEscape(App& app);
