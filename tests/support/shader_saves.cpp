// Shader file saves for the reload tests.
#include "shader_saves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

// Builds variants of the shipped shader file, saves them in different ways and waits for the
// program's output to show the effect. The swizzle string ties text to picture: shaderWithSwizzle
// puts it into the source, and lineColourFor works out the line colour it gives. ProgramStopped
// keeps the process stopped for as long as the object lives, so saves made in that scope are there
// together when it resumes.
const std::string shaderFileName = "Stitchline.glsl";
const std::string openFailure =
    "GlShaderMgr::LoadShaderSource: Failed to open shader source file Stitchline.glsl.\n";
const std::string nothingToCompile = "GlShaderMgr::CompileAndLinkAll: No shaders to compile.\n";
const std::string watchThread = "shader-watch";

const char* const reloadedLine = "Reloaded Stitchline.glsl.";
const char* const notReloadedLine =
    "Stitchline.glsl not reloaded; the previous shaders stay in use.";

std::string reloadedLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += std::string(reloadedLine) + "\n";
    }
    return lines;
}

std::string shaderWithSwizzle(const std::string& swizzle) {
    std::string text = shippedShaderFile();
    const std::string shipped = "fragColor = vec4(theColor, 1.0);";
    const std::size_t at = text.find(shipped);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the shipped shader file no longer sets fragColor from theColor";
        return text;
    }
    // For "gbr" the line becomes fragColor = vec4(theColor.gbr, 1.0);, and heavyShaderWithSwizzle
    // searches for exactly this form.
    return text.replace(at, shipped.size(), "fragColor = vec4(theColor." + swizzle + ", 1.0);");
}

std::string heavyShaderWithSwizzle(const std::string& swizzle, int seed, int lines) {
    std::string text = shaderWithSwizzle(swizzle);
    // The match runs on into the fragColor line so that another shader's main is not taken;
    // heavy() then goes in just before this main, declared ahead of its use.
    const std::string fragmentMain = "void main()\n{\n    fragColor = vec4(theColor." + swizzle;
    const std::size_t at = text.find(fragmentMain);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no fragment shader's main in the swizzled shader file";
        return text;
    }
    // Each line depends on the one before, and the compiler cannot know the result: the
    // call stays, and nothing it computes is folded away.
    std::string heavy = "vec3 heavy(vec3 c)\n{\n    c = fract(c + vec3(" + std::to_string(seed) +
                        ".0 / 1024.0));\n";
    for (int i = 0; i < lines; ++i) {
        heavy += "    c = fract(c * 1.000" + std::to_string(i % 7) + " + c.yzx * 0.3" +
                 std::to_string(i % 10) + ");\n";
    }
    heavy += "    return c;\n}\n";
    text.insert(at, heavy);
    const std::string colourEnd = ", 1.0);";
    const std::size_t end = text.find(colourEnd, at + heavy.size());
    // The term goes in before the closing semicolon. fract keeps heavy's result far below 1e30, so
    // step gives 0 and the colour stays that of the plain swizzle, whatever the seed.
    text.insert(end + colourEnd.size() - 1, " + vec4(step(1e30, heavy(theColor).x))");
    return text;
}

Rgb lineColourFor(const std::string& swizzle) {
    const int shipped[3] = {lineColour.r, lineColour.g, lineColour.b};
    int channel[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3 && i < swizzle.size(); ++i) {
        const char c = swizzle[i];
        // "brg" gives the shipped blue, red and green in that order; a letter other than r or g
        // counts as blue.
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
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may fail only then.
    return std::fclose(f) == 0 && written;
}

} // namespace

// Opening with "wb" empties the file first, so a reader can meet it empty or half written.
void saveInPlace(const std::string& path, const std::string& content) {
    EXPECT_TRUE(writeWhole(path, content)) << "writing " << path;
}

void saveByRename(const std::string& path, const std::string& content) {
    // The temporary file sits in the same directory, so the rename stays on one file system and
    // swaps the whole file in at once.
    const std::string temporary = path + ".new";
    EXPECT_TRUE(writeWhole(temporary, content)) << "writing " << temporary;
    EXPECT_EQ(std::rename(temporary.c_str(), path.c_str()), 0) << "renaming onto " << path;
}

ProgramStopped::ProgramStopped(App& app) : app_(app) {
    EXPECT_EQ(kill(app_.pid(), SIGSTOP), 0) << "stopping the program";
    // The signal is on its way when kill returns; a thread still running would see the writes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::map<pid_t, ThreadState> threads = app_.threads();
        // all_of is true for an empty map, so an empty thread list must be ruled out separately.
        const bool stopped =
            !threads.empty() && std::all_of(threads.begin(), threads.end(), [](const auto& t) {
                return t.second.state == 'T' || t.second.state == 't';
            });
        if (stopped) {
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program's threads did not all stop within 10 s of SIGSTOP";
            return;
        }
        std::this_thread::yield();
    }
}

// Runs on every way out of the scope, an early return from a failed ASSERT included; app_ is a
// reference, so the App must outlive this object.
ProgramStopped::~ProgramStopped() {
    EXPECT_EQ(kill(app_.pid(), SIGCONT), 0) << "letting the program go on";
}

int linesWritten(pid_t pid, int fd, const std::string& line) {
    // The program's own output file, opened afresh through its descriptor.
    const std::string text =
        programLines(readFile("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)));
    std::istringstream lines(text);
    int count = 0;
    for (std::string l; std::getline(lines, l);) {
        // A last line without its newline leaves eof set and is not counted, as it may still be in
        // the middle of being written.
        count += l == line && !lines.eof() ? 1 : 0;
    }
    return count;
}

bool waitForLinesThenIdle(App& app, int fd, const std::string& line, int count,
                          double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    // The count covers the whole file, not just what came after the call, so count must include
    // earlier occurrences.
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
    // The idle wait gets the full timeout again, so the call can take about twice timeoutSeconds.
    return app.waitIdle(timeoutSeconds);
}
