// The Debian package, unpacked as dpkg lays it out: its files at their paths and no others,
// each checked by the tool its ecosystem uses, and the program in it finds its shaders and draws.
#include "app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command with both its output streams going to the file log; gives its exit
// status, or -1 when it did not exit.
int run(const std::string& command, const std::string& log) {
    const int status = std::system(("{ " + command + "; } > " + quoted(log) + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PackageE2E, UnpackedPackageHoldsValidDesktopFilesAndAProgramThatDraws) {
    TempDir dir;
    const std::string log = dir.file("tool.log");
    // Into a folder of this test's own: the build tree is shared with other tests.
    ASSERT_EQ(run(quoted(CPACK_COMMAND) + " -G DEB --config " +
                      quoted(std::string(STITCHLINE_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                      quoted(dir.file("out")),
                  log),
              0)
        << readFile(log);
    const std::string deb = quoted(dir.file("out")) + "/stitchline_*.deb";
    const std::string root = dir.file("root");
    ASSERT_EQ(run("dpkg-deb -x " + deb + " " + quoted(root), log), 0) << readFile(log);

    ASSERT_EQ(run("dpkg-deb -f " + deb + " Package Version Section", log), 0) << readFile(log);
    EXPECT_EQ(readFile(log), std::string("Package: stitchline\nVersion: ") + STITCHLINE_VERSION +
                                 "\nSection: graphics\n");
    // Versioned dependencies come from the libraries' symbols files, that is from
    // dpkg-shlibdeps; nobody writes them by hand here.
    ASSERT_EQ(run("dpkg-deb -f " + deb + " Depends", log), 0) << readFile(log);
    const std::string depends = readFile(log);
    EXPECT_NE(depends.find("libglfw3 (>= "), std::string::npos) << depends;
    EXPECT_NE(depends.find("libglew"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;

    ASSERT_EQ(run("cd " + quoted(root) + " && find . -type f | LC_ALL=C sort", log), 0);
    EXPECT_EQ(readFile(log), "./usr/bin/Stitchline\n"
                             "./usr/share/applications/stitchline.desktop\n"
                             "./usr/share/doc/stitchline/changelog.gz\n"
                             "./usr/share/doc/stitchline/copyright\n"
                             "./usr/share/icons/hicolor/scalable/apps/stitchline.svg\n"
                             "./usr/share/man/man1/Stitchline.1.gz\n"
                             "./usr/share/metainfo/org.stitchline.Stitchline.metainfo.xml\n"
                             "./usr/share/stitchline/Stitchline.glsl\n");

    const std::string share = root + "/usr/share/";
    const std::string desktop = share + "applications/stitchline.desktop";
    EXPECT_EQ(run("desktop-file-validate " + quoted(desktop), log), 0);
    EXPECT_EQ(readFile(log), "");
    // Where the package puts them once installed, not where it was unpacked for the test.
    const std::string entry = readFile(desktop);
    EXPECT_NE(entry.find("\nExec=/usr/bin/Stitchline\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nPath=/usr/share/stitchline\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=stitchline\n"), std::string::npos) << entry;
    // --strict fails on warnings and hints as well as on errors.
    EXPECT_EQ(run("appstreamcli validate --no-net --strict " +
                      quoted(share + "metainfo/org.stitchline.Stitchline.metainfo.xml"),
                  log),
              0)
        << readFile(log);
    // The tree check also looks for the desktop entry the metadata launches.
    EXPECT_EQ(run("appstreamcli validate-tree --no-net --strict " + quoted(root), log), 0)
        << readFile(log);
    EXPECT_EQ(
        run("zcat " + quoted(share + "man/man1/Stitchline.1.gz") + " | groff -man -ww -z", log), 0);
    EXPECT_EQ(readFile(log), "");
    // An error fails; warnings are weighed by hand, not here.
    EXPECT_EQ(run("lintian --fail-on error " + deb, log), 0) << readFile(log);

    expectTwoClicksDrawAndACleanExit(share + "stitchline", {root + "/usr/bin/Stitchline"});
}

} // namespace
