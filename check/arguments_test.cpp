/*
 * Checks how the checker reads its command line: the mode a list of arguments selects, the values
 * found in it, the reply language, the fixed texts and paste mode's own options. Literal string
 * lists are wrapped by `args` into a CheckArguments, and the functions under test are asked about
 * that object. The results depend on nothing but those lists and the preferred languages handed in
 * with them, so no test needs an environment, and none relies on another having run first.
 */
#include "check/arguments.h"

#include <gtest/gtest.h>

#include "check/paste_options.h"

namespace tarnu {
namespace {

// The list stands for what follows the program path, so its first item is the one `dispatch`
// decides on.
CheckArguments args(std::vector<std::string> items) { return CheckArguments(std::move(items)); }

TEST(CheckArguments, DispatchOnTheFirstArgumentAndTheModesOwnArguments) {
    struct Case {
        std::vector<std::string> items;
        CheckMode mode;
    };
    // No arguments and one empty argument are different cases: `{}` is paste mode, `{""}` a usage
    // error. An option swallows the item after it, so in `--shell --allowed a@b@c` the value of
    // `--shell` is `--allowed`, and `a@b@c` still passes as the value of the first `--allowed`.
    const std::vector<Case> cases = {
        {{}, CheckMode::paste},
        {{"paste"}, CheckMode::paste},
        {{"--lang", "vi"}, CheckMode::paste},
        {{"--version"}, CheckMode::version},
        {{"--version", "paste", "x"}, CheckMode::version},
        {{"repo", "--hook"}, CheckMode::repo},
        {{"Paste"}, CheckMode::usage},
        {{"--Version"}, CheckMode::usage},
        {{""}, CheckMode::usage},
        {{"--help"}, CheckMode::usage},
        // "paste" may be left out, as the usage text shows.
        {{"--comments"}, CheckMode::paste},
        {{"--no-comments", "--lang", "en"}, CheckMode::paste},
        {{"--shell", "12"}, CheckMode::paste},
        {{"--shell", "12", "--allowed", "a@b@c"}, CheckMode::paste},
        {{"paste", "--comments", "--approve", "--shell", "12"}, CheckMode::paste},
        {{"paste", "--say-allowed"}, CheckMode::paste},
        {{"paste", "--ran"}, CheckMode::paste},
        {{"paste", "--cleared"}, CheckMode::paste},
        // An option's value is taken whatever it is; one with none is last.
        {{"paste", "--shell", "--bogus"}, CheckMode::paste},
        {{"paste", "--shell", "--allowed", "a@b@c"}, CheckMode::paste},
        {{"paste", "--lang", "en", "--lang", "vi"}, CheckMode::paste},
        {{"paste", "--lang"}, CheckMode::paste},
        // Anything else paste mode does not read is a usage error.
        {{"paste", "--bogus"}, CheckMode::usage},
        {{"paste", "--help"}, CheckMode::usage},
        {{"paste", "--version"}, CheckMode::usage},
        {{"paste", "paste"}, CheckMode::usage},
        {{"paste", "file.txt"}, CheckMode::usage},
        {{"--comments", "repo"}, CheckMode::usage},
        {{"--lang", "vi", "--comment"}, CheckMode::usage},
        // Repository mode: its options, folders, "--shown=" texts and "--".
        {{"repo"}, CheckMode::repo},
        {{"repo", "--command", "/work/proj"}, CheckMode::repo},
        {{"repo", "--allow", "--command", "--shown=", "/work/proj"}, CheckMode::repo},
        {{"repo", "--allow", "--command", "--shown=ab12", "rel/dir"}, CheckMode::repo},
        {{"repo", "--hook", "--", "/work/proj"}, CheckMode::repo},
        {{"repo", "--trusted", "--", "/a", "/b"}, CheckMode::repo},
        {{"repo", "--say-scoped", "--fsmonitor", "--filter", "--", "/a"}, CheckMode::repo},
        {{"repo", "--say-checking", "--command", "/a"}, CheckMode::repo},
        {{"repo", "--say-not-allowed", "--command", "/a"}, CheckMode::repo},
        {{"repo", "--lang", "vi", "--command"}, CheckMode::repo},
        {{"repo", "--lang", "-x", "--command"}, CheckMode::repo},
        {{"repo", "--help"}, CheckMode::usage},
        {{"repo", "--comand", "/work/proj"}, CheckMode::usage},
        {{"repo", "--command", "-"}, CheckMode::usage},
        {{"repo", "--command", ""}, CheckMode::usage},
        {{"repo", "--shown", "x", "/a"}, CheckMode::usage},
        {{"repo", "--comments"}, CheckMode::usage},
        {{"repo", "--version"}, CheckMode::usage},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets keep empty arguments visible in a failure message: `repo --command ""` prints
        // as `[repo][--command][]`.
        for (const auto& item : c.items) shown += "[" + item + "]";
        EXPECT_EQ(dispatch(args(c.items)), c.mode) << shown;
    }
}

TEST(CheckArguments, FromMainDropsTheProgramPath) {
    // Laid out as `main` receives it, with a null pointer at the end. The count of 3 includes the
    // path but not the null, so two items remain.
    const char* argv[] = {"/usr/bin/tarnu-check", "paste", "--lang", nullptr};
    EXPECT_EQ(CheckArguments::fromMain(3, argv).items(), (std::vector<std::string>{"paste", "--lang"}));
    EXPECT_TRUE(CheckArguments::fromMain(0, nullptr).items().empty());
    // The count decides, not the array: "paste" still follows in `argv` but lies beyond a count of
    // 1.
    EXPECT_TRUE(CheckArguments::fromMain(1, argv).items().empty());
}

TEST(CheckArguments, FlagsAndOptionValuesAreExact) {
    // One list covers the awkward spots: `--shell` appears twice, its first value looks like an
    // option, and `--allowed` has nothing after it.
    const auto a = args({"paste", "--shell", "--approve", "--comments", "--shell", "99", "--allowed"});
    EXPECT_TRUE(a.hasFlag("--comments"));
    EXPECT_FALSE(a.hasFlag("--Comments"));
    EXPECT_FALSE(a.hasFlag("--comment"));
    // The value right after the first occurrence, whatever it looks like.
    EXPECT_EQ(a.optionValue("--shell"), "--approve");
    // The option as the last argument has no value.
    EXPECT_EQ(a.optionValue("--allowed"), std::nullopt);
    // A missing option gives the same result as one without a value, so a caller cannot tell the
    // two apart from this alone.
    EXPECT_EQ(a.optionValue("--lang"), std::nullopt);
}

TEST(CheckArguments, RequestedLanguage) {
    struct Case {
        std::vector<std::string> items;
        std::vector<std::string> preferred;
        Language expected;
    };
    // Where detection should decide, the rows choose preferences that expose a laxer reader: "EN"
    // beside vi-VN would give English if case were ignored, and "vietnamese" beside en would give
    // Vietnamese if a prefix were enough. With no preferences at all the result is English.
    const std::vector<Case> cases = {
        {{"--lang", "vi"}, {"en-US"}, Language::vi},
        {{"--lang", "en"}, {"vi-VN"}, Language::en},
        {{"--lang", "EN"}, {"vi-VN"}, Language::vi},          // not exact: detection
        {{"--lang", "vietnamese"}, {"en"}, Language::en},
        {{"--lang"}, {"vi"}, Language::vi},                    // no value: detection
        {{"--lang", "en", "--lang", "vi"}, {}, Language::en},  // the first decides
        {{"--lang", "fr", "--lang", "vi"}, {}, Language::en},  // the later one is never looked at
        {{"paste"}, {"vi-VN", "en"}, Language::vi},
        {{"paste"}, {}, Language::en},
    };
    for (const auto& c : cases) EXPECT_EQ(args(c.items).requestedLanguage(c.preferred), c.expected);
}

TEST(CheckTexts, VersionAndUsageBytes) {
    EXPECT_EQ(CheckTexts::version, "tarnu-check 1\n");
    // Spelled out again rather than derived, so a change of wording, spacing or line breaks has to
    // be made here as well.
    EXPECT_EQ(CheckTexts::usage,
              "usage: tarnu-check [paste] [--comments|--no-comments] [--shell pid [--approve | --allowed tokens]] "
              "[--lang en|vi] < text\n"
              "       tarnu-check repo [--command < line | --hook | --allow [--command < line] | --trusted] "
              "[--lang en|vi] [dir]\n");
}

TEST(PasteOptions, ProcessID) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> expected;
    };
    // A valid ID is decimal, may carry a plus sign and lies between 1 and 2147483647. 2147483648
    // is one past the 32-bit maximum, and the long run of nines overflows a signed 64-bit integer
    // too; both must be refused, not wrapped or clamped.
    const std::vector<Case> cases = {
        {"4242", 4242},
        {"+17", 17},
        {"2147483647", 2147483647},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"-2147483648", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"--allowed", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PasteOptions::parseProcessID(c.text), c.expected) << c.text;
    // `--shell` takes `--allowed` as its value, which is no number, so the result is the same as
    // with no shell given.
    EXPECT_EQ(PasteOptions::shellProcessID(args({"paste", "--shell", "--allowed", "t"})), std::nullopt);
    EXPECT_EQ(PasteOptions::shellProcessID(args({"paste", "--allowed", "t"})), std::nullopt);
    EXPECT_EQ(PasteOptions::shellProcessID(args({"paste", "--shell", "31"})), 31);
}

TEST(PasteOptions, Tokens) {
    EXPECT_EQ(PasteOptions::splitTokens(",,a,,b,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(PasteOptions::splitTokens(""), std::vector<std::string>{});
    EXPECT_EQ(PasteOptions::splitTokens(",,,"), std::vector<std::string>{});
    // Not trimmed: the seal judges each piece.
    EXPECT_EQ(PasteOptions::splitTokens(" a ,b"), (std::vector<std::string>{" a ", "b"}));

    // Forty tokens, each followed by two commas, so every second piece is empty. Empty pieces must
    // not use up the limit of 32: if they did, the list would stop at t15 instead of t31.
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "t" + std::to_string(i) + ",,";
    const auto kept = PasteOptions::splitTokens(forty);
    ASSERT_EQ(kept.size(), 32u);
    EXPECT_EQ(kept.front(), "t0");
    EXPECT_EQ(kept.back(), "t31");

    EXPECT_TRUE(PasteOptions::approvalTokens(args({"paste", "--shell", "1"})).empty());
    EXPECT_EQ(PasteOptions::approvalTokens(args({"paste", "--allowed", "x,y"})),
              (std::vector<std::string>{"x", "y"}));
}

TEST(PasteOptions, CommentsAndFollowUps) {
    // Without either flag the answer is absent rather than false, which keeps "not asked" apart
    // from "turned off".
    EXPECT_EQ(PasteOptions::comments(args({"paste"})), std::nullopt);
    EXPECT_EQ(PasteOptions::comments(args({"paste", "--no-comments"})), false);
    EXPECT_EQ(PasteOptions::comments(args({"paste", "--no-comments", "--comments"})), true);

    struct Case {
        std::vector<std::string> items;
        PasteFollowUp expected;
    };
    // When several flags are given, say-allowed outranks ran, ran outranks cleared, and cleared
    // outranks approve. The weaker flags stand first in the rows, so a reader that stopped at the
    // first flag it met would fail.
    const std::vector<Case> cases = {
        {{"paste"}, PasteFollowUp::none},
        {{"paste", "--approve", "--cleared", "--ran", "--say-allowed"}, PasteFollowUp::sayAllowed},
        {{"paste", "--cleared", "--ran"}, PasteFollowUp::ran},
        {{"paste", "--approve", "--cleared"}, PasteFollowUp::cleared},
        {{"--lang", "en", "--approve"}, PasteFollowUp::approve},
    };
    for (const auto& c : cases) EXPECT_EQ(PasteOptions::followUp(args(c.items)), c.expected);
}

}  // namespace
}  // namespace tarnu
