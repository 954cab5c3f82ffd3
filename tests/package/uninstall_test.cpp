// An install's own uninstall: the manifest that cmake --install leaves in the prefix, and
// build/uninstall.cmake, which removes what it lists and refuses anything outside the prefix.
// No display needed.
#include "app.h"
#include "package.h"
#include "tree_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string manifestIn = "/share/stitchline/install_manifest.txt";

CommandResult install(const std::string& prefix) {
    return runCommand({CMAKE_COMMAND, "--install", buildDir(), "--prefix", prefix});
}

CommandResult uninstall(const std::string& prefix) {
    return runCommand({CMAKE_COMMAND, "-P", buildDir() + "/uninstall.cmake", prefix});
}

// Every file below root with its contents, to show that nothing of it changed.
std::string filesAndContents(const std::string& root) {
    std::string all;
    for (const std::string& file : linesOf(filesBelow(root))) {
        all += file + "\n" + readFile(root + "/" + file.substr(2)) + "\n";
    }
    return all;
}

// Folders and files, all of them.
std::string everythingBelow(const std::string& root) {
    const CommandResult found = runCommand({"find", root, "-mindepth", "1"});
    return found.output;
}

TEST(UninstallTest, TakesAwayAnInstallAfterCpackAndTouchesNothingOutsideItsPrefix) {
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    // Beside it: another install, and a folder of the user's inside the prefix's share/ that
    // the install did not make.
    const std::string other = dir.file("other");
    ASSERT_EQ(install(other).status, 0);
    ASSERT_EQ(runCommand({"mkdir", "-p", prefix + "/share/man"}).status, 0);
    dir.write("prefix/share/man/mine", "the user's\n");
    const std::string outside = filesAndContents(other);
    ASSERT_NE(outside.find("./bin/Stitchline\n"), std::string::npos) << outside;

    const CommandResult installed = install(prefix);
    ASSERT_EQ(installed.status, 0) << installed.output;
    const std::string manifest = readFile(prefix + manifestIn);
    EXPECT_NE(manifest.find("\nfile bin/Stitchline\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\nfolder share/man/man1\n"), std::string::npos) << manifest;
    // share/man was there before the install: it is the user's, not the install's.
    EXPECT_EQ(manifest.find("\nfolder share/man\n"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("\nfolder share\n"), std::string::npos) << manifest;

    // cpack installs the same rules into its staging folder, and must not change the
    // user's manifest (it once overwrote the build tree's with the package's /usr paths).
    const Package package = makePackage(dir.file("package"));
    ASSERT_NE(package.deb, "") << package.cpack.output;
    EXPECT_EQ(readFile(prefix + manifestIn), manifest);

    const CommandResult removed = uninstall(prefix);
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_NE(removed.output.find("Removed 16 files and 25 folders from " + prefix),
              std::string::npos)
        << removed.output;
    // Only what the user had is left; the other install is as it was.
    EXPECT_EQ(everythingBelow(prefix),
              prefix + "/share\n" + prefix + "/share/man\n" + prefix + "/share/man/mine\n");
    EXPECT_EQ(readFile(prefix + "/share/man/mine"), "the user's\n");
    EXPECT_EQ(filesAndContents(other), outside);

    // Once more, with nothing left to remove: it says so and removes nothing.
    const CommandResult again = uninstall(prefix);
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.output.find("there is no install of Stitchline in " + prefix),
              std::string::npos)
        << again.output;
    EXPECT_EQ(filesAndContents(other), outside);
}

TEST(UninstallTest, RefusesAManifestThatNamesAnythingOutsideThePrefixAndRemovesNothing) {
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    const std::string victim = dir.file("victim");
    dir.write("victim", "not the install's\n");
    ASSERT_EQ(install(prefix).status, 0);
    const std::string manifest = readFile(prefix + manifestIn);
    const std::string installed = filesAndContents(prefix);

    // Each line is appended to the real manifest: one bad entry spoils the whole.
    for (const std::string& line : std::vector<std::string>{
             "file ../victim", "file share/../../victim", "file " + victim, "file ./../victim",
             "folder ..", "folder share/..", "file bin//../../victim", "nonsense"}) {
        SCOPED_TRACE(line);
        std::ofstream(prefix + manifestIn) << manifest << line << "\n";
        const CommandResult refused = uninstall(prefix);
        EXPECT_NE(refused.status, 0) << refused.output;
        EXPECT_NE(refused.output.find("refused, nothing removed"), std::string::npos)
            << refused.output;
        EXPECT_EQ(readFile(victim), "not the install's\n");
        std::ofstream(prefix + manifestIn) << manifest;
        EXPECT_EQ(filesAndContents(prefix), installed);
    }
}

} // namespace
