/*
 * Checks the verdict merges on findings built by hand. The fixture writes findings and skip tokens
 * into a fake project and takes a verdict from it, and two such verdicts then go through carryOver
 * or mergeRequired. Static helpers such as sortedUnion, foldIntoGroup and mergeCompromisedVersions
 * are called directly, without a project. Many expectations depend on the limit of six kept
 * findings and on the order in which findings are listed.
 */
#include <gtest/gtest.h>

#include "repo/reach/repo_finding_slot.h"
#include "repogate/check/repo_check_test_fixture.h"

namespace tarnu {
namespace {

using namespace tarnu::testing;

// The file is the same for every finding, so a test can change the package alone to tell two of
// them apart.
Finding packageFinding(FindingKind kind, RiskLevel risk, std::string package, std::optional<std::int64_t> count = {}) {
    Finding out = makeFinding(kind, risk);
    out.facts.file = "package-lock.json";
    out.facts.package = std::move(package);
    out.facts.count = count;
    return out;
}

class Merges : public RepoCheckTest {
public:
    // The default "deadline" token makes the verdict look like a pass that stopped early, which
    // carryOver requires of its second argument. Earlier verdicts are mostly built with an empty
    // list instead.
    RepoVerdict verdict(std::vector<Finding> findings, std::vector<std::string> skipped = {"deadline"}) const {
        // Every call overwrites the findings and tokens of the shared project, so a verdict
        // reflects only the lists given to its own call.
        project->findings = std::move(findings);
        project->skipped = std::move(skipped);
        return project->verdictFor(root());
    }
};

TEST(SortedUnion, IsEveryPathOnceInByteOrder) {
    using Paths = std::vector<std::string>;
    struct Case {
        const char* name;
        Paths a;
        Paths b;
        Paths expected;
    };
    // The first four cases pass strictly ascending lists and take the set_union path. The last
    // two, with unsorted input and a repeat, force the sort-and-unique path.
    const std::vector<Case> cases = {
        {"both empty", {}, {}, {}},
        {"one empty", {"a", "b"}, {}, {"a", "b"}},
        {"both ascending, overlapping", {"a", "a/b", "c"}, {"a/b", "b", "d"}, {"a", "a/b", "b", "c", "d"}},
        {"prefixes sort before their longer paths", {"src/a"}, {"src", "src/a/b"}, {"src", "src/a", "src/a/b"}},
        {"unsorted input", {"c", "a"}, {"b"}, {"a", "b", "c"}},
        {"repeats within one list", {"a", "a", "b"}, {"b", "c"}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(RepoCheck::sortedUnion(c.a, c.b), c.expected) << c.name;
}

// The earlier verdict holds one high finding, which should survive unless covered, and one
// unchecked run path, which should never be carried.
TEST_F(Merges, EarlierFindingsStayUnlessCovered) {
    const auto check = makeCheck();
    const auto hidden = makeFinding(FindingKind::repoHiddenCode, RiskLevel::high);
    const auto cut = makeFinding(FindingKind::repoUncheckedRunPath, RiskLevel::medium, "budget");
    const auto prior = verdict({hidden, cut}, {});

    struct Case {
        std::string name;
        std::vector<Finding> fresh;
        std::size_t carried;  // earlier findings carried
    };
    // The covering finding has another reason, so it shares the slot and risk of the earlier one
    // without being equal to it. That lets the count below tell a carried finding from a new one.
    const std::vector<Case> cases = {
        {"not seen again", {}, 1},
        {"seen again at a lower risk", {makeFinding(FindingKind::repoHiddenCode, RiskLevel::medium)}, 1},
        {"covered", {makeFinding(FindingKind::repoHiddenCode, RiskLevel::high, "other")}, 0},
    };
    for (const Case& c : cases) {
        const auto fresh = verdict(c.fresh);
        const auto merged = check.carryOver(prior, fresh, false);
        std::size_t carried = 0;
        // Adds 1 for each finding equal to the earlier one.
        for (const Finding& finding : merged.findings) carried += finding == hidden;
        EXPECT_EQ(carried, c.carried) << c.name;
        for (const Finding& finding : merged.findings) EXPECT_NE(finding.kind, FindingKind::repoUncheckedRunPath);
        // High in each case: from the carried finding in the first two, from the new one in the
        // third.
        EXPECT_EQ(merged.risk, RiskLevel::high) << c.name;
        EXPECT_TRUE(merged.stable);
        EXPECT_EQ(merged.skipped, fresh.skipped);
        // A lower-risk finding of a covered slot gives way to the earlier one.
        if (c.carried == 1 && !c.fresh.empty()) {
            // The new medium finding shares the slot of the carried high one and is left out, so
            // one finding remains, not two.
            EXPECT_EQ(merged.findings.size(), 1u) << c.name;
        }
    }
    // A git-setting finding is covered only by another git-setting finding.
    const auto setting = makeFinding(FindingKind::repoGitHook, RiskLevel::high, "core.fsmonitor");
    // Same kind and risk as the setting, but this reason keeps it from counting as a git setting.
    const auto hooksPath = makeFinding(FindingKind::repoGitHook, RiskLevel::high, "core.hooksPath");
    const auto merged = check.carryOver(verdict({setting}, {}), verdict({hooksPath}), false);
    // The setting is uncovered and carried, and the new hook gives way because it is in the same
    // slot.
    EXPECT_EQ(merged.findings, std::vector<Finding>{setting});
}

// Each case breaks one condition of carryOver, which must then return the new verdict unchanged,
// without the earlier high finding.
TEST_F(Merges, NothingIsCarriedUnlessBothVerdictsStillDescribeTheFiles) {
    const auto check = makeCheck();
    const auto prior = verdict({makeFinding(FindingKind::repoHiddenCode, RiskLevel::high)}, {});
    struct Case {
        std::string name;
        std::function<void(RepoVerdict&)> change;
    };
    // The complete case has to clear both the tokens and the flag, since either one alone still
    // marks a pass as stopped early.
    const std::vector<Case> cases = {
        {"complete", [](RepoVerdict& v) { v.skipped.clear(); v.incomplete = false; }},
        {"unstable", [](RepoVerdict& v) { v.stable = false; }},
        {"other rules", [](RepoVerdict& v) { v.rulesVersion = 43; }},
        {"files changed since", [](RepoVerdict& v) { v.fingerprint = "other"; }},
    };
    for (const Case& c : cases) {
        auto fresh = verdict({});
        c.change(fresh);
        EXPECT_EQ(check.carryOver(prior, fresh, false), fresh) << c.name;
    }
    // No fingerprint for the union.
    auto scanning = fakeScanning(project, projectPath);
    // This closure answers for a shorter list but fails when asked for as many paths as were
    // observed. Both verdicts therefore match, and only the fingerprint of the union is missing.
    scanning.observe = [](const FileURL&, const std::vector<std::string>& paths) -> RepoScanning::Observed {
        const std::size_t all = paths.size();
        return [all](const std::vector<std::string>& asked) -> std::optional<std::string> {
            if (asked.size() == all) return std::nullopt;
            return std::string("fp1");
        };
    };
    auto widened = verdict({});
    // A path of its own makes the union longer than either list, which the closure above relies
    // on.
    widened.watched = {"other.json"};
    const RepoCheck check2(makeCache(), scanning, folderURL(homePath), standardMatch());
    EXPECT_EQ(check2.carryOver(prior, widened, false), widened);
}

// Eight findings of equal risk compete for six places, with the git setting last in line at index
// 7.
TEST_F(Merges, KeepsSixAndCountsTheRestButNeverPushesOutAGitSetting) {
    const auto check = makeCheck();
    std::vector<Finding> earlier;
    for (auto kind : {FindingKind::repoHiddenCode, FindingKind::repoRemoteLoader, FindingKind::repoInstallScript,
                      FindingKind::repoAgentRedirect, FindingKind::repoAgentInstruction,
                      FindingKind::repoUntrustedSource, FindingKind::repoMaliciousPackage}) {
        earlier.push_back(makeFinding(kind, RiskLevel::high));
    }
    // Without the reserved place it would be cut, as the stable sort leaves it behind the seven
    // others.
    earlier.push_back(makeFinding(FindingKind::repoGitHook, RiskLevel::high, "core.fsmonitor"));
    const auto merged = check.carryOver(verdict(earlier, {}), verdict({}), false);
    ASSERT_EQ(merged.findings.size(), 6u);
    // The two left out are the untrusted source, displaced from index 5, and the malicious package
    // at index 6, which has no kept finding of its kind to fold into.
    EXPECT_EQ(merged.uncounted, 2);
    EXPECT_TRUE(merged.uncountedIsLowerBound);
    EXPECT_TRUE(std::any_of(merged.findings.begin(), merged.findings.end(), RepoCheck::isGitSetting));
    // It took the place of the last kept finding.
    EXPECT_EQ(merged.findings[5].kind, FindingKind::repoGitHook);
    // The places before the replaced one are untouched.
    EXPECT_EQ(merged.findings[4].kind, FindingKind::repoAgentInstruction);

    // The first six in risk order otherwise, higher risks first.
    std::vector<Finding> mixed;
    // The low findings are listed first, so the sort has to move the four high ones to indexes 0
    // to 3 and the low ones to 4 to 7.
    for (int index = 0; index < 4; ++index) mixed.push_back(makeFinding(FindingKind::repoHiddenCode, RiskLevel::low));
    for (int index = 0; index < 4; ++index) mixed.push_back(makeFinding(FindingKind::repoRemoteLoader, RiskLevel::high));
    const auto ordered = RepoCheck::ordered(mixed);
    EXPECT_EQ(ordered[0].kind, FindingKind::repoRemoteLoader);
    EXPECT_EQ(ordered[4].kind, FindingKind::repoHiddenCode);
}

// Five other high findings fill places 0 to 4, so "a" takes the last place and "b" and "c" become
// overflow of the same kind.
TEST_F(Merges, OverflowOfAnAdvisoryGroupGoesIntoItsKeptFinding) {
    const auto check = makeCheck();
    std::vector<Finding> earlier;
    for (auto kind : {FindingKind::repoHiddenCode, FindingKind::repoRemoteLoader, FindingKind::repoInstallScript,
                      FindingKind::repoAgentRedirect, FindingKind::repoAgentInstruction}) {
        earlier.push_back(makeFinding(kind, RiskLevel::high));
    }
    auto kept = packageFinding(FindingKind::repoMaliciousDependency, RiskLevel::high, "a");
    // The fold extends only a detail that exists, so one is set here to make the suffix visible.
    kept.detail = "a";
    earlier.push_back(kept);
    earlier.push_back(packageFinding(FindingKind::repoMaliciousDependency, RiskLevel::high, "b"));
    earlier.push_back(packageFinding(FindingKind::repoMaliciousDependency, RiskLevel::high, "c"));
    const auto merged = check.carryOver(verdict(earlier, {}), verdict({}), false);
    ASSERT_EQ(merged.findings.size(), 6u);
    // "b" folds into "a"; "c" finds the fold already made and is counted.
    EXPECT_EQ(merged.findings[5].facts.count, 2);
    EXPECT_EQ(merged.findings[5].detail, "a +1");
    EXPECT_EQ(merged.uncounted, 1);

    // A kept group of three absorbs two overflow findings through its surplus.
    earlier[5].facts.count = 3;
    // Count 3 gives a surplus of 2, used up by "b" and "c". Nothing is folded, so the count stays
    // 3 and nothing is left uncounted.
    const auto surplus = check.carryOver(verdict(earlier, {}), verdict({}), false);
    EXPECT_EQ(surplus.findings[5].facts.count, 3);
    EXPECT_EQ(surplus.uncounted, 0);
}

// A group of 3 shows "+2". One more finding, which has no count and so weighs 1, makes it 4 and
// "+3", not "+2 +1".
TEST(RepoCheckMerges, GroupFoldReplacesTheCountSuffix) {
    auto kept = packageFinding(FindingKind::repoMaliciousDependency, RiskLevel::medium, "a", 3);
    kept.detail = "left-pad +2";
    const auto overflow = packageFinding(FindingKind::repoMaliciousDependency, RiskLevel::high, "b");
    const auto folded = RepoCheck::foldIntoGroup(kept, overflow);
    EXPECT_EQ(folded.facts.count, 4);
    EXPECT_EQ(folded.detail, "left-pad +3");
    EXPECT_EQ(folded.risk, RiskLevel::high);
    // The fold takes count and risk from the overflow but keeps its own package.
    EXPECT_EQ(folded.facts.package, "a");
    auto bare = kept;
    bare.detail.reset();
    bare.facts.count.reset();
    // Two findings without counts weigh 1 each and give 2; a missing detail stays missing.
    const auto twice = RepoCheck::foldIntoGroup(bare, overflow);
    EXPECT_EQ(twice.facts.count, 2);
    EXPECT_FALSE(twice.detail);
}

TEST(RepoCheckMerges, CompromisedVersions) {
    // The detail repeats the version, so a test can see which of the two findings it was taken
    // from. Leaving out the flag means confirmed.
    const auto version = [](std::string versions, std::optional<bool> unconfirmed = {}) {
        auto f = packageFinding(FindingKind::repoCompromisedVersion, RiskLevel::high, "pkg");
        f.facts.version = std::move(versions);
        f.facts.versionUnconfirmed = unconfirmed;
        f.detail = "detail of " + *f.facts.version;
        f.facts.count = 1;
        return f;
    };
    const auto q = version("1.0.1");
    const auto joined = RepoCheck::mergeCompromisedVersions(version("1.0.0"), q);
    EXPECT_EQ(joined.facts.version, RepoFindingSlot::unionVersions("1.0.0", "1.0.1"));
    EXPECT_NE(joined.facts.version, q.facts.version);
    // The union adds no version here, so the current finding must come back equal in every field.
    EXPECT_EQ(RepoCheck::mergeCompromisedVersions(version("1.0.1"), q), q);

    // A confirmed version wins over an unconfirmed one.
    const auto unconfirmed = version("2.0.0", true);
    auto confirmed = version("1.0.0");
    confirmed.facts.count = 5;
    // The version comes from the earlier confirmed finding, but detail and count come from the
    // current one, so the count is 1 and not 5.
    const auto taken = RepoCheck::mergeCompromisedVersions(confirmed, unconfirmed);
    EXPECT_EQ(taken.facts.version, "1.0.0");
    EXPECT_EQ(taken.detail, unconfirmed.detail);
    EXPECT_EQ(taken.facts.count, 1);
    // In the opposite order the current finding is the confirmed one and is returned whole.
    EXPECT_EQ(RepoCheck::mergeCompromisedVersions(unconfirmed, confirmed), confirmed);

    // Other kinds, risks or slots, or a missing version: unchanged.
    auto lower = version("1.0.0");
    lower.risk = RiskLevel::medium;
    auto otherPackage = version("1.0.0");
    otherPackage.facts.package = "other";
    auto noVersion = version("1.0.0");
    noVersion.facts.version.reset();
    // Each of the three fails one condition of the guard: equal risk, equal slot, or a version on
    // both sides.
    for (const Finding& w : {lower, otherPackage, noVersion}) EXPECT_EQ(RepoCheck::mergeCompromisedVersions(w, q), q);
}

// At equal risk and slot the new finding covers the earlier one, so nothing is carried as a
// separate finding. The earlier version survives only because carryOver joins it into the new
// finding.
TEST_F(Merges, ACarryOverJoinsTheCompromisedVersionsOfOneSlot) {
    const auto check = makeCheck();
    auto earlier = packageFinding(FindingKind::repoCompromisedVersion, RiskLevel::high, "pkg");
    earlier.facts.version = "1.0.0";
    auto fresh = earlier;
    fresh.facts.version = "1.0.1";
    const auto merged = check.carryOver(verdict({earlier}, {}), verdict({fresh}), false);
    ASSERT_EQ(merged.findings.size(), 1u);
    EXPECT_EQ(merged.findings[0].facts.version, "1.0.0,1.0.1");
}

TEST(RepoCheckMerges, CommandCompleteness) {
    using Reason = AnalysisIncomplete::Reason;
    // The version is overwritten after the record is made, so a case can present a record of
    // another version.
    const auto withReasons = [](std::unordered_map<FindingKind, Reason> byKind, std::int64_t version = 1) {
        RepoVerdict v = RepoVerdict::make({.root = *FileURL::fromPath("/p", true)});
        auto completeness = RepoCompleteness::make(std::move(byKind));
        completeness.version = version;
        v.commandCompleteness = completeness;
        return v;
    };
    const auto hidden = makeFinding(FindingKind::repoHiddenCode, RiskLevel::high);
    const auto loader = makeFinding(FindingKind::repoRemoteLoader, RiskLevel::high);
    const auto script = makeFinding(FindingKind::repoInstallScript, RiskLevel::high);
    const auto prior = withReasons({{FindingKind::repoHiddenCode, Reason::workBudget}});
    const auto fresh = withReasons({{FindingKind::repoHiddenCode, Reason::inputSize},
                                    {FindingKind::repoRemoteLoader, Reason::nestingDepth},
                                    {FindingKind::repoAgentRedirect, Reason::partial}});

    // Hidden code is uncovered and takes workBudget from the earlier verdict, although the new one
    // says inputSize. The loader takes its reason from the new verdict. The agent redirect is not
    // among the kept findings, so its reason is dropped.
    const auto merged = RepoCheck::mergeCommandCompleteness(prior, fresh, {hidden}, {hidden, loader});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->version, 1);
    const std::unordered_map<FindingKind, Reason> want = {{FindingKind::repoHiddenCode, Reason::workBudget},
                                                          {FindingKind::repoRemoteLoader, Reason::nestingDepth}};
    EXPECT_EQ(merged->byKind, want);

    // A kind whose source is the earlier verdict takes its reason or none.
    const auto none = RepoCheck::mergeCommandCompleteness(prior, fresh, {loader}, {loader});
    EXPECT_FALSE(none);
    // Without uncovered findings the new verdict speaks for every kind.
    EXPECT_EQ(RepoCheck::mergeCommandCompleteness(prior, fresh, {}, {hidden})->byKind.at(FindingKind::repoHiddenCode),
              Reason::inputSize);
    EXPECT_FALSE(RepoCheck::mergeCommandCompleteness(prior, fresh, {}, {script}));
    // Another version contributes nothing.
    const auto old = withReasons({{FindingKind::repoHiddenCode, Reason::workBudget}}, 2);
    EXPECT_FALSE(RepoCheck::mergeCommandCompleteness(prior, old, {}, {hidden}));
}

// The same pair of verdicts is merged with and without a retry, so the differences in findings and
// tokens come from that flag alone.
TEST_F(Merges, TheRequiredMerge) {
    const auto check = makeCheck();
    const auto budget = makeFinding(FindingKind::repoUncheckedRunPath, RiskLevel::medium, "budget");
    const auto other = makeFinding(FindingKind::repoUncheckedRunPath, RiskLevel::medium, "overCap");
    const auto hidden = makeFinding(FindingKind::repoHiddenCode, RiskLevel::high);
    // One finding and one token that a retry gives up, and one of each that stays; the hidden code
    // finding is in both verdicts and must appear once.
    const auto base = verdict({budget, other, hidden}, {"required-cap:importDepth:16:16", "required-no-retry:a.js"});
    const auto fresh = verdict({hidden}, {"deadline"});

    const auto retried = check.mergeRequired(fresh, base, true);
    // "budget" is among the retried reasons and goes, while "overCap" stays. The high finding
    // comes first by risk.
    EXPECT_EQ(retried.findings, (std::vector<Finding>{hidden, other}));
    EXPECT_EQ(retried.skipped, (std::vector<std::string>{"deadline", "required-no-retry:a.js"}));
    EXPECT_TRUE(retried.incomplete);
    EXPECT_TRUE(retried.stable);
    EXPECT_EQ(retried.fingerprint, "fp1");
    EXPECT_EQ(retried.risk, RiskLevel::high);
    EXPECT_FALSE(retried.contentDigest);

    const auto plain = check.mergeRequired(fresh, base, false);
    // Without a retry both unchecked run paths remain, in the order the earlier verdict listed
    // them.
    EXPECT_EQ(plain.findings, (std::vector<Finding>{hidden, budget, other}));
    EXPECT_EQ(plain.skipped,
              (std::vector<std::string>{"deadline", "required-cap:importDepth:16:16", "required-no-retry:a.js"}));

    // Without a joint fingerprint the merge is not stable; the risk is at
    // least medium.
    auto moved = verdict({}, {"deadline"});
    // This fingerprint no longer matches the observed files, so no joint one is taken and the
    // merge falls back to the value set here.
    moved.fingerprint = "elsewhere";
    // Set to clean so that the medium risk expected below can only come from the floor in
    // mergeRequired.
    moved.risk = RiskLevel::clean;
    const auto unstable = check.mergeRequired(moved, verdict({}, {"deadline"}), false);
    EXPECT_FALSE(unstable.stable);
    EXPECT_EQ(unstable.fingerprint, "elsewhere");
    EXPECT_EQ(unstable.risk, RiskLevel::medium);

    // More than six findings: the rest are counted.
    std::vector<Finding> many;
    for (int index = 0; index < 8; ++index) {
        // The index as reason makes the eight findings differ from one another.
        many.push_back(makeFinding(FindingKind::repoHiddenCode, RiskLevel::high, std::to_string(index)));
    }
    // The new verdict has no findings, so all eight come from the earlier one: six are kept and 8
    // - 6 = 2 are counted.
    const auto counted = check.mergeRequired(verdict({}), verdict(many), false);
    EXPECT_EQ(counted.findings.size(), 6u);
    EXPECT_EQ(counted.uncounted, 2);
}

}  // namespace
}  // namespace tarnu
