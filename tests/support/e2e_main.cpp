// Test main for end-to-end executables: a display, and nothing else of this process's.
#include "display.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PrivateDisplayEnvironment);
    return RUN_ALL_TESTS();
}
