// The runs several tests share: the program started and closed, and a copy of it found
// elsewhere (installed, unpacked) drawing as it should.
#pragma once

#include "app.h"

// Starts the program in workDir, checks that its first frame is an all-white 800 by 600 and
// that it keeps running, closes it with Escape, checks that it exited with 0 and printed no
// OpenGL error, and returns what it printed (its standard error is the caller's to check).
RunResult runToFirstFrameAndEscape(const std::string& workDir,
                                   const std::vector<EnvChange>& env = {}, uid_t user = 0,
                                   const std::vector<std::string>& command = {});

// Starts command in workDir, clicks at (200, 200) and (600, 400), checks that both dots and
// the line between them are drawn, closes it with Escape, and checks that it exited with 0
// and printed nothing on standard error.
void expectTwoClicksDrawAndACleanExit(const std::string& workDir,
                                      const std::vector<std::string>& command);
