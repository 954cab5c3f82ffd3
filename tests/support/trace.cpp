// The program's OpenGL calls, recorded by apitrace and read back with `apitrace dump`.
#include "app.h"

#include <sstream>

std::vector<EnvChange> traceEnvironment(const std::string& tracePath) {
    return {{"LD_PRELOAD", std::string(APITRACE_GLXTRACE)}, {"TRACE_FILE", tracePath}};
}

std::vector<std::string> tracedCalls(const std::string& tracePath,
                                     const std::vector<std::string>& names) {
    std::vector<std::string> calls;
    const CommandResult dump = runCommand({"apitrace", "dump", "--color=never", tracePath});
    std::istringstream lines(dump.output);
    std::string line;
    // "12 glClear(mask = ...)": the call number, a space, the call. Its warnings on standard
    // error, interleaved, name no call.
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        for (const std::string& name : names) {
            if (line.compare(space + 1, name.size(), name) == 0) {
                calls.push_back(line.substr(space + 1));
                break;
            }
        }
    }
    return calls;
}
