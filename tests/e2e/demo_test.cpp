// The demo that ./run shows without a display: its screenshot holds the polyline and dots.
#include "app.h"
#include "tree_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

// A binary PPM (P6, maxval 255) as ImageMagick writes it.
Image readPpm(const std::string& path) {
    Image img;
    const std::string data = readFile(path);
    std::istringstream header(data);
    std::string magic;
    int maxval = 0;
    header >> magic >> img.width >> img.height >> maxval;
    const auto start = static_cast<size_t>(header.tellg()) + 1;
    const size_t count = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
    if (magic != "P6" || maxval != 255 || data.size() < start + 3 * count) {
        return Image{};
    }
    img.pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + start + 3 * i);
        img.pixels[i] = Rgb{p[0], p[1], p[2]};
    }
    return img;
}

TEST(DemoE2E, WithoutADisplayTheDemoSavesAScreenshotOfThePolyline) {
    TempDir dir;
    const std::string shot = dir.file("screenshot.png");
    CommandOptions withoutDisplay;
    withoutDisplay.env = {{"DISPLAY", std::nullopt}};
    const CommandResult demo =
        runCommand({sourceDir() + "/scripts/demo.sh", binDir(), shot}, withoutDisplay);
    ASSERT_EQ(demo.status, 0) << demo.output;
    EXPECT_NE(demo.output.find("Screenshot: " + shot + "\n"), std::string::npos) << demo.output;
    const CommandResult convert = runCommand({"convert", shot, "ppm:" + dir.file("shot.ppm")});
    ASSERT_EQ(convert.status, 0) << convert.output;
    const Image img = readPpm(dir.file("shot.ppm"));
    ASSERT_EQ(img.width, 800);
    ASSERT_EQ(img.height, 600);
    // Four dots: the three clicked ones and the dragged one where the drag ended.
    for (const Point& p : {Point{150, 450}, Point{360, 330}, Point{500, 400}, Point{650, 200}}) {
        EXPECT_TRUE(dotAt(img, p));
    }
    EXPECT_GT(findPixels(img, wholeImage(img), isLineColour).count, 1000);
}

} // namespace
