// The installed program, started the way its desktop entry says, finds its shaders and draws;
// the uninstall then takes the whole install away again.
#include "package.h"
#include "runs.h"
#include "tree_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

// Each line is split at its first '=', so a value may itself hold one; nothing is trimmed. Groups
// are not told apart: a key repeated further down replaces the earlier value.
std::map<std::string, std::string> desktopEntry(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Finding '=' first proves the line is not empty before line[0] is read.
        if (eq != std::string::npos && line[0] != '#' && line[0] != '[') {
            keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return keys;
}

// stat follows links, so a link to a regular file passes; a missing path gives false.
bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(InstallE2E, DesktopEntryStartsTheInstalledProgramWhereItFindsItsShaders) {
    TempDir prefix;
    const CommandResult install =
        runCommand({CMAKE_COMMAND, "--install", buildDir(), "--prefix", prefix.path()});
    ASSERT_EQ(install.status, 0) << install.output;
    const std::string desktop = prefix.file("share/applications/stitchline.desktop");
    EXPECT_TRUE(isFile(prefix.file("bin/Stitchline")));
    EXPECT_TRUE(isFile(prefix.file("share/stitchline/Stitchline.glsl")));
    ASSERT_TRUE(isFile(desktop));
    const CommandResult validate = runCommand({"desktop-file-validate", desktop});
    EXPECT_EQ(validate.status, 0) << validate.output;

    const auto keys = desktopEntry(desktop);
    // Asserted before the reads below, since at() throws on a missing key.
    ASSERT_EQ(keys.count("Exec"), 1u);
    ASSERT_EQ(keys.count("Path"), 1u);
    // The entry must name the prefix given to this install, which is a fresh temporary folder on
    // each run.
    EXPECT_EQ(keys.at("Path"), prefix.file("share/stitchline"));
    EXPECT_EQ(keys.at("Exec"), prefix.file("bin/Stitchline"));

    expectTwoClicksDrawAndACleanExit(keys.at("Path"), {keys.at("Exec")});

    const CommandResult uninstall =
        runCommand({CMAKE_COMMAND, "-P", buildDir() + "/uninstall.cmake", prefix.path()});
    EXPECT_EQ(uninstall.status, 0) << uninstall.output;
    // -mindepth 1 leaves out the prefix itself, so empty output means that not even an empty
    // folder is left inside it.
    EXPECT_EQ(runCommand({"find", prefix.path(), "-mindepth", "1"}).output, "");
}

} // namespace
