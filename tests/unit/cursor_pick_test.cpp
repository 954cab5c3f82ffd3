// Cursor scaling, cursor mapping, picking and where a press was made: pure arithmetic over
// the size globals.
#include "dots.h"
#include "input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Sets the framebuffer size and an empty list; puts the globals back afterwards.
class CursorArithmetic : public ::testing::Test {
  protected:
    // Runs before each test. 800 by 600 is only the starting size: tests that need exact fractions
    // or odd sizes set their own.
    void SetUp() override { useFramebuffer(800, 600); }
    // The globals outlive the fixture and are shared with the other tests of the process, so they
    // are put back to fixed values, not to saved ones. The -1 is also what pickDot gives for no
    // point.
    void TearDown() override {
        windowWidth = 0;
        windowHeight = 0;
        NumDots = 0;
        selectedVert = -1;
    }
    static void useFramebuffer(int32_t w, int32_t h) {
        windowWidth = w;
        windowHeight = h;
    }
    // Replaces the list, so a dot's place in the braces is the index pickDot should return. Only
    // the count is reset: older dots stay in dotArray past NumDots, and a pick must not see them.
    // The list has to fit in dotArray.
    static void placeDots(std::initializer_list<Dot> dots) {
        NumDots = 0;
        for (const Dot& d : dots) {
            dotArray[NumDots++] = d;
        }
    }
};

// A framebuffer size, a cursor in its pixels and the coordinates expected. The cursor is a double,
// as GLFW gives it, and the result a float.
struct MappingCase {
    int32_t width, height;
    double cx, cy;
    float x, y;
};

// x is 2 * cx / (width - 1) - 1, and y is 1 - 2 * cy / (height - 1), as y grows downwards in
// pixels and upwards in device coordinates. Dividing by the size less one puts the last pixel on
// the edge: 2 * 799 / 799 - 1 = 1. Far outside, 2 * -799 / 799 - 1 = -3.
TEST_F(CursorArithmetic, CursorMapsToNormalisedDeviceCoordinates) {
    const MappingCase cases[] = {
        {800, 600, 0.0, 0.0, -1.0f, 1.0f},
        {800, 600, 799.0, 599.0, 1.0f, -1.0f},
        {800, 600, 399.5, 299.5, 0.0f, 0.0f},
        {800, 600, 799.0, 0.0, 1.0f, 1.0f},
        {1024, 768, 1023.0, 0.0, 1.0f, 1.0f},
        {1024, 768, 0.0, 767.0, -1.0f, -1.0f},
        {1024, 768, 511.5, 383.5, 0.0f, 0.0f},
        {2, 2, 1.0, 1.0, 1.0f, -1.0f},
        // Not clamped: outside the content area the values run past -1 and +1.
        {800, 600, -799.0, 1198.0, -3.0f, -3.0f},
    };
    for (const MappingCase& c : cases) {
        useFramebuffer(c.width, c.height);
        const Dot p = cursorToNdc(c.cx, c.cy);
        EXPECT_EQ(p.x, c.x) << c.width << "x" << c.height << " at (" << c.cx << ", " << c.cy << ")";
        EXPECT_EQ(p.y, c.y) << c.width << "x" << c.height << " at (" << c.cx << ", " << c.cy << ")";
    }
}

// EXPECT_EQ is needed here: EXPECT_FLOAT_EQ accepts a difference of 4 ulps and would let the
// double precision result pass. Near 399.5 neighbouring floats lie about 0.00003 apart, so the
// extra 0.0000001 rounds away and the centre still gives 0.
TEST_F(CursorArithmetic, MappingIsDoneInSinglePrecisionStepByStep) {
    // Expected values worked out one float operation at a time: the cursor as a float,
    // doubled, divided by the size less one, then 1 subtracted (or taken from 1). The same
    // formula in double precision, rounded only at the end, lands one ulp away.
    const MappingCase cases[] = {
        {800, 600, 14.0, 18.0, -0x1.ee0ebcp-1f, 0x1.e13a8cp-1f},
        {800, 600, 57.0, 23.0, -0x1.b6f2dcp-1f, 0x1.d8ae60p-1f},
        {800, 600, 59.0, 42.0, -0x1.b462b0p-1f, 0x1.b83348p-1f},
        // The cursor is rounded to a float first: what lies below a float's reach is lost.
        {800, 600, 399.5000001, 299.5000001, 0.0f, 0.0f},
    };
    for (const MappingCase& c : cases) {
        useFramebuffer(c.width, c.height);
        const Dot p = cursorToNdc(c.cx, c.cy);
        EXPECT_EQ(p.x, c.x) << "cursor x " << c.cx;
        EXPECT_EQ(p.y, c.y) << "cursor y " << c.cy;
    }
}

// At size 1 the size less one is 0, and a plain division would give NaN for a cursor at 0 and
// infinity for one at 0.5. The sizes 1 by 600 and 800 by 0 need the replacement on one axis only.
TEST_F(CursorArithmetic, TinyAndEmptyFramebuffersStillGiveFiniteCoordinates) {
    const int32_t sizes[][2] = {{1, 1}, {0, 0}, {1, 600}, {800, 0}, {-3, -3}};
    const double cursors[][2] = {{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}, {799.0, 599.0}, {-20.0, 40.0}};
    for (const auto& size : sizes) {
        useFramebuffer(size[0], size[1]);
        for (const auto& cursor : cursors) {
            const Dot p = cursorToNdc(cursor[0], cursor[1]);
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y))
                << size[0] << "x" << size[1] << " at (" << cursor[0] << ", " << cursor[1]
                << ") gave (" << p.x << ", " << p.y << ")";
        }
    }
    // A divisor taken as 1: the top-left pixel still maps to the top-left corner.
    useFramebuffer(0, 0);
    const Dot corner = cursorToNdc(0.0, 0.0);
    EXPECT_EQ(corner.x, -1.0f);
    EXPECT_EQ(corner.y, 1.0f);
}

struct PickCase {
    double cx, cy;
    int32_t picked;
    const char* why;
};

// A distance is the difference in device coordinates times half the framebuffer size. As the
// mapping divides by the size less one, a pixel measures slightly more than 1: 3 across give 2 * 3
// / 799 * 400, about 3.004, and 4 give about 4.005, which is already too far. In whole pixels
// along an axis the reach is therefore 3.
TEST_F(CursorArithmetic, PickRadiusIsFourPixelsMeasuredInTheFramebuffer) {
    placeDots({cursorToNdc(100.0, 100.0)});
    const PickCase cases[] = {
        {100.0, 100.0, 0, "on the point"},
        {103.0, 100.0, 0, "3 right, about 3.004"},
        {97.0, 100.0, 0, "3 left"},
        {100.0, 103.0, 0, "3 down"},
        {102.0, 102.0, 0, "diagonal, about 2.84"},
        {104.0, 100.0, -1, "4 right, about 4.005"},
        {96.0, 100.0, -1, "4 left"},
        {100.0, 104.0, -1, "4 down, about 4.007"},
        {100.0, 96.0, -1, "4 up"},
        {103.0, 103.0, -1, "diagonal, about 4.25"},
        {700.0, 500.0, -1, "far away"},
    };
    for (const PickCase& c : cases) {
        const Dot q = cursorToNdc(c.cx, c.cy);
        EXPECT_EQ(pickDot(q.x, q.y), c.picked) << c.why;
    }
}

// The limit itself belongs to the radius, which whole pixels at 800 by 600 cannot show. The last
// two checks move one float further out, to just above 4, and must miss.
TEST_F(CursorArithmetic, ADistanceOfExactlyFourPicks) {
    // Half of 1024 is 512 and 1/128 of it is 4: every step below is exact in floats.
    useFramebuffer(1024, 1024);
    const float step = 1.0f / 128.0f;
    placeDots({{0.25f, -0.5f}});
    EXPECT_EQ(pickDot(0.25f + step, -0.5f), 0);
    EXPECT_EQ(pickDot(0.25f - step, -0.5f), 0);
    EXPECT_EQ(pickDot(0.25f, -0.5f - step), 0);
    EXPECT_EQ(pickDot(std::nextafter(0.25f + step, 1.0f), -0.5f), -1);
    EXPECT_EQ(pickDot(0.25f, std::nextafter(-0.5f - step, -1.0f)), -1);
}

// The dots mirror each other around the cursor at 0, so their distances are equal to the last bit
// and the ties are real. Swapping left and right shows that the index decides, not the side.
TEST_F(CursorArithmetic, NearestPointWinsAndTheLowerIndexWinsATie) {
    useFramebuffer(1024, 1024);
    const float unit = 1.0f / 512.0f; // one pixel
    const Dot left{-2.0f * unit, 0.0f};
    const Dot right{2.0f * unit, 0.0f};
    const Dot above{0.0f, 2.0f * unit};
    const Dot near{unit, 0.0f};
    const Dot far{0.9f, 0.9f};
    struct {
        // The array behind this list lives as long as cases only because the struct is an
        // aggregate initialised in place. With a constructor, or with the cases copied into a
        // vector, the list would point at an array already gone.
        std::initializer_list<Dot> dots;
        int32_t picked;
        const char* why;
    } const cases[] = {
        {{left, right}, 0, "tie, left first"},
        {{right, left}, 0, "tie, right first"},
        {{far, above, left, right}, 1, "three-way tie behind a far point"},
        {{left, near}, 1, "a nearer later point"},
        {{near, left}, 0, "a nearer earlier point"},
        {{far}, -1, "only a far point"},
        {{}, -1, "empty list"},
    };
    for (const auto& c : cases) {
        // The empty case comes after others, so dotArray still holds their dots; the -1 expected
        // there shows that the count rules.
        placeDots(c.dots);
        EXPECT_EQ(pickDot(0.0f, 0.0f), c.picked) << c.why;
    }
}

// lastEvent is empty when no cursor event is known; now is the pointer's position when the press
// is handled, and placed is the one that must be used.
struct PressCase {
    std::optional<CursorPos> lastEvent;
    CursorPos now;
    CursorPos placed;
    const char* why;
};

// The last event wins over the present position, except when there is none or the pointer is now
// at exactly (0, 0). Both coordinates must be 0 for that: at (0, 1) the event's (37, 561) is still
// used. Positions outside the window come through unclamped.
TEST_F(CursorArithmetic, APressIsPlacedWhereTheLastCursorEventPutThePointer) {
    const PressCase cases[] = {
        {CursorPos{400.0, 300.0}, {650.0, 450.0}, {400.0, 300.0}, "the pointer moved on since"},
        {CursorPos{400.0, 300.0}, {400.0, 300.0}, {400.0, 300.0}, "the pointer still there"},
        {CursorPos{-20.5, 700.25}, {3.0, 4.0}, {-20.5, 700.25}, "outside, during a drag"},
        {std::nullopt, {650.0, 450.0}, {650.0, 450.0}, "no cursor event known: now"},
        {std::nullopt, {0.0, 0.0}, {0.0, 0.0}, "none known, at the origin"},
        // GLFW reports no motion to the origin, so the last event there may be stale.
        {CursorPos{37.0, 561.0}, {0.0, 0.0}, {0.0, 0.0}, "at the origin now"},
        {CursorPos{37.0, 561.0}, {0.0, 1.0}, {37.0, 561.0}, "beside the origin"},
        {CursorPos{37.0, 561.0}, {1.0, 0.0}, {37.0, 561.0}, "beside the origin, across"},
    };
    for (const PressCase& c : cases) {
        const CursorPos p = pressPlace(c.lastEvent, c.now);
        EXPECT_EQ(p.x, c.placed.x) << c.why;
        EXPECT_EQ(p.y, c.placed.y) << c.why;
    }
}

struct ScaleCase {
    CursorPos window;
    int windowW, windowH, framebufferW, framebufferH;
    CursorPos framebuffer;
    const char* why;
};

// Each axis is scaled by its own ratio, framebuffer over window: 266.5 * 600 / 400 = 399.75.
// Without a window size there is nothing to divide by, and the cursor passes unchanged. The sample
// values come out exact in doubles, so they can be compared with EXPECT_EQ.
TEST_F(CursorArithmetic, WindowCoordinatesScaleToFramebufferPixels) {
    const ScaleCase cases[] = {
        {{399.5, 299.5}, 400, 300, 800, 600, {799.0, 599.0}, "scale 2, bottom-right"},
        {{0.0, 0.0}, 400, 300, 800, 600, {0.0, 0.0}, "scale 2, top-left"},
        {{100.25, 50.0}, 400, 600, 800, 600, {200.5, 50.0}, "x scaled, y not"},
        {{266.5, 10.0}, 400, 400, 600, 600, {399.75, 15.0}, "scale 1.5"},
        {{-10.0, 700.0}, 400, 300, 800, 600, {-20.0, 1400.0}, "outside the window"},
        {{123.0, 45.0}, 0, 0, 800, 600, {123.0, 45.0}, "no window size"},
        {{123.0, 45.0}, 800, 600, 0, 0, {0.0, 0.0}, "no framebuffer"},
    };
    for (const ScaleCase& c : cases) {
        const CursorPos p =
            windowToFramebuffer(c.window, c.windowW, c.windowH, c.framebufferW, c.framebufferH);
        EXPECT_EQ(p.x, c.framebuffer.x) << c.why;
        EXPECT_EQ(p.y, c.framebuffer.y) << c.why;
    }
}

TEST_F(CursorArithmetic, EqualSizesPassTheCursorThroughBitForBit) {
    // Values whose products and quotients would round: the cursor must come back untouched.
    const double values[] = {0.1, 1.0 / 3.0, 799.0000000001, 123.456789, -0.3, 1e-300};
    const int sizes[][2] = {{800, 600}, {799, 599}, {3, 7}, {1, 1}};
    for (const double v : values) {
        for (const auto& s : sizes) {
            // The second coordinate differs from the first, so a mix-up of the axes would show
            // too.
            const CursorPos in{v, v * 0.7};
            // Multiplying by 3 and dividing by 3 again can change a double's last bit, so equal
            // sizes have to skip the arithmetic. The byte comparison below also tells 0.0 from
            // -0.0, which == does not, and needs a CursorPos without padding.
            const CursorPos out = windowToFramebuffer(in, s[0], s[1], s[0], s[1]);
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): bit for bit, on purpose
            EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0) << v << " in " << s[0] << "x" << s[1];
        }
    }
}

TEST_F(CursorArithmetic,
       AtContentScaleTwoTheCornerMapsToTheCornerAndTheRadiusIsInFramebufferPixels) {
    // A 400 by 300 window over an 800 by 600 framebuffer.
    const CursorPos corner = windowToFramebuffer({399.5, 299.5}, 400, 300, 800, 600);
    // The two mappings in a row: 399.5 * 2 = 799 is the last framebuffer pixel, which maps to 1.
    // Window coordinate 399 would reach only 798, short of the edge.
    const Dot p = cursorToNdc(corner.x, corner.y);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, -1.0f);

    const CursorPos placed = windowToFramebuffer({100.0, 100.0}, 400, 300, 800, 600);
    placeDots({cursorToNdc(placed.x, placed.y)});
    // Scales first and maps second, as was done for the dot, since cursorToNdc expects framebuffer
    // pixels.
    const auto pickFromWindow = [](double wx, double wy) {
        const CursorPos c = windowToFramebuffer({wx, wy}, 400, 300, 800, 600);
        const Dot q = cursorToNdc(c.x, c.y);
        return pickDot(q.x, q.y);
    };
    EXPECT_EQ(pickFromWindow(101.5, 100.0), 0) << "3 framebuffer pixels";
    // Two window units are 4 framebuffer pixels, 204 against 200. Measured in window units the
    // distance would be 2 and the dot would be picked.
    EXPECT_EQ(pickFromWindow(102.0, 100.0), -1) << "4 framebuffer pixels, about 4.005";
    EXPECT_EQ(pickFromWindow(100.0, 102.0), -1) << "4 framebuffer pixels down";
}

} // namespace
