/*
 * Checks rebindsGuardKey against a table of argument lists, each with the expected answer, and
 * against command words other than bindkey. The arguments stand as the function receives them,
 * after shell quoting is gone, so a doubled backslash in a C++ literal is one backslash in the
 * argument.
 */
#include "rules/engine/bindkey_rebinding.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

struct BindkeyCase {
    std::vector<std::string> args;
    bool binds;
};

// Puts brackets round each argument so that an empty one still shows: "-rp" and "" print as
// bindkey [-rp] [].
std::string joined(const std::vector<std::string>& args) {
    std::string out = "bindkey";
    for (const auto& a : args) out += " [" + a + "]";
    return out;
}

TEST(RebindsGuardKey, ReadsOptionsAndKeyNotation) {
    // Among the range rows, \x01-\x0f runs from 1 to 15 and so takes in line feed (10) and Return
    // (13), while ^N-^Z starts at 14, just past both.
    const BindkeyCase cases[] = {
        // Key and widget pairs.
        {{"^M", "accept-line"}, true},
        {{"-M", "emacs", "^M", "accept-line"}, true},
        {{"-Memacs", "^M", "x"}, true},
        {{"-s", "^J", "x"}, true},
        {{"\\e[200~", "bracketed-paste"}, true},
        {{"^[[200~", "x"}, true},
        {{"^X", "accept-line"}, false},
        {{"^M"}, false},
        {{"a", "b", "^M", "x"}, true},
        {{"a", "^M"}, false},  // "^M" is the widget of key "a"
        // Removal and prefixes.
        {{"-r", "^M"}, true},
        {{"-r", "a", "^J"}, true},
        {{"-rp", ""}, true},
        {{"-rp", "^["}, true},
        {{"-rp", "^X"}, false},
        {{"-r", "-p", "\\e[2"}, true},
        {{"-rp"}, false},
        {{"-p", "^M"}, false},
        // Listing and keymap management.
        {{"-l"}, false},
        {{"-L"}, false},
        {{"-d"}, false},
        {{"-N", "mine", "^M"}, false},
        {{"-A", "emacs", "main"}, false},
        {{"-lM", "emacs", "^M", "x"}, false},
        // Ranges.
        {{"-R", "\\x01-\\x0f", "x"}, true},
        {{"-R", "a-z", "x"}, false},
        {{"-R", "^@-^Z", "x"}, true},
        {{"-R", "^N-^Z", "x"}, false},
        {{"-R", "^M", "x"}, true},  // not a range: compared as a key
        // Escapes.
        {{"\\C-m", "x"}, true},
        {{"\\Cm", "x"}, true},
        {{"\\C-j", "x"}, true},
        {{"\\015", "x"}, true},
        {{"\\12", "x"}, true},
        {{"\\x0a", "x"}, true},
        {{"\\xd", "x"}, true},
        {{"\\r", "x"}, true},
        {{"\\n", "x"}, true},
        {{"\\E[200~", "x"}, true},
        {{"\\M-m", "x"}, false},
        {{"\\M-\\C-m", "x"}, false},
        {{"\\x", "x"}, false},  // no digits: 0
        {{"^", "x"}, false},
        {{"\\", "x"}, false},
        {{"\r", "x"}, true},  // a literal carriage return
        // End of options.
        {{"--", "-x", "y"}, false},
        {{"--", "^M", "y"}, true},
        {{"-", "-l", "y"}, false},
        {{"-", "^J", "-l"}, true},
        {{}, false},
    };
    // The joined arguments name the failing row, since the loop gives each failure the same source
    // position.
    for (const auto& c : cases) EXPECT_EQ(RuleBook::rebindsGuardKey("bindkey", c.args), c.binds) << joined(c.args);
}

TEST(RebindsGuardKey, NeedsTheBareCommandWord) {
    // These arguments do bind under the word bindkey, as the table's first row shows, so a false
    // answer here comes from the word alone.
    for (const char* word : {"Bindkey", "/bin/bindkey", "bindkey2", ""})
        EXPECT_FALSE(RuleBook::rebindsGuardKey(word, {"^M", "accept-line"})) << word;
}

}  // namespace
}  // namespace tarnu
