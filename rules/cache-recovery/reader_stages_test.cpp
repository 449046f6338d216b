/*
 * Pins which arguments the reading-tool parsers accept and which flow a command hands on. The
 * parser tests pass argument lists directly, while the tests of findFlow, isModeledReader and
 * outputFlow build a command from a whole line, so quoting, homes and redirections take part. In
 * the parser tables nullopt is a refusal, and an empty list is an accepted command without file
 * operands. Many rows come in near-identical pairs that differ in the one detail that changes the
 * answer.
 */
#include "rules/cache-recovery/reader_stages.h"

#include <gtest/gtest.h>

#include "rules/cache-recovery/cache_test_support.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

using namespace testing;
using Words = std::vector<std::string>;
using Found = std::optional<Words>;

// Mirrors the table row of head and tail: no flag letters, and two options whose values must be
// positive numbers.
Found headOperands(const Words& args) { return operands(args, "", {"-c", "-n"}, true); }

// The sign cases look alike but take different paths: -5 alone is read as a flag cluster and
// refused, while -5 after -n is a value whose sign is stripped. A missing value and one the shell
// would expand are refused as well.
TEST(Operands, FlagClustersValuesAndDoubleDash) {
    const std::vector<std::pair<Words, Found>> head = {
        {{"-n", "5", "f"}, Words{"f"}},   {{"-n", "0", "f"}, std::nullopt}, {{"-n", "x", "f"}, std::nullopt},
        {{"-5", "f"}, std::nullopt},      {{"-n", "-5", "f"}, Words{"f"}},  {{"-n", "+005", "f"}, Words{"f"}},
        {{"-n"}, std::nullopt},           {{"-n", "$x"}, std::nullopt},     {{"-", "--", "-n"}, Words{"-", "-n"}},
    };
    // front() needs a first argument, so a row with an empty list must not be added to this table.
    for (const auto& [args, expected] : head) EXPECT_EQ(headOperands(args), expected) << args.front();
    EXPECT_EQ(operands({"--", "-x"}, "unbsetv", {}, false), (Words{"-x"}));
    EXPECT_EQ(operands({"-A", "f"}, "unbsetv", {}, false), std::nullopt);
    EXPECT_EQ(operands({"-nv", "f"}, "unbsetv", {}, false), (Words{"f"}));
    // Refused through its second dash, which is not among the flag letters; no long option passes
    // this parser.
    EXPECT_EQ(operands({"--number", "f"}, "unbsetv", {}, false), std::nullopt);
}

// With -e pat the result is an empty list, since the pattern came by option and no file is left.
// Without a pattern option the first operand is used up as the pattern, so -iv x is also empty.
TEST(GrepFiles, PatternByOptionOrFirstOperand) {
    const std::vector<std::pair<Words, Found>> cases = {
        {{"-e", "pat"}, Words{}},           {{"pat", "a", "b"}, Words{"a", "b"}}, {{"-r", "pat", "."}, std::nullopt},
        {{"--regexp="}, std::nullopt},      {{"--regexp=x", "f"}, Words{"f"}},    {{"-iv", "x"}, Words{}},
        {{}, std::nullopt},                 {{"-e"}, std::nullopt},               {{"--", "-x", "f"}, Words{"f"}},
        {{"$(x)", "f"}, std::nullopt},
    };
    // One row has no arguments, so the message does not print the first one as the operand test
    // does.
    for (const auto& [args, expected] : cases) EXPECT_EQ(grepFiles(args), expected);
}

TEST(SedPrintFiles, OnlyLinePrinters) {
    const std::vector<std::pair<Words, Found>> cases = {
        {{"-n", "1,20p", "f"}, Words{"f"}}, {{"p"}, Words{}},          {{"-n", "-e", "3p"}, Words{}},
        {{"0p", "f"}, std::nullopt},        {{"s/a/b/", "f"}, std::nullopt}, {{"-i", "p", "f"}, std::nullopt},
        {{"1,2,3p"}, std::nullopt},         {{"p", "-x"}, std::nullopt}, {{"p", "-"}, Words{"-"}},
        {{"1,p"}, std::nullopt},            {{}, std::nullopt},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(sedPrintFiles(args), expected);
}

TEST(DdOperands, KeysValuesAndRepeats) {
    EXPECT_EQ(ddOperands({"if=x", "of=y", "bs=512"}), (DdOperands{"x", true}));
    // The refused size also discards the input that was parsed before it.
    EXPECT_EQ(ddOperands({"if=x", "of=y", "bs=1m"}), (DdOperands{std::nullopt, false}));
    EXPECT_EQ(ddOperands({"if=x", "if=y"}), (DdOperands{std::nullopt, false}));
    EXPECT_EQ(ddOperands({"bs=0"}), (DdOperands{std::nullopt, false}));
    // A zero count is understood here although a zero block size is not; its effect on the flow is
    // left to outputFlow.
    EXPECT_EQ(ddOperands({"count=0"}), (DdOperands{std::nullopt, true}));
    EXPECT_EQ(ddOperands({"status=none"}), (DdOperands{std::nullopt, false}));
    EXPECT_EQ(ddOperands({"if"}), (DdOperands{std::nullopt, false}));
    EXPECT_EQ(ddOperands({}), (DdOperands{std::nullopt, true}));
}

TEST(FindFlow, ListingsOfACacheFolder) {
    // The Profile 1 rows show why the separator matters: the blank in the folder name rules out a
    // plain listing but not -print0. In the -exec row the shell removes the backslash, so findFlow
    // sees a bare semicolon.
    const std::vector<std::pair<std::string, Flow>> cases = {
        {"find " + kChromeFolder + " -type f", Flow::cachePaths},
        {"find " + kChromeFolder, Flow::cachePaths},
        {"find " + kFirefoxFolder + " -type f -print", Flow::cachePaths},
        {"find " + kChromeFolder + " -print0", Flow::cachePathsNul},
        {"find " + kChromeFolder + " -type f -exec cat {} +", Flow::cacheContent},
        {"find " + kChromeFolder + " -type f -exec /bin/strings {} \\;", Flow::cacheContent},
        {"find " + kChromeFolder + " -type f -exec cat -v {} +", Flow::none},
        {"find " + kChromeFolder + " -name x", Flow::none},
        {"find \"$HOME/Library/Caches/Google/Chrome/Profile 1/Cache/Cache_Data\" -type f", Flow::none},
        {"find \"$HOME/Library/Caches/Google/Chrome/Profile 1/Cache/Cache_Data\" -print0", Flow::cachePathsNul},
        {"find ~/Library -type f", Flow::none},
        {"find", Flow::none},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(findFlow(commandOf(line)), expected) << line;
}

TEST(IsModeledReader, EveryArgumentUnderstood) {
    // An empty argument is enough to refuse cat, while wc -l passes without a file. find is
    // accepted only when it would start a flow, so /tmp is refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"cat -n f", true},        {"cat -A f", false},      {"grep -i x f", true},  {"sed -n 1p f", true},
        {"tee f", true},           {"tee -a f", false},      {"dd if=a", true},      {"base64 -d", true},
        {"base64", false},         {"xxd -r -p", true},      {"xxd", false},         {"printf x", true},
        {"printf -v x y", false},  {"printf -- x", true},    {"true", true},         {"true x", false},
        {"pbcopy", true},          {"chmod +x f", false},    {"cat ''", false},      {"curl x", false},
        {"find " + kChromeFolder + " -type f", true},      {"find /tmp", false},  {"wc -l", true},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(isModeledReader(commandOf(line)), expected) << line;
}

TEST(OutputFlow, WhatReadersPassOn) {
    // The first flow is what arrives on standard input and the second is what should leave the
    // command.
    struct Case {
        std::string line;
        Flow in;
        bool argumentsArePaths;
        Flow out;
    };
    // The same cat over cachePaths gives none when it reads the list as text and cacheContent when
    // the paths become its operands. A tilde after if= is not at the start of its word and does
    // not count as a home, so the accepted dd row replaces it with $HOME by cutting off the first
    // character.
    const std::vector<Case> cases = {
        {"cat " + kChromeEntry, Flow::none, false, Flow::cacheContent},
        {"cat " + kChromeEntry + " other", Flow::none, false, Flow::none},
        {"cat", Flow::cacheContent, false, Flow::cacheContent},
        {"cat -", Flow::cacheContent, false, Flow::cacheContent},
        {"cat", Flow::cachePaths, false, Flow::none},
        {"cat", Flow::cachePaths, true, Flow::cacheContent},
        {"cat f", Flow::cachePaths, true, Flow::none},
        {"cat '" + kChromeEntry + "'", Flow::none, false, Flow::none},
        {"cat " + kChromeEntry + " > " + kChromeEntry, Flow::none, false, Flow::none},
        {"head -c 100", Flow::cacheContent, false, Flow::cacheContent},
        {"cut -d x", Flow::cacheContent, false, Flow::none},
        {"cut -c 1-5", Flow::cacheContent, false, Flow::cacheContent},
        {"grep x " + kChromeEntry, Flow::none, false, Flow::cacheContent},
        {"sed -n 1p", Flow::cacheContent, false, Flow::cacheContent},
        {"tee f", Flow::cacheContent, false, Flow::cacheContent},
        {"tee -a f", Flow::cacheContent, false, Flow::none},
        {"dd if=$HOME" + kChromeEntry.substr(1), Flow::none, false, Flow::cacheContent},
        {"dd if=" + kChromeEntry, Flow::none, false, Flow::none},
        {"dd bs=1", Flow::cacheContent, false, Flow::cacheContent},
        {"dd count=0", Flow::cacheContent, false, Flow::none},
        {"base64 -d", Flow::cacheContent, false, Flow::cacheContent},
        {"base64 -d", Flow::cachePaths, false, Flow::none},
        {"base64", Flow::cacheContent, false, Flow::none},
        {"xxd -r", Flow::cacheContent, false, Flow::cacheContent},
        {"sort", Flow::cacheContent, false, Flow::none},
    };
    for (const Case& c : cases) EXPECT_EQ(outputFlow(commandOf(c.line), c.in, c.argumentsArePaths), c.out) << c.line;
}

}  // namespace
}  // namespace tarnu::CacheRecoveryAnalysis
