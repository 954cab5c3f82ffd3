// L takes the last point, once for each press.
#include "app.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace {

// Four points make three segments; two presses must leave a, b and the segment between them.
TEST(LastPointE2E, PressingLTwiceRemovesTheLastTwoPointsAndTheirSegments) {
    TempDir dir;
    dir.write("Stitchline.glsl", shippedShaderFile());
    App app(dir.path());
    ASSERT_TRUE(app.waitForWindow());
    const Point a{120, 300}, b{300, 120}, c{500, 480}, d{680, 300};
    for (const Point& p : {a, b, c, d}) {
        ASSERT_TRUE(app.click(p));
    }
    app.key(XK_l);
    app.key(XK_l);
    // The capture waits until both presses are handled, or it could still show a removed point.
    ASSERT_TRUE(app.waitIdle());
    const Image img = app.capture();
    EXPECT_TRUE(dotAt(img, a));
    EXPECT_TRUE(dotAt(img, b));
    EXPECT_TRUE(lineBetween(img, a, b));
    EXPECT_TRUE(noDotAt(img, c)) << "the first L left the third point";
    EXPECT_TRUE(noDotAt(img, d)) << "the second L left the last point";
    // Sampled halfway, at (400, 300) and (590, 390), clear of the dots and of the segment that
    // stays.
    EXPECT_TRUE(noLineAt(img, midpoint(b, c)));
    EXPECT_TRUE(noLineAt(img, midpoint(c, d)));
    expectCleanExit(app);
}

} // namespace
