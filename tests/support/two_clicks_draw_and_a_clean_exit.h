// The check that an installed or unpacked copy of the program works: two clicks, a clean exit.
#pragma once

#include "app.h"

// Starts command in workDir, clicks at (200, 200) and (600, 400), checks that both dots and
// the line between them are drawn, closes it with Escape, and checks that it exited with 0
// and printed nothing on standard error.
void expectTwoClicksDrawAndACleanExit(const std::string& workDir,
                                      const std::vector<std::string>& command);
