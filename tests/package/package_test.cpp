// The Debian package as a packager checks it: its files and their validators, lintian, the
// hardening of its program, its icons, and the same bytes from every run. No display needed.
#include "app.h"
#include "package.h"
#include "tree_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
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

// Lintian's findings on a package, source or binary: every tag, the informational, pedantic
// and experimental ones too, is one.
void expectNoLintianTag(const std::string& package) {
    // Lintian leaves files of its ELF cache (mldbm-elf-*) in TMPDIR, two a run: in a folder of
    // the test's own they go with it.
    TempDir scratch;
    CommandOptions options;
    options.env = {{"TMPDIR", scratch.path()}};
    const CommandResult lintian = runCommand(
        {"lintian", "-I", "-E", "--pedantic", "--display-experimental", package}, options);
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    std::string tags;
    for (const std::string& line : linesOf(lintian.output)) {
        // Lintian's own remark when the tests run as root, not a tag.
        if (line != "running with root privileges is not recommended!") {
            tags += line + "\n";
        }
    }
    EXPECT_EQ(tags, "") << package;
}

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
    // --strict fails on warnings and hints as well as on errors; --pedantic shows the least.
    const CommandResult validMetainfo =
        runCommand({"appstreamcli", "validate", "--no-net", "--strict", "--pedantic",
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
    expectNoLintianTag(deb);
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
        runCommand({"objdump", "-d", "--no-show-raw-insn", "--disassemble=main", programFile()});
    ASSERT_EQ(mainCode.status, 0) << mainCode.output;
    const size_t mainStart = mainCode.output.find("<main>:\n");
    ASSERT_NE(mainStart, std::string::npos) << mainCode.output;
    const std::string firstInstruction = linesOf(mainCode.output.substr(mainStart)).at(1);
    EXPECT_NE(firstInstruction.find("\tendbr64"), std::string::npos) << firstInstruction;
    TempDir text;
    for (const std::string& file : {program, programFile()}) {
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
    const CommandResult changelog = runCommand(
        {"dpkg-parsechangelog", "-l", sourceDir() + "/data/changelog", "-S", "Timestamp"});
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

// An RGBA pixel, as ImageMagick's rgba: format writes it.
struct Rgba {
    unsigned char r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// From the edge inwards along a line of pixels: nothing or transparent pixels, then a border
// of opaque black ones, then the opaque white inside. A drawing scaled by other than a whole
// factor breaks this with grey or half-transparent pixels where the border blurs.
std::string borderProblem(const std::vector<Rgba>& line) {
    const Rgba black{0, 0, 0, 255};
    const Rgba white{255, 255, 255, 255};
    size_t i = 0;
    while (i < line.size() && line[i].a == 0) {
        ++i;
    }
    const size_t start = i;
    while (i < line.size() && line[i] == black) {
        ++i;
    }
    if (i == start) {
        return "no opaque black border at pixel " + std::to_string(start);
    }
    if (i == line.size() || !(line[i] == white)) {
        return "the border's pixel " + std::to_string(i) + " is neither black nor white";
    }
    return "";
}

TEST(PackageTest, IconBordersFallOnWholePixelsAtEverySize) {
    Unpacked u;
    ASSERT_NO_FATAL_FAILURE(unpack(u));
    for (const size_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        SCOPED_TRACE(name);
        const CommandResult raw = runCommand(
            {"convert",
             "png:" + u.root + "/usr/share/icons/hicolor/" + name + "/apps/stitchline.png",
             "-depth", "8", "rgba:-"});
        ASSERT_EQ(raw.status, 0) << raw.output;
        ASSERT_EQ(raw.output.size(), size * size * 4);
        const auto pixel = [&](size_t x, size_t y) {
            const size_t at = (y * size + x) * 4;
            const auto byte = [&](size_t k) {
                return static_cast<unsigned char>(raw.output[at + k]);
            };
            return Rgba{byte(0), byte(1), byte(2), byte(3)};
        };
        // The middle of the top and of the left edge, where the frame runs straight.
        std::vector<Rgba> down;
        std::vector<Rgba> across;
        for (size_t i = 0; i < size / 4; ++i) {
            down.push_back(pixel(size / 2, i));
            across.push_back(pixel(i, size / 2));
        }
        EXPECT_EQ(borderProblem(down), "") << "top edge";
        EXPECT_EQ(borderProblem(across), "") << "left edge";
    }
}

// The package's data listing: mode, owner and path of every entry.
struct Entry {
    std::string mode, owner, path;
};

std::vector<Entry> entriesOf(const std::string& deb) {
    const CommandResult listing = runCommand({"dpkg-deb", "-c", deb});
    std::vector<Entry> entries;
    for (const std::string& line : linesOf(listing.output)) {
        std::istringstream fields(line);
        Entry e;
        std::string size, day, time;
        fields >> e.mode >> e.owner >> size >> day >> time >> e.path;
        entries.push_back(e);
    }
    return entries;
}

TEST(PackageTest, ModesSizeMembersAndDependsAreAsDpkgWouldMakeThem) {
    Unpacked u;
    ASSERT_NO_FATAL_FAILURE(unpack(u));
    const std::string& deb = u.package.deb;

    // Debian's default compression for both members.
    const CommandResult members = runCommand({"ar", "t", deb});
    ASSERT_EQ(members.status, 0) << members.output;
    EXPECT_EQ(members.output, "debian-binary\ncontrol.tar.xz\ndata.tar.xz\n");

    // Fixed modes, whatever the umask the tree was built and packaged under.
    const std::vector<Entry> entries = entriesOf(deb);
    EXPECT_GE(entries.size(), 40u);
    for (const Entry& e : entries) {
        const bool folder = !e.path.empty() && e.path.back() == '/';
        const std::string expected = folder                             ? "drwxr-xr-x"
                                     : e.path == "./usr/bin/Stitchline" ? "-rwxr-xr-x"
                                                                        : "-rw-r--r--";
        EXPECT_EQ(e.mode, expected) << e.path;
        EXPECT_EQ(e.owner, "root/root") << e.path;
    }

    // Installed-Size as dpkg-gencontrol counts the same files.
    TempDir scratch;
    scratch.write("control", "Source: stitchline\nMaintainer: M <m@example.org>\n\n"
                             "Package: stitchline\nArchitecture: any\nDescription: d\n d\n");
    const CommandResult gencontrol =
        runCommand({"dpkg-gencontrol", "-pstitchline", "-c" + scratch.file("control"),
                    "-l" + sourceDir() + "/data/changelog", "-P" + u.root, "-O"},
                   CommandOptions{scratch.path(), {}, std::nullopt});
    ASSERT_EQ(gencontrol.status, 0) << gencontrol.output;
    const size_t counted = gencontrol.output.find("\nInstalled-Size: ");
    ASSERT_NE(counted, std::string::npos) << gencontrol.output;
    const std::string dpkgCount = linesOf(gencontrol.output.substr(counted + 1)).at(0);
    const CommandResult size = runCommand({"dpkg-deb", "-f", deb, "Installed-Size"});
    EXPECT_EQ("Installed-Size: " + size.output, dpkgCount + "\n");

    // dpkg-shlibdeps on the program where a Debian build puts it: no warning (a library
    // linked but not used is one), and the package depends on exactly what it finds.
    const std::string staged = scratch.file("debian/stitchline");
    ASSERT_EQ(runCommand({"mkdir", "-p", staged + "/usr/bin", staged + "/DEBIAN"}).status, 0);
    ASSERT_EQ(runCommand({"cp", u.root + "/usr/bin/Stitchline", staged + "/usr/bin/"}).status, 0);
    scratch.write("debian/control",
                  "Source: stitchline\n\nPackage: stitchline\nArchitecture: any\n");
    const CommandResult shlibdeps =
        runCommand({"dpkg-shlibdeps", "-O", "debian/stitchline/usr/bin/Stitchline"},
                   CommandOptions{scratch.path(), {}, std::nullopt});
    ASSERT_EQ(shlibdeps.status, 0) << shlibdeps.output;
    const std::vector<std::string> said = linesOf(shlibdeps.output);
    ASSERT_EQ(said.size(), 1u) << shlibdeps.output;
    ASSERT_EQ(said[0].rfind("shlibs:Depends=", 0), 0u) << shlibdeps.output;
    const CommandResult depends = runCommand({"dpkg-deb", "-f", deb, "Depends"});
    EXPECT_EQ(depends.output, said[0].substr(std::string("shlibs:Depends=").size()) + "\n");
    EXPECT_EQ(depends.output.find("libglx"), std::string::npos) << depends.output;
    EXPECT_NE(depends.output.find("libopengl0"), std::string::npos) << depends.output;
}

// Prints what python3-debian's parser reads in a copyright file; strict, so a malformed file
// fails. The system's python3, whose modules the Debian package installs.
const char* const readCopyright = R"(
import sys
from debian import copyright
with open(sys.argv[1]) as f:
    c = copyright.Copyright(f, strict=True)
h = c.header
print("header:", h.known_format())
print(h.dump(), end="")
for p in c.all_files_paragraphs():
    print("files:", " ".join(p.files), "|", p.copyright, "|", p.license.synopsis, "|", repr(p.license.text))
for p in c.all_license_paragraphs():
    print("licence:", p.license.synopsis)
    print(p.license.text)
)";

TEST(PackageTest, CopyrightIsMachineReadableWithAStandaloneExpatLicence) {
    Unpacked u;
    ASSERT_NO_FATAL_FAILURE(unpack(u));
    const std::string copyright = u.root + "/usr/share/doc/stitchline/copyright";
    CommandOptions script;
    script.input = readCopyright;
    const CommandResult parsed = runCommand({"/usr/bin/python3", "-", copyright}, script);
    ASSERT_EQ(parsed.status, 0) << parsed.output;

    // The licence's text as LICENSE has it, below its title and copyright line.
    std::string licence = readFile(sourceDir() + "/LICENSE");
    licence = licence.substr(licence.find("Permission is hereby granted"));
    while (!licence.empty() && licence.back() == '\n') {
        licence.pop_back();
    }
    // No public address exists: no Upstream-Contact, and no Source to fetch from.
    EXPECT_EQ(parsed.output,
              "header: True\n"
              "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
              "Upstream-Name: Stitchline\n"
              "files: * | 2026 The Stitchline developers | Expat | ''\n"
              "licence: Expat\n" +
                  licence + "\n");

    // Lintian reads a copyright file as DEP-5 only in a source package: a throwaway one,
    // with this file as its debian/copyright.
    TempDir dir;
    const std::string source = dir.file("stitchline-" STITCHLINE_VERSION);
    ASSERT_EQ(runCommand({"mkdir", "-p", source + "/debian/source"}).status, 0);
    ASSERT_EQ(runCommand({"cp", copyright, source + "/debian/copyright"}).status, 0);
    ASSERT_EQ(
        runCommand({"cp", sourceDir() + "/data/changelog", source + "/debian/changelog"}).status,
        0);
    const CommandResult maintainer = runCommand({"dpkg-deb", "-f", u.package.deb, "Maintainer"});
    const CommandResult description = runCommand({"dpkg-deb", "-f", u.package.deb, "Description"});
    std::ofstream(source + "/debian/control")
        << "Source: stitchline\nSection: graphics\nPriority: optional\nMaintainer: "
        << maintainer.output << "Build-Depends: debhelper-compat (= 13)\n"
        << "Standards-Version: 4.6.2\nRules-Requires-Root: no\n\n"
        << "Package: stitchline\nArchitecture: any\n"
        << "Depends: ${shlibs:Depends}, ${misc:Depends}\nDescription: " << description.output;
    std::ofstream(source + "/debian/source/format") << "3.0 (native)\n";
    std::ofstream(source + "/debian/rules") << "#!/usr/bin/make -f\n%:\n\tdh $@\n";
    ASSERT_EQ(runCommand({"chmod", "755", source + "/debian/rules"}).status, 0);
    const CommandResult built =
        runCommand({"dpkg-source", "-b", source}, CommandOptions{dir.path(), {}, std::nullopt});
    ASSERT_EQ(built.status, 0) << built.output;
    expectNoLintianTag(dir.file("stitchline_" STITCHLINE_VERSION ".dsc"));
}

TEST(PackageTest, ManualPageCarriesTheChangelogsDateAndVersionAndLintsClean) {
    Unpacked u;
    ASSERT_NO_FATAL_FAILURE(unpack(u));
    const std::string changelog = sourceDir() + "/data/changelog";
    const CommandResult version =
        runCommand({"dpkg-parsechangelog", "-l", changelog, "-S", "Version"});
    const CommandResult released =
        runCommand({"dpkg-parsechangelog", "-l", changelog, "-S", "Timestamp"});
    ASSERT_EQ(released.status, 0) << released.output;
    std::tm utc{};
    const std::time_t stamp = std::stol(released.output);
    gmtime_r(&stamp, &utc);
    char date[16] = "";
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);

    const CommandResult page = runCommand({"zcat", u.root + "/usr/share/man/man1/Stitchline.1.gz"});
    ASSERT_EQ(page.status, 0) << page.output;
    std::string th;
    for (const std::string& line : linesOf(page.output)) {
        if (line.rfind(".TH ", 0) == 0) {
            th = line;
        }
    }
    EXPECT_EQ(th, std::string(".TH STITCHLINE 1 ") + date + " \"Stitchline " +
                      linesOf(version.output).at(0) + "\" \"User Commands\"");

    // Style remarks (long source lines) are allowed; a warning or worse is a finding.
    CommandOptions input;
    input.input = page.output;
    const CommandResult lint = runCommand({"mandoc", "-T", "lint", "-W", "warning"}, input);
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output, "");
}

} // namespace
