// Running a tool by its argument vector, never through a shell: a path, whatever it holds
// (spaces, quotes, '$'), is one argument and needs no quoting.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// An environment change for a child: a value, or std::nullopt to unset the variable.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

struct CommandResult {
    int status = -1;    // the exit code, or -1 when it did not exit (a signal, or not started)
    std::string output; // standard output and standard error, interleaved as written
};

struct CommandOptions {
    std::string workDir;              // empty: the test's own working directory
    std::vector<EnvChange> env;       // applied to the test's environment
    std::optional<std::string> input; // standard input's text; none: /dev/null
};

// Runs argv[0] (looked up in PATH when it holds no slash) and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});
