// cpack for the build tree under test, and listing what a package or an install holds.
#include "package.h"
#include "tree_paths.h"

#include <algorithm>
#include <filesystem>

// Runs cpack into outDir, then scans that folder's top level for .deb files; a second helper turns
// a file tree into comparable text. The cpack result is returned unjudged.
Package makePackage(const std::string& outDir, const std::vector<EnvChange>& env) {
    Package package;
    CommandOptions options;
    options.env = env;
    package.cpack = runCommand(
        {CPACK_COMMAND, "-G", "DEB", "--config", buildDir() + "/CPackConfig.cmake", "-B", outDir},
        options);
    std::vector<std::string> found;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop, so deb stays "".
    for (const auto& entry : std::filesystem::directory_iterator(outDir, error)) {
        if (entry.path().extension() == ".deb") {
            found.push_back(entry.path().string());
        }
    }
    // A .deb left from an earlier run makes two, and neither is chosen.
    if (found.size() == 1) {
        package.deb = found.front();
    }
    return package;
}

std::string filesBelow(const std::string& root) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        if (entry.is_symlink() || entry.is_regular_file()) {
            files.push_back("./" + std::filesystem::relative(entry.path(), root).string());
        }
    }
    // Directory iteration has no specified order.
    std::sort(files.begin(), files.end());
    std::string list;
    for (const std::string& f : files) {
        list += f + "\n";
    }
    return list;
}
