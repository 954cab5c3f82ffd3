// Reading the shader file on Windows: its bytes as they are (no line end changed, no Ctrl-Z
// taken for the end), and the refusals, each with the reason the window's title shows.
#include "GlShaderMgr.h"
#include "shader_file_read.h"
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(ShaderFileReadWindows, TheBytesComeAsTheyAreOnTheDisk) {
    const WindowsTempDir dir;
    const std::string path = dir.file("Stitchline.glsl");
    // CR LF, a lone CR, Ctrl-Z (the end of a file in text mode) and a NUL.
    const std::string bytes("a\r\nb\rc\x1a\r\nd\0e\n", 13);
    ASSERT_TRUE(writeWholeFile(path, bytes));
    std::string text;
    EXPECT_EQ(readShaderFileBytes(path, text), "");
    EXPECT_EQ(text, bytes);
}

TEST(ShaderFileReadWindows, AFileOfCrLfLinesLoadsAsTheSameFileOfLfLines) {
    const WindowsTempDir dir;
    const std::string path = dir.file("Stitchline.glsl");
    ASSERT_TRUE(writeWholeFile(path, "#beginglsl vertexshader v\r\nvoid main() {}\r\n"
                                     "#endglsl\r\n"));
    GlShaderMgr::ShaderInfoList.clear();
    EXPECT_TRUE(GlShaderMgr::LoadShaderSource(path));
    ASSERT_EQ(GlShaderMgr::ShaderInfoList.size(), 1u);
    EXPECT_EQ(GlShaderMgr::ShaderInfoList[0].sourceCode, "void main() {}\n");
    GlShaderMgr::ShaderInfoList.clear();
}

struct Refusal {
    const char* name;
    // The name to read, made in dir; empty if it could not be made.
    std::string (*make)(const WindowsTempDir& dir);
    std::string reason;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

std::string sparseFile(const WindowsTempDir& dir, LONGLONG size) {
    const std::string path = dir.file("Stitchline.glsl");
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    DWORD ignored = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = size;
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return sized ? path : std::string();
}

const Refusal refusals[] = {
    {"Missing", [](const WindowsTempDir& dir) { return dir.file("Stitchline.glsl"); },
     std::strerror(ENOENT)},
    {"AFolder",
     [](const WindowsTempDir& dir) {
         const std::string path = dir.file("Stitchline.glsl");
         return CreateDirectoryA(path.c_str(), nullptr) ? path : std::string();
     },
     std::strerror(EISDIR)},
    // What is no file on a disk (GetFileType): a device never ends.
    {"TheNulDevice", [](const WindowsTempDir&) { return std::string("NUL"); },
     "not a regular file"},
    {"OneByteOverTheLimit",
     [](const WindowsTempDir& dir) {
         return sparseFile(dir, static_cast<LONGLONG>(maxShaderFileBytes) + 1);
     },
     std::string(shaderFileTooLarge)},
};

class ShaderFileRefusalWindows : public ::testing::TestWithParam<Refusal> {};

INSTANTIATE_TEST_SUITE_P(Kinds, ShaderFileRefusalWindows, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ShaderFileRefusalWindows, IsRefusedWithItsReasonAsTheLoadsFirstProblem) {
    const WindowsTempDir dir;
    const std::string path = GetParam().make(dir);
    ASSERT_FALSE(path.empty());
    std::string text;
    EXPECT_EQ(readShaderFileBytes(path, text), GetParam().reason);
    EXPECT_EQ(text, "");
    GlShaderMgr::ShaderInfoList.clear();
    EXPECT_FALSE(GlShaderMgr::LoadShaderSource(path));
    EXPECT_EQ(GlShaderMgr::FirstProblem.line, 0u);
    EXPECT_EQ(GlShaderMgr::FirstProblem.text, GetParam().reason);
    EXPECT_TRUE(GlShaderMgr::ShaderInfoList.empty());
}

} // namespace
