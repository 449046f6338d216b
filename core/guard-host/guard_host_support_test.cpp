/*
 * Exercises the small parts the guard host is built on: coalesced publication to the main
 * executor, the sink that passes on a pack's notices, the records of which notice was issued in
 * which lane, and snapshots of held notices. The helpers build IDs, occurrences and notices from
 * small numbers, so two notices with the same number share an ID and differ just in the arguments
 * a test passes. Executors are pumped by hand and tasks are waited for one by one, which fixes the
 * order in which things happen.
 */
#include "core/guard-host/guard_host_support.h"

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"

namespace tarnu {
namespace {

// One fixed creation time for every notice built here, so that createdAt never makes two notices
// differ.
const Date T = fixtures::dateAt1970(1'800'000'000);

// Just the last byte varies, so equal numbers give equal IDs.
Uuid uuid(std::uint8_t n) {
    Uuid id;
    id.bytes[15] = n;
    return id;
}

// The offset of 100 keeps occurrence IDs apart from the notice IDs in use: occ(1) wraps uuid(101),
// while notices here stay below 10. The sum is narrowed to one byte, so n must not exceed 155.
GuardNoticeOccurrence occ(std::uint8_t n) { return GuardNoticeOccurrence{uuid(static_cast<std::uint8_t>(100 + n))}; }

// Passing {} for the occurrence gives the unspecified one, which several tests rely on; leaving
// the argument out gives occ(1).
GuardNotice notice(std::uint8_t id, GuardNoticeOccurrence occurrence = occ(1), GuardID guard = GuardID::downloads(),
                   std::string title = "t") {
    return GuardNotice(GuardNotice::Init{.id = uuid(id),
                                         .guardID = std::move(guard),
                                         .title = std::move(title),
                                         .subject = NoticeSubject::shell(),
                                         .createdAt = T,
                                         .occurrence = occurrence});
}

// Each make result is dereferenced unchecked, so the catalog and pack names must stay valid ones.
const GuardID kPlugin = GuardID::plugin(*PackKey::make(*CatalogID::make("public"), *PackID::make("a.b")));

// The main executor replaced by a test executor for one test.
struct MainOnTest {
    // Kept as a member so that a test can pump the main executor itself and see what had been
    // posted before it ran.
    std::shared_ptr<TestExecutor> main = std::make_shared<TestExecutor>();
    MainOnTest() { MainExecutor::set(main); }
    // Without this the test's executor would stay installed for the tests that follow.
    ~MainOnTest() { MainExecutor::set(nullptr); }
};

// Follows a publication through its two hops: a task on the host executor, then the callback on
// the main executor. Each queue is run separately, so the state between the hops can be checked.
TEST(DeferredPublication, CoalescesChangesIntoOneCallOnTheMainExecutor) {
    MainOnTest mainExecutor;
    auto host = std::make_shared<TestExecutor>();
    int calls = 0;
    DeferredPublication publication([&] { ++calls; });
    // Captured by reference, so a test can halt the publication after it was scheduled and before
    // its task runs.
    bool halted = false;
    const auto isHalted = [&] { return halted; };

    // The second call finds a task already scheduled and adds none, which is why the host executor
    // runs exactly one.
    publication.publish(host, isHalted);
    publication.publish(host, isHalted);
    EXPECT_TRUE(publication.scheduled());
    EXPECT_EQ(host->runUntilIdle(), 1u);
    EXPECT_FALSE(publication.scheduled());
    EXPECT_EQ(calls, 0);  // not yet on the main executor
    mainExecutor.main->runUntilIdle();
    EXPECT_EQ(calls, 1);

    publication.publish(host, isHalted);  // after the task began: a second call
    host->runUntilIdle();
    mainExecutor.main->runUntilIdle();
    EXPECT_EQ(calls, 2);

    // The halt is checked when the host task runs and not at publish time: the scheduled flag is
    // still cleared, but nothing is posted to the main executor and the count stays at 2.
    publication.publish(host, isHalted);
    halted = true;
    host->runUntilIdle();
    EXPECT_FALSE(publication.scheduled());
    EXPECT_EQ(mainExecutor.main->runUntilIdle(), 0u);
    EXPECT_EQ(calls, 2);
}

// Nine calls go in and three come out: the two forms of notice and the update. The other kinds of
// call are dropped by the sink and never reach the callback.
TEST(PackInstanceSink, StampsEveryNoticeWithItsTokenAndDropsTheRest) {
    // Supplies just an address to mint from; its value plays no part.
    const int guardObject = 0;
    const PackInstanceToken token = PackInstanceToken::mint(kPlugin, &guardObject);
    EXPECT_NE(token, PackInstanceToken::mint(kPlugin, &guardObject));  // a fresh value each time
    std::vector<std::pair<std::string, PackInstanceToken>> emitted;
    // Records the title and token in place of passing the notice on. Each call below is waited for
    // before the next is made, so the list is in call order.
    PackInstanceSink sink(token, [&](GuardNotice n, PackInstanceToken t) -> Task<void> {
        emitted.emplace_back(n.title, t);
        co_return;
    });
    const ScanReport report("/a", Date{}, 0, {}, {}, {}, std::nullopt, std::nullopt, {}, false, std::nullopt, false);
    blockingWait(sink.incomplete(AnalysisIncomplete{}));
    blockingWait(sink.report(report, kPlugin));
    blockingWait(sink.notice(notice(1, occ(1), kPlugin, "plain")));
    blockingWait(sink.notice(notice(2, occ(1), kPlugin, "own"), NoticeLane::own()));
    blockingWait(sink.nothingToRaise(NoticeSubject::shell(), kPlugin, std::nullopt));
    blockingWait(sink.observed(notice(3, occ(1), kPlugin, "observed")));
    blockingWait(sink.update(notice(4, occ(1), kPlugin, "update")));
    blockingWait(sink.recount(notice(5, occ(1), kPlugin, "recount")));
    blockingWait(sink.settle(notice(6, occ(1), kPlugin, "settle")));
    // Fatal on failure, since the lines below index the list.
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[0].first, "plain");
    EXPECT_EQ(emitted[1].first, "own");
    EXPECT_EQ(emitted[2].first, "update");
    for (const auto& [title, t] : emitted) EXPECT_EQ(t, token) << title;
}

TEST(NoticeProducerProvenance, RecordCheckup) {
    NoticeProducerProvenance provenance;
    // Two earlier producers, one of the guard whose checkup is recorded below and one of another
    // guard, to show whose entries are replaced.
    provenance.producers.emplace(uuid(9), notice(9));
    provenance.producers.emplace(uuid(8), notice(8, occ(1), GuardID::paste()));
    const GuardNotice a = notice(1);
    const GuardNotice b = notice(2, occ(1), GuardID::downloads(), "one");
    const GuardNotice bOther = notice(2, occ(1), GuardID::downloads(), "other");
    // Of the five notices only the one with uuid(1) is recorded. The pair under uuid(2) differs in
    // its title alone, and that is enough to count as a conflict.
    provenance.recordCheckup({a, a, b, bOther, notice(3, occ(1), GuardID::paste())}, GuardID::downloads());
    EXPECT_FALSE(provenance.producers.contains(uuid(9)));  // the guard's earlier producers go
    EXPECT_TRUE(provenance.producers.contains(uuid(8)));   // another guard's stay
    EXPECT_EQ(provenance.producers.at(uuid(1)), a);        // identical copies: once
    EXPECT_FALSE(provenance.producers.contains(uuid(2)));  // two different notices: neither
    EXPECT_FALSE(provenance.producers.contains(uuid(3)));  // another guard's notice
    ASSERT_TRUE(provenance.ownership.contains(uuid(1)));
    // A checkup's notices are recorded in the own lane and carry no epoch.
    EXPECT_EQ(provenance.ownership.at(uuid(1)).lane, NoticeLane::own());
    EXPECT_EQ(provenance.ownership.at(uuid(1)).epoch, std::nullopt);
    EXPECT_FALSE(provenance.ownership.contains(uuid(2)));
}

// A notice shows only if the record under its ID holds the same notice, the same specified
// occurrence and the same lane. An epoch that is asked for must equal the recorded one; leaving it
// out accepts a recorded epoch.
TEST(NoticeProducerProvenance, Shows) {
    const auto key = *PackKey::make(*CatalogID::make("public"), *PackID::make("a.b"));
    const auto other = *PackKey::make(*CatalogID::make("public"), *PackID::make("c.d"));
    NoticeProducerProvenance p;
    p.ownership.emplace(uuid(1), NoticeProducerProvenance::Ownership{notice(1), NoticeLane::own(), std::nullopt});
    // The one record with an epoch: asking with 4 or with none matches, asking with 5 does not.
    p.ownership.emplace(uuid(2), NoticeProducerProvenance::Ownership{notice(2), NoticeLane::external(), 4});
    p.ownership.emplace(uuid(3), NoticeProducerProvenance::Ownership{notice(3), NoticeLane::community(key), std::nullopt});
    // Recorded with an unspecified occurrence, which matches nothing, not even the very notice it
    // was recorded with.
    p.ownership.emplace(uuid(4), NoticeProducerProvenance::Ownership{notice(4, {}), NoticeLane::own(), std::nullopt});
    struct Case {
        const char* name;
        GuardNotice notice;
        NoticeLane lane;
        std::optional<std::int64_t> epoch;
        bool shows;
    };
    const Case cases[] = {
        {"own", notice(1), NoticeLane::own(), std::nullopt, true},
        {"own with an epoch it lacks", notice(1), NoticeLane::own(), 4, false},
        {"external with its epoch", notice(2), NoticeLane::external(), 4, true},
        {"external without an epoch", notice(2), NoticeLane::external(), std::nullopt, true},
        {"external with another epoch", notice(2), NoticeLane::external(), 5, false},
        {"external asked as own", notice(2), NoticeLane::own(), std::nullopt, false},
        {"community of its pack", notice(3), NoticeLane::community(key), std::nullopt, true},
        {"community of another pack", notice(3), NoticeLane::community(other), std::nullopt, false},
        {"a changed notice", notice(1, occ(1), GuardID::downloads(), "changed"), NoticeLane::own(), std::nullopt, false},
        {"another occurrence", notice(1, occ(2)), NoticeLane::own(), std::nullopt, false},
        {"unspecified occurrence", notice(4, {}), NoticeLane::own(), std::nullopt, false},
        {"never issued", notice(7), NoticeLane::own(), std::nullopt, false},
    };
    // The case name is printed on failure, as the loop would otherwise not tell which row failed.
    for (const Case& c : cases) EXPECT_EQ(p.shows(c.notice, c.lane, c.epoch), c.shows) << c.name;
}

TEST(GuardHeldSnapshot, CollectCopiesAndRepresentatives) {
    const GuardNotice a = notice(1, occ(1));
    // Owned in the own lane like `a`, yet it must not be represented, because its guard is a
    // plugin.
    const GuardNotice plugin = notice(2, occ(1), kPlugin);
    const GuardNotice excluded = notice(3, occ(1));
    std::unordered_map<Uuid, GuardNotice> producers{{uuid(1), a}, {uuid(2), plugin}, {uuid(3), excluded},
                                                    {uuid(5), notice(5, occ(1))}};
    std::unordered_map<Uuid, NoticeProducerProvenance::Ownership> ownership;
    for (const GuardNotice& n : {a, plugin, excluded})
        ownership.emplace(n.id, NoticeProducerProvenance::Ownership{n, NoticeLane::own(), std::nullopt});
    // Present among the producers too, but owned in the external lane, so it gets no own-lane
    // representative.
    ownership.emplace(uuid(5), NoticeProducerProvenance::Ownership{notice(5, occ(1)), NoticeLane::external(), 1});
    // The waiting copy of `a` carries a newer occurrence than the issued one.
    const GuardNotice aWaiting = notice(1, occ(2));

    const auto snapshot = GuardHeldSnapshot::collect({a, plugin, excluded, notice(5, occ(1))}, {uuid(3)}, {aWaiting}, {},
                                                     producers, ownership);
    // The waiting copy shares its ID with a listed notice and adds no fifth one.
    EXPECT_EQ(snapshot.notices().size(), 4u);
    // Only `a` is left: one of the others has a plugin guard, one is named in the excluded IDs and
    // one belongs to the external lane.
    EXPECT_EQ(snapshot.ownLaneRepresentatives(), std::vector<HostHeldOwnLaneRepresentative>{{a}});
    EXPECT_TRUE(snapshot.isOwnLane(aWaiting));  // the waiting copy's occurrence wins
    EXPECT_FALSE(snapshot.isOwnLane(a));
    EXPECT_FALSE(snapshot.isOwnLane(plugin));
    EXPECT_FALSE(snapshot.isOwnLane(excluded));
    EXPECT_FALSE(snapshot.isOwnLane(notice(9)));

    // Two unspecified occurrences are the same copy.
    const auto unspecified = GuardHeldSnapshot::collect({}, {}, {notice(7, {})}, {}, {}, {});
    // A waiting notice counts as own-lane even with no producers and no ownership given.
    EXPECT_TRUE(unspecified.isOwnLane(notice(7, {})));
    EXPECT_FALSE(unspecified.isOwnLane(notice(7, occ(1))));

    // The two differ only in their own-lane copies.
    EXPECT_EQ(unspecified, GuardHeldSnapshot(std::vector<GuardNotice>{}));
    // Equality leaves out the own-lane copies but does take in the count of omitted held pastes.
    GuardHeldSnapshot later = snapshot;
    later.omittedHeldPastes = 1;
    EXPECT_NE(later, snapshot);
}

// Repeated listings of one notice collapse into one representative, and a listed copy gets one
// only if its occurrence is the issued one.
TEST(GuardHeldSnapshot, OneRepresentativePerDistinctNotice) {
    const GuardNotice a = notice(1, occ(1));
    std::unordered_map<Uuid, NoticeProducerProvenance::Ownership> ownership{
        {uuid(1), NoticeProducerProvenance::Ownership{a, NoticeLane::own(), std::nullopt}}};
    const auto snapshot = GuardHeldSnapshot::collect({a, a}, {}, {}, {}, {{uuid(1), a}}, ownership);
    EXPECT_EQ(snapshot.ownLaneRepresentatives().size(), 1u);
    // Same ID and content as the issued notice, but occ(2) against the issued occ(1), so nothing
    // represents it.
    const auto unlisted = GuardHeldSnapshot::collect({notice(1, occ(2))}, {}, {}, {}, {{uuid(1), a}}, ownership);
    EXPECT_TRUE(unlisted.ownLaneRepresentatives().empty());
}

TEST(GuardHostSupport, NewerOccurrencesAndOpenTimeRepoNotices) {
    using guard_host_support::newerOccurrences;
    // All four are listed with occ(1); each group of fresh notices below tries one listed ID.
    const std::vector<GuardNotice> listed = {notice(1, occ(1)), notice(2, occ(1)), notice(3, occ(1)), notice(4, occ(1))};
    const std::vector<GuardNotice> fresh = {
        notice(1, occ(2)),                                       // newer occurrence of 1
        notice(1, occ(2)),                                       // the same again
        notice(2, occ(2)), notice(2, occ(3)),                    // two distinct: none
        notice(3, occ(1)), notice(3, {}),                        // same or unspecified: none
        notice(4, occ(2), GuardID::paste()),                     // another guard: none
    };
    // A listed notice gets a replacement only when the fresh copies agree on one other, specified
    // occurrence for the same guard. That holds for ID 1 alone.
    const auto newer = newerOccurrences(listed, fresh, {});
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_EQ(newer.at(0), notice(1, occ(2)));
    // The third argument names IDs to leave out, which removes the one match.
    EXPECT_TRUE(newerOccurrences(listed, fresh, {uuid(1)}).empty());

    // Both conditions are added one at a time: the repo guard alone is not enough, nor is the
    // open-time scope under another guard.
    GuardNotice scoped = notice(1);
    scoped.guardID = GuardID::repo();
    EXPECT_FALSE(guard_host_support::holdsOpenTimeRepoNotice({}));
    EXPECT_FALSE(guard_host_support::holdsOpenTimeRepoNotice({scoped}));
    scoped.checkScope = CheckScope::openTime;
    EXPECT_TRUE(guard_host_support::holdsOpenTimeRepoNotice({notice(2), scoped}));
    GuardNotice other = scoped;
    other.guardID = GuardID::downloads();
    EXPECT_FALSE(guard_host_support::holdsOpenTimeRepoNotice({other}));
}

}  // namespace
}  // namespace tarnu
