// Shader file saves for the reload tests.
#include "shader_saves.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

const char* const reloadedLine = "Reloaded Stitchline.glsl.";
const char* const notReloadedLine =
    "Stitchline.glsl not reloaded; the previous shaders stay in use.";

std::string shaderWithSwizzle(const std::string& swizzle) {
    std::string text = shippedShaderFile();
    const std::string shipped = "fragColor = vec4(theColor, 1.0);";
    const std::size_t at = text.find(shipped);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the shipped shader file no longer sets fragColor from theColor";
        return text;
    }
    return text.replace(at, shipped.size(), "fragColor = vec4(theColor." + swizzle + ", 1.0);");
}

Rgb lineColourFor(const std::string& swizzle) {
    const int shipped[3] = {lineColour.r, lineColour.g, lineColour.b};
    int channel[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3 && i < swizzle.size(); ++i) {
        const char c = swizzle[i];
        channel[i] = shipped[c == 'r' ? 0 : c == 'g' ? 1 : 2];
    }
    return Rgb{channel[0], channel[1], channel[2]};
}

namespace {

bool writeWhole(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && written;
}

} // namespace

void saveInPlace(const std::string& path, const std::string& content) {
    EXPECT_TRUE(writeWhole(path, content)) << "writing " << path;
}

void saveByRename(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new";
    EXPECT_TRUE(writeWhole(temporary, content)) << "writing " << temporary;
    EXPECT_EQ(std::rename(temporary.c_str(), path.c_str()), 0) << "renaming onto " << path;
}

int linesWritten(pid_t pid, int fd, const std::string& line) {
    // The program's own output file, opened afresh through its descriptor.
    const std::string text =
        programLines(readFile("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)));
    std::istringstream lines(text);
    int count = 0;
    for (std::string l; std::getline(lines, l);) {
        count += l == line && !lines.eof() ? 1 : 0;
    }
    return count;
}

bool waitForLinesThenIdle(App& app, int fd, const std::string& line, int count,
                          double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    while (linesWritten(app.pid(), fd, line) < count) {
        if (std::chrono::steady_clock::now() > deadline || !app.running()) {
            ADD_FAILURE() << "the program did not write \"" << line << "\" " << count
                          << " times; it wrote it " << linesWritten(app.pid(), fd, line)
                          << " times";
            return false;
        }
        // A file write gives no event to wait for: the output file is the condition.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return app.waitIdle(timeoutSeconds);
}
