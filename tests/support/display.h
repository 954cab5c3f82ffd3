// A display for tests that need one: the one in DISPLAY, or a private Xvfb when it is unset.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>

// Starts Xvfb with -displayfd (never a fixed number) when DISPLAY is unset, points DISPLAY
// at it for this process and its children, and stops it when the tests end.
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
