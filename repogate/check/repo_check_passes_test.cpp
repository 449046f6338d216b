/*
 * Drives RepoCheck through a scripted project, whose fields decide what a scan reports and whose
 * counters show how many scans and fingerprints a check cost. A typical test sets those fields,
 * asks for a verdict, changes one field and asks again, so the entry stored by the first call is
 * what the second is judged against. The table tests feed hand-built entries to the staleness and
 * settledness rules instead of going through the cache. Time comes from a manual clock where a
 * deadline decides the outcome, and the last test rebuilds its cache handle on each run so that
 * only files on disk link the runs.
 */
#include <gtest/gtest.h>

#include "repogate/cache/repo_cache_gate.h"
#include "repogate/check/repo_check_test_fixture.h"

namespace tarnu {
namespace {

using namespace tarnu::testing;
using Entry = RepoVerdictCache::Entry;
using Pass = RepoVerdictCache::Pass;

// toString indexes the name table with the enum value and the parser casts the found index back,
// so table, enum and this list must keep one order. A reason inserted in the middle of just one of
// them would shift the names after it, and this comparison by position shows that.
TEST(RepoScanReason, RawValuesInCaseOrder) {
    const std::vector<std::string> raw = {"no-entry", "rules",   "knowledge", "membership",  "volume",
                                          "fingerprint", "notice", "partial", "folder-scope"};
    ASSERT_EQ(allRepoScanReasons().size(), raw.size());
    for (std::size_t index = 0; index < raw.size(); ++index) {
        EXPECT_EQ(toString(allRepoScanReasons()[index]), raw[index]);
        EXPECT_EQ(parseRepoScanReason(raw[index]), allRepoScanReasons()[index]);
    }
    EXPECT_EQ(parseRepoScanReason("folder-scope"), RepoScanReason::folderScope);
    // Parsing compares the whole stored spelling, so the enumerator spellings "folderScope" and
    // "noEntry" give no reason rather than a near match.
    EXPECT_EQ(parseRepoScanReason("folderScope"), std::nullopt);
    EXPECT_EQ(parseRepoScanReason("noEntry"), std::nullopt);
}

// Googletest builds a new fixture object for each TEST_F, so changes to the project do not leak
// between tests. They do persist from one loop round to the next inside a test, which is why the
// tables reset what they touch.
class Passes : public RepoCheckTest {};

// The staleness check returns at the first condition that fails, in the order rules, knowledge,
// membership, volume, fingerprint. The second case breaks both the rules version and the stamps
// and must report rules, which pins that order.
TEST_F(Passes, StaleReasonsInTheirOrder) {
    const auto check = makeCheck();
    struct Case {
        std::string name;
        // A case edits either the entry, as if it had been stored differently, or the project, as
        // if the world had moved on since. The epoch cases use both sides: a missing epoch on one
        // side only counts as a change.
        std::function<void(Entry&, FakeProject&)> change;
        std::optional<RepoScanReason> want;
    };
    const std::vector<Case> cases = {
        {"current", [](Entry&, FakeProject&) {}, std::nullopt},
        {"rules before everything", [](Entry& e, FakeProject& p) { e.verdict.rulesVersion = 43; p.stampsHold = false; },
         RepoScanReason::rules},
        {"epoch changed", [](Entry&, FakeProject& p) { p.epoch = "epoch2"; }, RepoScanReason::knowledge},
        {"epoch vanished", [](Entry&, FakeProject& p) { p.epoch.reset(); }, RepoScanReason::knowledge},
        {"epoch appeared", [](Entry& e, FakeProject&) { e.verdict.knowledgeEpoch.reset(); }, RepoScanReason::knowledge},
        {"membership", [](Entry& e, FakeProject&) { e.verdict.skipped = {"workspace-directory-witness"}; },
         RepoScanReason::membership},
        {"volume", [](Entry&, FakeProject& p) { p.stampsHold = false; }, RepoScanReason::volume},
        {"fingerprint", [](Entry&, FakeProject& p) { p.fingerprint = "fp2"; }, RepoScanReason::fingerprint},
    };
    for (const Case& c : cases) {
        project->fingerprint = "fp1";
        project->epoch = "epoch1";
        project->stampsHold = true;
        // The entry is built before the change is applied, so it holds fp1 and epoch1. Built
        // afterwards, it would take over the changed project values and the knowledge and
        // fingerprint cases would look current.
        Entry entry{project->verdictFor(root())};
        c.change(entry, *project);
        EXPECT_EQ(check.staleReason(entry), c.want) << c.name;
        EXPECT_EQ(check.isCurrent(entry), !c.want) << c.name;
    }
    // A rules change is found without taking a fingerprint.
    project->fingerprint = "fp1";
    project->epoch = "epoch1";
    Entry entry{project->verdictFor(root())};
    entry.verdict.rulesVersion = 1;
    // The counter is read before the call because the loop above has already taken fingerprints.
    // The rules comparison returns before the fingerprint is computed, so the count must not move;
    // computing it earlier would stamp the watched files for an answer already decided.
    const int before = project->fingerprints;
    EXPECT_EQ(check.staleReason(entry), RepoScanReason::rules);
    EXPECT_EQ(project->fingerprints, before);
}

// A held history answers on three tokens, the rules version, the epoch and the fingerprint of the
// watched files. This is a looser test than being current, so the case with failing stamps stands
// here while the same change makes an ordinary entry stale.
TEST_F(Passes, HeldVerdict) {
    const auto check = makeCheck();
    // The retried token has to stay last: the "not retried yet" case removes it with pop_back,
    // leaving a listing that was refused but not yet tried a second time.
    const std::vector<std::string> held{"required-no-retry:workspaces", "workspace-listing-refused",
                                        "workspace-listing-retried"};
    struct Case {
        std::string name;
        std::function<void(Entry&, FakeProject&)> change;
        bool stands;
    };
    const std::vector<Case> cases = {
        {"held history, all current", [](Entry&, FakeProject&) {}, true},
        {"not retried yet", [](Entry& e, FakeProject&) { e.verdict.skipped.pop_back(); }, false},
        {"no history", [](Entry& e, FakeProject&) { e.verdict.skipped.clear(); }, false},
        {"other rules", [](Entry& e, FakeProject&) { e.verdict.rulesVersion = 1; }, false},
        {"other epoch", [](Entry&, FakeProject& p) { p.epoch = "epoch2"; }, false},
        {"both epochs absent", [](Entry& e, FakeProject& p) {
             // Two empty optionals compare equal, so an entry stored without an epoch still stands
             // while the project has none either.
             p.epoch.reset();
             e.verdict.knowledgeEpoch.reset();
         }, true},
        {"the files changed", [](Entry&, FakeProject& p) { p.fingerprint = "fp2"; }, false},
        // Stamps are not asked on this way.
        {"stamps do not hold", [](Entry&, FakeProject& p) { p.stampsHold = false; }, true},
    };
    for (const Case& c : cases) {
        project->fingerprint = "fp1";
        project->epoch = "epoch1";
        project->stampsHold = true;
        project->skipped = held;
        Entry entry{project->verdictFor(root())};
        c.change(entry, *project);
        const auto answer = check.heldVerdict(entry, root());
        EXPECT_EQ(answer.has_value(), c.stands) << c.name;
        if (answer) {
            EXPECT_EQ(*answer, entry.verdict) << c.name;
        }
    }
    // With no entry there is nothing to hold, so the answer is empty whatever state the last case
    // left in the project.
    EXPECT_FALSE(check.heldVerdict(std::nullopt, root()));
}

// The rules apply in this order to a current entry: complete settles, a deadline token refuses, a
// pass at least as high as the asked one settles, and last a fixed required gap settles the
// extended pass. The comparison of passes relies on the enum order standard, extended, background.
TEST_F(Passes, Settledness) {
    const auto check = makeCheck();
    struct Case {
        std::string name;
        std::vector<std::string> skipped;
        std::optional<Pass> pass;
        Pass by;
        bool want;
    };
    // For "required-no-retry:a.js" made by the standard pass and asked for extended, the pass
    // comparison fails, but a larger budget cannot close a fixed gap, so the entry settles. Adding
    // "independent-time-cut" makes a retry worthwhile again and turns the answer to false. An
    // entry without a recorded pass counts as standard and no higher.
    const std::vector<Case> cases = {
        {"complete", {}, std::nullopt, Pass::background, true},
        {"no pass counts for standard", {"bytes"}, std::nullopt, Pass::standard, true},
        {"no pass does not count for extended", {"bytes"}, std::nullopt, Pass::extended, false},
        {"extended settles extended", {"bytes"}, Pass::extended, Pass::extended, true},
        {"extended does not settle background", {"bytes"}, Pass::extended, Pass::background, false},
        // A pass cut short by its deadline settles nothing, whatever made it.
        {"deadline, no pass", {"deadline"}, std::nullopt, Pass::standard, false},
        {"deadline, extended", {"bytes", "deadline"}, Pass::extended, Pass::extended, false},
        {"deadline, background", {"deadline"}, Pass::background, Pass::standard, false},
        {"deadline beside a fixed required gap",
         {"required-no-retry:a.js", "deadline"},
         Pass::standard,
         Pass::extended,
         false},
        {"fixed required gap settles extended", {"required-no-retry:a.js"}, Pass::standard, Pass::extended, true},
        {"unless an independent time cut",
         {"required-no-retry:a.js", "independent-time-cut"},
         Pass::standard,
         Pass::extended,
         false},
    };
    for (const Case& c : cases) {
        project->skipped = c.skipped;
        Entry entry{project->verdictFor(root())};
        entry.pass = c.pass;
        EXPECT_EQ(check.isSettled(entry, c.by), c.want) << c.name;
        // Freshness needs a complete verdict, so a settled entry with gaps is still not fresh.
        EXPECT_EQ(check.isFresh(entry), c.skipped.empty()) << c.name;
    }
    project->skipped = {};
    // This entry is complete, which would settle any pass, yet the moved fingerprint makes it
    // stale. Currency is asked first, so completeness cannot rescue it.
    Entry stale{project->verdictFor(root())};
    project->fingerprint = "fp2";
    EXPECT_FALSE(check.isSettled(stale, Pass::standard));
}

// The callback runs only when an extended pass is about to be tried. A complete standard verdict
// asks for none, so the counter stays at zero through the first scan and the cached answer.
TEST_F(Passes, ACompleteCurrentEntryAnswersWithoutAScan) {
    const auto check = makeCheck();
    int extended = 0;
    const auto first = check.verdict(root(), [&] { ++extended; });
    EXPECT_TRUE(first.scanned);
    EXPECT_EQ(project->scans, 1);
    const auto second = check.verdict(root(), [&] { ++extended; });
    EXPECT_FALSE(second.scanned);
    EXPECT_EQ(project->scans, 1);
    EXPECT_EQ(extended, 0);
    EXPECT_EQ(second.verdict, first.verdict);
    // A changed project scans again.
    project->fingerprint = "fp2";
    const auto third = check.verdict(root(), [&] { ++extended; });
    EXPECT_TRUE(third.scanned);
    EXPECT_EQ(project->scans, 2);
    EXPECT_EQ(third.verdict.fingerprint, "fp2");
}

TEST_F(Passes, ACachedAnswerTakesTheFingerprintOnceAndComesWithItsEntry) {
    // A held workspace history whose files changed is asked whether it is
    // still current with the fingerprint it was already compared with.
    const std::vector<std::string> heldHistory = {"required-no-retry:packages", "workspace-listing-refused",
                                                  "workspace-listing-retried"};
    struct Case {
        std::string name;
        std::vector<std::string> skipped;
        bool filesChange;
        bool wantScanned;
    };
    const std::vector<Case> cases = {
        {"complete", {}, false, false},
        {"held workspace history", heldHistory, false, false},
        {"held workspace history, files changed", heldHistory, true, true},
    };
    for (const Case& c : cases) {
        project->fingerprint = "fp1";
        project->skipped = c.skipped;
        const auto check = makeCheck();
        ASSERT_TRUE(check.verdict(root(), {}).scanned) << c.name;
        if (c.filesChange) project->fingerprint = "fp2";
        // The count is taken after the first check and after the files change, so the difference
        // covers the second check alone.
        const int before = project->fingerprints;
        const auto answer = check.verdict(root(), {});
        EXPECT_EQ(answer.scanned, c.wantScanned) << c.name;
        // The held history path compares a fingerprint before it asks whether the entry is
        // current, and hands that same value on. The changed case therefore costs one fingerprint,
        // not two, even though it ends in a scan.
        EXPECT_EQ(project->fingerprints, before + 1) << c.name;
        // The entry travels with the answer only when the cached verdict is returned unchanged. A
        // scanned answer leaves it empty, so callers must test it before use.
        EXPECT_EQ(answer.entry.has_value(), !c.wantScanned) << c.name;
        if (answer.entry) {
            EXPECT_EQ(answer.entry->verdict, answer.verdict) << c.name;
        }
        // The next case needs an empty cache. The complete entry of the first case has the same
        // fp1, so it would still be current and answer the second case without the scan asserted
        // above.
        makeCache().remove(root());
    }
}

TEST_F(Passes, ACurrentEntryWithGapsRunsTheExtendedPass) {
    ManualClock clock;
    const auto check = makeCheck(clock);
    // A byte gap alone does not make the standard verdict ask for more, so the first check stops
    // after one scan. The gap counts only on the next check, when a standard entry does not settle
    // the extended pass.
    project->skipped = {"bytes"};
    check.verdict(root(), {});
    ASSERT_EQ(project->scans, 1);
    ASSERT_EQ(check.cache.entry(root())->pass, Pass::standard);

    int extended = 0;
    const auto answer = check.verdict(root(), [&] { ++extended; });
    EXPECT_EQ(extended, 1);
    EXPECT_TRUE(answer.scanned);
    ASSERT_EQ(project->scans, 2);
    EXPECT_EQ(project->budgets.back(), RepoScanner::Budget::extended);
    // The result is stored under the pass that made it. Kept as standard, the same gap would start
    // an extended pass on every later check.
    EXPECT_EQ(check.cache.entry(root())->pass, Pass::extended);

    // Settled for the extended pass now: no further scan.
    const auto settled = check.verdict(root(), [&] { ++extended; });
    EXPECT_FALSE(settled.scanned);
    EXPECT_EQ(project->scans, 2);
}

TEST_F(Passes, AnExtendedPassCutByItsDeadlineRunsAgain) {
    ManualClock clock;
    const auto check = makeCheck(clock);
    project->skipped = {"deadline", "run-input:scripts/big.js"};
    check.verdict(root(), {});
    // Two calls are needed to reach an extended entry: the first ends after its standard pass,
    // since there is no finding or cap token that asks for more, and the second extends the cached
    // verdict.
    check.verdict(root(), {});
    ASSERT_EQ(project->scans, 2);
    ASSERT_EQ(check.cache.entry(root())->pass, Pass::extended);

    // Every later check tries again while the passes keep running out of
    // time, and settles once one finishes.
    int extended = 0;
    const auto again = check.verdict(root(), [&] { ++extended; });
    EXPECT_TRUE(again.scanned);
    EXPECT_EQ(extended, 1);
    EXPECT_EQ(project->scans, 3);
    EXPECT_EQ(project->budgets.back(), RepoScanner::Budget::extended);

    // The stored entry still carries the deadline token, so one more extended pass runs. Its
    // result keeps a gap but no deadline, and an extended entry then settles the extended pass, so
    // the fifth call does not scan.
    project->skipped = {"run-input:scripts/big.js"};
    check.verdict(root(), {});
    EXPECT_EQ(project->scans, 4);
    const auto settled = check.verdict(root(), {});
    EXPECT_FALSE(settled.scanned);
    EXPECT_EQ(project->scans, 4);
}

TEST_F(Passes, AWalkCutSettlesOnceTheExtendedPassFinishesIt) {
    ManualClock clock;
    const auto check = makeCheck(clock);
    // The standard entry cap cuts the walk; the extended one does not.
    project->answer = [this](const FileURL& url, Duration, RepoScanner::Budget budget) {
        FakeProject shape;
        // The scripted verdict must carry the fingerprint the project reports now. With another
        // value the stored entry would look changed at the next check, and the cached answer
        // expected below would become a scan.
        shape.fingerprint = project->fingerprint;
        if (budget == RepoScanner::Budget::standard) shape.skipped = {"walk"};
        return shape.verdictFor(url);
    };
    int extended = 0;
    const auto first = check.verdict(root(), [&] { ++extended; });
    EXPECT_EQ(extended, 1);
    EXPECT_EQ(project->scans, 2);
    EXPECT_TRUE(first.verdict.skipped.empty());
    const auto cached = check.verdict(root(), [&] { ++extended; });
    EXPECT_FALSE(cached.scanned);
    EXPECT_EQ(project->scans, 2);

    // Too large for the extended cap as well: extended once, then only the
    // standard pass while the project stands; a change tries again.
    project->answer = {};
    // A verdict with a cut walk is not current, as its membership must be read again, so the next
    // check goes back to a standard pass. What the stored entry decides is whether the extended
    // pass follows: an extended entry that was itself cut, with the same rules and fingerprint,
    // holds it back. Hence four scans after fp2, then five.
    project->skipped = {"walk"};
    project->fingerprint = "fp2";
    check.verdict(root(), [&] { ++extended; });
    EXPECT_EQ(extended, 2);
    EXPECT_EQ(project->scans, 4);
    check.verdict(root(), [&] { ++extended; });
    EXPECT_EQ(extended, 2);
    EXPECT_EQ(project->scans, 5);
    // The new fingerprint no longer matches the stored one, so the larger cap gets another try at
    // the changed project.
    project->fingerprint = "fp3";
    check.verdict(root(), [&] { ++extended; });
    EXPECT_EQ(extended, 3);
}

TEST_F(Passes, NoTimeLeftForTheExtendedPassAnswersTheCachedVerdictAsScanned) {
    ManualClock clock;
    const auto check = makeCheck(clock);
    project->skipped = {"deadline"};
    const auto first = check.verdict(root(), {});
    int extended = 0;
    // The end of the extended pass is fixed before the callback runs, so time spent in it counts.
    // With 3 s allowed and 4 s spent, no pass starts and the cached verdict is handed out. It is
    // still marked as scanned, so that flag does not prove that a scan ran.
    const auto answer = check.verdict(root(), [&] {
        ++extended;
        clock.advance(std::chrono::seconds(4));
    });
    EXPECT_EQ(extended, 1);
    EXPECT_TRUE(answer.scanned);
    EXPECT_EQ(project->scans, 1);
    EXPECT_EQ(answer.verdict, first.verdict);
}

TEST_F(Passes, TheStandardVerdictAsksForTheExtendedPass) {
    struct Case {
        std::string name;
        std::vector<Finding> findings;
        std::vector<std::string> skipped;
        bool stable;
        bool extends;
    };
    // Only the reasons "budget" and "deadline" on such a finding ask for the extended pass;
    // "overCap" does not.
    const auto cut = [](std::string reason) {
        return makeFinding(FindingKind::repoUncheckedRunPath, RiskLevel::medium, std::move(reason));
    };
    // A deadline token blocks the extension for a cut walk or cut reachability, but not for a
    // finding that was itself cut by time. A fixed required gap is decided before the findings are
    // looked at, so "fixed gap alone" is not extended despite its budget finding. An unstable
    // verdict is turned away before any of this.
    const std::vector<Case> cases = {
        {"budget cut", {cut("budget")}, {"run-input:a.js"}, true, true},
        {"deadline cut", {cut("deadline")}, {"deadline"}, true, true},
        {"other reason", {cut("overCap")}, {"deadline"}, true, false},
        {"unstable never", {cut("budget")}, {"deadline"}, false, false},
        {"required cap", {}, {"required-cap:importDepth:16:16"}, true, true},
        {"fixed gap with independent cut", {}, {"required-no-retry:a.js", "independent-time-cut"}, true, true},
        {"fixed gap alone", {cut("budget")}, {"required-no-retry:a.js"}, true, false},
        {"complete", {}, {}, true, false},
        {"walk cut by its entry cap", {}, {"walk"}, true, true},
        {"walk cut by the deadline", {}, {"walk", "deadline"}, true, false},
        {"unstable walk cut", {}, {"walk"}, false, false},
        {"reachability cut by a file cap", {}, {"reachable"}, true, true},
        {"reachability cut by the deadline", {}, {"reachable", "deadline"}, true, false},
        {"unstable reachability cut", {}, {"reachable"}, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own empty cache, because an entry left by the case before could
        // answer or serve as a comparison base.
        TempDir home;
        RepoVerdictCache cache(home / "repo", [] { return std::optional(checkTestKey()); }, nullptr,
                               std::make_shared<OpenGate>());
        auto fake = std::make_shared<FakeProject>();
        fake->findings = c.findings;
        fake->skipped = c.skipped;
        fake->stable = c.stable;
        ManualClock clock;
        RepoCheck check(cache, fakeScanning(fake, projectPath), folderURL(home.path()), standardMatch(), clock);
        int extended = 0;
        const auto answer = check.verdict(root(), [&] { ++extended; });
        EXPECT_EQ(extended, c.extends ? 1 : 0) << c.name;
        // An unstable verdict is not extended but read once more.
        EXPECT_EQ(fake->scans, c.extends || !c.stable ? 2 : 1) << c.name;
        EXPECT_TRUE(answer.scanned) << c.name;
    }
}

TEST_F(Passes, HandedOutVerdictsLoseTheirEvidence) {
    const auto check = makeCheck();
    auto f = makeFinding(FindingKind::repoInstallScript, RiskLevel::high);
    f.facts.repoEvidence = RepoFindingEvidence{};
    f.facts.repoEvidence->ruleID = "T1";
    project->findings = {f};
    const auto answer = check.verdict(root(), {});
    ASSERT_EQ(answer.verdict.findings.size(), 1u);
    // Stripping a verdict that has already been stripped changes nothing, so equality shows that
    // no evidence was left. Had the rule ID set above survived, the right side would lose it and
    // differ.
    EXPECT_EQ(answer.verdict, RepoVerdictCache::stripEvidence(answer.verdict));
}

// A verdict stays out of the cache only when the check has an outside admission and the scan
// reports that it could not read git. The second half keeps the token and drops the admission,
// which shows that the token alone does not prevent storing.
TEST_F(Passes, AnOutsideReadCheckThatCouldNotReadGitLeavesTheCacheAlone) {
    auto check = makeCheck();
    check.outsideReads = RepoOutsideReads::Admission{};
    project->skipped = {"outsideGitUnreadable"};
    check.scan(root(), std::chrono::seconds(1), Pass::background, std::nullopt);
    EXPECT_FALSE(check.cache.entry(root()));
    // The admission is bound around the scan call itself, so the fake can record for each scan
    // whether it was in force.
    ASSERT_EQ(project->admissionBound.size(), 1u);
    EXPECT_TRUE(project->admissionBound[0]);
    // Without the admission it is stored.
    check.outsideReads.reset();
    check.scan(root(), std::chrono::seconds(1), Pass::background, std::nullopt);
    ASSERT_TRUE(check.cache.entry(root()));
    EXPECT_EQ(check.cache.entry(root())->pass, Pass::background);
    EXPECT_FALSE(project->admissionBound[1]);
}

// A standard pass normally has no comparison base. When the rules match but the knowledge epoch
// differs, the cached verdict becomes the base, and its findings are carried into a scan that was
// cut before it could confirm or clear them.
TEST_F(Passes, AKnowledgeOnlyChangeCarriesTheEarlierFindings) {
    const auto check = makeCheck();
    project->findings = {makeFinding(FindingKind::repoHiddenCode, RiskLevel::high)};
    check.verdict(root(), {});
    // New knowledge, and a pass that is cut before it finds the code again.
    project->epoch = "epoch2";
    project->findings = {};
    project->skipped = {"deadline"};
    project->stable = true;
    // The standard pass ignores the earlier verdict passed by the caller and takes its base from
    // the cache, so nothing is passed here.
    const auto answer = check.scan(root(), std::chrono::seconds(1), Pass::standard, std::nullopt);
    ASSERT_EQ(answer.findings.size(), 1u);
    EXPECT_EQ(answer.findings[0].kind, FindingKind::repoHiddenCode);
    EXPECT_EQ(answer.risk, RiskLevel::high);
    EXPECT_EQ(answer.knowledgeEpoch, "epoch2");
}

TEST_F(Passes, TheRequiredGraphProofDecidesTheRequiredMerge) {
    const auto check = [&](bool proved) {
        auto scanning = fakeScanning(project, projectPath);
        scanning.provingRequiredGraph = [proved](const std::optional<RepoVerdict>& after,
                                                 const RepoScanning::ScanOnce& once) {
            // The proof gets a base only when there is a proving end. This scan passes none, so it
            // is derived from the base: a stable verdict with a required cap label and an
            // unchanged fingerprint gives the current time plus the duration.
            EXPECT_TRUE(after.has_value());
            return std::pair<RepoVerdict, bool>{once(), proved};
        };
        return RepoCheck(makeCache(), scanning, folderURL(homePath), standardMatch());
    };
    auto base = project->verdictFor(root());
    base.skipped = {"required-cap:importDepth:16:16"};
    base.incomplete = true;
    base.findings = {makeFinding(FindingKind::repoUncheckedRunPath, RiskLevel::medium, "importDepth")};
    base.risk = RiskLevel::medium;

    // A proof that holds, together with a complete and stable new verdict and unchanged
    // fingerprints, lets the new result stand alone, so the cap gap and its finding disappear.
    const auto provedAnswer = check(true).scan(root(), std::chrono::seconds(1), Pass::extended, base);
    EXPECT_TRUE(provedAnswer.findings.empty());
    EXPECT_FALSE(provedAnswer.incomplete);

    // Without the proof the required gap of the base is merged back, although the new scan found
    // nothing. The base is passed in again and takes precedence over the cache, so the outcome of
    // the first scan does not affect this one.
    const auto unproved = check(false).scan(root(), std::chrono::seconds(1), Pass::extended, base);
    EXPECT_TRUE(unproved.incomplete);
    EXPECT_EQ(unproved.risk, RiskLevel::medium);
    EXPECT_EQ(unproved.skipped, base.skipped);
    ASSERT_EQ(unproved.findings.size(), 1u);
}

TEST_F(Passes, GuardReasons) {
    const auto check = makeCheck();
    const auto verdict = project->verdictFor(root());
    const Entry current{verdict};
    auto unstable = verdict;
    unstable.stable = false;
    auto gitLink = verdict;
    gitLink.skipped = {"refused-external-git-link"};
    auto membership = verdict;
    membership.skipped = {"workspace-directory-witness"};
    // An unstable verdict, a refused git link or failing stamps give volume before the cached
    // entry is considered. Only after the membership test does a current entry decide between
    // partial and rules.
    EXPECT_EQ(check.guardReason(unstable, current), RepoScanReason::volume);
    EXPECT_EQ(check.guardReason(gitLink, current), RepoScanReason::volume);
    EXPECT_EQ(check.guardReason(membership, current), RepoScanReason::notice);
    EXPECT_EQ(check.guardReason(verdict, current), RepoScanReason::partial);
    EXPECT_EQ(check.guardReason(verdict, std::nullopt), RepoScanReason::rules);
    // This comes last because failing stamps would turn each of the answers above into volume.
    project->stampsHold = false;
    EXPECT_EQ(check.guardReason(verdict, current), RepoScanReason::volume);
}

TEST_F(Passes, AnAdmittedCopyDropsWritesOnceTheLifeCycleMovesOn) {
    const auto check = makeCheck();
    // The copy has to be taken while the life cycle is still open. Its scan then runs after the
    // close and returns normally, but the write is dropped, so the cache has no entry.
    const auto admitted = check.admitted();
    check.cache.lifecycle()->close();
    admitted.verdict(root(), {});
    EXPECT_FALSE(check.cache.entry(root()));
}

// The second identical check answers from the sealed cache file without
// scanning; a change to the project scans again. The checker's own cache
// copy over the real gate files in a temporary home.
TEST_F(Passes, TheCheckerReusesItsSealedCacheUntilTheProjectChanges) {
    const auto folder = homePath / "Library" / "Caches" / "com.korvanel.tarnu" / "repo";
    std::filesystem::create_directories(folder);
    const RepoCacheGate gate = RepoCacheGate::forFolder(folder);
    // The lock and the token are set up before the first handle opens the folder, since the handle
    // in the runs below is given no gate of its own.
    ASSERT_TRUE(gate.openLock(true));
    gate.mintToken();
    ASSERT_TRUE(gate.current());
    // The handle and the checker are built anew in each run, so the second run can reuse only what
    // the first one wrote to disk. The project is shared, which lets its scan counter span the
    // runs.
    const auto run = [&] {
        const RepoVerdictCache handle(folder, [] { return std::optional(checkTestKey()); }, nullptr);
        RepoCheck check(handle.forCLI(), fakeScanning(project, projectPath), folderURL(homePath), standardMatch());
        return check.check(root(), "npm install", false, {}, {});
    };
    const auto first = run();
    EXPECT_TRUE(first.scanned);
    EXPECT_EQ(project->scans, 1);
    std::size_t files = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder)) files += item.path().extension() == ".v2";
    EXPECT_EQ(files, 1u);

    const auto second = run();
    EXPECT_FALSE(second.scanned);
    EXPECT_EQ(project->scans, 1);
    EXPECT_EQ(second.verdict, first.verdict);

    project->fingerprint = "fp2";
    const auto third = run();
    EXPECT_TRUE(third.scanned);
    EXPECT_EQ(project->scans, 2);
}

}  // namespace
}  // namespace tarnu
