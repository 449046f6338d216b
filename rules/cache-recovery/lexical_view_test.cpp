/*
 * Checks the text helpers that turn a pasted shell command into words, redirections, normalized
 * paths and browser-cache locations. The tests feed command text or paths and compare the result
 * in full, and the table tests add the failing input to the message. Input that a helper will not
 * settle comes back as nullopt, a null pointer or Answer::stopped, so refusals are pinned as
 * firmly as results. Metered work draws on a PasteWorkBudget held by a Read, and two tests pass a
 * tiny budget to see the work stop.
 */
#include "rules/cache-recovery/lexical_view.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "rules/cache-recovery/cache_test_support.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

using namespace testing;
using Words = std::vector<std::string>;

TEST(LexicalView, ACacheEntryPathIsOneWordWithAMarkedHome) {
    const Lexical view = lexicalOf("cat " + kChromeEntry);
    EXPECT_EQ(view.words, (Words{"cat", kChromeEntry}));
    EXPECT_TRUE(view.operators.empty());
    EXPECT_FALSE(view.groups);
    EXPECT_FALSE(view.parentheses);
    EXPECT_FALSE(view.processSubstitution);
    // The home form differs from the plain words by one \x01 byte in front of a home the shell
    // would expand, so later checks can tell it from a quoted tilde.
    EXPECT_EQ(view.homeWords, (Words{"cat", "\x01" + kChromeEntry}));
    EXPECT_EQ(view.visibleWords.at("cat"), 1);
}

TEST(LexicalView, WordsComeFromTheUnquotedForm) {
    const Lexical view = lexicalOf("echo '>' 2>/dev/null { x }");
    EXPECT_EQ(view.words, (Words{"echo", "2>/dev/null", "{", "x", "}"}));
    // The operator keeps its descriptor digit but not its target, and the quoted > adds nothing.
    EXPECT_EQ(view.operators, (Words{"2>"}));
    EXPECT_TRUE(view.groups);
    EXPECT_TRUE(lexicalOf("diff <(a) b").processSubstitution);
    EXPECT_TRUE(lexicalOf("echo a(b)").parentheses);
    EXPECT_FALSE(lexicalOf("echo '(a)'").parentheses);
}

// Blanks around the substitution do not matter, but a second substitution or a leading word such
// as echo leaves the body unset.
TEST(LexicalView, CommandBodyOnlyForAStageThatIsOneSubstitution) {
    EXPECT_EQ(lexicalOf("$(cat f)").commandBody, "cat f");
    EXPECT_EQ(lexicalOf("  `cat f` ").commandBody, "cat f");
    EXPECT_FALSE(lexicalOf("$(a) $(b)").commandBody);
    EXPECT_FALSE(lexicalOf("echo $(cat f)").commandBody);
}

TEST(LexicalView, MemoAnswersByTextButEveryRequestPays) {
    auto budget = PasteWorkBudget::make(100'000, 100);
    Read read(budget);
    ShellScan::Stage first = stageOf("cat f");
    ShellScan::Stage second = first;
    // Same text at another place in the paste: a memo hit here shows that the position plays no
    // part in the lookup.
    second.range = ScalarRange{10, 15};
    const Lexical* a = lexical(first, read);
    const std::int64_t after = budget->bytes();
    const Lexical* b = lexical(second, read);
    EXPECT_EQ(a, b);
    // The second request is answered from the memo and still costs exactly the stage's bytes, so
    // repeating a stage is not free.
    EXPECT_EQ(budget->bytes(), after - first.bytes);
    EXPECT_EQ(read.lexicalMemoCount(), 1u);

    Read poor(PasteWorkBudget::make(8, 100));  // pays the stage's bytes, not its scan
    // The text is eight bytes long, so charging for the request uses up the whole budget and the
    // scan cannot be paid; no half-made entry is stored.
    EXPECT_EQ(lexical(stageOf("cat ffff"), poor), nullptr);
    EXPECT_TRUE(poor.stopped());
    EXPECT_EQ(poor.lexicalMemoCount(), 0u);
    // A Read that has stopped stays stopped, even for a one-byte stage.
    EXPECT_EQ(lexical(stageOf("x"), poor), nullptr);
}

// The marker must land exactly where the expansion starts. In double quotes, \$HOME is literal and
// gets no marker, while \\$HOME is one literal backslash followed by an expanded home, so the
// marker comes after the backslash. The result is nullopt when the text has no home to consider or
// already contains the marker byte.
TEST(MarkedHomeWords, MarksOnlyHomesTheShellExpands) {
    const std::vector<std::pair<std::string, std::optional<Words>>> cases = {
        {"echo '~/x'", Words{"echo", "~/x"}},
        {"echo a~/x", Words{"echo", "a~/x"}},
        {"echo ~/x", Words{"echo", "\x01~/x"}},
        {"echo ~x", Words{"echo", "~x"}},
        {"a <~/x", Words{"a", "<\x01~/x"}},
        {"echo $HOME/x", Words{"echo", "\x01$HOME/x"}},
        {"echo ${HOME}/x", Words{"echo", "\x01${HOME}/x"}},
        {"echo \"$HOME/x\"", Words{"echo", "\x01$HOME/x"}},
        {"echo \"\\$HOME/x\"", Words{"echo", "$HOME/x"}},
        {"echo \"\\\\$HOME/x\"", Words{"echo", "\\\x01$HOME/x"}},
        {"echo '$HOME/x'", Words{"echo", "$HOME/x"}},
        {"echo $HOMEDIR", Words{"echo", "$HOMEDIR"}},
        {"echo \x01~/x", std::nullopt},
        {"echo x", std::nullopt},
        {"a && ~/x", std::nullopt},  // the projection is shorter than the text
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(markedHomeWords(text, ShellScan(text)), expected) << text;
}

// The last number is how many words the redirection takes up: 1 when the target is attached, 2
// when it must come from the next word, as for a bare >. In 2>&1 the ampersand belongs to the
// operator, which leaves 1 as the target.
TEST(ParseRedirection, DescriptorOperatorAndTarget) {
    const std::vector<std::pair<std::string, std::optional<Redirection>>> cases = {
        {"2>/dev/null", Redirection{"2", ">", "/dev/null", 1}},
        {">", Redirection{"", ">", "", 2}},
        {"2>&1", Redirection{"2", ">&", "1", 1}},
        {"<<<", Redirection{"", "<<<", "", 2}},
        {">>log", Redirection{"", ">>", "log", 1}},
        {"<(cmd)", Redirection{"", "<", "(cmd)", 1}},
        {"&>>f", Redirection{"", "&>>", "f", 1}},
        {"10>|f", Redirection{"10", ">|", "f", 1}},
        {"2", std::nullopt},
        {"a>b", std::nullopt},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(parseRedirection(word), expected) << word;
}

// Relative paths gain a leading ./ so that a and ./a compare equal. A path with .. is refused
// rather than folded, as are globs, expansions, URLs, option-like words and the standard input
// devices.
TEST(NormalizedPath, CleansLexicallyOrRefuses) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a//b/./c", "./a/b/c"}, {"~/x/./y", "~/x/y"}, {"/Users/a/x", "/Users/a/x"}, {"./a", "./a"},
        {"a", "./a"},            {"x/../y", std::nullopt}, {"dir/", std::nullopt},    {"-", std::nullopt},
        {"--help", std::nullopt}, {"/dev/stdin", std::nullopt}, {"/dev/fd/3", std::nullopt},
        {"*.bin", std::nullopt}, {"$(x)", std::nullopt}, {"http://x/y", std::nullopt}, {"", std::nullopt},
        {"/", std::nullopt},     {"a\nb", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(normalizedPath(path), expected) << path;
}

TEST(BrowserCacheLocation, EntriesAndFoldersOfTheKnownBrowsers) {
    struct Case {
        std::string path;
        bool directory;
        bool expected;
    };
    // The flag decides which depth matches: the Firefox entries folder is true as a directory and
    // false as a file, and an entry below a cache folder is the reverse. Letter case is ignored,
    // but an additional level between profile and cache breaks the match.
    const std::vector<Case> cases = {
        {kChromeEntry, false, true},
        {"~/library/caches/google/chrome/Profile 1/Cache/Cache_Data/abc", false, true},
        {"~/Library/Caches/Microsoft Edge/Default/Cache/Cache_Data/f_1", false, true},
        {"/Users/user1/Library/Caches/Firefox/Profiles/x.default-release/cache2/entries/0A1B", false, true},
        {"/Users/user1/Library/Caches/Firefox/Profiles/x.default-release/cache2/entries", false, false},
        {"/Users/user1/Library/Caches/Firefox/Profiles/x.default-release/cache2/entries", true, true},
        {"~/Library/Caches/Google/Chrome/Default/Extra/Cache/Cache_Data/abc", false, false},
        {"~/Library/Caches/Google/Chrome/Default/Cache/Cache_Data/x/abc", false, false},
        {"/Users/Library", false, false},
        {"Library/Caches/Google/Chrome/Default/Cache/Cache_Data/abc", false, false},
        {"/home/u/Library/Caches/Google/Chrome/Default/Cache/Cache_Data/abc", false, false},
        {"~/Library/Caches/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data", true, true},
        {"~/Library/Caches/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data/e", true, false},
        {"~/Library/Caches/Google/Chrome/Default/Cache/Cache_Data/../x", false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isBrowserCacheLocation(c.path, c.directory), c.expected) << c.path;
}

// The path argument is the same in both calls; only the command tells that the quotes keep the
// tilde from expanding.
TEST(BrowserCacheLocation, AQuotedTildeIsNoCachePath) {
    EXPECT_TRUE(isCachePath(kChromeEntry, false, commandOf("cat " + kChromeEntry)));
    EXPECT_FALSE(isCachePath(kChromeEntry, false, commandOf("cat '" + kChromeEntry + "'")));
}

TEST(SeparatorGap, PlainSeparatorsAndCommentsOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {" ; ", true}, {"&&", true},      {"|&", true},      {"\n", true},       {"", true},
        {" || ", true}, {" # note\n", true}, {" & ", false}, {"; ls", false},   {" # c\nls\n", false},
        {"#a\n;#b\n", true}, {";;", false},
    };
    for (const auto& [gap, expected] : cases) {
        // The gap sits between two letters, so it starts at 1 and its end is counted in scalars,
        // not bytes.
        const std::u32string scalars = unicode::scalars("a" + gap + "b");
        Read read;
        const Answer answer = isSeparatorGap(Scalars(1), Scalars(1 + static_cast<std::int64_t>(unicode::scalars(gap).size())), scalars, read);
        EXPECT_EQ(answer, expected ? Answer::yes : Answer::no) << gap;
    }
    const std::u32string scalars = unicode::scalars("a ; b");
    Read poor(PasteWorkBudget::make(3, 10));
    // Running out of budget is an answer of its own and must not be read as no.
    EXPECT_EQ(isSeparatorGap(Scalars(1), Scalars(4), scalars, poor), Answer::stopped);
    EXPECT_TRUE(poor.stopped());
}

TEST(BytePredicates, ExpansionGlobDigitsAndCommandSplit) {
    // The explicit length keeps the NUL byte in the string; without it the literal would end after
    // the a.
    EXPECT_TRUE(hasExpansionCharacters(std::string("a\0b", 3)));
    EXPECT_TRUE(hasExpansionCharacters("a`b"));
    EXPECT_FALSE(hasExpansionCharacters("a b"));
    EXPECT_TRUE(hasGlobCharacters("a]"));
    EXPECT_FALSE(hasGlobCharacters("a-b"));
    // Empty text has no non-digit, so a caller that wants a number must test for emptiness itself.
    EXPECT_FALSE(hasNonDigit(""));
    EXPECT_TRUE(hasNonDigit("1a"));
    EXPECT_TRUE(isAllDigits("x12", 1, 3));
    // The bounds are a start and an end, so 1 to 1 is an empty range, which does not count as
    // digits.
    EXPECT_FALSE(isAllDigits("x12", 1, 1));
    using Pieces = std::vector<std::string_view>;
    // The flag drops empty pieces, such as the one between the two bars; the next check keeps
    // them.
    EXPECT_EQ(splitCommands("a;b||c&\nd", 100, true), (Pieces{"a", "b", "c", "d"}));
    EXPECT_EQ(splitCommands("a;;b", 100, false), (Pieces{"a", "", "b"}));
    // The number limits the splits, not the pieces: one split leaves b;c whole.
    EXPECT_EQ(splitCommands("a;b;c", 1, true), (Pieces{"a", "b;c"}));
    // A line feed right after a carriage return does not split, unlike the bare one above.
    EXPECT_EQ(splitCommands("a\r\nb", 100, true), (Pieces{"a\r\nb"}));
}

}  // namespace
}  // namespace tarnu::CacheRecoveryAnalysis
