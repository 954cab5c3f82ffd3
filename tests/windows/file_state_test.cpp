// The file's state on Windows, from GetFileInformationByHandle: what tells a save that changed
// the file from one that left it as it was. Each row changes one thing and expects the state
// to change (or not) with it.
#include "file_state.h"
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct StateCase {
    const char* name;
    // Changes the file at path (or not); false if the change could not be made.
    std::function<bool(const WindowsTempDir& dir, const std::string& path)> change;
    bool changesState;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

const StateCase stateCases[] = {
    {"NothingDone", [](const WindowsTempDir&, const std::string&) { return true; }, false},
    {"ReadOnly",
     [](const WindowsTempDir&, const std::string& path) {
         return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
     },
     true},
    // Two saves of one size within a second: the C library's stat gives whole seconds and
    // no file index, and would take the second for no change.
    {"SameSizeRewriteWithinASecond",
     [](const WindowsTempDir&, const std::string& path) {
         return waitForClockPastLastWrite(path) && writeWholeFile(path, "bbbb");
     },
     true},
    {"Grown",
     [](const WindowsTempDir&, const std::string& path) { return writeWholeFile(path, "aaaaa"); },
     true},
    // Another file put in place by a rename, given the same bytes and the same write time:
    // only the file index tells it from the one before.
    {"RenamedOntoWithTheSameTime",
     [](const WindowsTempDir& dir, const std::string& path) {
         const std::string other = dir.file("other.glsl");
         WIN32_FILE_ATTRIBUTE_DATA data{};
         if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
             !writeWholeFile(other, "aaaa")) {
             return false;
         }
         const HANDLE h = CreateFileA(other.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         const bool timed = h != INVALID_HANDLE_VALUE &&
                            SetFileTime(h, nullptr, nullptr, &data.ftLastWriteTime) != FALSE;
         if (h != INVALID_HANDLE_VALUE) {
             CloseHandle(h);
         }
         return timed && MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
     },
     true},
    {"Deleted",
     [](const WindowsTempDir&, const std::string& path) {
         return DeleteFileA(path.c_str()) != FALSE;
     },
     true},
};

class FileStateChange : public ::testing::TestWithParam<StateCase> {};

INSTANTIATE_TEST_SUITE_P(Changes, FileStateChange, ::testing::ValuesIn(stateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FileStateChange, ChangesTheStateOrNot) {
    const WindowsTempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.file("Stitchline.glsl");
    ASSERT_TRUE(writeWholeFile(path, "aaaa"));
    const FileState before = fileStateOf(path.c_str());
    EXPECT_EQ(before.error, 0);
    EXPECT_EQ(before.size, 4);
    EXPECT_NE(before.file, 0u) << "no file index";
    ASSERT_TRUE(GetParam().change(dir, path));
    const FileState after = fileStateOf(path.c_str());
    EXPECT_EQ(after != before, GetParam().changesState);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileState, AMissingFileIsAnErrorAndTheSameEachTime) {
    const WindowsTempDir dir;
    const std::string path = dir.file("missing.glsl");
    const FileState first = fileStateOf(path.c_str());
    EXPECT_EQ(first.error, static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(first, fileStateOf(path.c_str()));
    EXPECT_NE(first, FileState{}) << "an unread state must differ from a missing file";
}

TEST(FileState, AFolderAndADeviceHaveNoSizeOrTime) {
    const WindowsTempDir dir;
    const FileState folder = fileStateOf(dir.path().c_str());
    EXPECT_EQ(folder.error, 0);
    EXPECT_NE(folder.kind & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(folder.size, 0);
    EXPECT_EQ(folder.modifiedSeconds, 0);
    const FileState device = fileStateOf("NUL");
    EXPECT_EQ(device.error, 0);
    EXPECT_EQ(device.size, 0);
    EXPECT_EQ(device.modifiedSeconds, 0);
    EXPECT_EQ(device, fileStateOf("NUL"));
    EXPECT_NE(device, folder);
}

} // namespace
