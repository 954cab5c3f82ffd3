// What a failed end-to-end test leaves behind: test-artifacts/<test name>/ under the build
// tree, written when the test ends failed; a passing test leaves nothing.
#pragma once

#include "image.h"

#include <gtest/gtest.h>

#include <string>

// What one program of a test left: kept in memory until the test ends.
struct ProgramEvidence {
    std::string out;
    std::string err;
    std::string shader;      // the shader file in its working directory as it started
    std::string shaderAtEnd; // the same file when the harness let go of it, if it changed
    std::string log;         // the X server's records of it, and the harness's account
    Image lastCapture;       // the last capture the test took
    Image atEnd;             // the window when the harness let go of it, if the test had failed
};

// The current test's folder (it may not exist yet).
std::string evidenceFolder();
void keepEvidence(ProgramEvidence evidence);

// Empties the current test's folder as it starts, and writes what its programs left into it
// if it fails; prints the folder's path with the test's first failure.
class KeepEvidenceOfFailures : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestPartResult(const ::testing::TestPartResult& result) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;
};
