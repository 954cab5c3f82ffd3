// Checks of the drawing made with a saved shader file.
#include "saved_drawing.h"

#include "shader_saves.h"

#include <gtest/gtest.h>

// Clicks a fixed set of points and checks captures against that same array, so the clicks and the
// expected dots cannot drift apart. onTheLine is computed from the array, so it has to stay
// defined after it.
const Point threePoints[3] = {{200, 200}, {600, 400}, {300, 500}};
const Point onTheLine = midpoint(threePoints[0], threePoints[1]);

void clickThreePoints(App& app) {
    for (const Point& p : threePoints) {
        EXPECT_TRUE(app.click(p)) << "click at " << p.x << ", " << p.y;
    }
}

void expectThreePointDots(const Image& img) {
    for (const Point& p : threePoints) {
        EXPECT_TRUE(dotAt(img, p)) << "the dot at " << p.x << ", " << p.y;
    }
}

void expectThreePointsDrawn(const Image& img, const std::string& swizzle) {
    EXPECT_TRUE(lineAt(img, onTheLine, lineColourFor(swizzle))) << "line colour " << swizzle;
    // The other channel orders are ruled out too: with "gbr" in use, a line still in "rgb" colours
    // means the old shaders drew it.
    for (const char* other : {"rgb", "gbr", "brg", "rbg", "bgr", "grb"}) {
        if (other != swizzle) {
            EXPECT_TRUE(noLineAt(img, onTheLine, lineColourFor(other))) << "line colour " << other;
        }
    }
    expectThreePointDots(img);
}

RunResult closeWithEscape(App& app) { return expectCleanExit(app, Streams().anyErr()); }
