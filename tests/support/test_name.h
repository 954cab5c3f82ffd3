// Test names made from the sentences that say what a table's row shows.
#pragma once

#include <gtest/gtest.h>

#include <string>

// "remove first of 3" -> "RemoveFirstOf3": each word capitalised, all but letters and digits
// left out, so a name gtest and ctest -R take.
std::string testNameOf(const char* sentence);

// A table's name generator for INSTANTIATE_TEST_SUITE_P: each row named after its `what`, the
// sentence that says what it shows.
struct NamedByWhat {
    template <class Row> std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return testNameOf(info.param.what);
    }
};
