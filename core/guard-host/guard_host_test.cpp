/*
 * Exercises a GuardHost from construction through its restore hold, its waiting lists and its
 * change publication, and checks the free helpers that classify and rebuild notices. Host tests
 * first call build(), which creates the host from parameters and replaces an earlier one. They
 * then pass lambdas to on(), whose access object opens private state such as the digest, the lane
 * sets and the shown notices. State seeded in one on() call persists into the next, while
 * publications show up in digestChanges after the call has returned. Time moves only through
 * advance(), so the hold's deadline is tested without real waiting.
 */
#include "core/guard-host/guard_host.h"

#include <gtest/gtest.h>

#include "core/guard-host/guard_host_test_support.h"
#include "core/guard-host/host_notice_helpers.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace guard_host_test;

// ---- Construction -------------------------------------------------------------

using Construction = HostFixture;

// The second build() replaces host, so both values of the first host are copied out before it.
// Were either identity derived from the parameters or shared by the process, the comparisons would
// find equal values.
TEST_F(Construction, TwoHostsShareNeitherPublicationIDNorTagKey) {
    build();
    const Uuid firstID = host->pastePublicationID();
    const SymmetricKey firstKey = on([](GuardHost&, GuardHostTestAccess a) { return a.tagKey(); });
    build();
    EXPECT_NE(host->pastePublicationID(), firstID);
    EXPECT_NE(on([](GuardHost&, GuardHostTestAccess a) { return a.tagKey(); }), firstKey);
}

// Four guards go in and three remain, because two share the seeds id and the last one passed wins.
// Only the guard with a well-formed pack id gets an instance token: plugin.nodot still counts as a
// guard but is missing from packInstances.
TEST_F(Construction, GuardsPackInstancesAndSettings) {
    const auto first = std::make_shared<StubGuard>(GuardID::seeds());
    const auto later = std::make_shared<StubGuard>(GuardID::seeds());
    const auto packGuard = std::make_shared<StubGuard>(GuardID{"plugin.acme.tools.scanner"});
    const auto malformed = std::make_shared<StubGuard>(GuardID{"plugin.nodot"});
    settings->settings.enabled[GuardID::seeds()] = true;
    build(parameters({first, later, packGuard, malformed}));
    EXPECT_EQ(settings->loads, 1);
    on([&](GuardHost&, GuardHostTestAccess a) {
        EXPECT_EQ(a.guards().size(), 3u);
        EXPECT_EQ(a.guards().at(GuardID::seeds()).get(), later.get());  // the later of one id
        ASSERT_EQ(a.packInstances().size(), 1u);
        const PackInstanceToken& token = a.packInstances().at(packGuard->id());
        EXPECT_EQ(token.guardID, packGuard->id());
        // The token points at the very guard object that was passed in, so a different object with
        // the same id would not match it.
        EXPECT_EQ(token.producer, packGuard.get());
        EXPECT_TRUE(a.settings().isEnabled(GuardID::seeds()));
        // Changes the live settings only. The launch settings must be a separate copy taken at
        // construction, so they still report the guard as enabled afterwards.
        a.settings().enabled[GuardID::seeds()] = false;
        EXPECT_TRUE(a.launchSettings().isEnabled(GuardID::seeds()));
    });
    // Still one load after the reads and the edit above: the settings are read from the store
    // during construction and not again on access.
    EXPECT_EQ(settings->loads, 1);

    build(parameters({std::make_shared<StubGuard>(GuardID::repo())}));
    on([](GuardHost&, GuardHostTestAccess a) { EXPECT_TRUE(a.packInstances().empty()); });
}

TEST_F(Construction, TheCommunityLaneIsLoadedOnceAtNow) {
    // Records the time passed to each load, so one comparison checks both the number of loads and
    // their argument. It returns a lane closed at that same time, which lets the test recognise
    // the loaded value inside the host.
    struct Store final : CommunityLaneStore {
        std::vector<Date> loads;
        CommunityLane load(Date now) override {
            loads.push_back(now);
            return CommunityLane::closed(now);
        }
        void save(const CommunityLane&) override {}
    };
    auto store = std::make_shared<Store>();
    auto p = parameters();
    p.communityLane = store;
    build(std::move(p));
    EXPECT_EQ(store->loads, std::vector<Date>{T});
    on([](GuardHost&, GuardHostTestAccess a) { EXPECT_EQ(a.communityLane(), CommunityLane::closed(T)); });
}

TEST_F(Construction, WithoutARestoreHoldStartsNeverWait) {
    build();
    EXPECT_FALSE(on([](GuardHost& h, GuardHostTestAccess) { return h.holdsStartsForRestore(); }));
    bool passed = false;
    // The coroutine lambda captures nothing and takes its state as parameters. The lambda object
    // dies at the end of this statement, and captures would die with it, whereas parameters live
    // in the coroutine frame. The passed reference stays valid because the executor is drained
    // before the test returns.
    detach([](std::shared_ptr<GuardHost> host, bool& passed) -> Task<void> {
        co_await host->waitForRestore();
        passed = true;
    }(host, passed), executor);
    executor->runUntilIdle();
    EXPECT_TRUE(passed);
}

TEST_F(Construction, TheRestoreHoldEndsOnTheClockAndResumesItsWaitersInOrder) {
    auto p = parameters();
    p.holdsStartsForRestore = std::chrono::seconds(30);
    build(std::move(p));
    std::vector<int> resumed;
    // Both waiters queue during the same hold, and each records its index on resuming, so the
    // vector shows the order as well as the number of resumptions.
    for (int i = 0; i < 2; ++i)
        detach([](std::shared_ptr<GuardHost> host, std::vector<int>& resumed, int i) -> Task<void> {
            co_await host->waitForRestore();
            resumed.push_back(i);
        }(host, resumed, i), executor);
    // Lets both coroutines reach their wait before the clock moves. Without this they might first
    // run after the deadline and pass through without having waited.
    executor->runUntilIdle();
    EXPECT_TRUE(on([](GuardHost& h, GuardHostTestAccess) { return h.holdsStartsForRestore(); }));
    // Just short of the 30 second hold, so nobody may resume yet. The further 0.1 seconds reaches
    // exactly 30 and releases both, first come first served.
    advance(29.9);
    EXPECT_TRUE(resumed.empty());
    advance(0.1);
    EXPECT_EQ(resumed, (std::vector<int>{0, 1}));
    EXPECT_FALSE(on([](GuardHost& h, GuardHostTestAccess) { return h.holdsStartsForRestore(); }));
}

TEST_F(Construction, EndingTheHoldEarlyLeavesTheTimerWithoutEffect) {
    auto p = parameters();
    p.holdsStartsForRestore = std::chrono::seconds(30);
    build(std::move(p));
    on([](GuardHost& h, GuardHostTestAccess) {
        h.resumeRestoreWaiters();
        h.resumeRestoreWaiters();  // absent: nothing
    });
    EXPECT_FALSE(on([](GuardHost& h, GuardHostTestAccess) { return h.holdsStartsForRestore(); }));
    // Reaches the original deadline after the hold has already been ended by hand. A timer firing
    // now has to find no hold and change nothing.
    advance(30);
    EXPECT_FALSE(on([](GuardHost& h, GuardHostTestAccess) { return h.holdsStartsForRestore(); }));
}

TEST_F(Construction, AHostDroppedBeforeTheHoldEndsIsLeftUntouched) {
    auto p = parameters();
    p.holdsStartsForRestore = std::chrono::seconds(30);
    build(std::move(p));
    const std::weak_ptr<GuardHost> weak = host;
    host.reset();
    // Gives the cancelled sleep a chance to unwind. Only then do the next checks show that the
    // timer task neither keeps the host alive nor leaves a timer pending.
    executor->runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(clock.pendingTimers(), 0u);  // the hold's sleep was cancelled
    advance(60);
}

TEST(GuardHostValues, FileExistsAnswersFalseOnlyForAPathKnownGone) {
    testing::TempDir dir;
    const auto file = dir.write("a", "x");
    EXPECT_TRUE(GuardHost::fileExists(*FileURL::fromPath(file.string(), false)));
    EXPECT_FALSE(GuardHost::fileExists(*FileURL::fromPath((dir / "missing").string(), false)));
    // Pins the length of the reason text, so an edit that changes its length fails here.
    EXPECT_EQ(GuardHost::packStartDrainFailureReason.size(), 72u);
}

// ---- Notice helpers -------------------------------------------------------------

TEST(HostNoticeHelpers, HeldPastePredicates) {
    using namespace host_values_test;
    struct Case {
        const char* name;
        GuardID guard;
        FindingKind kind;
        std::optional<std::string> outcome;
        std::optional<std::string> concept_;
        bool dropped, ranAnyway;
        // An absent value means the notice does not count as a held paste at all, which differs
        // from a held paste whose concept is unknown. That is why the row that ran anyway expects
        // nothing although its facts name curl.
        std::optional<std::string> pasteConcept;
    };
    // The rows vary guard, kind and outcome separately, since all three decide the answer. Outcome
    // text is matched exactly: notRun marks a dropped hold, while NotRun leaves the notice an
    // ordinary held paste.
    const std::vector<Case> cases = {
        {"held, no outcome, no concept", GuardID::paste(), FindingKind::suspiciousPaste, {}, {}, false, false, ""},
        {"held with a concept", GuardID::paste(), FindingKind::suspiciousPaste, {}, "curl", false, false, "curl"},
        {"dropped", GuardID::paste(), FindingKind::suspiciousPaste, "notRun", "curl", true, false, "curl"},
        {"ran anyway", GuardID::paste(), FindingKind::suspiciousPaste, "ranAnyway", "curl", false, true, {}},
        {"other outcome text", GuardID::paste(), FindingKind::suspiciousPaste, "NotRun", {}, false, false, ""},
        {"paste, other kind", GuardID::paste(), FindingKind::other, "notRun", {}, false, false, {}},
        {"other guard", GuardID::downloads(), FindingKind::suspiciousPaste, "notRun", {}, false, false, {}},
    };
    for (const Case& c : cases) {
        GuardNotice::Init init = base(1, c.guard);
        init.kind = c.kind;
        init.facts.outcome = c.outcome;
        init.facts.concept_ = c.concept_;
        const GuardNotice n = notice(std::move(init));
        EXPECT_EQ(host_notice::isDroppedHold(n), c.dropped) << c.name;
        EXPECT_EQ(host_notice::isPasteRanAnyway(n), c.ranAnyway) << c.name;
        EXPECT_EQ(host_notice::pasteConcept(n), c.pasteConcept) << c.name;
    }
}

// An unanswered hold settles only once it is more than a day old: at 86,400 seconds it is still
// open, at 86,401 it is settled. A dropped hold is settled at once. One that ran anyway, or a
// notice that is no paste, does not settle even after ten million seconds.
TEST(HostNoticeHelpers, SettledHolds) {
    const GuardNotice held = heldPaste(1);
    EXPECT_FALSE(host_notice::isSettledHold(held, host_values_test::at(86'400)));
    EXPECT_TRUE(host_notice::isSettledHold(held, host_values_test::at(86'401)));
    EXPECT_TRUE(host_notice::isSettledHold(heldPaste(2, 0, "notRun"), host_values_test::T));
    EXPECT_FALSE(host_notice::isSettledHold(heldPaste(3, 0, "ranAnyway"), host_values_test::at(1e7)));
    EXPECT_FALSE(host_notice::isSettledHold(fileNotice(4, "/a"), host_values_test::at(1e7)));
}

TEST(HostNoticeHelpers, RebuildingWithNewFactsDropsTheRepositoryFields) {
    using namespace host_values_test;
    GuardNotice::Init init = base(1, GuardID::repo(), NoticeSubject::project(url("/w/p", true)));
    init.contentKey = "key-1";
    init.occurrence = GuardNoticeOccurrence{uuid(9)};
    GuardNotice repo = notice(std::move(init));
    repo.repoPresentationVersion = "v2";
    repo.repoHighDisplay = RepoHighDisplay{};
    const GuardNotice counted = host_notice::withHoldCount(repo, 3);
    EXPECT_EQ(counted.facts.count, 3);
    EXPECT_FALSE(counted.repoPresentationVersion);
    EXPECT_FALSE(counted.repoHighDisplay);
    EXPECT_EQ(counted.contentKey, repo.contentKey);
    // The expected copy still carries both repository fields, yet must equal the rebuilt notice.
    // Equality therefore does not cover those fields, and the separate checks above are what prove
    // they were dropped.
    GuardNotice expected = repo;
    expected.facts.count = 3;
    EXPECT_EQ(counted, expected);  // everything else kept

    GuardNotice::Init cut = base(2);
    cut.scanComplete = false;
    GuardNotice incomplete = notice(std::move(cut));
    incomplete.scanCutShort = false;  // as a decoder of an old form might leave it
    // The notice gets its own facts back, so nothing but the rebuild can turn the flag on: it is
    // derived again from the incomplete scan instead of being copied.
    EXPECT_TRUE(host_notice::replacingFacts(incomplete, incomplete.facts).scanCutShort);
}

// With an id present, the name is cleared so that a renamed extension still matches. Without an id
// the name is kept, as it is all that tells two extensions of one browser apart.
TEST(HostNoticeHelpers, MatchKeyDropsTheNameOfAnExtensionWithAnID) {
    EXPECT_EQ(host_notice::matchKey(NoticeSubject::browserExtension("chrome", "abc", "Helper")),
              NoticeSubject::browserExtension("chrome", "abc", ""));
    EXPECT_EQ(host_notice::matchKey(NoticeSubject::browserExtension("chrome", "", "Helper")),
              NoticeSubject::browserExtension("chrome", "", "Helper"));
    EXPECT_EQ(host_notice::matchKey(NoticeSubject::shell()), NoticeSubject::shell());
}

// ---- Waiting lists ----------------------------------------------------------------

using WaitingLists = HostFixture;

// A notice waits up to and including 604,800 seconds, seven days, and drops out one second later.
// A missing file removes a file notice but not an agent configuration notice for the same path. A
// notice dated in the future still waits. The own list further leaves out whatever the external or
// community sets name.
TEST_F(WaitingLists, AgeFilesAndLanes) {
    build();
    const GuardNotice weekOld = fileNotice(1, "/a", -604'800);
    const GuardNotice older = fileNotice(2, "/b", -604'801);
    const GuardNotice deleted = fileNotice(3, "/gone");
    GuardNotice::Init agent = base(4, GuardID::agent(), NoticeSubject::agentConfig(url("/gone")));
    const GuardNotice agentGone = notice(std::move(agent));
    const GuardNotice external = fileNotice(5, "/e");
    const GuardNotice community = fileNotice(6, "/c", 0, GuardID{"plugin.acme.tools.x"});
    const GuardNotice future = fileNotice(7, "/f", 3600);
    gone.insert("/gone");
    on([&](GuardHost& h, GuardHostTestAccess a) {
        a.digest() = {weekOld, older, deleted, agentGone, external, community, future};
        a.externalInDigest().insert(external.id);
        a.communityInDigest().insert_or_assign(community.id, pack("acme", "tools.x"));
        EXPECT_EQ(ids(h.waiting()), ids({weekOld, agentGone, external, community, future}));
        EXPECT_EQ(ids(h.ownWaiting()), ids({weekOld, agentGone, future}));
    });
    // Filtering happens on each read and leaves the digest intact, so the deleted file's notice
    // returns once its path exists again. Six of seven wait now; only the overaged one stays out.
    gone.clear();  // the file came back while still in the digest
    on([&](GuardHost& h, GuardHostTestAccess) { EXPECT_EQ(h.waiting().size(), 6u); });
}

TEST_F(WaitingLists, ReleasedNotices) {
    build();
    const std::vector<GuardNotice> list = {fileNotice(1, "/a"), fileNotice(2, "/b"), fileNotice(3, "/c")};
    on([&](GuardHost& h, GuardHostTestAccess a) {
        EXPECT_EQ(h.firstReleasedThisRun(list), std::nullopt);  // outside a run
        // An empty set means a run has started with nothing released so far, while an absent set
        // means no run is active. Both must give no match.
        a.releasedThisRun().emplace();
        EXPECT_EQ(h.firstReleasedThisRun(list), std::nullopt);
        a.releasedThisRun()->insert({list[2].id, list[1].id});
        // The answer is a position in the list passed in: ids 2 and 3 are released, and the
        // earlier of them sits at index 1.
        EXPECT_EQ(h.firstReleasedThisRun(list), 1u);
        EXPECT_EQ(ids(h.removingReleasedThisRun(list)), std::vector<Uuid>{uuid(1)});
        a.releasedThisRun().reset();
        EXPECT_EQ(h.removingReleasedThisRun(list).size(), 3u);

        const std::vector<GuardNotice> mixed = {fileNotice(1, "/a"), fileNotice(5, "/s", 0, GuardID::seeds()),
                                                fileNotice(2, "/b")};
        // This record is separate from the set for the current run, which was just reset. Of the
        // three notices, one falls out for its guard and one for being released, leaving id 1.
        host_records::appendRecent(uuid(2), a.released());
        EXPECT_EQ(ids(h.unreleased(mixed, GuardID::downloads())), std::vector<Uuid>{uuid(1)});
    });
}

// ---- Change marking ----------------------------------------------------------------

using ChangeMarking = HostFixture;

TEST_F(ChangeMarking, ChangesInOneTurnPublishOnceAndNoneOnceHalted) {
    build();
    on([](GuardHost& h, GuardHostTestAccess) {
        // Ten marks within one turn fold into a single pending publication, which runs once the
        // turn is over.
        for (int i = 0; i < 10; ++i) h.markChanged();
    });
    EXPECT_EQ(digestChanges, 1);
    on([](GuardHost& h, GuardHostTestAccess a) {
        a.halted() = true;
        h.markChanged();
    });
    EXPECT_EQ(digestChanges, 1);
}

TEST_F(ChangeMarking, AChangeWhileThePublicationRunsPublishesAgain) {
    auto p = parameters();
    // The callback reads host through the fixture when it runs, because the host does not exist
    // yet when the callback is installed. Reacting only to the first publication keeps the test
    // from publishing forever.
    p.digestChanged = [this] {
        ++digestChanges;
        // The main call of the first publication: the host changes again.
        if (digestChanges == 1) detach(host->isolated([](GuardHost& h) { h.markChanged(); }), executor);
    };
    build(std::move(p));
    on([](GuardHost& h, GuardHostTestAccess) { h.markChanged(); });
    // The first publication must no longer count as pending when its callback runs. Otherwise the
    // new change would be folded into it and the count would stay at one.
    EXPECT_EQ(digestChanges, 2);
}

TEST_F(ChangeMarking, OwnLaneDigestNoticesStopWaitingAsShown) {
    build();
    GuardNotice::Init init = base(1);
    init.occurrence = GuardNoticeOccurrence{uuid(1, 0xAA)};
    const GuardNotice owned = notice(std::move(init));
    const GuardNotice unspecified = fileNotice(2, "/u");
    const GuardNotice external = fileNotice(3, "/e");
    const GuardNotice listed = fileNotice(4, "/l");
    on([&](GuardHost& h, GuardHostTestAccess a) {
        a.digest() = {owned, unspecified, external, listed};
        // All four notices are shown and recorded as own-lane, so the outcome depends only on what
        // sets them apart: a missing occurrence, membership in the external set, or being listed
        // in a checkup.
        for (const auto& n : a.digest()) {
            a.shownUnhandled().notices.insert_or_assign(n.id, n);
            a.noticeProvenance().ownership.insert_or_assign(
                n.id, NoticeProducerProvenance::Ownership{n, NoticeLane::own(), std::nullopt});
        }
        a.externalInDigest().insert(external.id);
        a.checkupListed().insert(listed.id);
        // The pruning happens inside this call and not in the later publication, so the results
        // can be checked within the same turn.
        h.markChanged();
        EXPECT_FALSE(a.shownUnhandled().notices.contains(owned.id));
        EXPECT_TRUE(a.shownUnhandled().notices.contains(unspecified.id));  // no occurrence to match
        EXPECT_TRUE(a.shownUnhandled().notices.contains(external.id));
        EXPECT_TRUE(a.shownUnhandled().notices.contains(listed.id));
    });
}

TEST_F(ChangeMarking, SettersRunTheirObservers) {
    build();
    const GuardNotice project = [] {
        GuardNotice::Init init = base(1, GuardID::repo(), NoticeSubject::project(url("/w/p", true)));
        return notice(std::move(init));
    }();
    on([&](GuardHost&, GuardHostTestAccess a) {
        a.digest() = {project};
        a.shownUnhandled().notices.insert_or_assign(project.id, project);
        // Omitted holds: aging re-armed, published, repository copies untouched.
        a.setOmittedHolds({{uuid(9), OmittedHold{.at = T, .holds = 1}}});
        EXPECT_TRUE(a.agingWake().has_value());
        EXPECT_TRUE(a.repoNoticeRetirement().hostCopies.empty());
        // The external set: repository copies too, for an in-place insert.
        a.setExternalInDigest({project.id});
        ASSERT_EQ(a.repoNoticeRetirement().hostCopies.size(), 1u);
        EXPECT_EQ(a.repoNoticeRetirement().hostCopies[0].source(),
                  RepoNoticePendingCopy::Source::held(NoticeLane::external()));
        // The test leaves the id in the external set too, yet the existing copy must now name the
        // community lane and its pack.
        a.setCommunityInDigest({{project.id, pack("acme", "tools.x")}});
        EXPECT_EQ(a.repoNoticeRetirement().hostCopies[0].source(),
                  RepoNoticePendingCopy::Source::held(NoticeLane::community(pack("acme", "tools.x"))));
        EXPECT_TRUE(a.shownUnhandled().notices.contains(project.id));  // never pruned here
    });
    // All three setters ran within one turn, so their changes share one publication.
    EXPECT_EQ(digestChanges, 1);
}

}  // namespace
}  // namespace tarnu
