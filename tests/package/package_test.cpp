// The Debian package as a packager checks it: its files and their validators, lintian, the
// hardening of its program, its icons, and the same bytes from every run. No display needed.
#include "app.h"
#include "package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The package, unpacked as dpkg lays it out, in a folder of the test's own.
struct Unpacked {
    TempDir dir;
    Package package;
    std::string root;
};

void unpack(Unpacked& u) {
    u.package = makePackage(u.dir.file("out"));
    ASSERT_EQ(u.package.cpack.status, 0) << u.package.cpack.output;
    ASSERT_NE(u.package.deb, "") << u.package.cpack.output;
    u.root = u.dir.file("root");
    const CommandResult result = runCommand({"dpkg-deb", "-x", u.package.deb, u.root});
    ASSERT_EQ(result.status, 0) << result.output;
}

TEST(PackageTest, HoldsItsFilesEachOfWhichValidatesAndLintianFindsNothing) {
    Unpacked u;
    ASSERT_NO_FATAL_FAILURE(unpack(u));
    const std::string& deb = u.package.deb;
    const std::string& root = u.root;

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
                                "./usr/share/icons/hicolor/128x128/apps/stitchline.png\n"
                                "./usr/share/icons/hicolor/16x16/apps/stitchline.png\n"
                                "./usr/share/icons/hicolor/24x24/apps/stitchline.png\n"
                                "./usr/share/icons/hicolor/256x256/apps/stitchline.png\n"
                                "./usr/share/icons/hicolor/32x32/apps/stitchline.png\n"
                                "./usr/share/icons/hicolor/48x48/apps/stitchline.png\n"
                                "./usr/share/icons/hicolor/64x64/apps/stitchline.png\n"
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
    for (const char* line : {"\nExec=/usr/bin/Stitchline\n", "\nTryExec=/usr/bin/Stitchline\n",
                             "\nPath=/usr/share/stitchline\n", "\nIcon=stitchline\n",
                             "\nStartupWMClass=Stitchline\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line << " is not in\n" << entry;
    }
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

    // Every tag, the informational and pedantic ones and experimental too, is a finding.
    const CommandResult lintian = runCommand({"lintian", "-I", "-E", "--pedantic", deb});
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    std::string tags;
    for (const std::string& line : linesOf(lintian.output)) {
        // Lintian's own remark when the tests run as root, not a tag.
        if (line != "running with root privileges is not recommended!") {
            tags += line + "\n";
        }
    }
    EXPECT_EQ(tags, "");
}

TEST(PackageTest, ProgramIsHardenedAndStripped) {
    Unpacked u;
    ASSERT_NO_FATAL_FAILURE(unpack(u));
    const std::string program = u.root + "/usr/bin/Stitchline";

    // Debian 12's C start files (Scrt1.o, crti.o, crtn.o) carry no IBT and SHSTK marks, so the
    // linker marks no program of this system as protected, /usr/bin/ls neither: that check is
    // left to the instructions below.
    const CommandResult check = runCommand({"hardening-check", "--nocfprotection", program});
    EXPECT_EQ(check.status, 0) << check.output;
    for (const char* line : {" Position Independent Executable: yes\n", " Stack protected: yes\n",
                             " Fortify Source functions: yes", " Read-only relocations: yes\n",
                             " Immediate binding: yes\n"}) {
        EXPECT_NE(check.output.find(line), std::string::npos) << line << " not in\n"
                                                              << check.output;
    }
    // -fcf-protection puts an end-branch instruction where an indirect call may land, main
    // among them. The packaged program has no symbols left; the build's has, and its code is
    // the same bytes.
    const CommandResult mainCode =
        runCommand({"objdump", "-d", "--no-show-raw-insn", "--disassemble=main", STITCHLINE_EXE});
    ASSERT_EQ(mainCode.status, 0) << mainCode.output;
    const size_t mainStart = mainCode.output.find("<main>:\n");
    ASSERT_NE(mainStart, std::string::npos) << mainCode.output;
    const std::string firstInstruction = linesOf(mainCode.output.substr(mainStart)).at(1);
    EXPECT_NE(firstInstruction.find("\tendbr64"), std::string::npos) << firstInstruction;
    TempDir text;
    for (const std::string& file : {program, std::string(STITCHLINE_EXE)}) {
        const CommandResult copy =
            runCommand({"objcopy", "-O", "binary", "--only-section=.text", file,
                        text.file(file == program ? "packaged" : "built")});
        ASSERT_EQ(copy.status, 0) << copy.output;
    }
    const std::string packagedText = readFile(text.file("packaged"));
    EXPECT_GT(packagedText.size(), 1000u);
    EXPECT_TRUE(packagedText == readFile(text.file("built")))
        << "the packaged program's code is not the build's";

    const CommandResult sections = runCommand({"readelf", "-S", "-W", program});
    ASSERT_EQ(sections.status, 0) << sections.output;
    // "  [ 2] .note.gnu.property NOTE ...": the name follows the index.
    std::vector<std::string> names;
    for (const std::string& line : linesOf(sections.output)) {
        const size_t index = line.find("] ");
        if (line.find("  [") == 0 && index != std::string::npos) {
            std::istringstream rest(line.substr(index + 2));
            std::string name;
            rest >> name;
            names.push_back(name);
        }
    }
    for (const char* dropped : {".comment", ".note", ".symtab", ".debug_info"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), dropped), 0) << dropped;
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), ".text"), 1) << sections.output;
}

// "2026-12-22 07:30", as dpkg-deb -c shows a time stamp in UTC.
std::string minuteOf(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32] = "";
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
    return text;
}

// Every entry of the package's file system stamped at minute.
void expectEveryEntryStampedAt(const std::string& deb, const std::string& minute) {
    CommandOptions utc;
    utc.env = {{"TZ", "UTC"}};
    const CommandResult listing = runCommand({"dpkg-deb", "-c", deb}, utc);
    ASSERT_EQ(listing.status, 0) << listing.output;
    const std::vector<std::string> entries = linesOf(listing.output);
    EXPECT_GE(entries.size(), 15u) << listing.output;
    for (const std::string& entry : entries) {
        EXPECT_NE(entry.find(" " + minute + " ./"), std::string::npos) << entry;
    }
}

TEST(PackageTest, IsTheSameBytesEveryTimeStampedWithTheChangelogsTime) {
    TempDir dir;
    const std::vector<EnvChange> unset = {{"SOURCE_DATE_EPOCH", std::nullopt}};
    const Package first = makePackage(dir.file("first"), unset);
    ASSERT_NE(first.deb, "") << first.cpack.output;
    const Package second = makePackage(dir.file("second"), unset);
    ASSERT_NE(second.deb, "") << second.cpack.output;
    const std::string bytes = readFile(first.deb);
    EXPECT_GT(bytes.size(), 10000u);
    EXPECT_TRUE(bytes == readFile(second.deb)) << first.deb << " and " << second.deb << " differ";

    // Two runs in one minute would agree on a clock's time too: the stamps say whose it is.
    const CommandResult changelog =
        runCommand({"dpkg-parsechangelog", "-l",
                    std::string(STITCHLINE_SOURCE_DIR) + "/data/changelog", "-S", "Timestamp"});
    ASSERT_EQ(changelog.status, 0) << changelog.output;
    const std::time_t released = std::stol(changelog.output);
    expectEveryEntryStampedAt(first.deb, minuteOf(released));

    // A time that the environment sets wins, as reproducible-builds.org asks.
    const Package chosen = makePackage(dir.file("chosen"), {{"SOURCE_DATE_EPOCH", "1000000000"}});
    ASSERT_NE(chosen.deb, "") << chosen.cpack.output;
    expectEveryEntryStampedAt(chosen.deb, minuteOf(1000000000));
}

// Big-endian 32-bit value at offset.
unsigned long bigEndian32(const std::string& bytes, size_t offset) {
    unsigned long value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return value;
}

TEST(PackageTest, IconThemeHasAnRgbaPngOfEverySizeAtItsDimensions) {
    Unpacked u;
    ASSERT_NO_FATAL_FAILURE(unpack(u));
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    for (const unsigned long size : {16ul, 24ul, 32ul, 48ul, 64ul, 128ul, 256ul}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        SCOPED_TRACE(name);
        const std::string png =
            readFile(u.root + "/usr/share/icons/hicolor/" + name + "/apps/stitchline.png");
        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), signature);
        // The header chunk comes first: width, height, bit depth, colour type (6: RGBA).
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(bigEndian32(png, 16), size);
        EXPECT_EQ(bigEndian32(png, 20), size);
        EXPECT_EQ(static_cast<int>(png[24]), 8);
        EXPECT_EQ(static_cast<int>(png[25]), 6);
    }
}

} // namespace
