// A run that only starts the program and closes it: the check the shader-file tests share.
#pragma once

#include "app.h"

// Starts the program in workDir, checks that its first frame is an all-white 800 by 600 and
// that it keeps running, closes it with Escape, checks it exited with 0 and printed no
// OpenGL error, and returns what it printed.
RunResult runToFirstFrameAndEscape(const std::string& workDir,
                                   const std::vector<EnvChange>& env = {}, uid_t user = 0,
                                   const std::vector<std::string>& command = {});
