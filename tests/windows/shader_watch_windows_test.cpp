// The Windows watcher: ReadDirectoryChangesW fed to save detection. Each save of the file, in
// place or by a rename onto its name, is noted once and wakes the main loop; changes of other
// names in the folder are not; stopping ends the thread.
#include "shader_watch.h"
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

std::atomic<int> wakes{0};
HANDLE woken = nullptr;

void wake() {
    ++wakes;
    SetEvent(woken);
}

class ShaderWatchWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        woken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        wakes = 0;
        ASSERT_TRUE(writeWholeFile(path, "first"));
        ASSERT_TRUE(startShaderWatch(dir.path().c_str(), "Stitchline.glsl", wake));
    }
    void TearDown() override {
        stopShaderWatch();
        CloseHandle(woken);
    }
    // Waits, bounded, for the watcher to wake the main loop; then whether it noted a save.
    bool wokenWithASave() {
        EXPECT_EQ(WaitForSingleObject(woken, 10000), WAIT_OBJECT_0) << "no wake within 10 s";
        return takeShaderSave();
    }

    WindowsTempDir dir;
    std::string path = dir.file("Stitchline.glsl");
};

TEST_F(ShaderWatchWindows, TwoSameSizeSavesInPlaceAreEachNotedOnce) {
    for (const char* content : {"secnd", "third"}) {
        ASSERT_TRUE(waitForClockPastLastWrite(path));
        ASSERT_TRUE(writeWholeFile(path, content));
        EXPECT_TRUE(wokenWithASave()) << content;
        EXPECT_FALSE(takeShaderSave()) << "a save noted twice";
    }
    EXPECT_EQ(wakes, 2);
}

TEST_F(ShaderWatchWindows, ARenameOntoTheNameIsASave) {
    const std::string other = dir.file("Stitchline.glsl.new");
    ASSERT_TRUE(writeWholeFile(other, "renamed"));
    ASSERT_TRUE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(wokenWithASave());
}

TEST_F(ShaderWatchWindows, OtherNamesInTheFolderWakeNothing) {
    // Written before the save: the watcher reads the folder's changes in order, so by the
    // time the save wakes it, these have been read too.
    ASSERT_TRUE(writeWholeFile(dir.file("notes.txt"), "beside"));
    ASSERT_TRUE(writeWholeFile(dir.file("Stitchline.glsl~"), "a backup"));
    ASSERT_TRUE(writeWholeFile(path, "saved"));
    EXPECT_TRUE(wokenWithASave());
    EXPECT_EQ(wakes, 1);
}

TEST_F(ShaderWatchWindows, AStoppedWatcherNotesNothingMore) {
    stopShaderWatch();
    ASSERT_TRUE(writeWholeFile(path, "after"));
    // Started again, it sees the next save only.
    ASSERT_TRUE(startShaderWatch(dir.path().c_str(), "Stitchline.glsl", wake));
    EXPECT_FALSE(takeShaderSave());
    ASSERT_TRUE(writeWholeFile(path, "again"));
    EXPECT_TRUE(wokenWithASave());
}

} // namespace
