// Reading pixels of a capture, the picture checks, and writing a capture as a PNG (zlib's
// deflate and CRC).
#include "image.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>

// Turns a captured window image into test verdicts and PNG files. The picture checks scan a small
// square around a point, or a given rectangle, with findPixels, and compare the count of matching
// pixels, and for a whole dot their centroid, with the limits in the header. Because findPixels
// clips its rectangle to the image, these scans never trip the bounds failure below; a direct read
// outside the image records a test failure and yields white, so the caller carries on. The PNG
// writer builds the whole file in memory, from filtered rows through compression to chunks, before
// opening the output.
Rgb Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside the " << width << " by "
                      << height << " image";
        return Rgb{255, 255, 255};
    }
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

// For the default line colour (255, 0, 204) this accepts red from 243, green up to 12 and blue
// from 192 to 216, so strongly blended edge pixels do not count.
bool isColour(const Rgb& p, const Rgb& colour) {
    return std::abs(p.r - colour.r) <= 12 && std::abs(p.g - colour.g) <= 12 &&
           std::abs(p.b - colour.b) <= 12;
}

// Counts anything short of pure white, so even a faint anti-aliased edge pixel is included.
long nonWhitePixels(const Image& img, Rect r) {
    return findPixels(img, r, [](const Rgb& p) { return !isWhite(p); }).count;
}

namespace {

std::string where(Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

std::string where(Rect r) {
    return "[" + std::to_string(r.x0) + ", " + std::to_string(r.x1) + ") x [" +
           std::to_string(r.y0) + ", " + std::to_string(r.y1) + ")";
}

std::string colourName(const Rgb& c) {
    return "colour (" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
           std::to_string(c.b) + ")";
}

Blob darkNear(const Image& img, Point p) { return findPixels(img, around(p, dotReach), isDark); }

} // namespace

::testing::AssertionResult dotAt(const Image& img, Point p) {
    const Blob b = darkNear(img, p);
    if (b.count < dotPixels) {
        return ::testing::AssertionFailure()
               << "no dot at " << where(p) << ": " << b.count << " dark pixels around it, "
               << dotPixels << " make one";
    }
    // Centroids are in pixel centres, hence the 0.5: for p.x = 10 the target is 10.5, and a
    // centroid from 9.5 to 11.5 passes. Dark pixels of a neighbouring dot inside the square would
    // pull it off.
    const double dx = b.cx - (p.x + 0.5);
    const double dy = b.cy - (p.y + 0.5);
    if (std::fabs(dx) > 1.0 || std::fabs(dy) > 1.0) {
        return ::testing::AssertionFailure()
               << "the dot for " << where(p) << " is centred at (" << b.cx << ", " << b.cy << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult noDotAt(const Image& img, Point p) {
    const Blob b = darkNear(img, p);
    // Not the opposite of dotAt: with 1 to 39 dark pixels both checks fail.
    if (b.count != 0) {
        return ::testing::AssertionFailure() << b.count << " dark pixels around " << where(p)
                                             << ", centred at (" << b.cx << ", " << b.cy << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult partOfDotAt(const Image& img, Point p) {
    const long count = darkNear(img, p).count;
    // No centroid test here, since a dot cut off by the edge has its visible centre shifted
    // inwards. The point itself is read through at(), so it must lie inside the image.
    if (!isDark(img.at(p.x, p.y)) || count < partOfDotPixels) {
        return ::testing::AssertionFailure()
               << "no part of a dot at " << where(p) << ": the pixel is "
               << (isDark(img.at(p.x, p.y)) ? "dark" : "not dark") << ", with " << count
               << " dark pixels around it";
    }
    return ::testing::AssertionSuccess();
}

long dotsAt(const Image& img, const std::vector<Point>& points) {
    long n = 0;
    for (const Point& p : points) {
        // A failed dotAt only yields false here and records no test failure. A point listed twice
        // counts twice.
        n += dotAt(img, p) ? 1 : 0;
    }
    return n;
}

::testing::AssertionResult lineAt(const Image& img, Point p, const Rgb& colour) {
    const long count = findPixels(img, around(p, lineReach), [&](const Rgb& q) {
                           return isColour(q, colour);
                       }).count;
    // The square is 7 by 7, so 20 of its 49 pixels must match.
    if (count < linePixels) {
        return ::testing::AssertionFailure() << "no line of " << colourName(colour) << " at "
                                             << where(p) << ": " << count << " pixels of it";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult noLineAt(const Image& img, Point p, const Rgb& colour) {
    const long count = findPixels(img, around(p, lineReach), [&](const Rgb& q) {
                           return isColour(q, colour);
                       }).count;
    if (count != 0) {
        return ::testing::AssertionFailure()
               << count << " pixels of " << colourName(colour) << " around " << where(p);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult whiteIn(const Image& img, Rect r) {
    const Blob b = findPixels(img, r, [](const Rgb& p) { return !isWhite(p); });
    if (b.count != 0) {
        return ::testing::AssertionFailure() << b.count << " pixels drawn in " << where(r)
                                             << ", centred at (" << b.cx << ", " << b.cy << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult whiteOutside(const Image& img, Rect r) {
    // Clipping makes the second count a subset of the first, so the difference cannot go negative:
    // 500 in all and 480 inside r leaves 20 outside.
    const long outside = nonWhitePixels(img) - nonWhitePixels(img, r);
    if (outside != 0) {
        return ::testing::AssertionFailure() << outside << " pixels drawn outside " << where(r);
    }
    return ::testing::AssertionSuccess();
}

namespace {

void putBig32(std::string& out, uint32_t v) {
    // Most significant byte first, as PNG requires: 800 becomes 00 00 03 20.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xffU);
    }
}

// Length, type, data, and the CRC of type and data.
void putChunk(std::string& out, const char* type, const std::string& data) {
    // The length covers the data alone, without the four type bytes; IEND therefore writes 0.
    putBig32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    putBig32(out, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
}

} // namespace

bool writePng(const Image& img, const std::string& path) {
    if (img.width <= 0 || img.height <= 0) {
        return false;
    }
    // Each row: filter type 0 (none), then its RGB triples.
    std::string raw;
    // One filter byte plus three per pixel: a 2 by 2 image takes 2 * (1 + 6) = 14 bytes.
    raw.reserve(static_cast<size_t>(img.height) * (1 + 3 * static_cast<size_t>(img.width)));
    for (int y = 0; y < img.height; ++y) {
        raw += '\0';
        for (int x = 0; x < img.width; ++x) {
            // Indexed directly, without the bounds check of at(), so pixels must hold width *
            // height entries.
            const Rgb& p = img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width) +
                                      static_cast<size_t>(x)];
            raw += static_cast<char>(p.r);
            raw += static_cast<char>(p.g);
            raw += static_cast<char>(p.b);
        }
    }
    // Goes in as the buffer's capacity, the worst case for this input, and comes back from
    // compress2 as the size used.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_SPEED) != Z_OK) {
        return false;
    }
    // Cuts off the unused tail, which would otherwise be written into the IDAT chunk.
    packed.resize(packedSize);
    std::string header;
    putBig32(header, static_cast<uint32_t>(img.width));
    putBig32(header, static_cast<uint32_t>(img.height));
    // The explicit 5 keeps the zero bytes; without it the string would end after the first two.
    header +=
        std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, adaptive, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary);
    out << png;
    // A file that could not be opened leaves the stream in a failed state, which gives false here.
    return static_cast<bool>(out);
}
