// Checks of the drawing made with a saved shader file.
#include "saved_drawing.h"

#include "shader_saves.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

const int points[3][2] = {{200, 200}, {600, 400}, {300, 500}};
constexpr int lineX = 400;
constexpr int lineY = 300;

long pixelsOfColour(const Image& img, const Rgb& colour) {
    return findPixels(img, lineX - 10, lineY - 10, lineX + 10, lineY + 10,
                      [&](const Rgb& p) { return isColour(p, colour); })
        .count;
}

} // namespace

void clickThreePoints(App& app) {
    for (const auto& p : points) {
        EXPECT_TRUE(app.click(p[0], p[1])) << "click at " << p[0] << ", " << p[1];
    }
}

void expectThreePointDots(const Image& img) {
    for (const auto& p : points) {
        EXPECT_GT(findPixels(img, p[0] - 6, p[1] - 6, p[0] + 6, p[1] + 6, isDark).count, 20)
            << "the dot at " << p[0] << ", " << p[1];
    }
}

void expectThreePointsDrawn(const Image& img, const std::string& swizzle) {
    EXPECT_GT(pixelsOfColour(img, lineColourFor(swizzle)), 20) << "line colour " << swizzle;
    for (const char* other : {"rgb", "gbr", "brg", "rbg", "bgr", "grb"}) {
        if (other != swizzle) {
            EXPECT_EQ(pixelsOfColour(img, lineColourFor(other)), 0) << "line colour " << other;
        }
    }
    expectThreePointDots(img);
}

std::string outputAfterBanner(const RunResult& r) {
    const std::string lastBannerLine = "Press ESCAPE or 'X' or 'x' to exit.\n";
    const std::size_t banner = r.out.find(lastBannerLine);
    if (banner == std::string::npos) {
        ADD_FAILURE() << "no banner in: " << r.out;
        return r.out;
    }
    return r.out.substr(banner + lastBannerLine.size());
}

RunResult closeWithEscape(App& app) {
    app.key(XK_Escape);
    RunResult r = app.waitExit();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    return r;
}
