// A window's pixels as captured, and the pixel tests the end-to-end tests share.
#pragma once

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

// Pixels of an image that are not white (the background), as counted in a rectangle.
struct Blob {
    long count = 0;
    double cx = 0.0, cy = 0.0; // centroid, in pixel centres (x + 0.5)
};
// Pixels for which pred holds, inside the rectangle [x0, x1) x [y0, y1).
template <class Pred> Blob findPixels(const Image& img, int x0, int y0, int x1, int y1, Pred pred) {
    Blob b;
    double sx = 0.0, sy = 0.0;
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < img.height; ++y) {
        for (int x = x0 < 0 ? 0 : x0; x < x1 && x < img.width; ++x) {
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

inline bool isWhite(const Rgb& p) { return p.r == 255 && p.g == 255 && p.b == 255; }
inline long nonWhitePixels(const Image& img) {
    return findPixels(img, 0, 0, img.width, img.height, [](const Rgb& p) { return !isWhite(p); })
        .count;
}
// The dots are black; anti-aliased edges blend towards the background.
inline bool isDark(const Rgb& p) { return p.r < 60 && p.g < 60 && p.b < 60; }
// The polyline's colour, (1.0, 0.0, 0.8), where it is drawn solid.
inline bool isLineColour(const Rgb& p) { return p.r > 230 && p.g < 40 && p.b > 180 && p.b < 230; }
