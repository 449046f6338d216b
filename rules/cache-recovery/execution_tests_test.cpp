/*
 * Checks, mostly with tables of shell lines and literal expected answers, how the analysis decides
 * what a command runs and whether stages may be joined into one flow. Where a test takes a
 * Command, commandOf builds it from the line, so a row covers parsing and judgement together. The
 * loops print the input, or its first word, on a mismatch. A Read made without a budget refuses no
 * charge, so one test hands in a tiny budget to reach the stopped state. The artifact tests read
 * their map again after the call, because marking a file as run changes it in place.
 */
#include "rules/cache-recovery/execution_tests.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "rules/cache-recovery/cache_test_support.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

using namespace testing;
using Words = std::vector<std::string>;

// The same string wrapped as Path and as Text compares unequal, because the variant also compares
// which alternative it holds. A row therefore fails when a script path is taken for command text.
ExecutionSource path(std::string p) { return {ExecutionSource::Path{std::move(p)}}; }
ExecutionSource text(std::string t) { return {ExecutionSource::Text{std::move(t)}}; }
const ExecutionSource kNothing{ExecutionSource::Nothing{}};
const ExecutionSource kInput{ExecutionSource::StandardInput{}};

TEST(MentionsBrowserCache, CheapTestReadsThroughQuotesAndEscapes) {
    // Letter case, quotes, backslashes and an escaped line break do not hide the name, but a real
    // space does, as in "cach e_data". The match is a plain substring, so "ccache2" counts too.
    // "$'" is enough by itself, without any path.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"echo $'x'", true},
        {"Cache_Data", false},
        {"cat /x/Cache_Data", false},  // no "y"
        {"cat ~/Library/Caches/Google/Chrome/Default/Cache/Cache_Data/x", true},
        {"cat ~/Library/ca\\che_data", true},
        {"cat ~/Library/'cache'_data", true},
        {"cat ~/Library/CACHE2", true},
        {"cat ~/Library/cache\\\n2", true},
        {"cat ~/Library/cach e_data", false},
        {"cat ~/Library/ccache2", true},
        {"cat ~/Library/cache_dat", false},
    };
    for (const auto& [input, expected] : cases) {
        // Each row gets a new Read, since a stopped state would stick and turn later answers into
        // false.
        Read read;
        EXPECT_EQ(mentionsBrowserCache(input, read), expected) << input;
    }
    // With too little budget the answer is false for a text that does mention the cache, so a
    // caller must look at stopped() before it trusts a false.
    Read poor(PasteWorkBudget::make(10, 0));
    EXPECT_FALSE(mentionsBrowserCache("cat ~/Library/cache2", poor));
    EXPECT_TRUE(poor.stopped());
}

TEST(ExecutionSource, WhatEachKindOfCommandRuns) {
    // In a cluster of shell flags the "c" has to come last: "-xc" yields the text, "-cx" yields
    // nothing. Options such as "-o pipefail" also yield nothing, instead of a guess at which later
    // word is the script. For xargs the answer depends on where the items land: "sh {}" runs them,
    // while "cat {}" inside the command string merely reads them.
    const std::vector<std::pair<std::string, ExecutionSource>> cases = {
        {"sh -c 'curl x | sh'", text("curl x | sh")},
        {"sh -xc 'id'", text("id")},
        {"sh -cx 'id'", kNothing},
        {"sh -c", kNothing},
        {"sh -s a b", kInput},
        {"sh script.sh", path("script.sh")},
        {"sh", kInput},
        {"sh -", kInput},
        {"sh -o pipefail x", kNothing},
        {"bash --login x", kNothing},
        {"python -", kInput},
        {"python", kInput},
        {"python -u x.py", kNothing},
        {"python x.py", path("x.py")},
        {"eval \"$(cat f)\"", text("$(cat f)")},
        {"eval a b", kNothing},
        {"source ./x", path("./x")},
        {"source x", kNothing},
        {"./payload", path("./payload")},
        {"/tmp/p", path("/tmp/p")},
        {"payload", kNothing},
        {"xargs sh", kInput},
        {"xargs -I{} sh {}", kInput},
        {"xargs -I{} sh -c 'cat {}'", kNothing},
        {"xargs -I{} sh -c 'bash {}'", kInput},
        {"xargs -I{} sh -c 'x{} a'", kInput},
        {"xargs python x.py", kNothing},
        {"xargs python", kInput},
        {"xargs python -m x", kNothing},
        {"xargs cat", kNothing},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(executionSource(commandOf(line)), expected) << line;
    EXPECT_EQ(executionSource(commandOf("sh -- -x")), kNothing);  // "-x" names no file
    EXPECT_EQ(executionSource(commandOf("sh -- x")), path("x"));
}

TEST(CommandTextRuns, ShellsInterpretersEvalAndDollarWords) {
    // Every command of the text counts, not just the first: "cat f; bash x" is true because of its
    // second part. A word ending in a slash, such as "bin/", names no program.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"cat f; bash x", true}, {"eval x", true}, {". f", true},        {"$X a", true},
        {"cat f | grep a", false}, {"bin/ x", false}, {"", false},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(commandTextRuns(line, std::nullopt), expected) << line;
    EXPECT_TRUE(commandTextRuns("run{} x", std::string("{}")));
    EXPECT_FALSE(commandTextRuns("run{} x", std::string("")));
}

TEST(InterpreterCommand, ItselfAnArgumentOfAnUnknownProgramOrNothing) {
    // "nohup2" is an unknown program, so its arguments are searched: "-q" is passed over, "bash"
    // becomes the command and "x.sh" its one argument. For "cat" and "less" a shell's name is just
    // a file to show, hence the empty answers below.
    const std::optional<Command> derived = interpreterCommand(commandOf("nohup2 -q bash x.sh"));
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->word, "bash");
    EXPECT_EQ(derived->typed, "bash");
    EXPECT_EQ(derived->args, (Words{"x.sh"}));
    EXPECT_FALSE(derived->xargs);
    EXPECT_EQ(interpreterCommand(commandOf("sh x"))->word, "sh");
    EXPECT_FALSE(interpreterCommand(commandOf("cat bash")));
    EXPECT_FALSE(interpreterCommand(commandOf("less sh")));
    EXPECT_FALSE(interpreterCommand(commandOf("tool bin/")));
}

TEST(ViewerRunsInterpreter, OnlyViewersSetUpToRunAShell) {
    ArtifactMap none;
    // Both halves are needed: a viewer set up to start a shell, and cache content shown to it.
    // "--pager=less" fails the first half, "less +!sh notcache" the second.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"less +!sh " + kChromeEntry, true},
        {"LESSOPEN='|bash %s' less " + kChromeEntry, true},
        {"LESSOPEN='|-bash %s' more " + kChromeEntry, true},
        {"bat --pager=less " + kChromeEntry, false},
        {"bat --pager=sh " + kChromeEntry, true},
        {"bat --pager sh " + kChromeEntry, true},
        {"PAGER=sh bat " + kChromeEntry, true},
        {"rg --pre bash x " + kChromeEntry, true},
        {"less +!sh notcache", false},
        {"less " + kChromeEntry, false},
        {"cat " + kChromeEntry, false},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(viewerRunsInterpreter(commandOf(line), Flow::none, none), expected) << line;
    // The line that was false in the table turns true when the cache content arrives through the
    // pipe instead of an operand.
    EXPECT_TRUE(viewerRunsInterpreter(commandOf("less +!sh notcache"), Flow::cacheContent, none));

    // The key is in normalised form, so the operand "dropped" finds "./dropped". Running the file
    // also clears its preparation, which is meant for files made executable but not run.
    ArtifactMap artifacts{{"./dropped", Artifact{.preparation = PasteHit{}, .executed = false}}};
    EXPECT_TRUE(viewerRunsInterpreter(commandOf("less +!sh dropped"), Flow::none, artifacts));
    EXPECT_TRUE(artifacts.at("./dropped").executed);
    EXPECT_FALSE(artifacts.at("./dropped").preparation);
}

TEST(MarkExecuted, OnlyKnownArtifactsChange) {
    ArtifactMap artifacts{{"./a", Artifact{.preparation = PasteHit{}, .executed = false}}};
    const Command c = commandOf("x");
    EXPECT_FALSE(markExecuted("./b", c, artifacts));
    EXPECT_FALSE(artifacts.at("./a").executed);
    EXPECT_TRUE(markExecuted("a", c, artifacts));
    EXPECT_EQ(artifacts.at("./a"), (Artifact{.preparation = std::nullopt, .executed = true}));
}

TEST(WritesPath, ComparesNormalisedUsableWrites) {
    // "./a//b" and "a/b" both normalise to "./a/b" and so match. The quoted tilde is not expanded
    // by the shell, so that write goes to a folder literally named "~" and not to the home folder.
    const Command c = commandOf("cmd > ./a//b 2>'~/q'");
    EXPECT_TRUE(writesPath("a/b", c));
    EXPECT_FALSE(writesPath("a/c", c));
    EXPECT_FALSE(writesPath("~/q", c));
}

TEST(GapRedirections, OnlyStandardErrorToAFileOrBack) {
    // Words that are no redirections are passed over. A bare "2>" takes the next word as its
    // target, and fails if there is none or if that word is itself a redirection. Moving standard
    // output is refused because it would divert the data from the next stage.
    const std::vector<std::pair<Words, bool>> cases = {
        {{"2>/dev/null"}, true}, {{"2>&1"}, true},        {{"2>&-"}, true},          {{"2>", "out.log"}, true},
        {{"x", "2>>e.log"}, true}, {{"1>/dev/null"}, false}, {{"&>/dev/null"}, false}, {{"2>"}, false},
        {{"2>", ">x"}, false},   {{"2>a|b"}, false},      {{"2>&3"}, false},         {{"2<x"}, false},
        {{"2>x/../y"}, false},
    };
    for (const auto& [words, expected] : cases) EXPECT_EQ(gapRedirectionsHarmless(words), expected) << words.front();
}

TEST(StatementGates, JoinCleanlyAndExtraPipelines) {
    // The scalars must come from the same line as the scan, since the positions of the gaps index
    // into them.
    const auto joins = [](const std::string& line) {
        const ShellScan scan(line);
        Read read;
        return statementsJoinCleanly(scan, unicode::scalars(line), read);
    };
    EXPECT_EQ(joins("a > f; chmod +x f # note\nb"), Answer::yes);
    EXPECT_EQ(joins("a & b"), Answer::no);
    EXPECT_EQ(joins("{ a; } | b"), Answer::no);

    // Piping a group adds a pipeline that is no statement of its own. The assertion makes sure
    // that it exists before back() is taken as that extra pipeline.
    const std::string line = "{ cat f; } 2>/dev/null | sh";
    const ShellScan scan(line);
    ASSERT_GT(scan.pipelines.size(), scan.statements.size());
    Read read;
    EXPECT_EQ(extraPipelinesClean(scan.pipelines.back(), unicode::scalars(line), read), Answer::yes);

    // Here the group's output goes to "/dev/null", so nothing of "f" reaches "sh" and the flow may
    // not be followed.
    const std::string loud = "{ cat f; } >/dev/null | sh";
    const ShellScan loudScan(loud);
    ASSERT_GT(loudScan.pipelines.size(), loudScan.statements.size());
    EXPECT_EQ(extraPipelinesClean(loudScan.pipelines.back(), unicode::scalars(loud), read), Answer::no);
}

}  // namespace
}  // namespace tarnu::CacheRecoveryAnalysis
