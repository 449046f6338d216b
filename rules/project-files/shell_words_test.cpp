/*
 * Runs one table of command lines through both splitter modes and compares each result with the
 * words, or the failure, expected for that mode.
 */
#include "rules/project-files/shell_words.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using ShellWords::Splitter;
using Words = std::optional<std::vector<std::string>>;

TEST(ShellWords, SplitsAsTheToolsSplitters) {
    // An absent list means the split must fail, which differs from a list holding one empty word.
    struct Row {
        std::string text;
        Words git;
        Words shlex;
    };
    const std::vector<Row> rows{
        {"commit -v", std::vector<std::string>{"commit", "-v"}, std::vector<std::string>{"commit", "-v"}},
        {"  a\t 'b c'\"d\"  ", std::vector<std::string>{"a", "b cd"}, std::vector<std::string>{"a", "b cd"}},
        {"a\\ b 'c\\d'", std::vector<std::string>{"a b", "c\\d"}, std::vector<std::string>{"a b", "c\\d"}},
        // Inside double quotes shlex keeps a backslash before another character.
        {"\"x\\y\\\"z\"", std::vector<std::string>{"xy\"z"}, std::vector<std::string>{"x\\y\"z"}},
        {"''", std::vector<std::string>{""}, std::vector<std::string>{""}},
        {"'open", std::nullopt, std::nullopt},
        {"end\\", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        // The rows carry no names, so a mismatch prints the input; EXPECT_EQ lets the remaining
        // rows run.
        EXPECT_EQ(ShellWords::split(row.text, Splitter::git), row.git) << row.text;
        EXPECT_EQ(ShellWords::split(row.text, Splitter::shlex), row.shlex) << row.text;
    }
}

}  // namespace
}  // namespace tarnu
