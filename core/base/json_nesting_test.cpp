#include "core/base/json_nesting.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
    struct Case {
        std::string text;
        int limit;
        bool within;
    };
    const std::vector<Case> cases = {
        {"{}", 1, true},
        {"{\"a\":[1]}", 1, false},
        {"{\"a\":[1]}", 2, true},
        {"[\"[[[[\"]", 1, true},                // brackets inside a string
        {"[\"\\\"[[[\"]", 1, true},             // an escaped quote keeps the string open
        {"[\"\\\\\",[[]]]", 2, false},          // an escaped backslash closes it
        {"[][][][]", 1, true},                  // depth, not count
        {std::string(100000, '['), 64, false},  // refused without a tree
        {"", 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonNesting::within(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace tarnu
