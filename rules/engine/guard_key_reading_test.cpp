#include "rules/engine/guard_key_reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnu {
namespace {

using RuleBook::GuardKeyReading;

struct ReadingCase {
    std::string text;
    GuardKeyReading expected;
    std::optional<bool> comments = std::nullopt;
};

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) out += piece;
    return out;
}

void expectReadings(const std::vector<ReadingCase>& cases) {
    for (const auto& c : cases) {
        const auto got = RuleBook::guardKeyReading(c.text, 0, c.comments);
        EXPECT_EQ(RuleBook::toString(got), RuleBook::toString(c.expected))
            << "text: " << c.text << " comments: " << (c.comments ? (*c.comments ? "on" : "off") : "unknown");
        EXPECT_EQ(RuleBook::bindsGuardKey(c.text, 0, c.comments), c.expected != GuardKeyReading::clear) << c.text;
    }
}

TEST(GuardKeyReading, FindsBindkeyCommands) {
    expectReadings({
        {"bindkey '^M' accept-line", GuardKeyReading::binds},
        {"bindkey '^X' accept-line", GuardKeyReading::clear},
        {"bindkey -rp ''", GuardKeyReading::binds},
        {"bindkey \"^J\" x", GuardKeyReading::binds},
        {"bindkey $'\\r' x", GuardKeyReading::binds},
        {"bindkey $'\\x0d' x", GuardKeyReading::binds},
        {"bindkey $'\\015' x", GuardKeyReading::binds},
        {"bindkey \\^M x", GuardKeyReading::binds},
        {"b\"\"indkey ^M x", GuardKeyReading::binds},
        {"noglob builtin bindkey '^M' x", GuardKeyReading::binds},
        {"FOO=1 bindkey '^M' x", GuardKeyReading::binds},
        {"a[1]+=2 bindkey '^M' x", GuardKeyReading::binds},
        {"repeat 3 bindkey '^M' x", GuardKeyReading::binds},
        {"if true; then bindkey '^M' x; fi", GuardKeyReading::binds},
        {"(bindkey '^M' x)", GuardKeyReading::binds},
        {"{ bindkey '^M' x }", GuardKeyReading::binds},
        {"echo $(bindkey -r '^M')", GuardKeyReading::binds},
        {"true&&bindkey -r '^J'", GuardKeyReading::binds},
        {"echo bindkey '^M' x", GuardKeyReading::clear},
        {"1=x bindkey '^M' x", GuardKeyReading::clear},  // not an assignment: "1=x" is the command
        {"echo hi\nls\nbindkey -r '^M'", GuardKeyReading::binds},
        {"", GuardKeyReading::clear},
    });
}

TEST(GuardKeyReading, DropsRedirectionTargets) {
    expectReadings({
        {"bindkey >out '^M' x", GuardKeyReading::binds},
        {"bindkey '^M' 2>/dev/null x", GuardKeyReading::binds},
        {"> bindkey '^M' x", GuardKeyReading::clear},  // "bindkey" is the file written
        {"echo x &>log; bindkey '^M' x", GuardKeyReading::binds},
    });
}

TEST(GuardKeyReading, FollowsNestedTexts) {
    expectReadings({
        {"eval 'bindkey ^M x'", GuardKeyReading::binds},
        {"eval bindkey ^M x", GuardKeyReading::binds},
        {"emulate zsh -c 'bindkey ^M x'", GuardKeyReading::binds},
        {"emulate -Lc 'bindkey ^M x'", GuardKeyReading::binds},
        {"emulate zsh -c", GuardKeyReading::clear},
        {"trap 'bindkey ^M x' EXIT", GuardKeyReading::binds},
        {"trap -- 'bindkey ^M x' EXIT", GuardKeyReading::binds},
        {"trap - EXIT; echo 'bindkey ^M x'", GuardKeyReading::clear},
        {"zsh <<< 'bindkey ^M x'", GuardKeyReading::binds},
        {"cat <<<'bindkey ^M x'", GuardKeyReading::binds},
        {"cat 0<<< 'bindkey ^M x'", GuardKeyReading::binds},
        {"cat <<< ", GuardKeyReading::clear},
        // Three levels are read.
        {"eval \"eval 'eval bindkey ^M x'\"", GuardKeyReading::binds},
        // A fourth is too deep to follow: the reading is not complete.
        {"eval \"eval 'eval \\\"eval bindkey ^M x\\\"'\"", GuardKeyReading::limited},
    });
}

TEST(GuardKeyReading, ReadsSubstitutionsInsideWords) {
    expectReadings({
        // zsh runs command substitutions inside double quotes, and process substitutions.
        {"echo \"$(bindkey -r '^M')\"", GuardKeyReading::binds},
        {"echo \"`bindkey -r '^M'`\"", GuardKeyReading::binds},
        {"echo \"x$(echo $(bindkey ^J y))\"", GuardKeyReading::binds},
        {"cat <(bindkey -r '^M')", GuardKeyReading::binds},
        {"echo \"${HOME} $(date)\" ; ls", GuardKeyReading::clear},
        // A double-quoted substitution ends where it closes.
        {"echo \"$(echo ')')\"; bindkey ^M x", GuardKeyReading::binds},
        {"echo \"$(echo {)\"; bindkey ^M x", GuardKeyReading::binds},
        // Constructs the scanner cannot follow.
        {"echo \"$(case x in a) y;; esac)\"", GuardKeyReading::limited},
        {"echo \"$(cat <<EOF\nx\nEOF\n)\"", GuardKeyReading::limited},
        {"echo \"$(cat <<< x)\"", GuardKeyReading::clear},
    });
}

TEST(GuardKeyReading, TriesLineBreaksInsideQuotes) {
    expectReadings({
        {"echo 'a\nbindkey ^M x'", GuardKeyReading::binds},
        {"echo \"a\nbindkey ^M x\"", GuardKeyReading::binds},
        {"echo $'a\nbindkey ^M x'", GuardKeyReading::binds},
        {"echo a\\\nbindkey ^M x", GuardKeyReading::binds},
        // A continued line joins the words as zsh does.
        {"bindkey \\\n'^M' accept-line", GuardKeyReading::binds},
        // A guessed start reads only to the end of its line.
        {"echo 'a\nb' bindkey ^M x", GuardKeyReading::clear},
        // A combining mark after a closing quote does not hide the quote.
        {"echo 'a'\u0301; bindkey ^M x", GuardKeyReading::binds},
    });
}

TEST(GuardKeyReading, ReadsCommentsInTheModesAsked) {
    const std::string text = "echo x #; bindkey '^M' y";
    expectReadings({
        {text, GuardKeyReading::clear, true},
        {text, GuardKeyReading::binds, false},
        {text, GuardKeyReading::binds, std::nullopt},
        {"# bindkey '^M' y", GuardKeyReading::clear, true},
        {"echo a#b; bindkey '^M' y", GuardKeyReading::binds, true},  // "#" inside a word
        {"echo '#'; bindkey '^M' y", GuardKeyReading::binds, true},
        // After the first line both modes are tried whatever was asked.
        {"echo x\necho y #; bindkey '^M' z", GuardKeyReading::binds, true},
    });
}

TEST(GuardKeyReading, StopsAtItsBudget) {
    // Each line continues in one comment mode and is a comment in the other,
    // so every line start is read again to the end of the text.
    const std::string costly = repeated("#\\\n", 333) + "x";
    EXPECT_EQ(RuleBook::guardKeyReading(costly, 0, std::nullopt), GuardKeyReading::limited);
    EXPECT_TRUE(RuleBook::bindsGuardKey(costly, 0, std::nullopt));
    // The same shape without "#" is read once.
    const std::string cheap = repeated("a\\\n", 333) + "x";
    EXPECT_EQ(RuleBook::guardKeyReading(cheap, 0, std::nullopt), GuardKeyReading::clear);
    // A binding found before the budget runs out still binds.
    EXPECT_EQ(RuleBook::guardKeyReading("bindkey ^M x\n" + costly, 0, std::nullopt), GuardKeyReading::binds);
}

TEST(GuardKeyReading, ToleratesMalformedText) {
    expectReadings({
        {"echo 'unterminated", GuardKeyReading::clear},
        {"echo \"$(unterminated", GuardKeyReading::clear},
        {"cat <(unterminated", GuardKeyReading::clear},
        {"echo $'\\", GuardKeyReading::clear},
        {"\\", GuardKeyReading::clear},
        {"bindkey $'\\U110000' x", GuardKeyReading::clear},
        {"bindkey '^M' x\\", GuardKeyReading::binds},
    });
}

}  // namespace
}  // namespace tarnu
