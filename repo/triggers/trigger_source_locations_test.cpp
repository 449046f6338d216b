/*
 * Checks the walk over hook tables and the mapping from byte offsets to lines and columns. Most
 * cases parse a small JSON text through commandsOf and look at the commands that come back; the
 * last calls the mapping functions directly with chosen offsets.
 */
#include "repo/triggers/trigger_source_locations.h"

#include <gtest/gtest.h>

namespace tarnu::RepoTriggerSourceLocations {
namespace {

using Slot = JSONC::SourceMap::Slot;

// The same text goes to the parser and to hookCommands, whose points depend on the two byte counts
// being equal.
std::vector<Command> commandsOf(std::string_view text, bool topLevel = false) {
    return hookCommands(JSONC::parse(text, true), text, topLevel);
}

TEST(TriggerSourceLocationsTest, FindsNestedHookCommandsWithPaths) {
    const std::string text = R"({"hooks": {"PreToolUse": [{"matcher": "x", "hooks": [{"command": "run.sh"}]}]}})";
    const auto commands = commandsOf(text);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].event, "PreToolUse");
    EXPECT_EQ(commands[0].value, "run.sh");
    const std::vector<Slot> path{Slot::key("hooks"), Slot::key("PreToolUse"), Slot::index(0), Slot::key("hooks"),
                                 Slot::index(0), Slot::key("command")};
    EXPECT_EQ(commands[0].path, path);
    ASSERT_TRUE(commands[0].point);
    EXPECT_EQ(commands[0].point->line, 1);
    // find counts from 0 and columns from 1. The text is one line of ASCII, so bytes and columns
    // otherwise agree.
    EXPECT_EQ(static_cast<std::size_t>(commands[0].point->column), text.find("\"run.sh\"") + 1);
}

TEST(TriggerSourceLocationsTest, WalkLimitsAndOrder) {
    // One level deeper than the walk goes.
    EXPECT_TRUE(commandsOf(R"({"hooks": {"E": [{"hooks": [{"hooks": [{"command": "x"}]}]}]}})").empty());
    // Keys sort by character code, capitals before small letters, which puts "afterShell" last.
    const auto ordered = commandsOf(R"({"hooks": {"afterShell": [{"command": "c"}], "Stop": [{"command": "b"}], "PreToolUse": [{"command": "a"}]}})");
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].event, "PreToolUse");
    EXPECT_EQ(ordered[1].event, "Stop");
    EXPECT_EQ(ordered[2].event, "afterShell");
    const auto own = commandsOf(R"({"hooks": {"E": [{"command": "own", "hooks": [{"command": "inner"}]}]}})");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].value, "own");
    // The number is no usable command, so the walk goes on to the inner one.
    const auto numeric = commandsOf(R"({"hooks": {"E": [{"command": 1, "hooks": [{"command": "inner"}]}]}})");
    ASSERT_EQ(numeric.size(), 1u);
    EXPECT_EQ(numeric[0].value, "inner");
    EXPECT_TRUE(commandsOf(R"({"E": [{"command": "x"}]})").empty());
    EXPECT_EQ(commandsOf(R"({"E": [{"command": "x"}]})", true).size(), 1u);
}

// Both kinds of line break must give the same point. On the third line three spaces, the brace,
// the nine characters of the quoted key, the colon and a space fill columns 1 to 15, so the
// value's quote is at 16.
TEST(TriggerSourceLocationsTest, PointsAcrossLineBreaks) {
    for (const std::string br : {"\n", "\r\n"}) {
        const std::string text = "{" + br + "\"hooks\": {\"E\": [" + br + "   {\"command\": \"x\"}]}}";
        const auto commands = commandsOf(text);
        ASSERT_EQ(commands.size(), 1u);
        ASSERT_TRUE(commands[0].point);
        EXPECT_EQ(commands[0].point->line, 3);
        EXPECT_EQ(commands[0].point->column, 16);
    }
    // A lone carriage return costs the command its point, but the command itself is still found.
    const std::string lone = "{\r\"hooks\": {\"E\": [{\"command\": \"x\"}]}}";
    const auto none = commandsOf(lone);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].point);
}

TEST(TriggerSourceLocationsTest, OffsetMapping) {
    // The bytes are: a at 0, the four-byte character at 1 to 4, a quote at 5, b at 6, the line
    // feed at 7 and a quote at 8. The line feed counts as the last column of the line it ends.
    const std::string text = "a\xF0\x9F\x98\x80\"b\n\"";  // an astral scalar takes two columns
    const auto all = points({0, 1, 2, 5, 7}, text);
    EXPECT_EQ(all.at(0), (Point{1, 1}));
    EXPECT_EQ(all.at(1), (Point{1, 2}));
    EXPECT_FALSE(all.contains(2));  // inside a character
    EXPECT_EQ(all.at(5), (Point{1, 4}));
    EXPECT_EQ(all.at(7), (Point{1, 6}));
    const auto quotes = quotePoints({0, 5, 8}, text);
    EXPECT_FALSE(quotes.contains(0));
    EXPECT_EQ(quotes.at(5), (Point{1, 4}));
    EXPECT_EQ(quotes.at(8), (Point{2, 1}));
    EXPECT_TRUE(hasLoneCarriageReturn("a\r"));
    EXPECT_FALSE(hasLoneCarriageReturn("a\r\nb"));
}

}  // namespace
}  // namespace tarnu::RepoTriggerSourceLocations
