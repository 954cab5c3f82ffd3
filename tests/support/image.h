// A window's pixels as captured, and the picture checks the end-to-end tests share: a dot at
// a point, the line's colour near a point, white in or outside a rectangle. Their sizes and
// thresholds are chosen here once, for the program's 8-pixel dots and 5-pixel line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    // Outside the image (an empty one included): a failure, and white.
    Rgb at(int x, int y) const;
    bool empty() const { return pixels.empty(); }
};

// Writes the image as an 8-bit RGB PNG; false if it could not.
bool writePng(const Image& img, const std::string& path);

// A pixel of the window, in window coordinates: what App::click and App::moveTo take.
struct Point {
    int x = 0, y = 0;
};
inline Point midpoint(Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// The pixels [x0, x1) x [y0, y1); the parts outside an image are passed over.
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The square of side 2 * reach + 1 centred on p.
inline Rect around(Point p, int reach) {
    return Rect{p.x - reach, p.y - reach, p.x + reach + 1, p.y + reach + 1};
}

// Pixels for which a test holds, as counted in a rectangle.
struct Blob {
    long count = 0;
    double cx = 0.0, cy = 0.0; // centroid, in pixel centres (x + 0.5)
};
template <class Pred> Blob findPixels(const Image& img, Rect r, Pred pred) {
    Blob b;
    double sx = 0.0, sy = 0.0;
    for (int y = r.y0 < 0 ? 0 : r.y0; y < r.y1 && y < img.height; ++y) {
        for (int x = r.x0 < 0 ? 0 : r.x0; x < r.x1 && x < img.width; ++x) {
            if (pred(img.at(x, y))) {
                ++b.count;
                sx += x + 0.5;
                sy += y + 0.5;
            }
        }
    }
    if (b.count > 0) {
        b.cx = sx / static_cast<double>(b.count);
        b.cy = sy / static_cast<double>(b.count);
    }
    return b;
}
template <class Pred> Blob findPixels(const Image& img, int x0, int y0, int x1, int y1, Pred pred) {
    return findPixels(img, Rect{x0, y0, x1, y1}, pred);
}
inline Rect wholeImage(const Image& img) { return Rect{0, 0, img.width, img.height}; }

// The pixel tests.
inline bool isWhite(const Rgb& p) { return p.r == 255 && p.g == 255 && p.b == 255; }
// The dots are black; anti-aliased edges blend towards the background.
inline bool isDark(const Rgb& p) { return p.r < 60 && p.g < 60 && p.b < 60; }
// Within 12 of colour in each channel: where a line of that colour is drawn solid.
bool isColour(const Rgb& p, const Rgb& colour);
// The polyline's colour as the shipped shader file draws it, (1.0, 0.0, 0.8).
constexpr Rgb lineColour{255, 0, 204};
inline bool isLineColour(const Rgb& p) { return isColour(p, lineColour); }

long nonWhitePixels(const Image& img, Rect r);
inline long nonWhitePixels(const Image& img) { return nonWhitePixels(img, wholeImage(img)); }

// A dot: a point of 8 pixels shows 46 to 52 dark pixels, all within dotReach of its point.
constexpr int dotReach = 8;
constexpr long dotPixels = 40; // fewer is not a whole dot
// A dot centred on the window's edge or corner shows only a part (a quarter at a corner).
constexpr long partOfDotPixels = 8;

// A whole dot (dotPixels dark pixels within dotReach) centred within a pixel of p's centre.
::testing::AssertionResult dotAt(const Image& img, Point p);
// No dark pixel within dotReach of p.
::testing::AssertionResult noDotAt(const Image& img, Point p);
// A dot centred on p at the window's edge: p's pixel is dark, and partOfDotPixels around it.
::testing::AssertionResult partOfDotAt(const Image& img, Point p);
// How many of the points show a whole dot.
long dotsAt(const Image& img, const std::vector<Point>& points);

// The line: a 5-pixel line through p shows 28 to 33 pixels of its colour within lineReach
// of p, whatever its slope; where a segment only passes near p there are fewer.
constexpr int lineReach = 3;
constexpr long linePixels = 20;

// At least linePixels of colour within lineReach of p: a line of that colour runs there.
::testing::AssertionResult lineAt(const Image& img, Point p, const Rgb& colour = lineColour);
// No pixel of colour within lineReach of p.
::testing::AssertionResult noLineAt(const Image& img, Point p, const Rgb& colour = lineColour);
// The line from a to b is drawn, as seen half-way.
inline ::testing::AssertionResult lineBetween(const Image& img, Point a, Point b,
                                              const Rgb& colour = lineColour) {
    return lineAt(img, midpoint(a, b), colour);
}

// Every pixel of r is white (the background): nothing is drawn there.
::testing::AssertionResult whiteIn(const Image& img, Rect r);
// Every pixel outside r is white: whatever is drawn lies in r.
::testing::AssertionResult whiteOutside(const Image& img, Rect r);
