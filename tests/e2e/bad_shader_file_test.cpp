// Shader files no one should feed the program: it reports them, keeps running, and exits
// cleanly on Escape.
#include "runs.h"
#include "shader_saves.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file stays under the 256 MiB limit of maxShaderFileBytes, so it is read whole and refused by
// readBlocks for having no block, not for its size.
TEST(BadShaderFileE2E, TwoHundredMegabytesOfNotesOnly) {
    TempDir dir;
    const std::string line(49, 'n');
    std::string chunk;
    for (int i = 0; i < 1024 * 64; ++i) {
        chunk += line + "\n";
    }
    {
        FILE* f = std::fopen(dir.file("Stitchline.glsl").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 64; ++i) { // 64 chunks of 3.2 MB: 200 MiB, 4,194,304 lines
            ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
        }
        // Closed before the program starts, as bytes still in the stdio buffer would be missing
        // from the file it reads.
        std::fclose(f);
    }
    const RunResult r = runToFirstFrameAndEscape(dir.path());
    // The loader counts from 1 and steps past each line, so after 4,194,304 lines without a
    // failure it reports 4194305, one past the last.
    EXPECT_EQ(r.err, "GlShaderMgr::LoadShaderSource: File contained no #beginglsl line!\n"
                     "     Error on line 4194305 of Stitchline.glsl.\n" +
                         nothingToCompile);
}

TEST(BadShaderFileE2E, RandomBytes) {
    TempDir dir;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(20261222);
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xff);
    }
    dir.write("Stitchline.glsl", bytes);
    const RunResult r = runToFirstFrameAndEscape(dir.path());
    // Which loader message comes first is left open; rfind from position 0 only matches at the
    // very start of the output.
    EXPECT_EQ(r.err.rfind("GlShaderMgr", 0), 0u) << r.err.substr(0, 200);
    EXPECT_NE(r.err.find(nothingToCompile), std::string::npos);
}

TEST(BadShaderFileE2E, NulBytesInsideABlockReachTheCompiler) {
    TempDir dir;
    const char text[] = "#beginglsl vertexshader withNuls\nvoid main()\0\0{}\n#endglsl\n";
    // The explicit length keeps the two NULs inside the text and drops only the literal's own
    // terminator; built from the pointer alone, the string would end after "main()".
    dir.write("Stitchline.glsl", std::string(text, sizeof text - 1));
    const RunResult r = runToFirstFrameAndEscape(dir.path());
    // The log between these two messages is the driver's own wording, so only what surrounds it is
    // checked.
    EXPECT_EQ(r.err.rfind("GlShaderMgr compilation::Shader compilation failed!\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n    Above error from compiling withNuls.\n"), std::string::npos);
}

TEST(BadShaderFileE2E, ADirectoryInPlaceOfTheFile) {
    TempDir dir;
    // On POSIX a directory opens for reading without an error, so it is the S_ISDIR check in
    // readOpen that refuses it.
    ASSERT_EQ(mkdir(dir.file("Stitchline.glsl").c_str(), 0755), 0);
    const RunResult r = runToFirstFrameAndEscape(dir.path());
    EXPECT_EQ(r.err, openFailure + nothingToCompile);
}

TEST(BadShaderFileE2E, AFileTheUserMayNotRead) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start the program as another user";
    }
    const uid_t nobody = nobodyUid();
    ASSERT_NE(nobody, static_cast<uid_t>(-1));
    TempDir dir(TempDir::Where::ForEveryUser);
    dir.write("Stitchline.glsl", shippedShaderFile());
    const std::string program = startableCopyIn(dir);
    ASSERT_FALSE(program.empty());
    // Other users may pass through the folder, and so start the program and reach files by name,
    // but not read the folder itself, which inotify_add_watch needs.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir.file("Stitchline.glsl").c_str(), 0600), 0);
    const RunResult r = runToFirstFrameAndEscape(dir.path(), {}, nobody, {program});
    // A folder the user may not read cannot be watched for saves either.
    EXPECT_EQ(r.err,
              "Stitchline.glsl will not be reloaded: inotify_add_watch: Permission denied\n" +
                  openFailure + nothingToCompile);
}

TEST(BadShaderFileE2E, TenThousandLinesOfInvalidGlsl) {
    TempDir dir;
    std::string text = "#beginglsl vertexshader broken\n";
    for (int i = 0; i < 10000; ++i) {
        text += "this is not glsl " + std::to_string(i) + ";\n";
    }
    text += "#endglsl\n";
    dir.write("Stitchline.glsl", text);
    const RunResult r = runToFirstFrameAndEscape(dir.path());
    EXPECT_EQ(r.err.rfind("GlShaderMgr compilation::Shader compilation failed!\n", 0), 0u)
        << r.err.substr(0, 300);
    const std::string tail = "\n    Above error from compiling broken.\n";
    // A shorter output would make the subtraction below wrap round, and substr would throw instead
    // of the test failing plainly.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
}

} // namespace
