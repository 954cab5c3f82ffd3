// The program in the Debian package, unpacked as dpkg lays it out, finds its shaders and
// draws. What the package holds is checked without a display, by tests/package/.
#include "package.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PackageE2E, UnpackedProgramFindsItsShadersAndDraws) {
    TempDir dir;
    const Package package = makePackage(dir.file("out"));
    ASSERT_EQ(package.cpack.status, 0) << package.cpack.output;
    ASSERT_NE(package.deb, "") << package.cpack.output;
    const std::string root = dir.file("root");
    const CommandResult unpack = runCommand({"dpkg-deb", "-x", package.deb, root});
    ASSERT_EQ(unpack.status, 0) << unpack.output;

    expectTwoClicksDrawAndACleanExit(root + "/usr/share/stitchline",
                                     {root + "/usr/bin/Stitchline"});
}

} // namespace
