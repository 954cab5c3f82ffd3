# Read by ctest as it starts (tests/input_lock/CMakeLists.txt).
# Without a display named, each end-to-end test process starts an Xvfb of its own
# (tests/support/display.cpp), and the tests run side by side. A display named by
# STITCHLINE_TEST_DISPLAY is shared by every test of the run: they move its one pointer and type
# into its one keyboard, so they take turns with them.
# The lists are the executables' tests as gtest_discover_tests names them (TEST_LIST), and the
# tests added by name; a list of a program this tree does not build is empty. The wine tier's
# groups (wine_e2e_tests, written by CMakeLists.txt here) each drive their display too.
if(NOT "$ENV{STITCHLINE_TEST_DISPLAY}" STREQUAL "")
  set_tests_properties(${e2e_tests_TESTS} ${memcheck_tests_TESTS} ${wine_e2e_tests} StuckInputE2E
    PROPERTIES RESOURCE_LOCK x_input)
endif()
