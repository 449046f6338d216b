/*
 * Tests how a guard host admits notices, turns scan reports into notices or status changes, and
 * handles paste holds across paste runs. Most tests set the fixture's switches, build the host,
 * raise notices and run the executor until idle, then compare the recorded calls, the recorded
 * admission answers and the host's state. asksQuietly and joins_ decide which callbacks exist and
 * so must be set before buildAdmission(), while quietAnswer, trusted, joins and onCall are read
 * when a callback runs. inside() reaches host state as an isolated step. The last test compares
 * hold cards without a host.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host_admission_test_support.h"
#include "core/guard-host/host_notice_helpers.h"

namespace tarnu {
namespace {

using namespace guard_host_test;

std::string present(std::uint8_t id) { return "present " + uuid(id).text(); }
std::string quiet(std::uint8_t id) { return "quiet " + uuid(id).text(); }

// Two notices made with the same key and defaults share guard, subject and version, so the second
// counts as a repeat even though its ID is new.
GuardNotice keyed(std::uint8_t id, const char* key, GuardID guard = GuardID::downloads(),
                  NoticeSubject subject = NoticeSubject::file(url("/Users/ann/a.zip"))) {
    GuardNotice::Init init = base(id, std::move(guard), std::move(subject));
    init.contentKey = key;
    return notice(std::move(init));
}

// Each call issues a fresh occurrence, so two pastes are distinct holds even with one concept. A
// test that needs the same hold again copies the notice.
GuardNotice paste(std::uint8_t id, const char* concept_) {
    GuardNotice::Init init = base(id, GuardID::paste());
    init.kind = FindingKind::suspiciousPaste;
    init.facts.concept_ = concept_;
    init.facts.outcome = "held";
    init.occurrence = GuardNoticeOccurrence::issue();
    return notice(std::move(init));
}

RepoWorktreeMembership worktree() {
    const RepoWorktreeIdentity identity(url("/Users/ann/src", true), NodeIdentity{5, 10, S_IFDIR},
                                        NodeIdentity{5, 11, S_IFDIR}, std::nullopt);
    // Dereferenced unchecked, so make() must accept the project; here /Users/ann/src/app lies
    // beneath the worktree's /Users/ann/src.
    return *RepoWorktreeMembership::make(identity, url("/Users/ann/src/app", true));
}

GuardNotice repoNotice(std::uint8_t id, const char* version = "v1") {
    GuardNotice n = keyed(id, version, GuardID::repo(), NoticeSubject::project(url("/Users/ann/src/app", true)));
    // The membership is the same for each of these notices, so two of them compete for one
    // worktree's turn even when their versions differ.
    n.repoWorktree = worktree();
    return n;
}

// A notice a pack may raise in its community lane.
GuardNotice packNotice(std::uint8_t id, const GuardID& guard) {
    // packKey() is dereferenced unchecked, so the guard must be a pack guard such as
    // plugin.public.c.a.
    GuardNotice::Init init = base(id, guard, NoticeSubject::deviceCheck(*CheckID::make(*guard.packKey(), "rule")));
    init.kind = FindingKind::packRule;
    return notice(std::move(init));
}

using Admission = AdmissionFixture;

// The quiet question is on offer here, yet no quiet call is expected: the review-only lane settles
// it. The notice still reaches presentNotice, so a false presents does not mean that nothing was
// shown.
TEST_F(Admission, ReviewOnlyOwnNoticeIsShownQuietlyWithoutAsking) {
    buildAdmission();
    GuardNotice::Init init = base(1);
    init.budgetLane = BudgetLane::reviewOnly;
    raise(notice(std::move(init)));
    EXPECT_EQ(calls, std::vector<std::string>{present(1)});
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_FALSE(observed[0].presents);
    EXPECT_EQ(observed[0].budgetLane, BudgetLane::reviewOnly);
    EXPECT_EQ(observed[0].lane, NoticeLane::own());
    EXPECT_EQ(stateStore->calls, 1);
}

// Three notices are shown although the fixture's budget lets two through, because a quiet answer
// leaves the budget's list of presented notices empty.
TEST_F(Admission, QuietAnswerShowsWithoutChargingTheBudget) {
    quietAnswer = true;
    buildAdmission();
    for (std::uint8_t i = 1; i <= 3; ++i) raise(notice(base(i)));
    EXPECT_EQ(calls, (std::vector<std::string>{quiet(1), present(1), quiet(2), present(2), quiet(3), present(3)}));
    EXPECT_TRUE(inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) {
        return a.budget().state().presented.empty();
    }));
}

// The guard decides the lane, not the caller: a pack notice is treated as its pack's community
// notice whether it is raised as own, like the first, or as external, like the second.
TEST_F(Admission, PackGuardNoticeRaisedAsOwnTakesTheCommunityLane) {
    buildAdmission();
    const GuardID guard{"plugin.public.c.a"};
    const PackKey key = *guard.packKey();
    raise(packNotice(1, guard), NoticeLane::own());
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].lane, NoticeLane::community(key));
    EXPECT_EQ(observed[0].budgetLane, BudgetLane::standard);
    EXPECT_TRUE(observed[0].presents);
    EXPECT_EQ(calls, std::vector<std::string>{present(1)});  // no quiet question
    // Untrusted: filed in the digest under its pack.
    trusted = false;
    raise(packNotice(2, guard), NoticeLane::external());
    EXPECT_FALSE(observed.back().presents);
    EXPECT_EQ(inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) { return a.communityInDigest(); }),
              (std::unordered_map<Uuid, PackKey>{{uuid(2), key}}));
}

// The four arrive at 0, 600, 1200 and 1800 seconds, within one hour, and each has a new concept,
// so a repeated concept cannot explain why the fourth is refused.
TEST_F(Admission, HeldPastesOfFourNewConceptsInAnHourShowThree) {
    asksQuietly = false;
    buildAdmission();
    const char* concepts[] = {"a", "b", "c", "d"};
    for (std::uint8_t i = 0; i < 4; ++i) {
        // Held pastes enter through update(), which takes no lane; the host itself puts them in
        // the external lane.
        testing::runToEnd(executor, host->update(paste(i + 1, concepts[i])));
        advance(600);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{present(1), present(2), present(3)}));
    ASSERT_EQ(observed.size(), 4u);
    EXPECT_FALSE(observed[3].presents);
    EXPECT_EQ(observed[3].lane, NoticeLane::external());
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess b) {
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(4)});
        EXPECT_TRUE(a.externalInDigest().contains(uuid(4)));
        // The held-paste budget took them; the external budget none.
        EXPECT_TRUE(b.externalBudget().state().presented.empty());
        return 0;
    });
}

// The end of the week counts: a version shown at second 0 still keeps its equal back at second
// 604,800. The repeat is filed, not lost.
TEST_F(Admission, VersionShownWithinTheWeekWaitsInTheDigest) {
    asksQuietly = false;
    buildAdmission();
    raise(keyed(1, "k"));
    EXPECT_EQ(calls, std::vector<std::string>{present(1)});
    advance(604'800);
    raise(keyed(2, "k"));  // budget free, version shown a week ago to the second
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(observed.back().presents);
    EXPECT_EQ(inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) { return ids(a.digest()); }),
              std::vector<Uuid>{uuid(2)});
    advance(1);
    raise(keyed(3, "other"));  // another version is shown
    EXPECT_EQ(calls.back(), present(3));
}

// The second notice queues until the first has finished its join. By then the guard's off epoch is
// 1, past the 0 it was queued under, so it is dropped with no join call, no presentation and no
// ownership entry.
TEST_F(Admission, SecondRepositoryNoticeOfAWorktreeWaitsAndIsDroppedWhenRepoGoesOff) {
    joins_ = true;
    asksQuietly = false;
    settings->settings.enabled[GuardID::repo()] = true;
    buildAdmission();
    onCall = [this](const std::string& call) {
        // The exact text picks the accepted join of the first notice. The change is detached
        // because this callback is synchronous and cannot await a job of the host.
        if (call != "finish " + uuid(1).text() + " true") return;
        // The repository guard is switched off while the second waits.
        detach(host->isolated([](GuardHost& h) { GuardHostTestAccess{h}.offEpoch()[GuardID::repo()] = 1; }),
               executor);
    };
    // The sink takes its arguments by reference: the caller keeps them.
    const GuardNotice first = repoNotice(1);
    const GuardNotice second = repoNotice(2);
    const NoticeLane own = NoticeLane::own();
    // Both are detached before the executor runs, so the second arrives while the first still
    // holds the worktree. raise() would finish the first and leave nothing waiting.
    detach(host->notice(first, own), executor);
    detach(host->notice(second, own), executor);
    executor->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"join " + uuid(1).text(), "finish " + uuid(1).text() + " true"}));
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess b) {
        EXPECT_TRUE(b.repoAdmissionWaiters().empty());
        EXPECT_TRUE(a.shownUnhandled().notices.contains(uuid(1)));
        EXPECT_FALSE(a.noticeProvenance().ownership.contains(uuid(2)));
        // The joined notice keeps the epoch it was queued under.
        EXPECT_EQ(a.noticeProvenance().ownership.at(uuid(1)).epoch, std::optional<std::int64_t>(0));
        return 0;
    });
}

// A refused join does not end the admission: the first notice is shown by itself and passes the
// turn on. The script holds one answer, so the second join finds it empty and gets the fixture's
// default, joined.
TEST_F(Admission, TwoRepositoryNoticesOfAWorktreePassOneAfterTheOther) {
    joins_ = true;
    asksQuietly = false;
    settings->settings.enabled[GuardID::repo()] = true;
    joins.push_back(RepoWorktreeJoin::refused());
    buildAdmission();
    // The sink takes its arguments by reference: the caller keeps them.
    const GuardNotice first = repoNotice(1);
    const GuardNotice second = repoNotice(2, "v2");
    const NoticeLane own = NoticeLane::own();
    detach(host->notice(first, own), executor);
    detach(host->notice(second, own), executor);
    executor->runUntilIdle();
    // The first is refused a join and shown; then the second joins.
    EXPECT_EQ(calls, (std::vector<std::string>{"join " + uuid(1).text(), present(1), "join " + uuid(2).text(),
                                               "finish " + uuid(2).text() + " true"}));
    EXPECT_TRUE(inside([](GuardHost&, GuardHostTestAccess, AdmissionTestAccess b) {
        return b.repoAdmissionWaiters().empty();
    }));
}

TEST_F(Admission, AJoinThatThrowsPassesTheWorktreeTurnOn) {
    joins_ = true;
    asksQuietly = false;
    settings->settings.enabled[GuardID::repo()] = true;
    bool thrown = false;
    // note() records a call before it runs onCall, so the failed join still appears in the
    // expected calls. thrown is captured by reference, so this must not run after the test body.
    onCall = [&](const std::string& call) {
        if (call == "join " + uuid(1).text() && !thrown) {
            thrown = true;
            throw std::runtime_error("join failed");
        }
    };
    buildAdmission();
    EXPECT_THROW(raise(repoNotice(1)), std::runtime_error);
    EXPECT_TRUE(inside([](GuardHost&, GuardHostTestAccess, AdmissionTestAccess b) {
        return b.repoAdmissionWaiters().empty();
    }));
    // The next notice of the worktree is admitted, not left waiting.
    raise(repoNotice(2, "v2"));
    EXPECT_EQ(calls, (std::vector<std::string>{"join " + uuid(1).text(), "join " + uuid(2).text(),
                                               "finish " + uuid(2).text() + " true"}));
}

// A stale token stops the notice before anything takes effect. Even a dismissed notice costs one
// save, so this path has to end earlier than that one.
TEST_F(Admission, StalePackInstanceLeavesNoTrace) {
    const GuardID guard{"plugin.public.c.a"};
    auto producer = std::make_shared<StubGuard>(guard);
    buildAdmission({producer});
    const PackInstanceToken current =
        inside([&](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) { return a.packInstances().at(guard); });
    // Minted for the same guard and the same producer object as the running instance, so a check
    // of guard or producer alone would let it pass.
    const PackInstanceToken stale = PackInstanceToken::mint(guard, producer.get());
    testing::runToEnd(executor, host->admitNotice(packNotice(1, guard), NoticeLane::own(), stale, false, std::nullopt));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(observed.empty());
    EXPECT_EQ(stateStore->calls, 0);
    EXPECT_TRUE(inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) {
        return a.noticeProvenance().ownership.empty();
    }));
    testing::runToEnd(executor,
                      host->admitNotice(packNotice(2, guard), NoticeLane::own(), current, false, std::nullopt));
    EXPECT_EQ(calls, std::vector<std::string>{present(2)});
}

// The budget shows two of the three; uuid(3) is filed and counted once as held. Being shown is not
// being handled, so uuid(1) stays in the unhandled set.
TEST_F(Admission, BudgetRefusalFilesAndShownNoticesWaitAsUnhandled) {
    asksQuietly = false;
    buildAdmission();
    for (std::uint8_t i = 1; i <= 3; ++i) raise(fileNotice(i, "/Users/ann/x"));
    EXPECT_EQ(calls, (std::vector<std::string>{present(1), present(2)}));
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess b) {
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(3)});
        EXPECT_EQ(b.alertBudgetHeldCount().identities.size(), 1u);
        EXPECT_TRUE(a.shownUnhandled().notices.contains(uuid(1)));
        EXPECT_TRUE(a.listedEpoch().contains(uuid(3)));
        return 0;
    });
    EXPECT_FALSE(observed.back().presents);
}

// Two of the four notices are held, so the snapshot starts at count 2, revision 2. Each visit
// empties the count and raises the revision by one, giving 4 after two visits. Both fall in one
// isolated step, hence one publication.
TEST_F(Admission, ACheckupVisitEmptiesTheHeldCountAndPublishesOnce) {
    asksQuietly = false;
    buildAdmission();
    for (std::uint8_t i = 1; i <= 4; ++i) raise(fileNotice(i, "/Users/ann/x"));
    EXPECT_EQ(inside([](GuardHost& h, GuardHostTestAccess, AdmissionTestAccess) {
                  return h.alertBudgetHeldCountSnapshot();
              }),
              (AlertBudgetHeldCountSnapshot{2, 2}));
    const int changesBefore = digestChanges;
    EXPECT_EQ(inside([](GuardHost& h, GuardHostTestAccess, AdmissionTestAccess) {
                  // Twice: an empty count still raises the revision.
                  h.acknowledgeCheckupVisit();
                  return h.acknowledgeCheckupVisit();
              }),
              (AlertBudgetHeldCountSnapshot{0, 4}));
    executor->runUntilIdle();
    EXPECT_EQ(digestChanges, changesBefore + 1);

    // A count that was full takes new notices again after the visit.
    inside([](GuardHost& h, GuardHostTestAccess, AdmissionTestAccess b) {
        // Fills the count by hand. maxIdentities must stay at or below 255, or the std::uint8_t
        // index would wrap before reaching it and the loop would not end.
        for (std::uint8_t i = 0; i < AlertBudgetHeldCount::maxIdentities; ++i)
            b.alertBudgetHeldCount().insert(fileNotice(i, "/Users/ann/y", 0, GuardID::seeds()));
        EXPECT_EQ(h.alertBudgetHeldCountSnapshot().count, 99);
        h.acknowledgeCheckupVisit();
        return 0;
    });
    raise(fileNotice(5, "/Users/ann/x"));
    EXPECT_EQ(inside([](GuardHost& h, GuardHostTestAccess, AdmissionTestAccess) {
                  return h.alertBudgetHeldCountSnapshot().count;
              }),
              1);
}

// Five pastes of one concept are more than the budgets in the tests above let through. The true
// argument marks them as already shown and lifts that limit.
TEST_F(Admission, AlreadyShownSkipsTheBudgets) {
    asksQuietly = false;
    buildAdmission();
    for (std::uint8_t i = 1; i <= 5; ++i)
        testing::runToEnd(executor, host->admitNotice(paste(i, "same"), NoticeLane::external(), std::nullopt, true,
                                                      std::nullopt));
    EXPECT_EQ(calls.size(), 5u);
    EXPECT_TRUE(observed.back().presents);
}

// A dismissal ends the admission before the application is asked or an answer is observed, yet the
// state is still saved once.
TEST_F(Admission, DismissedSubjectIsDroppedButSaved) {
    asksQuietly = false;
    buildAdmission();
    GuardNotice n = keyed(1, "k");
    inside([n](GuardHost& h, GuardHostTestAccess, AdmissionTestAccess) {
        // Tag and content tag are computed with the host's own key and function, so the stored
        // entry matches what the host looks up for this notice.
        HostState::Dismissal d{.tag = *DismissalTag::make(n.guardID, n.subject, GuardHostTestAccess{h}.tagKey()),
                               .guardID = n.guardID,
                               .kind = n.kind,
                               .risk = RiskLevel::high,
                               .since = T,
                               .content = h.contentTag(n)};
        h.storeDismissal(d);
        return 0;
    });
    raise(n);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(observed.empty());
    EXPECT_EQ(stateStore->calls, 1);
}

// ---- Scan reports ---------------------------------------------------------------

ScanReport scan(const std::string& path, std::vector<Finding> findings, bool incomplete = false,
                std::optional<SeedsReportNoticeIdentity> identity = std::nullopt) {
    return ScanReport(path, T, 0.5, FileIdentity{}, FileProvenance{}, SignatureInfo{SignatureStatus::adhoc(), std::nullopt},
                      std::nullopt, std::nullopt, std::move(findings), incomplete, std::nullopt, false, std::nullopt,
                      std::move(identity));
}

Finding finding(RiskLevel risk, const char* title) {
    Finding f;
    f.kind = FindingKind::other;
    f.risk = risk;
    f.title = title;
    return f;
}

using Reports = AdmissionFixture;

TEST_F(Reports, PluginReportChangesNothing) {
    buildAdmission();
    testing::runToEnd(executor, host->report(scan("/Users/ann/a", {finding(RiskLevel::high, "x")}),
                                             GuardID{"plugin.public.c.a"}));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(observed.empty());
    EXPECT_EQ(stateStore->calls, 0);
}

// The status is planted by hand. The first clean, complete report clears it and announces the
// change; the second finds nothing stored and stays silent. Neither report is itself shown.
TEST_F(Reports, CleanCompleteSeedsReportClearsAStoredStatusOnce) {
    buildAdmission();
    inside([](GuardHost&, GuardHostTestAccess, AdmissionTestAccess b) {
        b.seedsCheckStatus() =
            GuardCheckStatus{AnalysisIncomplete{.scope = AnalysisIncomplete::Scope::downloadedFile}, T};
        return 0;
    });
    testing::runToEnd(executor, host->report(scan("/Users/ann/a", {}), GuardID::seeds()));
    testing::runToEnd(executor, host->report(scan("/Users/ann/a", {}), GuardID::seeds()));
    executor->runUntilIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"seeds"});
    EXPECT_TRUE(observed.empty());
}

// uuid(9) is already among the presented external notices, so reusing it would give two notices
// one ID. ID and occurrence are both replaced, and the report handed to the application already
// carries the new pair.
TEST_F(Reports, ClashingSeedsIdentityIsReplacedBeforeTheReportIsShown) {
    buildAdmission();
    const SeedsReportNoticeIdentity identity{uuid(9), GuardNoticeOccurrence::issue()};
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) {
        host_records::appendRecent(uuid(9), a.presentedExternal());
        return 0;
    });
    testing::runToEnd(executor,
                      host->report(scan("/Users/ann/a", {finding(RiskLevel::high, "x")}, false, identity), GuardID::seeds()));
    ASSERT_TRUE(lastReport && lastReport->seedsNoticeIdentity());
    const Uuid shown = lastReport->seedsNoticeIdentity()->noticeID;
    EXPECT_NE(shown, uuid(9));
    EXPECT_FALSE(lastReport->seedsNoticeIdentity()->occurrence.matches(identity.occurrence));
    EXPECT_TRUE(inside([shown](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) {
        return a.shownUnhandled().notices.contains(shown);
    }));
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_TRUE(observed[0].presents);
}

// Two of the three incomplete reports use up the budget; the refused third is turned into a notice
// for the digest. Without findings it gets kind other and risk clean, with the file name b.pkg as
// title and detail.
TEST_F(Reports, RefusedReportIsFiledAsABuiltNotice) {
    buildAdmission();
    for (int i = 0; i < 3; ++i)
        testing::runToEnd(executor, host->report(scan("/Users/ann/Downloads/b.pkg", {}, true), GuardID::downloads()));
    EXPECT_EQ(calls.size(), 2u);
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess) {
        EXPECT_EQ(a.digest().size(), 1u);
        // ASSERT_EQ cannot stand here, because it returns without a value and this lambda returns
        // int. The check guards the index below.
        if (a.digest().size() != 1) return 0;
        const GuardNotice& n = a.digest()[0];
        EXPECT_EQ(n.kind, FindingKind::other);
        EXPECT_EQ(n.risk, RiskLevel::clean);
        EXPECT_EQ(n.title, "b.pkg");
        EXPECT_EQ(n.detail, std::optional<std::string>("b.pkg"));
        EXPECT_TRUE(n.occurrence.isSpecified());
        EXPECT_FALSE(a.noticeProvenance().ownership.contains(n.id));
        return 0;
    });
}

// ---- The paste run ------------------------------------------------------------

using PasteRun = AdmissionFixture;

// The host is on run 2, so an update through the sink of run 1 is ignored, while an ordinary
// notice through that sink is still shown. The same update through the sink of run 2 is shown and
// remembered in ranHeld.
TEST_F(PasteRun, OldRunsSinkIsInertButItsNoticesPass) {
    asksQuietly = false;
    settings->settings.enabled[GuardID::paste()] = true;
    buildAdmission();
    inside([](GuardHost&, GuardHostTestAccess, AdmissionTestAccess b) {
        b.pasteRun() = 2;
        b.pasteGeneration() = 2;
        return 0;
    });
    const auto old = std::make_shared<PasteRunSink>(host, 1);
    const auto current = std::make_shared<PasteRunSink>(host, 2);
    GuardNotice ran = paste(1, "a");
    ran.facts.outcome = "ranAnyway";
    testing::runToEnd(executor, old->update(ran));
    EXPECT_TRUE(calls.empty());
    testing::runToEnd(executor, old->notice(notice(base(2))));
    EXPECT_EQ(calls, std::vector<std::string>{present(2)});
    testing::runToEnd(executor, current->update(ran));
    EXPECT_EQ(calls.back(), present(1));
    EXPECT_TRUE(inside([](GuardHost&, GuardHostTestAccess, AdmissionTestAccess b) {
        return host_records::holdsRecent(b.ranHeld(), uuid(1));
    }));
}

// A recount changes an omitted hold within limits: 5000 is stored as 1000, and 0 leaves the old 3
// standing.
TEST_F(PasteRun, RecountOfAnOmittedHoldIsClampedAndSettleAfterRunDoesNothing) {
    settings->settings.enabled[GuardID::paste()] = true;
    buildAdmission();
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess b) {
        b.pasteRun() = 1;
        b.pasteGeneration() = 1;
        a.setOmittedHolds({{uuid(1), OmittedHold{.at = T, .holds = 3}}, {uuid(2), OmittedHold{.at = T, .holds = 3}}});
        return 0;
    });
    const auto sink = std::make_shared<PasteRunSink>(host, 1);
    GuardNotice big = paste(1, "a");
    big.facts.count = 5000;
    GuardNotice none = paste(2, "a");
    none.facts.count = 0;
    testing::runToEnd(executor, sink->recount(big));
    testing::runToEnd(executor, sink->recount(none));
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess b) {
        EXPECT_EQ(a.omittedHolds().at(uuid(1)).holds, 1000);
        EXPECT_EQ(a.omittedHolds().at(uuid(2)).holds, 3);
        // Once uuid(2) is marked as run, the later settle must do nothing: a hold that ran may not
        // be recorded as one that did not.
        host_records::appendRecent(uuid(2), b.ranHeld());
        return 0;
    });
    testing::runToEnd(executor, sink->settle(none));
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess b) {
        EXPECT_TRUE(a.omittedHolds().contains(uuid(2)));
        EXPECT_TRUE(b.settledHolds().empty());
        return 0;
    });
}

// Settling rewrites the card where it lies: held becomes notRun, no second row appears, and the
// application hears of it through one recount call.
TEST_F(PasteRun, SettleOfAFiledHoldRewritesItInPlace) {
    settings->settings.enabled[GuardID::paste()] = true;
    buildAdmission();
    GuardNotice held = paste(1, "a");
    inside([held](GuardHost& h, GuardHostTestAccess a, AdmissionTestAccess b) {
        b.pasteRun() = 1;
        b.pasteGeneration() = 1;
        h.fileExternal(held);
        host_records::appendRecent(uuid(1), a.presentedExternal());
        return 0;
    });
    // A copy, because a second paste() would issue another occurrence and so be another card. Its
    // count of 4 must not reach the filed row.
    GuardNotice again = held;
    again.facts.count = 4;
    testing::runToEnd(executor, std::make_shared<PasteRunSink>(host, 1)->settle(again));
    executor->runUntilIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"recount " + uuid(1).text()});
    inside([](GuardHost&, GuardHostTestAccess a, AdmissionTestAccess b) {
        EXPECT_EQ(a.digest().size(), 1u);
        if (a.digest().size() != 1) return 0;
        EXPECT_EQ(a.digest()[0].facts.outcome, std::optional<std::string>("notRun"));
        EXPECT_EQ(a.digest()[0].facts.count, std::nullopt);  // the filed card keeps its own count
        EXPECT_TRUE(host_records::holdsRecent(b.settledHolds(), uuid(1)));
        return 0;
    });
}

// Two cards are the same when their occurrences match and their outcomes fall in one group: held
// and notRun form one, ranAnyway another. The count, 1 against 7 or 9, plays no part. Held and
// ranAnyway are compared in both orders, as neither side may decide the answer.
TEST(HoldCard, SameCardDiffersOnlyInCountOrHeldAgainstNotRun) {
    GuardNotice held = guard_host_test::heldPaste(1, 0, "held", 1);
    held.occurrence = GuardNoticeOccurrence::issue();
    // Changes a copy of the facts, so held stays the same for each case and the results keep its
    // occurrence.
    const auto with = [&](std::optional<std::string> outcome, std::optional<std::int64_t> count) {
        FindingFacts facts = held.facts;
        facts.outcome = std::move(outcome);
        facts.count = count;
        return host_notice::replacingFacts(held, std::move(facts));
    };
    GuardNotice otherOccurrence = held;
    otherOccurrence.occurrence = GuardNoticeOccurrence::issue();
    const GuardNotice ran = with("ranAnyway", 1);
    struct Case {
        const char* name;
        GuardNotice self;
        GuardNotice other;
        bool same;
    };
    const Case cases[] = {
        {"count only", held, with("held", 7), true},
        {"held against notRun", held, with("notRun", 9), true},
        {"ranAnyway against held", ran, held, false},
        {"held against ranAnyway", held, ran, false},
        {"both ranAnyway", ran, with("ranAnyway", 3), true},
        {"another occurrence", held, otherOccurrence, false},
    };
    for (const Case& c : cases) EXPECT_EQ(GuardHost::isSameHoldCard(c.self, c.other), c.same) << c.name;
}

}  // namespace
}  // namespace tarnu
