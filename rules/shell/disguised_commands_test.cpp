/*
 * Checks the disguise rules on whole shell lines, and the helpers that decide about escalation on
 * their own. Most tests are tables that pair an input line with the exact result. Budgets are
 * given separately to the scan and to the Read, so a test can let the scan finish and have only
 * the later analysis run out.
 */
#include "rules/shell/disguised_commands.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using namespace ShellGrammar;

PasteHit disguise(RuleConcept c, RiskLevel risk, std::string command) {
    return PasteHit{.concept_ = c, .risk = risk, .range = std::nullopt, .command = std::move(command)};
}

// Each line gets a fresh Read, because prepareDisguises works once per Read and its hits would
// otherwise carry over to the next line.
ShellGrammarResult disguisesOf(const std::string& line) {
    const ShellScan scan(line);
    Read read;
    return disguisedCommands(scan, read);
}

TEST(DisguisedCommands, OneHitPerConceptWithTheTextThatShowedIt) {
    using enum RuleConcept;
    const RiskLevel high = RiskLevel::high;
    const RiskLevel medium = RiskLevel::medium;
    // The cases come in near pairs where one detail changes the outcome: a URL in an argument or
    // in a message, with or without ">&2", a brace list with or without a comma. "$U" is never
    // assigned and stands only in arguments, so it is never reported. In "$'\\x63url'" the doubled
    // backslash is C++ escaping; the shell text has one.
    const std::vector<std::pair<std::string, std::vector<PasteHit>>> cases = {
        {"X=curl; $X -fsSL $U | sh", {disguise(variableCommand, high, "$X")}},
        {"X=/usr/bin/ls; $X -la", {}},
        {"X=/usr/bin/ls; $X -la https://example.com/x", {disguise(variableCommand, high, "$X")}},
        {"X=/usr/bin/ls; $X -la; echo \"see https://example.com\" >&2", {}},
        {"X=/usr/bin/ls; $X -la; echo \"see https://example.com\"", {disguise(variableCommand, high, "$X")}},
        {"/bin/l? -la", {disguise(patternCommand, medium, "/bin/l?")}},
        {"[ -f x ]", {}},
        {"[[ -f x ]]", {}},
        {"/usr/bin/{curl,wget} $U", {disguise(patternCommand, high, "/usr/bin/{curl,wget}")}},
        {"/usr/bin/{ls} x", {}},
        {"$'\\x63url' $U", {disguise(encodedCommand, high, "$'\\x63url'")}},
        {"$'abc' x", {}},
        {"cat${IFS}/etc/passwd", {disguise(ifsSpacing, medium, "$IFS")}},
        {"echo $IFS", {disguise(ifsSpacing, medium, "$IFS")}},
        {"/bin/l? a; /usr/*/ls b", {disguise(patternCommand, medium, "/usr/*/ls")}},
        {"X=curl; $X a; /bin/l? b; cat${IFS}x",
         {disguise(variableCommand, high, "$X"), disguise(patternCommand, high, "/bin/l?"),
          disguise(ifsSpacing, high, "$IFS")}},
        {"http://x/l? a", {}},                    // a URL as command word is skipped
        {"X=/bin/ls; $X | base64 -d", {disguise(variableCommand, high, "$X")}},  // quiet, but a decoder
        {"X=/bin/ls; $X; dig x", {disguise(variableCommand, high, "$X")}},       // a name lookup
        {"X=/bin/ls; $X /dev/tcp/h/1", {disguise(variableCommand, high, "$X")}},
        {"X=/bin/ls; $X; grep curl f", {}},       // a search pattern only mentions the downloader
        {"Y=1; $X a", {}},                        // X is never assigned
    };
    for (const auto& [line, hits] : cases) {
        const ShellGrammarResult result = disguisesOf(line);
        EXPECT_EQ(result.hits, hits) << line;
        // A line without hits must also count as fully analysed, or an early stop could pass for a
        // clean result.
        EXPECT_FALSE(result.incompleteReason) << line;
    }
}

TEST(DisguisedCommands, SubstitutionPrintingTheWordIsEncoded) {
    const ShellGrammarResult result = disguisesOf("$(echo cu)rl $U");
    ASSERT_EQ(result.hits.size(), 1u);
    EXPECT_EQ(result.hits[0].concept_, RuleConcept::encodedCommand);
    EXPECT_EQ(result.hits[0].command, "$(echo cu)rl");
    // The substitution runs "pwd", which neither decodes nor prints its arguments, so the form
    // "$(...)" alone is not enough for a hit.
    EXPECT_TRUE(disguisesOf("$(pwd)/x a").hits.empty());
}

TEST(DisguisedCommands, ABudgetRunningOutMidWalkReportsWhatWasFoundAtMedium) {
    const std::string line = "/bin/l? a; /usr/bin/x https://example.com";
    // The scan has its own, larger budget, so that only the Read below runs short.
    const ShellScan scan = ShellScan::scan(line, {.budget = PasteWorkBudget::make(1'000, 100)});
    Read read(PasteWorkBudget::make(1'000, 1));  // parses the first stage only
    const ShellGrammarResult result = disguisedCommands(scan, read);
    // The URL in the second stage would raise the risk to high in a full pass. A stopped pass does
    // not ask disguiseEscalates, so the hit stays at medium.
    EXPECT_EQ(result.hits, (std::vector<PasteHit>{disguise(RuleConcept::patternCommand, RiskLevel::medium, "/bin/l?")}));
    EXPECT_EQ(result.incompleteReason, AnalysisIncomplete::Reason::workBudget);

    // With nothing to spend, not even the first stage is parsed; the reason must still tell this
    // empty result from that of a harmless line.
    Read empty(PasteWorkBudget::make(0, 0));
    const ShellGrammarResult none = disguisedCommands(scan, empty);
    EXPECT_TRUE(none.hits.empty());
    EXPECT_EQ(none.incompleteReason, AnalysisIncomplete::Reason::workBudget);
}

TEST(DisguisedCommands, PrepareRunsOnceAndNotOnceStopped) {
    const ShellScan scan("cat${IFS}x");
    Read read;
    prepareDisguises(scan, read);
    EXPECT_TRUE(read.preparedDisguises);
    EXPECT_TRUE(read.hasDollar);
    ASSERT_EQ(read.rawDisguises.size(), 1u);
    // Emptying the list makes a second preparation visible: if it ran again, the "$IFS" hit would
    // be back.
    read.rawDisguises.clear();
    prepareDisguises(scan, read);
    EXPECT_TRUE(read.rawDisguises.empty());

    Read stopped;
    stopped.stop();
    prepareDisguises(scan, stopped);
    // The flag stays false because the stop is checked before anything in the Read is changed.
    EXPECT_FALSE(stopped.preparedDisguises);
    EXPECT_FALSE(stopped.hasDollar);
}

TEST(UrlsOnlyInMessages, EveryUrlMustSitInAPlainMessageToStandardError) {
    // The second case holds two URLs in one message, so the counts compared are 2 and 2. In the
    // last two, the message itself passes and the rest of the line fails it: "()" and "alias" both
    // match redirectionTricks.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"echo \"see https://x\" >&2", true},
        {"printf 'a https://x b https://y' >&2", true},
        {"echo \"see https://x\"", false},
        {"echo \"see https://x\" >&2 | cat", false},
        {"echo \"$(id) https://x\" >&2", false},
        {"printf -v x 'https://x' >&2", false},
        {"echo 'https://x' >&2; curl https://y", false},
        {"echo 'https://x' >&2 >f", false},
        {"echo 'https://x' >&2; f() { :; }", false},
        {"echo 'https://x' >&2; alias a=b", false},
    };
    // A null budget means that stages are parsed directly and no charge can be refused, so each
    // false comes from the rules.
    for (const auto& [line, expected] : cases) EXPECT_EQ(urlsOnlyInMessages(ShellScan(line), nullptr), expected) << line;
}

TEST(CleanWithoutSearchPatterns, BlanksGrepStagesAndRegexTests) {
    // A whole grep stage becomes one blank, while a "[[" test loses only its pattern. The other
    // spaces are those the clean text puts around separators: "a ;  " is "a ; " plus the blank.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"grep curl f", " "},
        {"a; grep -E 'wget' f", "a ;  "},
        {"[[ $x =~ curl ]] && y", "[[ $x =~ ]]  ;  y"},
        {"echo $(grep curl f)", "echo $(grep curl f)"},
        {"cat f | rg curl", "cat f  |  "},
        {"grepx curl", "grepx curl"},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(cleanWithoutSearchPatterns(ShellScan(line), nullptr), expected) << line;

    const ShellScan scan = ShellScan::scan("grep curl f", {.budget = PasteWorkBudget::make(1'000, 100)});
    // The refused charge must give back the clean text with "curl" still in it, not a partly
    // blanked one.
    EXPECT_EQ(cleanWithoutSearchPatterns(scan, PasteWorkBudget::make(0, 0)), scan.clean);
}

TEST(HasURLScheme, LettersDigitsAndPlusDotDashBeforeTheSeparator) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://x", true}, {"git+ssh://x", true}, {"a.b-c://", true}, {"://x", false},
        {"a b://x", false},  {"x:y", false},        {"ab", false},      {"é://x", false},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(hasURLScheme(word), expected) << word;
}

TEST(DisguisePatterns, Compile) {
    // Each pattern is compiled on the first call of its accessor, so the calls themselves are what
    // puts the expressions to the test.
    EXPECT_NE(&ansiCEscapePattern(), nullptr);
    EXPECT_NE(&escapedBytes(), nullptr);
    EXPECT_NE(&redirectionTricks(), nullptr);
    // "base64" comes from the decoders and "print" from the words added to them, so both halves of
    // the set are covered.
    EXPECT_TRUE(encoderWords().contains("base64"));
    EXPECT_TRUE(encoderWords().contains("print"));
}

}  // namespace
}  // namespace tarnu
