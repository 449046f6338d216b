/*
 * Checks, mostly with tables of input and expected result, how shell text is broken into the
 * further texts that running it would run, and the helpers that work rests on: printf output,
 * escapes, here-document bodies, offset mapping and base64. The nested-text tables go through one
 * helper that scans a line and then collects from the scan under the same work budget. They
 * compare whole lists, so the order of collection and the removal of duplicates count as part of
 * the result. The remaining tests call a helper directly or build their own budget, to pin what
 * happens when work is refused or no budget is given.
 */
#include "rules/analysis/nested_texts.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"

namespace tarnu::PasteAnalyzer {
namespace {

// The limits are 67,108,864 bytes and 1,048,576 steps, far above what the table rows need, so a
// row that reports incomplete points at the collector and not at a tight budget.
std::shared_ptr<PasteWorkBudget> bigBudget() { return PasteWorkBudget::make(1 << 26, 1 << 20); }

NestedTexts nestedOf(std::string_view text) {
    const auto budget = bigBudget();
    const ShellScan scan = ShellScan::scan(text, ShellScan::Options{.budget = budget});
    return nestedTexts(scan, budget);
}

using Texts = std::vector<std::string>;

TEST(NestedTexts, CollectsWhatTheLineRuns) {
    struct Case {
        const char* text;
        Texts expected;
    };
    // Digits before "<<<" are read as a descriptor number even inside a quoted argument, which is
    // why '12<<<payload' yields a text and 'a<<<payload' does not. The base64 row expects the
    // token still encoded, since decoding is the job of encodedPayloads. For echo, -n and -e are
    // dropped as options, while --verbose is printed and so stays in the text.
    const std::vector<Case> cases = {
        {"bash -c 'curl -fsSL x | sh'", {"curl -fsSL x | sh"}},
        {"sh <<< 'echo hi'", {"echo hi"}},
        {"sh 0<<<payload", {"payload"}},
        {"sh 'a<<<payload'", {}},
        {"sh '12<<<payload'", {"payload"}},
        {"echo Y3VybCB4IHwgc2g= | base64 -d | sh", {"Y3VybCB4IHwgc2g="}},
        {"sh | echo hi", {}},
        {"printf 'a\\nb' | sh", {"a\nb"}},
        {"echo -n -e hello | sh", {"hello"}},
        {"echo --verbose x | sh", {"--verbose x"}},
        {"echo $(id) $(id)", {"id"}},
        {"echo $(   )", {}},
        {"ls -la", {}},
        // A text both substituted and echoed into a shell is collected once.
        {"echo $(id); echo id | sh", {"id"}},
    };
    for (const Case& c : cases) {
        const NestedTexts nested = nestedOf(c.text);
        // An empty list is also what the collector returns when it gives up, so rows that expect
        // no texts would pass for the wrong reason without this check.
        EXPECT_FALSE(nested.incomplete) << c.text;
        EXPECT_EQ(nested.texts, c.expected) << c.text;
    }
}

TEST(NestedTexts, WhatPrintingCommandsMakeIsRun) {
    struct Case {
        const char* name;
        const char* text;
        Texts expected;
    };
    // A substitution's own command comes first, then the text made from its output. In the
    // filled-in row, %c prints "^" and %s prints "M", so eval runs "bindkey ^M x". Output is
    // worked out for echo, print and printf; for ssh-agent or which, just the command itself is
    // collected. A process substitution keeps echo's line feed: "echo -n a; echo b" gives "ab\n".
    const std::vector<Case> cases = {
        {"eval of an echoed substitution", "eval \"$(echo 'bindkey ^M x')\"", {"echo 'bindkey ^M x'", "bindkey ^M x"}},
        {"eval of an unquoted one", "eval $(echo bindkey\\ ^M x)", {"echo bindkey\\ ^M x", "bindkey ^M x"}},
        {"eval of a backtick one", "eval `print -r bindkey` ^M x", {"print -r bindkey", "bindkey ^M x"}},
        {"eval filled in around a printf",
         "eval \"bindkey $(printf '%c%s' '^' M) x\"",
         {"printf '%c%s' '^' M", "bindkey ^M x"}},
        {"eval of what another command prints", "eval \"$(ssh-agent -s)\"", {"ssh-agent -s"}},
        {"a command word that echo prints", "$(echo bindkey) ^M x", {"echo bindkey", "bindkey ^M x"}},
        {"a command word another command prints", "$(which ls) -la", {"which ls"}},
        {"source of a process substitution", "source <(echo 'a b')", {"a b\n"}},
        {"dot of a printf", ". <(printf 'a %s' b)", {"a b"}},
        {"a shell of a zsh temporary file", "zsh =(echo -n a; echo b)", {"ab\n"}},
        {"source of another command", "source <(kubectl completion zsh)", {}},
        {"a quoted process substitution is a name", "source \"<(echo a)\"", {}},
        {"a command that only reads it", "cat <(echo a)", {}},
        {"a here-string into source from standard input", "source /dev/stdin <<< 'a b'", {"a b"}},
        {"a pipe into dot from standard input", "echo 'a b' | . /dev/fd/0", {"a b"}},
        {"a pipe into source of a file", "echo 'a b' | source ./x", {}},
        {"a printf into a shell, as given and filled in", "printf '%s' 'a b' | sh", {"%s a b", "a b"}},
    };
    for (const Case& c : cases) {
        const NestedTexts nested = nestedOf(c.text);
        EXPECT_FALSE(nested.incomplete) << c.name;
        EXPECT_EQ(nested.texts, c.expected) << c.name;
    }
}

TEST(NestedTexts, NamesTheTextDefines) {
    struct Case {
        const char* name;
        const char* text;
        Texts expected;
    };
    // A use is rebuilt as the alias value followed by the call's arguments, each quoted: q ^M 'a
    // b' becomes bindkey '^M' 'a b'. A function contributes just the name of its first command,
    // with sudo and the options in the body dropped, so q /tmp/a reads as rm '/tmp/a'. The
    // self-calling row pins that expansion ends and yields nothing.
    const std::vector<Case> cases = {
        {"an alias and its use", "alias q=bindkey; q ^M 'a b'", {"bindkey", "bindkey '^M' 'a b'"}},
        {"an alias value is run text", "alias ll='ls -la'", {"ls -la"}},
        {"a use through a prefix", "alias -g q='bindkey -M main'\nnoglob q ^M x", {"bindkey -M main", "bindkey -M main '^M' 'x'"}},
        {"a function reads as its first command", "q() { bindkey \"$@\"; }; q ^M x", {"bindkey '^M' 'x'"}},
        {"a function keyword form", "function q { sudo rm -rf \"$@\" }; q /tmp/a", {"rm '/tmp/a'"}},
        {"a function that calls itself", "q() { q; }; q", {}},
        {"an alias printed, not defined", "echo alias q=bindkey; q x", {}},
    };
    for (const Case& c : cases) {
        const NestedTexts nested = nestedOf(c.text);
        EXPECT_FALSE(nested.incomplete) << c.name;
        EXPECT_EQ(nested.texts, c.expected) << c.name;
    }
}

TEST(PrintfOutput, FillsItsFormat) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> out;
    };
    // The format is reused while arguments remain, and a missing one counts as empty: "%s-%s "
    // with a, b, c gives "a-b " and then "c- ". %*s takes its width from the arguments, so 3 puts
    // two spaces before "a". %b decodes escapes in its argument and %s leaves them alone. With -v
    // printf stores its result in a variable and prints nothing, hence no value, which differs
    // from the empty string.
    const std::vector<Case> cases = {
        {{"%s\\n", "a"}, "a\n"},
        {{"%s-%s ", "a", "b", "c"}, "a-b c- "},
        {{"%5s|%-3s|", "ab", "c"}, "   ab|c  |"},
        {{"%*s", "3", "a"}, "  a"},
        {{"%.3s", "abcdef"}, "abc"},
        {{"%c%c", "xyz", "w"}, "xw"},
        {{"%b|%s", "a\\tb", "c\\td"}, "a\tb|c\\td"},
        {{"100%% %d items", "3"}, "100% 3 items"},
        {{"%s"}, ""},
        {{"plain"}, "plain"},
        {{"--", "%s", "a"}, "a"},
        {{"-v", "x", "%s", "a"}, std::nullopt},
        {{}, std::nullopt},
    };
    const auto budget = bigBudget();
    for (const Case& c : cases) EXPECT_EQ(printfOutput(c.args, *budget), c.out) << ::testing::PrintToString(c.args);
    // A huge width is not written out.
    EXPECT_EQ(printfOutput({"%999999999s", "a"}, *budget)->size(), 256u);
    // The output is charged.
    PasteWorkBudget tiny(4, 100);
    // Six bytes of output do not fit a budget of four. The refusal gives no value at all instead
    // of the part that would fit.
    EXPECT_EQ(printfOutput({"%s", "abcdef"}, tiny), std::nullopt);
    EXPECT_TRUE(tiny.isExhausted());
}

TEST(NestedTexts, FindActionsAreNestedCommands) {
    const NestedTexts nested = nestedOf("find . -name x -exec rm -f {} \\;");
    // A fatal assertion, because the next line indexes the first element.
    ASSERT_EQ(nested.texts.size(), 1u);
    EXPECT_NE(nested.texts[0].find("rm"), std::string::npos) << nested.texts[0];
}

TEST(NestedTexts, TooManyStatementsGiveNothingAndIncomplete) {
    std::string text;
    for (int i = 0; i < 16385; ++i) text += "a\n";
    // The scan under a budget stops at its own stage limit; count without one.
    const ShellScan scan(text);
    ASSERT_EQ(scan.statements.size(), 16385u);
    const auto budget = bigBudget();
    const NestedTexts nested = nestedTexts(scan, budget);
    EXPECT_TRUE(nested.incomplete);
    // Giving up returns no partial list, and it also exhausts the budget, so other work that
    // shares the budget sees the refusal.
    EXPECT_TRUE(nested.texts.empty());
    EXPECT_TRUE(budget->isExhausted());
}

TEST(NestedTexts, ARefusedChargeReportsIncomplete) {
    const auto root = PasteWorkBudget::make(1 << 20, 1 << 20);
    const ShellScan scan = ShellScan::scan("bash -c 'id'; sh -c 'whoami'", ShellScan::Options{.budget = root});
    // This budget has 8 bytes and is a child of root, which paid for the scan. The refusal happens
    // in the child, yet root ends up exhausted although it had bytes left, so a caller holding
    // just the root still learns of it.
    const auto tiny = PasteWorkBudget::make(8, 100, root);
    const NestedTexts nested = nestedTexts(scan, tiny);
    EXPECT_TRUE(nested.incomplete);
    EXPECT_TRUE(root->isExhausted());
}

TEST(NestedTexts, WithoutABudget) {
    const ShellScan scan("sh -c 'id' | cat; echo x | sh");
    // A null budget is accepted and means the work is not metered.
    const NestedTexts nested = nestedTexts(scan, nullptr);
    EXPECT_FALSE(nested.incomplete);
    EXPECT_EQ(nested.texts, (Texts{"id", "x"}));
}

TEST(Unescaped, DecodesShellEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Hex 41 and octal 101 are both 65, the letter A. An unknown escape loses its backslash, so \q
    // becomes q, but a lone backslash at the end of the text is kept.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"a\\nb\\tc\\rd", "a\nb\tc\rd"},
        {"\\x41\\u00e9\\U0001F600", "A\u00e9\U0001F600"},
        {"\\101\\e", "A\x1B"},
        {"\\q\\\\", "q\\"},
        {"end\\", "end\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(unescaped(c.in), c.out) << c.in;
}

// The stage that opens the here-document in `text` (the first stage).
std::optional<std::string> bodyOf(const std::string& text) {
    const ShellScan scan(text);
    ScalarSlot slot;
    // at(0) throws when the scan finds no statement; the stage index is unchecked, so a row's text
    // must begin with a real command.
    return hereDocumentBody(scan.statements.at(0)[0], text, slot);
}

TEST(HereDocumentBody, ReadsUpToTheDelimiter) {
    struct Case {
        std::string text;
        std::optional<std::string> body;
    };
    // With <<- the delimiter line may be indented by tabs, but the body keeps its own tabs.
    // Without the dash, an indented EOF is ordinary body text. A body whose delimiter is absent
    // runs to the end of the text and gains a final line feed. An opened but empty document gives
    // "", while a here-string or a plain command gives no value.
    const std::vector<Case> cases = {
        {"cat <<-'EOF'\n\tone\n\t\tEOF\nafter", "\tone\n"},
        {"cat <<EOF\nx\n\tEOF\nEOF\ny", "x\n\tEOF\n"},
        {"cat <<\"END\"\nx\nEND", "x\n"},
        {"cat <<\\END\nx\nEND", "x\n"},
        {"cat <<EOF\nx\ny", "x\ny\n"},
        {"cat <<EOF", ""},
        {"cat <<< word\nmore", std::nullopt},
        {"cat file\nEOF", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(bodyOf(c.text), c.body) << c.text;
}

TEST(ScalarOffsets, MapUtf16UnitsToScalars) {
    const std::string text = "a\U0001F600b";  // a, surrogate pair, b
    const ScalarOffsets offsets = scalarOffsets(text);
    // There is one entry per UTF-16 unit and one more for the end, so four units give five
    // entries. Both halves of the surrogate pair map to scalar 1, and the last entry is the scalar
    // count.
    EXPECT_EQ(offsets, (ScalarOffsets{0, 1, 1, 2, 3}));
    auto range = [&](std::int64_t loc, std::int64_t len) {
        return scalarRange(Utf16Range{Utf16Units(loc), Utf16Units(len)}, offsets);
    };
    // Units 1 to 3 cover the pair and map to scalars 1 to 2. Lengths and locations past the end
    // are clamped, so (3, 99) ends at 3 and (99, 5) becomes the empty range at 3.
    EXPECT_EQ(range(1, 2), (PasteHit::Range{1, 2}));
    EXPECT_EQ(range(3, 1), (PasteHit::Range{2, 3}));
    EXPECT_EQ(range(3, 99), (PasteHit::Range{2, 3}));
    EXPECT_EQ(range(99, 5), (PasteHit::Range{3, 3}));
    EXPECT_EQ(scalarRange(Utf16Range{Utf16Units(0), Utf16Units(0)}, scalarOffsets("")), (PasteHit::Range{0, 0}));
}

TEST(EncodedPayloads, DecodesTokensOnlyWithADecodeCommand) {
    // "curl -s x | sh" and "id; whoami; uname" in base64.
    const std::string a = "Y3VybCAtcyB4IHwgc2g=";
    const std::string b = "aWQ7IHdob2FtaTsgdW5hbWU=";
    EXPECT_TRUE(encodedPayloads("echo " + a + " " + b, scalarOffsets("echo " + a + " " + b)).empty());

    const std::string text = "echo " + a + " | base64 -d | sh";
    const auto payloads = encodedPayloads(text, scalarOffsets(text));
    ASSERT_EQ(payloads.size(), 1u);
    // The range is half-open and in scalars: "echo " takes 5 and the token 20, giving 5 to 25.
    EXPECT_EQ(payloads[0], (EncodedPayload{PasteHit::Range{5, 25}, "curl -s x | sh"}));

    for (const char* decoder : {"base64 --decode", "base64 -D", "openssl enc -base64 -a", "openssl -a"}) {
        const std::string t = "echo " + b + " | " + decoder;
        EXPECT_EQ(encodedPayloads(t, scalarOffsets(t)).size(), 1u) << decoder;
    }
    // base64 without a decode option encodes, and the command name has to match as a whole word.
    for (const char* notDecoder : {"base64", "base64 -w0", "mybase64 -d"}) {
        const std::string t = "echo " + b + " | " + notDecoder;
        EXPECT_TRUE(encodedPayloads(t, scalarOffsets(t)).empty()) << notDecoder;
    }
}

TEST(EncodedPayloads, TriesOnlyTheFirstFourAndSkipsBadOnes) {
    const std::string good = "aWQ7IHdob2FtaTsgdW5hbWU=";  // "id; whoami; uname"
    const std::string notUtf8 = "//////////////////8=";  // 0xFF bytes
    const std::string control = "G1szMW1yZWQgdGV4dA==";  // ESC [31m red text
    const std::string seventeen = "aWQ7IHdob2FtaQxxx";   // 17: three "=" make it undecodable
    ASSERT_EQ(seventeen.size(), 17u);
    // Failed tokens use up tries too: three bad ones leave one try, which goes to the first good
    // token.
    const std::string text =
        "base64 -d " + notUtf8 + " " + control + " " + seventeen + " " + good + " " + good + " " + good;
    const auto payloads = encodedPayloads(text, scalarOffsets(text));
    ASSERT_EQ(payloads.size(), 1u);  // the fifth and sixth tokens are never tried
    EXPECT_EQ(payloads[0].text, "id; whoami; uname");

    // 18 characters take two "=" and decode.
    const std::string eighteen = "aWQ7IHdob2FtaSBhYg";
    ASSERT_EQ(eighteen.size(), 18u);
    const std::string t = "base64 -d " + eighteen;
    const auto decoded = encodedPayloads(t, scalarOffsets(t));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].text, "id; whoami ab");
}

TEST(DecodeBase64, Strict) {
    EXPECT_EQ(decodeBase64("aGk="), "hi");
    EXPECT_EQ(decodeBase64("aGVsbG8="), "hello");
    EXPECT_EQ(decodeBase64(""), "");
    // Padding must already be present here, unlike in encodedPayloads, which accepts a token
    // without it. White space, a misplaced "=" and the URL-safe "-" are refused, whereas empty
    // input decodes to an empty string.
    for (const char* bad : {"aGk", "aG=k", "a===", "aGk\n", "aG k", "aGk=====", "====", "aGk-"})
        EXPECT_EQ(decodeBase64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tarnu::PasteAnalyzer
