// Test main for end-to-end executables: a display, and input that starts clean.
#include "app.h"
#include "display.h"
#include "evidence.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Keys and buttons pressed through XTest stay down after the process that pressed them has
// gone (a test killed on its timeout, say); left down they would fail the next test too. A
// window manager's menu left open would take the next test's input: a test that opened one
// by mistake may have failed, but the one after it must not type into it.
class CleanInputAroundEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        const std::vector<std::string> released = releaseInputLeftDown();
        releasedAtTestStart().assign(released.begin(), released.end());
        for (const std::string& what : released) {
            std::printf("[ harness  ] released %s, left down before this test\n", what.c_str());
        }
        closeMenu("before this test");
        std::fflush(stdout);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        closeMenu("after this test");
        std::fflush(stdout);
    }
    static void closeMenu(const char* when) {
        std::string problem;
        const std::string done = closeMenuLeftOpen(problem);
        if (!done.empty()) {
            std::printf("[ harness  ] %s, %s\n", done.c_str(), when);
        }
        if (!problem.empty()) {
            // Fatal: before the test, its body is not run, so it types into nothing.
            [&] { FAIL() << problem << ", " << when; }();
        }
    }
};

} // namespace

std::vector<std::string>& releasedAtTestStart() {
    static std::vector<std::string> released;
    return released;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PrivateDisplayEnvironment);
    // After the display's set-up, which runs before the first test starts.
    ::testing::UnitTest::GetInstance()->listeners().Append(new CleanInputAroundEachTest);
    ::testing::UnitTest::GetInstance()->listeners().Append(new KeepEvidenceOfFailures);
    return RUN_ALL_TESTS();
}
