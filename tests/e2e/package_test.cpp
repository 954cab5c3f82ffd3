// The Debian package, unpacked as dpkg lays it out: its files at their paths and no others,
// each checked by the tool its ecosystem uses, and the program in it finds its shaders and draws.
#include "two_clicks_draw_and_a_clean_exit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The one .deb that cpack wrote into dir, or "" when there is not exactly one.
std::string onlyPackageIn(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".deb") {
            found.push_back(entry.path().string());
        }
    }
    return found.size() == 1 ? found.front() : std::string();
}

// Every file below root, as "./relative/path" lines in byte order.
std::string filesBelow(const std::string& root) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        if (entry.is_regular_file()) {
            files.push_back("./" + std::filesystem::relative(entry.path(), root).string());
        }
    }
    std::sort(files.begin(), files.end());
    std::string list;
    for (const std::string& f : files) {
        list += f + "\n";
    }
    return list;
}

TEST(PackageE2E, UnpackedPackageHoldsValidDesktopFilesAndAProgramThatDraws) {
    TempDir dir;
    // Into a folder of this test's own: the build tree is shared with other tests.
    const CommandResult cpack = runCommand(
        {CPACK_COMMAND, "-G", "DEB", "--config",
         std::string(STITCHLINE_BUILD_DIR) + "/CPackConfig.cmake", "-B", dir.file("out")});
    ASSERT_EQ(cpack.status, 0) << cpack.output;
    const std::string deb = onlyPackageIn(dir.file("out"));
    ASSERT_NE(deb, "") << cpack.output;
    const std::string root = dir.file("root");
    const CommandResult unpack = runCommand({"dpkg-deb", "-x", deb, root});
    ASSERT_EQ(unpack.status, 0) << unpack.output;

    const CommandResult fields =
        runCommand({"dpkg-deb", "-f", deb, "Package", "Version", "Section"});
    ASSERT_EQ(fields.status, 0) << fields.output;
    EXPECT_EQ(fields.output, std::string("Package: stitchline\nVersion: ") + STITCHLINE_VERSION +
                                 "\nSection: graphics\n");
    // Versioned dependencies come from the libraries' symbols files, that is from
    // dpkg-shlibdeps; nobody writes them by hand here.
    const CommandResult dependsField = runCommand({"dpkg-deb", "-f", deb, "Depends"});
    ASSERT_EQ(dependsField.status, 0) << dependsField.output;
    const std::string& depends = dependsField.output;
    EXPECT_NE(depends.find("libglfw3 (>= "), std::string::npos) << depends;
    EXPECT_NE(depends.find("libglew"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;

    EXPECT_EQ(filesBelow(root), "./usr/bin/Stitchline\n"
                                "./usr/share/applications/stitchline.desktop\n"
                                "./usr/share/doc/stitchline/changelog.gz\n"
                                "./usr/share/doc/stitchline/copyright\n"
                                "./usr/share/icons/hicolor/scalable/apps/stitchline.svg\n"
                                "./usr/share/man/man1/Stitchline.1.gz\n"
                                "./usr/share/metainfo/org.stitchline.Stitchline.metainfo.xml\n"
                                "./usr/share/stitchline/Stitchline.glsl\n");

    const std::string share = root + "/usr/share/";
    const std::string desktop = share + "applications/stitchline.desktop";
    const CommandResult validDesktop = runCommand({"desktop-file-validate", desktop});
    EXPECT_EQ(validDesktop.status, 0);
    EXPECT_EQ(validDesktop.output, "");
    // Where the package puts them once installed, not where it was unpacked for the test.
    const std::string entry = readFile(desktop);
    EXPECT_NE(entry.find("\nExec=/usr/bin/Stitchline\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nPath=/usr/share/stitchline\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=stitchline\n"), std::string::npos) << entry;
    // --strict fails on warnings and hints as well as on errors.
    const CommandResult validMetainfo =
        runCommand({"appstreamcli", "validate", "--no-net", "--strict",
                    share + "metainfo/org.stitchline.Stitchline.metainfo.xml"});
    EXPECT_EQ(validMetainfo.status, 0) << validMetainfo.output;
    // The tree check also looks for the desktop entry the metadata launches.
    const CommandResult validTree =
        runCommand({"appstreamcli", "validate-tree", "--no-net", "--strict", root});
    EXPECT_EQ(validTree.status, 0) << validTree.output;
    const CommandResult manPage = runCommand({"zcat", share + "man/man1/Stitchline.1.gz"});
    ASSERT_EQ(manPage.status, 0) << manPage.output;
    CommandOptions manPageInput;
    manPageInput.input = manPage.output;
    const CommandResult groff = runCommand({"groff", "-man", "-ww", "-z"}, manPageInput);
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.output, "");
    // An error fails; warnings are weighed by hand, not here.
    const CommandResult lintian = runCommand({"lintian", "--fail-on", "error", deb});
    EXPECT_EQ(lintian.status, 0) << lintian.output;

    expectTwoClicksDrawAndACleanExit(share + "stitchline", {root + "/usr/bin/Stitchline"});
}

} // namespace
