/*
 * These tests pin the edges of the seven-day retention: 604,800 seconds old stays and 604,801
 * goes. Each builds a host, fills its digest and side tables directly through the access object,
 * runs the sweep or the pruning inside the host's turn, and then reads the tables back. Times are
 * given in seconds relative to T, so negative values lie in the past. The last test instead drives
 * a sequence of filings and sweeps and checks after the later steps that side tables hold no id
 * the digest has lost.
 */
#include <gtest/gtest.h>

#include "core/guard-host/guard_host_test_support.h"

namespace tarnu {
namespace {

using namespace guard_host_test;

// The stamp is what exempts an entry from the seven-day limit; its text plays no part in these
// tests.
HostState::Dismissal dismissal(const char* tag, double secondsAfterT, bool stamped = false) {
    return HostState::Dismissal{.tag = tag,
                                .guardID = GuardID::downloads(),
                                .since = at(secondsAfterT),
                                .stamp = stamped ? std::optional<std::string>("s") : std::nullopt};
}

using Retention = HostFixture;

TEST_F(Retention, StandardDismissalsLiveSevenDaysStampedOnesStay) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        // Entry a is exactly seven days old and still counts as unexpired; b is a year old and
        // stays only because it is stamped.
        a.dismissed() = {{"a", dismissal("a", -604'800)}, {"b", dismissal("b", -31'536'000, true)}};
        a.carriedDismissals() = {dismissal("c", -604'800), dismissal("d", -10, true)};
        EXPECT_FALSE(h.pruneDismissals(T));
        // One second over the limit and in the carried list alone, so a true result shows that the
        // pruning counts both containers and not just the map.
        a.carriedDismissals().push_back(dismissal("e", -604'801));
        EXPECT_TRUE(h.pruneDismissals(T));  // only the carried list lost one
        EXPECT_EQ(a.carriedDismissals().size(), 2u);
        EXPECT_EQ(a.carriedDismissals()[0].tag, "c");
        // One second later a and c are both 604,801 seconds old and leave, while the stamped b and
        // d remain.
        EXPECT_TRUE(h.pruneDismissals(at(1)));
        EXPECT_EQ(a.dismissed().size(), 1u);
        EXPECT_TRUE(a.dismissed().contains("b"));
        EXPECT_EQ(a.carriedDismissals().size(), 1u);
    });
}

// After every step: no side-table id outlives the digest.
void expectSideTablesFollowTheDigest(GuardHostTestAccess& a) {
    // Ids are gathered afresh from the digest on each call, so the check holds for whatever the
    // previous step left there. It goes one way only: a digest notice without a side-table entry
    // is fine.
    std::unordered_set<Uuid> ids;
    for (const auto& n : a.digest()) ids.insert(n.id);
    for (const Uuid& id : a.externalInDigest()) EXPECT_TRUE(ids.contains(id));
    for (const auto& [id, pack] : a.communityInDigest()) EXPECT_TRUE(ids.contains(id));
    for (const Uuid& id : a.checkupListed()) EXPECT_TRUE(ids.contains(id));
    for (const auto& [key, id] : a.checkupHeld()) EXPECT_TRUE(ids.contains(id));
    for (const auto& [id, epoch] : a.heldEpoch()) EXPECT_TRUE(ids.contains(id));
    for (const Uuid& id : a.restoredCheckupIDs()) EXPECT_TRUE(ids.contains(id));
    for (const Uuid& id : a.restoredActionIDs()) EXPECT_TRUE(ids.contains(id));
}

using Expiry = HostFixture;

TEST_F(Expiry, SevenDaysOldStaysASecondMoreLeaves) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        // The three notices sit at the limit, one second past it, and ten seconds in the future. A
        // creation time ahead of the clock does not count as old.
        a.digest() = {fileNotice(1, "/a", -604'800), fileNotice(2, "/b", -604'801), fileNotice(3, "/c", 10)};
        h.expire();
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(1), uuid(3)}));
        const auto before = a.digest();
        h.expire();  // twice in a row: nothing more
        EXPECT_EQ(ids(a.digest()), ids(before));
    });
}

TEST_F(Expiry, GoneFilesLeaveExtensionsNever) {
    build();
    GuardNotice::Init extension = base(2, GuardID::extensions(), NoticeSubject::browserExtension("c", "id", "n"));
    GuardNotice::Init agent = base(3, GuardID::agent(), NoticeSubject::agentConfig(url("/gone/agent")));
    GuardNotice::Init project = base(4, GuardID::repo(), NoticeSubject::project(url("/gone/project", true)));
    // The agent config is listed as gone too, to show that its absence is not a reason to remove
    // it. Only the file and the project leave.
    gone = {"/gone/file", "/gone/agent", "/gone/project"};
    on([&](GuardHost& h, GuardHostTestAccess a) {
        a.digest() = {fileNotice(1, "/gone/file", -3600), notice(extension), notice(agent), notice(project)};
        h.expire();
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(2), uuid(3)}));
    });
}

TEST_F(Expiry, ExpiringCheckupNoticesAreCountedUnderAge) {
    build();
    GuardNotice::Init listedSeeds = base(1, GuardID::seeds(), NoticeSubject::file(url("/s1")));
    listedSeeds.createdAt = at(-604'801);
    GuardNotice::Init heldSeeds = base(2, GuardID::seeds(), NoticeSubject::file(url("/s2")));
    // Well past the limit and high risk, so that this notice can be told apart from the listed one
    // in the merged row below.
    heldSeeds.createdAt = at(-700'000);
    heldSeeds.risk = RiskLevel::high;
    GuardNotice::Init plugin = base(3, GuardID{"plugin.acme.tools.x"}, NoticeSubject::file(url("/p")));
    plugin.createdAt = at(-604'801);
    GuardNotice::Init unlistedOld = base(4, GuardID::downloads(), NoticeSubject::file(url("/d")));
    unlistedOld.createdAt = at(-604'801);
    on([&](GuardHost& h, GuardHostTestAccess a) {
        a.digest() = {notice(listedSeeds), notice(heldSeeds), notice(plugin), notice(unlistedOld)};
        // Notices 1 and 3 are listed and 2 is only held. Notice 4 is neither, so its expiry must
        // leave no trace in the counts.
        a.checkupListed() = {uuid(1), uuid(3)};
        a.checkupHeld().emplace(FindingKey{GuardID::seeds(), NoticeSubject::file(url("/s2"))}, uuid(2));
        h.expire();
        EXPECT_TRUE(a.digest().empty());
        ASSERT_EQ(a.unlistedCheckup().size(), 1u);  // no row for the plug-in guard or the unlisted one
        const auto& row = a.unlistedCheckup()[0];
        EXPECT_EQ(row.guardID, GuardID::seeds());
        EXPECT_EQ(row.reason, HostState::Unlisted::Reason::age);
        // The listed and the held notice share guard and reason, so they fall into one row instead
        // of two.
        EXPECT_EQ(row.count, 2);
        // The two creation times are -604,801 and -700,000, and the row carries the younger one.
        EXPECT_EQ(row.checkedAt, at(-604'801));
        // One high notice is enough to mark the whole row, although the other was not given that
        // risk.
        EXPECT_EQ(row.high, true);
        expectSideTablesFollowTheDigest(a);
    });
}

TEST_F(Expiry, RecordsAgeOutAndSideTablesFollowTheDigest) {
    build();
    gone = {"/gone"};
    on([&](GuardHost& h, GuardHostTestAccess a) {
        const GuardNotice stays = fileNotice(1, "/a");
        // Leaves because its file is gone, not because of age, so the tables keyed by digest ids
        // must drop it for a reason other than their own dates.
        const GuardNotice leaves = fileNotice(2, "/gone");
        const GuardNotice oldOwned = fileNotice(3, "/o", -604'801);
        a.digest() = {stays, leaves};
        a.externalInDigest() = {uuid(1), uuid(2)};
        a.communityInDigest() = {{uuid(2), pack("acme", "tools.x")}};
        a.checkupListed() = {uuid(2)};
        a.checkupHeld().emplace(FindingKey{GuardID::downloads(), leaves.subject}, uuid(2));
        a.heldEpoch() = {{uuid(1), 1}, {uuid(2), 1}};
        a.restoredCheckupIDs() = {uuid(2)};
        a.restoredActionIDs() = {uuid(1), uuid(2)};
        // Listing times age by their own date and not by the digest: 7 and 8 have no notice there,
        // yet 7 stays at exactly seven days and 8 goes one second later.
        a.listedAt(uuid(7), at(-604'800));
        a.listedAt(uuid(8), at(-604'801));
        a.hostRemoved() = {{uuid(3), oldOwned}, {uuid(1), stays}};
        a.noticeProvenance().producers = {{uuid(3), oldOwned}, {uuid(1), stays}};
        a.noticeProvenance().ownership = {
            {uuid(3), NoticeProducerProvenance::Ownership{oldOwned, NoticeLane::own(), std::nullopt}}};
        // One entry is too old, one has lost its file and one is sound, so a single survivor shows
        // that both reasons are applied here.
        a.shownUnhandled().notices = {{uuid(3), oldOwned}, {uuid(2), leaves}, {uuid(1), stays}};
        // Omitted holds have no digest notice behind them either; the eight-day-old one is past
        // its time and the hour-old one is not.
        a.setOmittedHolds({{uuid(5), OmittedHold{.at = at(-8 * 86'400), .holds = 2}},
                           {uuid(6), OmittedHold{.at = at(-3600), .holds = 1}}});
        a.presentedVersions().record(std::string(64, 'a'), std::nullopt, at(-604'801));
        h.expire();
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(1)});
        EXPECT_EQ(a.externalInDigest(), std::unordered_set<Uuid>{uuid(1)});
        EXPECT_TRUE(a.communityInDigest().empty());
        EXPECT_TRUE(a.checkupHeld().empty());
        EXPECT_EQ(a.heldEpoch().size(), 1u);
        EXPECT_EQ(a.restoredActionIDs(), std::unordered_set<Uuid>{uuid(1)});
        EXPECT_EQ(a.listedEpoch().size(), 1u);
        EXPECT_TRUE(a.listedEpoch().contains(uuid(7)));
        EXPECT_EQ(a.hostRemoved().size(), 1u);
        EXPECT_EQ(a.noticeProvenance().producers.size(), 1u);
        EXPECT_TRUE(a.noticeProvenance().ownership.empty());
        EXPECT_EQ(a.shownUnhandled().notices.size(), 1u);
        EXPECT_TRUE(a.presentedVersions().shown.empty());
        // The eight-day-old hold went and the wake points at the other.
        EXPECT_EQ(a.omittedHolds().size(), 1u);
        ASSERT_TRUE(a.agingWake());
        // The remaining hold was made 3,600 seconds before T and turns a day old at 86,400 - 3,600
        // = 82,800 seconds after it.
        EXPECT_EQ(a.agingWake()->at, at(86'400 - 3600));
        expectSideTablesFollowTheDigest(a);
    });
}

TEST_F(Expiry, AgingForgetsOldProvenanceRenewingItsRootAndKeepsRetired) {
    build();
    on([&](GuardHost& h, GuardHostTestAccess a) {
        GuardNotice::Init oldInit = base(1, GuardID::repo(), NoticeSubject::project(url("/w/a", true)));
        oldInit.createdAt = at(-604'801);
        const GuardNotice oldProject = notice(oldInit);
        const GuardNotice young = notice(base(2, GuardID::repo(), NoticeSubject::project(url("/w/b", true))));
        auto& state = a.repoNoticeRetirement();
        const auto own = RepoNoticePendingCopy::Source::held(NoticeLane::own());
        state.recordCopy(oldProject, own);
        state.recordCopy(young, own);
        // The same notice is both retired and old, so the sweep has to forget its provenance
        // without touching the retired list.
        state.retired = {oldProject};
        // Both revisions are read before the sweep, since only a comparison across it shows which
        // root was renewed.
        const Uuid revisionA = state.revision(url("/w/a", true));
        const Uuid revisionB = state.revision(url("/w/b", true));
        h.expire();
        EXPECT_FALSE(state.provenance.contains(oldProject.id));
        EXPECT_TRUE(state.provenance.contains(young.id));
        EXPECT_NE(state.revision(url("/w/a", true)), revisionA);  // a capture of the root no longer holds
        // The young copy's root keeps its revision, so captures taken there are not invalidated by
        // the aging of another root.
        EXPECT_EQ(state.revision(url("/w/b", true)), revisionB);
        EXPECT_EQ(state.retired, std::vector<GuardNotice>{oldProject});
    });
}

TEST_F(Expiry, NoSideTableIDOutlivesTheDigestAfterAnyStep) {
    build();
    gone = {"/gone"};
    // Ages are chosen around the 100-second advance below. The community notice reaches 604,100
    // seconds and stays, the held paste 604,801 and the listed notice 604,890, so both of those
    // leave.
    const std::vector<std::function<void(GuardHost&, GuardHostTestAccess&)>> steps = {
        [](GuardHost& h, GuardHostTestAccess&) { h.fileExternal(fileNotice(1, "/gone", -10)); },
        [](GuardHost& h, GuardHostTestAccess&) { h.fileCommunity(fileNotice(2, "/c", -604'000), pack("acme", "tools.x")); },
        [](GuardHost& h, GuardHostTestAccess&) { h.fileExternal(heldPaste(3, -604'701)); },
        [](GuardHost&, GuardHostTestAccess& a) {
            a.digest().push_back(fileNotice(4, "/listed", -604'790, GuardID::seeds()));
            a.checkupListed().insert(uuid(4));
            a.heldEpoch()[uuid(4)] = 1;
            a.restoredCheckupIDs().insert(uuid(4));
        },
        [](GuardHost& h, GuardHostTestAccess&) { h.expire(); },
        [](GuardHost& h, GuardHostTestAccess&) { h.fileExternal(fileNotice(5, "/e")); },
        [](GuardHost& h, GuardHostTestAccess&) { h.expire(); },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Advanced just before the first sweep, so that the notices are still young when they are
        // filed and cross the limit only afterwards.
        if (i == 4) advance(100);  // the listed notice and the held paste grow old
        on([&](GuardHost& h, GuardHostTestAccess a) {
            steps[i](h, a);
            // Checked from the first sweep on, then after the filing that follows it and after the
            // second sweep.
            if (i >= 4) expectSideTablesFollowTheDigest(a);
        });
    }
    on([](GuardHost&, GuardHostTestAccess a) {
        // Notice 1 left because its file is gone, 3 and 4 because of age. The community notice and
        // the one filed after the first sweep remain.
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{uuid(2), uuid(5)}));
        // The held paste expired in the same sweep but was never a checkup notice, so only the
        // listed one is counted.
        ASSERT_EQ(a.unlistedCheckup().size(), 1u);
        EXPECT_EQ(a.unlistedCheckup()[0].guardID, GuardID::seeds());
    });
}

}  // namespace
}  // namespace tarnu
