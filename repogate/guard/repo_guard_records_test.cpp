/*
 * Pins the plain records the repository guard keeps: its default timings, the equality of its keys
 * and cases, and the rule by which a delivered verdict marks a raised version. No guard or task
 * runs here; the records are built, compared and changed directly. Small builders turn short texts
 * into full records, and verdict and version take the same four arguments in the same order, so a
 * table row reads as stored state against incoming state.
 */
#include "repogate/guard/repo_guard_records.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Pass = RepoGuardRaised::Pass;

TEST(RepoGuardRecords, TimingDefaults) {
    const RepoGuardTiming timing;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // The durations compare across units by converting to a common one, so a default may be kept
    // in a finer unit than the one written here.
    EXPECT_EQ(timing.quiet, seconds(3));
    EXPECT_EQ(timing.maxWait, seconds(30));
    EXPECT_EQ(timing.tick, seconds(1));
    EXPECT_EQ(timing.scanDeadline, seconds(2));
    EXPECT_EQ(timing.backgroundDeadline, seconds(20));
    EXPECT_EQ(timing.arrivalWindow, milliseconds(2500));
    EXPECT_EQ(timing.checkupBudget, seconds(60));
    EXPECT_EQ(timing.checkupLimit, 400);
    EXPECT_EQ(timing.externalPerRoot, seconds(30));
    EXPECT_EQ(timing.externalPerMinute, 5);
    EXPECT_EQ(timing.gateWait, seconds(2));
    EXPECT_EQ(timing.accessDebounce, seconds(2));
    // Whole durations of the clock, not milliseconds.
    EXPECT_EQ(timing.maxWait.count(), 30'000'000'000);
    // One count is a nanosecond here: 20 s is 20 * 10^9. Code that reads count() as milliseconds
    // would be off by a factor of a million.
    EXPECT_EQ(timing.backgroundDeadline.count(), 20'000'000'000);
}

// Both results are dereferenced unchecked, so pass a pack name that both make calls accept.
PackKey packKey(std::string_view pack) {
    return *PackKey::make(CatalogID::public_(), *PackID::make(pack));
}

TEST(RepoGuardRecords, EqualityOfKeysAndCases) {
    using Owner = RepoGuardCompletionOwner;
    EXPECT_EQ(Owner::watch(), Owner::watch());
    EXPECT_NE(Owner::independent(NoticeLane::own()), Owner::independent(NoticeLane::external()));
    EXPECT_NE(Owner::independent(NoticeLane::own()), Owner::watch());
    EXPECT_EQ(Owner::independent(NoticeLane::community(packKey("a.b"))),
              Owner::independent(NoticeLane::community(packKey("a.b"))));
    EXPECT_NE(Owner::independent(NoticeLane::community(packKey("a.b"))),
              Owner::independent(NoticeLane::community(packKey("a.c"))));

    // Absent approvals and an empty set are two keys.
    const RepoGuardSight absent{
        .saved = {"/w"}, .downloads = true, .generation = 1, .approvals = std::nullopt};
    // Copied from absent and changed in one field, so the inequality below can come from the
    // approvals alone.
    RepoGuardSight empty = absent;
    empty.approvals = std::set<CheckupLocationLabel>{};
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent, absent);

    using Parking = RepoGuardParking;
    const RepoGuardWitness witness{
        .watched = {"package.json"}, .fingerprint = "f", .rulesVersion = 45};
    // Again a copy with one field changed: the same files, fingerprint and rules version under
    // another knowledge epoch must be a different witness.
    RepoGuardWitness epoch = witness;
    epoch.knowledgeEpoch = "e";
    EXPECT_EQ(Parking::witnessed(witness), Parking::witnessed(witness));
    EXPECT_NE(Parking::witnessed(witness), Parking::witnessed(epoch));
    EXPECT_NE(Parking::none(), Parking::unwitnessed());
    // none and unwitnessed are unequal, so this also rules out a new chain that starts as
    // unwitnessed.
    EXPECT_EQ(RepoGuardWatchChain{}.standardParking, Parking::none());
}

RepoVerdict verdict(std::string fingerprint, std::optional<std::string> digest,
                    std::optional<std::string> read, RiskLevel risk) {
    RepoVerdict::Parts parts{.root = *FileURL::fromPath("/p", true)};
    parts.fingerprint = std::move(fingerprint);
    parts.contentDigest = std::move(digest);
    parts.riskSummary = RepoRiskSummary{.risk = risk};
    // The read is attached after the verdict is built, through withOwnRead, and is not set among
    // the parts.
    return RepoVerdict::make(std::move(parts)).withOwnRead(std::move(read));
}

RepoGuardRaised::Version version(std::string fingerprint, std::optional<std::string> digest,
                                 std::optional<std::string> read, RiskLevel risk) {
    return {.fingerprint = std::move(fingerprint),
            .watched = {},
            .contentDigest = std::move(digest),
            .read = std::move(read),
            .summary = RepoRiskSummary{.risk = risk}};
}

// A version is marked when state and summary both match. The state matches by digest if both sides
// have one, otherwise by fingerprint; equal reads match it even when the digests differ. So d1
// against d2 fails alone but passes with read "r" on both sides, and high against medium fails
// although the state is the same.
TEST(RepoGuardRecords, MarkDelivered) {
    struct Case {
        std::string name;
        RepoGuardRaised::Version stored;
        RepoVerdict incoming;
        bool delivered;
    };
    const auto high = RiskLevel::high;
    const std::vector<Case> cases = {
        {"same digest", version("f1", "d", std::nullopt, high),
         verdict("f2", "d", std::nullopt, high), true},
        // Both digests present: the digests decide, the fingerprints do not.
        {"digests differ, fingerprints equal", version("f", "d1", std::nullopt, high),
         verdict("f", "d2", std::nullopt, high), false},
        {"one digest absent: fingerprints", version("f", std::nullopt, std::nullopt, high),
         verdict("f", "d", std::nullopt, high), true},
        {"digests differ, reads equal", version("f", "d1", "r", high),
         verdict("f", "d2", "r", high), true},
        {"digests differ, version has no read", version("f", "d1", std::nullopt, high),
         verdict("f", "d2", "r", high), false},
        {"digests differ, reads differ", version("f", "d1", "r1", high),
         verdict("f", "d2", "r2", high), false},
        {"same state, other summary", version("f", "d", std::nullopt, high),
         verdict("f", "d", std::nullopt, RiskLevel::medium), false},
    };
    for (const auto& c : cases) {
        RepoGuardRaised raised;
        raised.versions.emplace(Pass::background, c.stored);
        // Taken before the call, so the comparison at the end of the loop shows a change to any
        // compared field.
        RepoGuardRaised before = raised;
        raised.markDelivered(c.incoming, Pass::background);
        EXPECT_EQ(raised.versions.at(Pass::background).delivered, c.delivered) << c.name;
        // Nothing but the flag changes.
        raised.versions.at(Pass::background).delivered = false;
        EXPECT_EQ(raised, before) << c.name;
    }

    // Only the version of the pass is marked; without one nothing changes.
    RepoGuardRaised raised;
    // The fingerprint and summary match the verdict sent below, which leaves the pass as the sole
    // reason for not marking.
    raised.versions.emplace(Pass::standard, version("f", std::nullopt, std::nullopt, high));
    const RepoGuardRaised before = raised;
    raised.markDelivered(verdict("f", std::nullopt, std::nullopt, high), Pass::background);
    EXPECT_EQ(raised, before);
    // Marking must not create an entry for a pass that has none.
    RepoGuardRaised empty;
    empty.markDelivered(verdict("f", std::nullopt, std::nullopt, high), Pass::standard);
    EXPECT_TRUE(empty.versions.empty());
}

}  // namespace
}  // namespace tarnu
