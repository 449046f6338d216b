/*
 * Checks the decisions behind raising a notice: whether a verdict warrants one, whether earlier
 * notices already cover it, and which kinds and folders are new in it. The tests build verdicts by
 * hand with the notice_test helpers and pass them to static functions of RepoGuard, mostly as
 * tables of named cases, so a failing row prints its name. RepoGuard::Raised is the state most of
 * this turns on: recording() builds it from a verdict and the previous record, and latestSummary()
 * and alreadyCovers() read it. The last test also needs real folders on disk, because the review
 * pointer depends on where a project lies.
 */
#include <gtest/gtest.h>

#include "repogate/guard/repo_notice_test_support.h"

namespace tarnu {
namespace {

using notice_test::finding;
using notice_test::summary;
using notice_test::verdict;
using Pass = RepoGuard::Raised::Pass;

// An entry whose user allowed `allowed` (its own verdict) at its fingerprint.
RepoVerdictCache::Entry allowedEntry(const RepoVerdict& allowed) {
    // Both fingerprints agree, so a case that needs a mismatch changes the verdict under test and
    // not the entry.
    return RepoVerdictCache::Entry{.verdict = allowed, .allowedFingerprint = allowed.fingerprint};
}

// High by level, yet expected to raise nothing by itself. The concept counts as well as the level:
// WarrantsNotice turns concept_ into "folderOpen" and leaves the rest alone, and that finding does
// warrant a notice.
Finding quietGap() {
    Finding f = finding(FindingKind::repoUncheckedRunPath, RiskLevel::high, "a.js");
    f.facts.reason = "budget";
    f.facts.concept_ = "install";
    return f;
}

TEST(RepoRaiseDecisions, WarrantsNotice) {
    const Finding high = finding(FindingKind::repoInstallScript, RiskLevel::high, "package.json");
    const RepoVerdict risky = verdict({high}, "/p", summary(RiskLevel::high, {"repoInstallScript/a"}));
    // Differs from risky in the skipped token alone; fingerprint and summary stay equal. The two
    // git link rows therefore show that the token on either side, new or stored, is enough to set
    // an allowance aside.
    RepoVerdict refusedLink = risky;
    refusedLink.skipped.push_back(std::string(RepoGapTokens::refusedExternalGitLink));
    // Keeps the allowed fingerprint and the high level and gains only the identity
    // repoInstallScript/b. An allowance must give way to such a new identity even though the level
    // did not rise.
    RepoVerdict worse = risky;
    worse.riskSummary = summary(RiskLevel::high, {"repoInstallScript/a", "repoInstallScript/b"});

    Finding unattended = quietGap();
    unattended.facts.concept_ = "folderOpen";
    struct Case {
        const char* name;
        RepoVerdict verdict;
        std::optional<RepoVerdictCache::Entry> entry;
        bool warrants;
    };
    const std::vector<Case> cases{
        {"no entry, high finding", risky, std::nullopt, true},
        {"allowed fingerprint, no escalation", risky, allowedEntry(risky), false},
        {"allowed fingerprint, escalation", worse, allowedEntry(risky), true},
        {"allowed, but the new verdict refused a git link", refusedLink, allowedEntry(risky), true},
        {"allowed, but the stored verdict refused a git link", risky, allowedEntry(refusedLink), true},
        {"allowed another fingerprint", [&] {
             // Only the fingerprint changes here, while findings and summary stay as allowed. An
             // allowance holds for the fingerprint it was given to, not for a verdict that merely
             // looks the same.
             RepoVerdict v = risky;
             v.fingerprint = "other";
             return v;
         }(),
         allowedEntry(risky), true},
        {"quiet gaps alone", verdict({quietGap(), quietGap()}), std::nullopt, false},
        {"a gap while nobody watches is no quiet gap", verdict({unattended}), std::nullopt, true},
        {"low and clean only",
         verdict({finding(FindingKind::repoInstallScript, RiskLevel::low),
                  finding(FindingKind::repoGitHook, RiskLevel::clean)}),
         std::nullopt, false},
        {"a medium finding", verdict({finding(FindingKind::repoGitHook, RiskLevel::medium)}), std::nullopt, true},
        {"no findings", verdict({}), std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(RepoGuard::warrantsNotice(c.verdict, c.entry), c.warrants) << c.name;
}

TEST(RepoRaiseDecisions, NothingNewAbove) {
    // The summary the rows are measured against: one high identity, then one bad identity, at
    // level high.
    const RepoRiskSummary base = summary(RiskLevel::high, {"repoInstallScript/a"}, {"repoMaliciousDependency/x"});
    struct Case {
        const char* name;
        RepoRiskSummary summary;
        // The expected answers with the last argument false and true. Strict also counts a new
        // high identity: adding repoInstallScript/b to the base gives true loosely and false
        // strictly. A new bad identity such as repoMaliciousDependency/y is news in both modes.
        bool loose;
        bool strict;
    };
    const std::vector<Case> cases{
        {"the same", base, true, true},
        {"less", summary(RiskLevel::medium, {"repoInstallScript/a"}), true, true},
        {"a new high identity, no rise",
         summary(RiskLevel::high, {"repoInstallScript/a", "repoInstallScript/b"}, {"repoMaliciousDependency/x"}),
         true, false},
        {"a new bad identity", summary(RiskLevel::high, {}, {"repoMaliciousDependency/y"}), false, false},
        {"a new high identity of another kind", summary(RiskLevel::high, {"repoGitHook/z"}), true, false},
    };
    const RepoRiskSummary medium = summary(RiskLevel::medium, {"repoInstallScript/a"});
    for (const Case& c : cases) {
        EXPECT_EQ(RepoGuard::nothingNewAbove(c.summary, base, false), c.loose) << c.name;
        EXPECT_EQ(RepoGuard::nothingNewAbove(c.summary, base, true), c.strict) << c.name;
    }
    // Above a medium summary a high one rose: new in both modes.
    EXPECT_FALSE(RepoGuard::nothingNewAbove(base, medium, false));
}

// Records with no previous record, so the result holds a single version, and with no worktree key
// unless one is given.
RepoGuard::Raised raisedOf(const RepoVerdict& v, Pass pass, std::optional<std::string> worktree = std::nullopt) {
    return RepoGuard::Raised::recording(v, pass, std::move(worktree), std::nullopt, false);
}

TEST(RepoRaiseDecisions, RecordingKeepsOrDropsTheBackgroundVersion) {
    const RepoVerdict v = verdict({finding(FindingKind::repoInstallScript, RiskLevel::high)}, "/p",
                                  summary(RiskLevel::high, {"repoInstallScript/a"}), "d1");
    // The verdicts differ by one step each: v is complete with digest d1, incomplete adds a
    // skipped entry, and other changes the digest to d2 as well. Rows that use neighbouring
    // verdicts thus test one condition at a time.
    RepoVerdict incomplete = v;
    incomplete.skipped = {"deadline"};
    RepoVerdict other = incomplete;
    other.contentDigest = "d2";

    RepoGuard::Raised raised = raisedOf(v, Pass::standard, "wt");
    // Recording a background pass keeps the standard version beside it, which gives the two
    // versions every row below starts from.
    raised = RepoGuard::Raised::recording(v, Pass::background, "wt", raised, false);
    ASSERT_EQ(raised.versions.size(), 2u);
    EXPECT_FALSE(raised.versions.at(Pass::background).delivered);

    struct Case {
        const char* name;
        RepoVerdict standard;
        std::optional<std::string> worktree;
        bool matchRead;
        // Two means the background version survived the new standard one; one means it was dropped
        // and only the standard version is left. It survives only an incomplete standard verdict,
        // since a complete one replaces what the background pass had found.
        std::size_t versions;
    };
    const std::vector<Case> cases{
        {"incomplete, same content", incomplete, "wt", false, 2},
        {"incomplete, an absent key keeps the versions", incomplete, std::nullopt, false, 2},
        {"incomplete, other content", other, "wt", false, 1},
        {"complete, same content", v, "wt", false, 1},
        {"incomplete, another worktree starts empty", incomplete, "wt2", false, 1},
    };
    for (const Case& c : cases) {
        // The result goes into next and is never assigned back, so each row starts from the same
        // two versions.
        const auto next = RepoGuard::Raised::recording(c.standard, Pass::standard, c.worktree, raised, c.matchRead);
        EXPECT_EQ(next.versions.size(), c.versions) << c.name;
        EXPECT_EQ(next.worktree, c.worktree) << c.name;
        EXPECT_TRUE(next.versions.contains(Pass::standard)) << c.name;
    }
    // With matchRead, an equal read keeps it even when the content differs.
    RepoVerdict readAlike = other;
    // Digest d2 and the skipped entry stay, but the read now equals that of v. The last argument
    // alone then decides: true keeps two versions, false leaves one.
    readAlike = readAlike.withOwnRead(v.presentationRead());
    EXPECT_EQ(RepoGuard::Raised::recording(readAlike, Pass::standard, "wt", raised, true).versions.size(), 2u);
    EXPECT_EQ(RepoGuard::Raised::recording(readAlike, Pass::standard, "wt", raised, false).versions.size(), 1u);
    // A key where there was none starts empty too.
    const auto keyless = raisedOf(v, Pass::background);
    // The rule is not symmetric. A new recording without a key keeps the versions of a keyed
    // record, as the table shows, while a keyed recording does not take over versions recorded
    // without a key.
    EXPECT_EQ(RepoGuard::Raised::recording(incomplete, Pass::standard, "wt", keyless, false).versions.size(), 1u);
}

TEST(RepoRaiseDecisions, LatestSummary) {
    const RepoVerdict a = verdict({}, "/p", summary(RiskLevel::low));
    const RepoVerdict b = verdict({}, "/p", summary(RiskLevel::high));
    EXPECT_EQ(RepoGuard::Raised{}.latestSummary(), std::nullopt);
    EXPECT_EQ(raisedOf(a, Pass::background).latestSummary(), summary(RiskLevel::low));
    // The background verdict is recorded later and is high, yet low is expected: when both passes
    // have a version, the standard one answers. The background summary is used when it stands
    // alone, as in the line before.
    auto both = RepoGuard::Raised::recording(b, Pass::background, std::nullopt, raisedOf(a, Pass::standard), false);
    EXPECT_EQ(both.latestSummary(), summary(RiskLevel::low));
}

TEST(RepoRaiseDecisions, AlreadyCovers) {
    const RepoVerdict v = verdict({finding(FindingKind::repoInstallScript, RiskLevel::high)}, "/p",
                                  summary(RiskLevel::high, {"repoInstallScript/a"}), "d1");
    const RepoGuard::Raised raised = raisedOf(v, Pass::standard);
    // newHigh and newBad keep digest d1, so only their summaries can cause a refusal. otherContent
    // keeps the summary and changes the digest, and sameRead adds to it a read equal to the one
    // recorded.
    RepoVerdict newHigh = v;
    newHigh.riskSummary = summary(RiskLevel::high, {"repoInstallScript/a", "repoInstallScript/b"});
    RepoVerdict newBad = v;
    newBad.riskSummary = summary(RiskLevel::high, {"repoInstallScript/a"}, {"repoMaliciousDependency/x"});
    RepoVerdict otherContent = v;
    otherContent.contentDigest = "d2";
    RepoVerdict sameRead = otherContent.withOwnRead(v.presentationRead());

    struct Case {
        const char* name;
        RepoVerdict verdict;
        // Without a pass the verdict is held against all versions. Naming a pass narrows that to
        // its version, but a pass with no version falls back to all of them, as the last row
        // shows.
        std::optional<Pass> pass;
        bool matchRead;
        bool strict;
        bool covers;
    };
    const std::vector<Case> cases{
        {"same digest and summary", v, std::nullopt, false, false, true},
        {"same digest and summary, strict", v, std::nullopt, false, true, true},
        {"a new bad identity", newBad, std::nullopt, false, false, false},
        {"a new high identity", newHigh, std::nullopt, false, false, true},
        {"a new high identity, strict", newHigh, std::nullopt, false, true, false},
        {"other content", otherContent, std::nullopt, false, false, false},
        {"other content, same read, no matching", sameRead, std::nullopt, false, false, false},
        {"other content, same read, matching", sameRead, std::nullopt, true, false, true},
        {"the standard pass with matching", v, Pass::standard, true, true, true},
        {"the standard pass, other content and read", otherContent, Pass::standard, true, false, false},
        {"no version of that pass: all versions", v, Pass::background, true, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raised.alreadyCovers(c.verdict, c.pass, c.matchRead, c.strict), c.covers) << c.name;
}

TEST(RepoRaiseDecisions, ShowsSameContent) {
    const RepoVerdict v = verdict({finding(FindingKind::repoInstallScript, RiskLevel::high)}, "/p",
                                  summary(RiskLevel::high), "d1");
    // A new scan of unchanged content may differ in fingerprint and time; neither counts as a
    // change in what is shown.
    RepoVerdict rescanned = v;
    rescanned.fingerprint = "other";
    rescanned.scannedAt += 10;
    EXPECT_TRUE(RepoGuard::showsSameContent(v, rescanned));
    // Without a digest nothing proves the content equal, so even a verdict compared with itself is
    // refused.
    RepoVerdict noDigest = v;
    noDigest.contentDigest.reset();
    EXPECT_FALSE(RepoGuard::showsSameContent(noDigest, noDigest));
    RepoVerdict moreWatched = v;
    moreWatched.watched.push_back("x");
    EXPECT_FALSE(RepoGuard::showsSameContent(v, moreWatched));
    RepoVerdict coverage = v;
    // A default coverage object is already enough to make the two differ, although digest and
    // summary are equal.
    coverage.commandCoverage = RepoCommandCoverage{};
    EXPECT_FALSE(RepoGuard::showsSameContent(v, coverage));
}

TEST(RepoRaiseDecisions, SummaryCoversKindAndSameFacts) {
    const RepoVerdict nested = verdict({}, "/p/a", summary(RiskLevel::high, {"repoInstallScript/a"}));
    const RepoVerdict project =
        verdict({}, "/p", summary(RiskLevel::high, {"repoInstallScript/a", "repoGitHook/h"}));
    // The nested verdict covers a kind when it has the project's identities of that kind. Both
    // name repoInstallScript/a, but only the project names repoGitHook/h, so the hook is not
    // covered.
    EXPECT_TRUE(RepoGuard::summaryCoversKind(nested, project, FindingKind::repoInstallScript));
    EXPECT_FALSE(RepoGuard::summaryCoversKind(nested, project, FindingKind::repoGitHook));
    // Built without a summary. It covers nothing, not even a kind that the project's summary does
    // not mention.
    const RepoVerdict legacy = verdict({finding(FindingKind::repoInstallScript, RiskLevel::high)});
    EXPECT_FALSE(RepoGuard::summaryCoversKind(legacy, project, FindingKind::repoRunsOnOpen));

    Finding::Facts a;
    a.host = "h";
    Finding::Facts b = a;
    EXPECT_TRUE(RepoGuard::sameFindingFacts(a, b));
    b.file = "elsewhere";  // not among the facts that name a finding
    EXPECT_TRUE(RepoGuard::sameFindingFacts(a, b));
    b.package = "p";
    EXPECT_FALSE(RepoGuard::sameFindingFacts(a, b));
}

TEST(RepoRaiseDecisions, FoldersWithNewFindings) {
    const Finding old = finding(FindingKind::repoInstallScript, RiskLevel::high, "a/package.json");
    const Finding fresh = finding(FindingKind::repoInstallScript, RiskLevel::high, "b/c/x.js", "new");
    const RepoVerdict before = verdict({old});
    const RepoVerdict after = verdict({old, fresh});
    // The new finding b/c/x.js lies below both /p/b and /p/b/c. /p/a holds only the old finding,
    // /p/bc shares letters with /p/b but not a whole path component, and /q/b belongs to another
    // root.
    const std::vector<std::string> among{"/p/a", "/p/b", "/p/b/c", "/p/bc", "/q/b"};
    EXPECT_EQ(RepoGuard::foldersWithNewFindings(after, before, among), (std::vector<std::string>{"/p/b", "/p/b/c"}));
    // No more findings than the other verdict: nothing, even when they differ.
    EXPECT_TRUE(RepoGuard::foldersWithNewFindings(verdict({fresh}), before, among).empty());
}

TEST(RepoRaiseDecisions, EscalatedKinds) {
    const RepoVerdict v = verdict({finding(FindingKind::repoGitHook, RiskLevel::high),
                                   finding(FindingKind::repoRunsOnOpen, RiskLevel::medium),
                                   finding(FindingKind::repoInstallScript, RiskLevel::low)});
    // No summary gives no answer at all, which differs from the empty set expected at the end,
    // where a summary exists but nothing in it escalated.
    EXPECT_EQ(RepoGuard::escalatedKinds(v, std::nullopt, RiskLevel::low), std::nullopt);
    // The level equals the earlier one, so the kinds come from the identities alone. The part
    // before the slash names the kind, a bare name counts whole, and notAKind is dropped because
    // it matches no FindingKind.
    const RepoRiskSummary identities =
        summary(RiskLevel::clean, {"repoInstallScript", "notAKind/x"}, {"repoMaliciousDependency/y"});
    EXPECT_EQ(RepoGuard::escalatedKinds(v, identities, RiskLevel::clean),
              (std::set<FindingKind>{FindingKind::repoInstallScript, FindingKind::repoMaliciousDependency}));
    // A rise from low to high takes the kinds of the findings above the old level: the high hook
    // and the medium run on open, but not the low install script. Without an old level there is no
    // rise to measure.
    const RepoRiskSummary rose = summary(RiskLevel::high);
    EXPECT_EQ(RepoGuard::escalatedKinds(v, rose, RiskLevel::low),
              (std::set<FindingKind>{FindingKind::repoGitHook, FindingKind::repoRunsOnOpen}));
    EXPECT_EQ(RepoGuard::escalatedKinds(v, rose, std::nullopt), std::set<FindingKind>{});
}

// The gate's review pointer through the guard's own rules.
TEST(RepoRaiseDecisions, ReviewPointerAnswersThroughTheGuard) {
    const testing::TempDir dir;
    // Made canonical so that resolving links leaves these paths as they are, even where the
    // temporary directory is itself reached through a link.
    const auto base = std::filesystem::canonical(dir.path());
    const auto home = base / "home";
    std::filesystem::create_directories(home / "code" / "p");
    // This project really exists, so the refusal in its row comes from its place under Library and
    // not from a missing folder.
    std::filesystem::create_directories(home / "Library" / "p");
    const FileURL homeURL = *FileURL::fromPath(home.string(), true);
    const RepoReviewGuard guard = RepoGuard::reviewGuard();

    // Held and scanned in every row, so that only the findings and the root decide the answer.
    RepoCheckOutcome hold;
    hold.level = PasteVerdict::Level::hold;
    hold.scanned = true;
    struct Case {
        const char* name;
        std::vector<Finding> findings;
        std::string root;
        bool points;
    };
    const Finding high = finding(FindingKind::repoInstallScript, RiskLevel::high, "package.json");
    const std::vector<Case> cases{
        {"a high finding in a shown folder", {high}, (home / "code" / "p").string(), true},
        {"quiet gaps alone", {quietGap()}, (home / "code" / "p").string(), false},
        {"low findings only", {finding(FindingKind::repoInstallScript, RiskLevel::low)}, (home / "code" / "p").string(),
         false},
        {"the home's Library", {high}, (home / "Library" / "p").string(), false},
        {"the home itself", {high}, home.string(), false},
        {"a folder that is not there", {high}, (home / "gone").string(), false},
    };
    for (const Case& c : cases) {
        RepoCheckOutcome outcome = hold;
        outcome.verdict = verdict(c.findings, c.root);
        EXPECT_EQ(RepoCheckNotify::pointsAtReview(outcome, false, true, homeURL, guard), c.points) << c.name;
    }
}

}  // namespace
}  // namespace tarnu
