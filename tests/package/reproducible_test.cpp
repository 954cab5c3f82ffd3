// One commit, two machines' worth of state: a tree compiled through ccache under umask 0002
// (a shared group's) and a tree compiled without it under umask 0022. Their packages must be
// the same bytes. Both trees are made here, beside the build under test, from its checkout.
#include "app.h"
#include "package.h"
#include "tree_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// argv run by sh under the given umask: the build's and cpack's files take it.
CommandResult underUmask(const std::string& mask, const std::vector<std::string>& argv,
                         const std::vector<EnvChange>& env = {}) {
    std::vector<std::string> command = {"sh", "-c", "umask " + mask + " && exec \"$@\"", "sh"};
    command.insert(command.end(), argv.begin(), argv.end());
    CommandOptions options;
    options.env = env;
    return runCommand(command, options);
}

std::string cached(const std::string& tree, const std::string& name) {
    for (const std::string& line : linesOf(readFile(tree + "/CMakeCache.txt"))) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(line.find('=') + 1);
        }
    }
    return "";
}

std::string cpackInto(const std::string& mask, const std::string& tree, const std::string& out) {
    // The time stamps come from the changelog, as in any build here: none is given.
    const CommandResult cpack = underUmask(
        mask, {CPACK_COMMAND, "-G", "DEB", "--config", tree + "/CPackConfig.cmake", "-B", out},
        {{"SOURCE_DATE_EPOCH", std::nullopt}});
    EXPECT_EQ(cpack.status, 0) << cpack.output;
    std::vector<std::string> debs;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(out, error)) {
        if (entry.path().extension() == ".deb") {
            debs.push_back(entry.path().string());
        }
    }
    EXPECT_EQ(debs.size(), 1u) << cpack.output;
    return debs.size() == 1 ? debs[0] : "";
}

TEST(PackageReproducibility, CcacheUnderUmask0002AndAPlainBuildUnderUmask0022GiveOneDeb) {
    TempDir dir;
    const std::string source = sourceDir();
    const std::vector<std::string> options = {"-DSTITCHLINE_BUILD_TESTS=OFF",
                                              "-DSTITCHLINE_BUILD_BENCH=OFF"};

    // The way ./test builds: scripts/build.sh, which compiles through ccache when it is
    // installed (the test packages include it).
    const std::string viaCcache = dir.file("ccache");
    std::vector<std::string> script = {source + "/scripts/build.sh", viaCcache};
    script.insert(script.end(), options.begin(), options.end());
    const CommandResult first = underUmask("0002", script);
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_NE(cached(viaCcache, "CMAKE_CXX_COMPILER_LAUNCHER").find("ccache"), std::string::npos)
        << "the tree was not compiled through ccache";

    // A plain configure: no launcher, no option beyond the two.
    const std::string plain = dir.file("plain");
    std::vector<std::string> configure = {CMAKE_COMMAND, "-G", "Ninja", "-S", source, "-B", plain};
    configure.insert(configure.end(), options.begin(), options.end());
    const CommandResult second = underUmask("0022", configure);
    ASSERT_EQ(second.status, 0) << second.output;
    const CommandResult build = underUmask("0022", {CMAKE_COMMAND, "--build", plain});
    ASSERT_EQ(build.status, 0) << build.output;
    EXPECT_EQ(cached(plain, "CMAKE_CXX_COMPILER_LAUNCHER"), "");

    // Each umask took: the built programs differ in their group write bit.
    struct stat st {};
    ASSERT_EQ(stat((viaCcache + "/bin/Stitchline").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    ASSERT_EQ(stat((plain + "/bin/Stitchline").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // ccache hands the compiler the checkout's paths relative to the build folder; the names
    // that assert reports are the plain build's all the same.
    for (const std::string& program : {viaCcache + "/bin/Stitchline", plain + "/bin/Stitchline"}) {
        const std::string bytes = readFile(program);
        EXPECT_NE(bytes.find(std::string("./Stitchline/dots.cpp\0", 22)), std::string::npos)
            << program;
        EXPECT_EQ(bytes.find("../Stitchline/"), std::string::npos) << program;
    }
    // Warnings stay warnings in both: only ./test and CI make them errors.
    for (const std::string& tree : {viaCcache, plain}) {
        EXPECT_EQ(cached(tree, "STITCHLINE_WERROR"), "OFF") << tree;
        EXPECT_EQ(readFile(tree + "/compile_commands.json").find("-Werror"), std::string::npos)
            << tree;
    }

    const std::string one = cpackInto("0002", viaCcache, dir.file("out-ccache"));
    const std::string other = cpackInto("0022", plain, dir.file("out-plain"));
    const std::string bytes = readFile(one);
    ASSERT_GT(bytes.size(), 10000u) << one;
    EXPECT_TRUE(bytes == readFile(other)) << one << " and " << other << " differ";
    const CommandResult sums = runCommand({"sha256sum", one, other});
    std::cout << sums.output;
}

} // namespace
