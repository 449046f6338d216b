/*
 * Runs the guard's notice tasks against a real project folder in a temporary home, with sinks that
 * record what reaches them. The fixture builds the folder, the guard and the root's identity, and
 * its helpers make verdicts and notices that differ in one chosen respect. Tests then drive
 * delivery, offers, clearing and trust contexts to the end on the fixture's executor, and compare
 * the sink's records with the guard's inner state. Some tests write that state directly to set up
 * a case, so they depend on its field names and key spelling.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/async/continuation.h"
#include "repogate/guard/repo_notice_test_support.h"
#include "tests/support/run_task.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using notice_test::finding;
using notice_test::summary;
using testing::runToEnd;

// A sink that takes high-risk rows and records every call; with `hold` set,
// each notice waits until the test releases it.
class RecordingSink final : public RepoHighDisplaySink {
public:
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    // deliver passes a lane as well; the tests count on its notices arriving at this one-argument
    // form. The notice is recorded before the wait, so a held notice can already be seen in
    // notices.
    Task<void> notice(const GuardNotice& notice) override {
        notices.push_back(notice);
        // Parking the continuation leaves deliver suspended in its await, which gives a test room
        // to run other guard work before calling resume().
        if (hold) co_await withContinuation<void>([this](Continuation<void> c) { held.push_back(std::move(c)); });
    }
    Task<void> nothingToRaise(const NoticeSubject& subject, const GuardID&, std::optional<CheckScope>) override {
        withdrawn.push_back(subject);
        co_return;
    }
    Task<void> addRepoHighRows(const RepoHighDisplay& rows, const Uuid& id,
                               const GuardNoticeOccurrence& occurrence) override {
        added.push_back({rows, id, occurrence});
        co_return;
    }

    // The arguments of one addRepoHighRows call, copied because the references need not outlive
    // the call.
    struct Added {
        RepoHighDisplay rows;
        Uuid id;
        GuardNoticeOccurrence occurrence;
    };
    bool hold = false;
    std::vector<Continuation<void>> held;
    std::vector<GuardNotice> notices;
    std::vector<NoticeSubject> withdrawn;
    std::vector<Added> added;
};

// A plain sink: no high-risk rows.
class PlainSink final : public GuardSink {
public:
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    // The cast to RepoHighDisplaySink in deliver fails for this class, so its notices take the
    // plain path.
    Task<void> notice(const GuardNotice& notice) override {
        notices.push_back(notice);
        co_return;
    }
    std::vector<GuardNotice> notices;
};

// The file name is the only difference between two rows made here, so it decides whether a merge
// sees a new row.
RepoNoticeFinding row(std::string file) {
    return RepoNoticeFinding::make({.kind = FindingKind::repoInstallScript, .risk = RiskLevel::high, .file = file});
}

// A project in a git work tree inside a watched folder of a temporary home.
class RepoNoticeDelivery : public ::testing::Test, public notice_test::GuardFixture {
public:
    // A reference into the live guard: assignments through it take effect at once. It needs the
    // guard that SetUp makes.
    auto& access() { return RepoNoticeTestAccess::state(*guard); }

    // The folders come first, because the identity taken at the end is that of the existing
    // project folder.
    void SetUp() override {
        watched = home / "code";
        project = watched / "proj";
        fs::create_directories(project / ".git");
        // Gives the project a .git folder with a HEAD on a branch, so there is a work tree for the
        // membership to find.
        std::ofstream(project / ".git" / "HEAD") << "ref: refs/heads/main\n";
        guard = make();
        access().watching = {WatchedFolder::make(watched.string(), home.string())};
        rootID = ShownFile::ID::of(project.string());
        ASSERT_TRUE(rootID);
        // carryTrustContexts hops to the main executor; pointing that at the test's executor lets
        // the task finish within runToEnd.
        MainExecutor::set(executor);
    }
    // The main executor is global, so the pointer must not stay behind when this fixture's
    // executor goes away.
    void TearDown() override { MainExecutor::set(nullptr); }

    // The rows go into the high display only. Finding, summary and digest stay the same, so
    // verdicts for {"a"} and {"b"} count as the same project content, and passing another digest
    // is what makes the content differ.
    RepoVerdict projectVerdict(std::vector<std::string> rows, std::string digest = "d1") const {
        RepoVerdict v = notice_test::verdict({finding(FindingKind::repoInstallScript, RiskLevel::high, "package.json")},
                                             project.string(), summary(RiskLevel::high, {"repoInstallScript/a"}), digest);
        std::vector<RepoNoticeFinding> display;
        for (auto& file : rows) display.push_back(row(file));
        return v.withHighDisplay(RepoHighDisplay::make(std::move(display)));
    }

    std::optional<GuardNotice> notice(const RepoVerdict& v, bool openTime = false, bool membership = true) {
        // The lambda captures nothing and takes its values as parameters, since a coroutine copies
        // its parameters into its frame, while captures stay in the lambda object.
        return runToEnd(executor, [](RepoNoticeDelivery* self, RepoVerdict v, bool openTime,
                                     bool membership) -> Task<std::optional<GuardNotice>> {
            // makeNotice is called directly here, so the task first moves to the guard's own
            // executor.
            co_await hopTo(self->guard->executor());
            co_return self->guard->makeNotice(v, self->rootID, self->rootID, self->guard->check(), openTime,
                                              std::nullopt, membership, {}, false);
        }(this, v, openTime, membership));
    }

    // Must spell the root as the guard does for its maps, or the lookups in the tests would miss.
    std::string key() const { return RepoGuard::standardized(project.string()); }

    fs::path watched;
    fs::path project;
    std::shared_ptr<RepoGuard> guard;
    std::optional<ShownFile::ID> rootID;
};

// The first check succeeds with the project's own identity; each later one takes away a single
// condition, and the watched folder is put back in between so that the failures stay separate.
TEST_F(RepoNoticeDelivery, WorktreeMembershipFromTheWatchedFolder) {
    const auto membership = guard->worktreeMembership(project.string(), rootID);
    ASSERT_TRUE(membership);
    EXPECT_EQ(membership->identity().root().path(), project.string());
    // Not below a watched folder, or without the root's identity: none.
    access().watching.clear();
    EXPECT_FALSE(guard->worktreeMembership(project.string(), rootID));
    access().watching = {WatchedFolder::make(watched.string(), home.string())};
    EXPECT_FALSE(guard->worktreeMembership(project.string(), std::nullopt));
    // The identity of another folder: the walk does not end at it.
    EXPECT_FALSE(guard->worktreeMembership(project.string(), ShownFile::ID::of(watched.string())));
}

// Compares three notices: one from a full check, one from an open-time check and one from a
// verdict without findings. Only the first offers trustProject, and only it is checked to have a
// trust context.
TEST_F(RepoNoticeDelivery, TheNoticeRecord) {
    const auto full = notice(projectVerdict({"a"}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title, "Risky project");
    EXPECT_EQ(full->actions, (std::vector<GuardAction>{GuardAction::moveToTrash, GuardAction::trustProject,
                                                       GuardAction::dismiss, GuardAction::revealInFinder}));
    EXPECT_EQ(full->budgetLane, BudgetLane::exactIndicator);
    EXPECT_EQ(full->checkScope, std::nullopt);
    EXPECT_TRUE(full->repoWorktree);
    EXPECT_EQ(full->repoHighDisplay, projectVerdict({"a"}).highDisplay);
    EXPECT_TRUE(full->repoTrustLimit);
    EXPECT_EQ(full->contentKey, RepoGuard::contentKey(projectVerdict({"a"}), std::nullopt));
    EXPECT_EQ(full->facts.repoFindingsTotal, std::nullopt);
    EXPECT_EQ(full->facts.repoFindingsTotalIsLowerBound, std::nullopt);
    ASSERT_TRUE(access().trustContexts.contains(full->id));
    // The notice and the stored context share one live limit object, which is how a later refresh
    // by carryTrustContexts reaches a notice already handed out.
    EXPECT_EQ(access().trustContexts.at(full->id).limit, full->repoTrustLimit);

    const auto open = notice(projectVerdict({"a"}), true);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->actions,
              (std::vector<GuardAction>{GuardAction::moveToTrash, GuardAction::dismiss, GuardAction::revealInFinder}));
    EXPECT_EQ(open->checkScope, CheckScope::openTime);
    EXPECT_FALSE(open->repoTrustLimit);
    EXPECT_FALSE(access().trustContexts.contains(open->id));
    // Still the one entry of the first notice; the open-time notice added none.
    EXPECT_EQ(access().trustOrder.size(), 1u);

    // With no findings, the kind falls back to repoInstallScript and the lane to standard. The
    // three uncounted items appear as a total marked as a lower bound, while the findings count
    // stays unset.
    RepoVerdict empty = notice_test::verdict({}, project.string());
    empty.uncounted = 3;
    empty.uncountedIsLowerBound = true;
    const auto none = notice(empty, false, false);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind, FindingKind::repoInstallScript);
    EXPECT_EQ(none->budgetLane, BudgetLane::standard);
    EXPECT_EQ(none->facts.repoFindings, std::nullopt);
    EXPECT_EQ(none->facts.repoFindingsTotal, 3);
    EXPECT_EQ(none->facts.repoFindingsTotalIsLowerBound, true);
    EXPECT_FALSE(none->repoWorktree);
}

// With room for two, the third notice pushes out the first. Its id must leave both the order list
// and the map, or the two would drift apart.
TEST_F(RepoNoticeDelivery, TheOldestTrustContextGoesAtCapacity) {
    access().trustContextCapacity = 2;
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(notice(projectVerdict({"a"}))->id);
    EXPECT_EQ(access().trustOrder, (std::vector<Uuid>{ids[1], ids[2]}));
    EXPECT_FALSE(access().trustContexts.contains(ids[0]));
    EXPECT_EQ(access().trustContexts.size(), 2u);
}

// The allowance covers the git hook member, and the new verdict adds an install script. The notice
// is led by the install script even though the git hook comes first in the findings.
TEST_F(RepoNoticeDelivery, KindsThatRoseAboveTheAllowanceLead) {
    RepoVerdict allowed = notice_test::verdict({finding(FindingKind::repoGitHook, RiskLevel::high, ".git/hooks/x")},
                                               project.string(), summary(RiskLevel::high, {"repoGitHook/h"}));
    RepoVerdict now = notice_test::verdict({finding(FindingKind::repoGitHook, RiskLevel::high, ".git/hooks/x"),
                                            finding(FindingKind::repoInstallScript, RiskLevel::high, "package.json")},
                                           project.string(),
                                           summary(RiskLevel::high, {"repoGitHook/h", "repoInstallScript/a"}));
    const RepoVerdictCache::Entry entry{.verdict = allowed, .allowedFingerprint = allowed.fingerprint};
    const auto made = runToEnd(executor, [](RepoNoticeDelivery* self, RepoVerdict v,
                                            RepoVerdictCache::Entry e) -> Task<std::optional<GuardNotice>> {
        co_await hopTo(self->guard->executor());
        co_return self->guard->makeNotice(v, self->rootID, self->rootID, self->guard->check(), false, e, false, {},
                                          false);
    }(this, now, entry));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->kind, FindingKind::repoInstallScript);
    // Only the added member remains. The risk is clean because both verdicts stand at high, so the
    // level itself did not rise.
    EXPECT_EQ(RepoGuard::escalationAboveAllowance(entry, now), summary(RiskLevel::clean, {"repoInstallScript/a"}));
    // Without an allowance the first finding of the highest risk leads.
    EXPECT_EQ(notice(now, false, false)->kind, FindingKind::repoGitHook);
}

TEST_F(RepoNoticeDelivery, AHighNoticeInAWorktreeGetsADisplayTarget) {
    auto sink = std::make_shared<RecordingSink>();
    const RepoVerdict v = projectVerdict({"a"});
    const auto made = notice(v);
    runToEnd(executor, guard->deliver(made, v, NoticeLane::own(), sink));
    ASSERT_EQ(sink->notices.size(), 1u);
    // deliver takes the notice by value and sets the live rows on its own copy, so they show on
    // the recorded notice.
    EXPECT_TRUE(sink->notices[0].repoLiveHighRows);
    ASSERT_TRUE(access().displayTargets.contains(key()));
    const auto& target = access().displayTargets.at(key());
    EXPECT_EQ(target.id, made->id);
    EXPECT_FALSE(target.issuing);
    // The offered rows are those the notice already carried, so no follow-up call is due.
    EXPECT_EQ(target.offered, v.highDisplay);
    EXPECT_TRUE(sink->added.empty());

    // An own-lane delivery of no notice removes the target and calls nothing.
    runToEnd(executor, guard->deliver(std::nullopt, v, NoticeLane::own(), sink));
    EXPECT_FALSE(access().displayTargets.contains(key()));
    EXPECT_EQ(sink->notices.size(), 1u);
}

TEST_F(RepoNoticeDelivery, PlainDeliveries) {
    const RepoVerdict v = projectVerdict({"a"});
    // A sink without high-risk rows, a notice without a membership, an
    // external lane: delivered plainly, no display target.
    auto plain = std::make_shared<PlainSink>();
    runToEnd(executor, guard->deliver(notice(v), v, NoticeLane::own(), plain));
    auto rows = std::make_shared<RecordingSink>();
    runToEnd(executor, guard->deliver(notice(v, false, false), v, NoticeLane::own(), rows));
    runToEnd(executor, guard->deliver(notice(v), v, NoticeLane::external(), rows));
    EXPECT_EQ(plain->notices.size(), 1u);
    EXPECT_EQ(rows->notices.size(), 2u);
    // This sink's first notice is the one made without a membership.
    EXPECT_FALSE(rows->notices[0].repoLiveHighRows);
    EXPECT_TRUE(access().displayTargets.empty());
}

TEST_F(RepoNoticeDelivery, AnOfferWhileIssuingIsSentOnceByTheFollowUp) {
    auto sink = std::make_shared<RecordingSink>();
    sink->hold = true;
    access().sink = sink;
    const RepoVerdict first = projectVerdict({"a"});
    const auto made = notice(first);
    // Detached, because deliver cannot end until the held continuation is resumed; running it to
    // the end here would wait for a step that comes later in the test.
    detach(guard->deliver(made, first, NoticeLane::own(), sink), executor);
    executor->runUntilIdle();
    ASSERT_EQ(sink->held.size(), 1u);
    ASSERT_TRUE(access().displayTargets.at(key()).issuing);

    const RepoVerdict more = projectVerdict({"b"});
    // Runs while deliver is suspended in the sink. The offer finds the target still issuing, so it
    // stores the merged rows and returns without a call.
    runToEnd(executor, guard->offerHighRows(more, NoticeLane::own(), rootID, guard->check()));
    EXPECT_TRUE(sink->added.empty());
    const RepoHighDisplay merged = first.highDisplay->merging(*more.highDisplay);
    EXPECT_EQ(access().displayTargets.at(key()).offered, merged);

    // Once resumed, deliver sees that the stored rows a and b differ from the notice's single row
    // a, and sends the merged set.
    sink->held[0].resume();
    executor->runUntilIdle();
    ASSERT_EQ(sink->added.size(), 1u);
    EXPECT_EQ(sink->added[0].rows, merged);
    EXPECT_EQ(sink->added[0].id, made->id);
    EXPECT_EQ(sink->added[0].occurrence, made->occurrence);
    EXPECT_FALSE(access().displayTargets.at(key()).issuing);

    // The same rows again: nothing; new rows once the notice is out: sent.
    runToEnd(executor, guard->offerHighRows(more, NoticeLane::own(), rootID, guard->check()));
    EXPECT_EQ(sink->added.size(), 1u);
    runToEnd(executor, guard->offerHighRows(projectVerdict({"c"}), NoticeLane::own(), rootID, guard->check()));
    ASSERT_EQ(sink->added.size(), 2u);
    // A send carries the whole merged set, not just the addition: a, b and c make three.
    EXPECT_EQ(sink->added[1].rows.rows.size(), 3u);
    // Another project version (a new digest, no stamps to prove it): refused.
    runToEnd(executor, guard->offerHighRows(projectVerdict({"d"}, "d2"), NoticeLane::own(), rootID, guard->check()));
    EXPECT_EQ(sink->added.size(), 2u);
}

TEST_F(RepoNoticeDelivery, ClearIfComplete) {
    auto sink = std::make_shared<RecordingSink>();
    access().sink = sink;
    access().raised[key()] = RepoGuard::Raised{};
    // Only the members without a usable default are filled in; clearIfComplete erases by key and
    // reads none of them.
    const RepoGuard::DisplayTarget target{.id = *GuardNoticeOccurrence::issue().value,
                                          .occurrence = GuardNoticeOccurrence::issue(),
                                          .rootID = *rootID,
                                          .membership = *guard->worktreeMembership(project.string(), rootID)};
    access().displayTargets.insert_or_assign(key(), target);
    RepoVerdict incomplete = projectVerdict({});
    // One skipped entry is enough to make the verdict incomplete, so both maps and the sink must
    // stay untouched.
    incomplete.skipped = {"deadline"};
    runToEnd(executor, guard->clearIfComplete(incomplete));
    EXPECT_TRUE(access().raised.contains(key()));
    EXPECT_TRUE(sink->withdrawn.empty());
    runToEnd(executor, guard->clearIfComplete(projectVerdict({})));
    EXPECT_FALSE(access().raised.contains(key()));
    EXPECT_FALSE(access().displayTargets.contains(key()));
    ASSERT_EQ(sink->withdrawn.size(), 1u);
    EXPECT_EQ(sink->withdrawn[0], NoticeSubject::project(*FileURL::fromPath(project.string(), true)));
}

// Stores three contexts for one root: one current, one from the generation before, and one current
// with another digest. They share a single limit, so a refresh through any of them shows on it.
TEST_F(RepoNoticeDelivery, TrustContextsCarriedOnlyInTheirOwnGeneration) {
    const RepoVerdict shown = projectVerdict({});
    const std::int64_t now = access().generation;
    const auto limit = std::make_shared<RepoLiveTrustLimit>(std::nullopt);
    const Uuid current = *GuardNoticeOccurrence::issue().value;
    const Uuid older = *GuardNoticeOccurrence::issue().value;
    const Uuid otherContent = *GuardNoticeOccurrence::issue().value;
    const auto context = [&](std::int64_t activation, RepoVerdict v) {
        return RepoGuard::TrustContext{.verdict = RepoVerdictCache::stripEvidence(v),
                                       .activation = activation,
                                       .check = guard->check(),
                                       .limit = limit};
    };
    RepoNoticeTestAccess::storeTrustContext(*guard, current, context(now, shown));
    RepoNoticeTestAccess::storeTrustContext(*guard, older, context(now - 1, shown));
    RepoNoticeTestAccess::storeTrustContext(*guard, otherContent, context(now, projectVerdict({}, "d9")));

    // Rescanned: another fingerprint and time, the same content.
    RepoVerdict again = shown;
    // The change also matters to the test: a verdict equal to the stored one is skipped, and the
    // limit would then not be refreshed.
    again.fingerprint = "fp2";
    again.scannedAt += 60;
    runToEnd(executor, guard->carryTrustContexts(again));
    EXPECT_EQ(access().trustContexts.at(current).verdict.fingerprint, "fp2");
    EXPECT_EQ(access().trustContexts.at(older).verdict.fingerprint, "fp");
    EXPECT_EQ(access().trustContexts.at(otherContent).verdict.contentDigest, "d9");
    // Shows that refresh ran. The value is empty because this verdict needs no second reading of
    // the membership.
    EXPECT_TRUE(limit->hasReread());
    EXPECT_EQ(limit->current(), std::nullopt);

    // Other content is carried only when the caller's test says the shown
    // state still holds and nothing rose.
    runToEnd(executor, guard->carryTrustContexts(again, [](const std::vector<std::string>&, const std::string&) {
        // Stands in for a caller that confirms the old state. The two summaries are equal, so
        // nothing escalates and the d9 context takes the new verdict.
        return true;
    }));
    EXPECT_EQ(access().trustContexts.at(otherContent).verdict.contentDigest, "d1");
    // The generation is compared before the callback is asked, so its yes cannot bring an older
    // context back.
    EXPECT_EQ(access().trustContexts.at(older).verdict.fingerprint, "fp");
}

}  // namespace
}  // namespace tarnu
