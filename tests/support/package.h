// The Debian package of the build tree under test, made by cpack into a folder of the test's
// own (the build tree is shared with tests running beside it).
#pragma once

#include "command.h"

#include <string>
#include <vector>

struct Package {
    CommandResult cpack; // what cpack said, for failure messages
    std::string deb;     // the one .deb it wrote, or "" when there is not exactly one
};

// Runs cpack for this build tree with outDir as its output folder and env applied to its
// environment.
Package makePackage(const std::string& outDir, const std::vector<EnvChange>& env = {});

// Every regular file and symbolic link below root, as "./relative/path" lines in byte order.
std::string filesBelow(const std::string& root);
