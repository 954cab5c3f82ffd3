// A display for tests that need one: the one STITCHLINE_TEST_DISPLAY names, or else a private
// Xvfb, whatever DISPLAY says. The tests move the pointer and type into their display, so a
// display someone works on is used only when it is named on purpose.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>

// Starts Xvfb with -displayfd (never a fixed number) unless STITCHLINE_TEST_DISPLAY names a
// display, points DISPLAY and STITCHLINE_TEST_DISPLAY at the display used, for this process
// and the processes it starts (so they share it), and stops the Xvfb when the tests end.
class PrivateDisplayEnvironment : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;

  private:
    pid_t xvfbPid_ = -1;
};

// Starts Xvfb; returns its pid and sets displayName (":N"), or returns -1.
pid_t startXvfb(std::string& displayName);
void stopProcess(pid_t pid);
