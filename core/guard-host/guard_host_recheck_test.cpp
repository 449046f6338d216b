// The project recheck: who may be rechecked, what may not move while the
// guard scans, and what a complete scan of a shown notice gives.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/guard-host/checkup_runs_test_support.h"

namespace tarnu {
namespace {

using namespace guard_host_test;
using Attempt = RepoProjectAttempt;
using Outcome = RepoProjectAttempt::Outcome;

// A repository guard whose scan answers `check`, holding while `holds` is set.
class RecheckGuard final : public ScriptedCheckupGuard<TarnuGuard>, public RepoProjectRechecking {
public:
    RecheckGuard() : ScriptedCheckupGuard(GuardID::repo()) {}
    // The root is recorded before the scan throws or parks, so `scanned` counts broken and held
    // scans as well as finished ones.
    Task<RepoProjectCheck> recheckProject(FileURL at) override {
        scanned.push_back(at);
        if (throwsScan) throw std::runtime_error("scan broke");
        if (holdsScan) {
            // The continuation is parked in `scan` and the coroutine stays suspended until
            // finishScan resumes it. `check` is read only after that, so a change made to it while
            // the scan is held still reaches the caller.
            auto keep = [this](Continuation<void> c) { scan.emplace(std::move(c)); };
            co_await withContinuation<void>(std::move(keep));
        }
        co_return check;
    }
    Task<void> recheckPresented(GuardNotice notice) override {
        presented.push_back(std::move(notice));
        co_return;
    }
    void finishScan() {
        // The slot is emptied before the resume, so one continuation is never resumed twice, and a
        // call with nothing parked does nothing.
        if (auto c = std::exchange(scan, std::nullopt)) c->resume();
    }

    // Unless a test changes it, the scan is complete and reports no notices.
    RepoProjectCheck check{{}, RepoProjectCheck::Outcome::complete(), 1, 1};
    bool holdsScan = false;
    bool throwsScan = false;
    std::optional<Continuation<void>> scan{};
    std::vector<FileURL> scanned{};
    std::vector<GuardNotice> presented{};
};

const FileURL root = url("/Users/ann/proj", true);

// Notices from here share the root and the presented version and differ by id, by risk and by
// occurrence, which is issued anew on each call. Two calls with the same id therefore do not stand
// for the same issue.
GuardNotice projectNotice(std::uint8_t id, RiskLevel risk = RiskLevel::medium) {
    GuardNotice::Init init = base(id, GuardID::repo(), NoticeSubject::project(root));
    init.risk = risk;
    init.actions = {GuardAction::trustProject};
    init.occurrence = GuardNoticeOccurrence::issue();
    GuardNotice n = notice(std::move(init));
    n.repoPresentationVersion = "v1";
    return n;
}

struct Recheck : CheckupHostFixture {
    std::shared_ptr<RecheckGuard> repo = std::make_shared<RecheckGuard>();
    // Built once per fixture, so the occurrence that request() sends is the very one planted in
    // the host.
    GuardNotice shown = projectNotice(1);

    void buildWith(bool enabled) {
        // The setting has to be written before the host is built and started, since startEnabled
        // below acts on it.
        settings->settings.enabled[GuardID::repo()] = enabled;
        GuardHost::Parameters p = checkupParameters({repo});
        // `gone` is looked up at each call, so a test can make a root vanish after the host has
        // started.
        p.presence = [this](const FileURL& u) {
            return gone.contains(u.path()) ? FilePresence(FilePresence::gone) : FilePresence(FilePresence::present);
        };
        build(std::move(p));
        testing::runToEnd(executor, host->startEnabled());
        // The notice is planted as shown and unhandled, with own-lane ownership, and not put into
        // the digest. The tests thus go through the path for a notice that is shown but no longer
        // held.
        on([this](GuardHost&, GuardHostTestAccess a) {
            a.shownUnhandled().notices.insert_or_assign(shown.id, shown);
            a.noticeProvenance().ownership.insert_or_assign(
                shown.id, NoticeProducerProvenance::Ownership{shown, NoticeLane::own(), std::nullopt});
        });
    }
    RepoProjectRecheckRequest request() const { return {shown.id, shown.occurrence}; }
};

TEST_F(Recheck, ARepositoryGuardThatIsNotOnRefuses) {
    buildWith(false);
    // The refusal has to come before the guard is asked: no root is given back and nothing is
    // scanned.
    const Attempt attempt = testing::runToEnd(executor, host->recheckRepoProject(request()));
    EXPECT_EQ(attempt.outcome(), Outcome::refused(Attempt::Refusal::guardUnavailable));
    EXPECT_FALSE(attempt.root());
    EXPECT_TRUE(repo->scanned.empty());
}

TEST_F(Recheck, ANoticeNeitherHeldNorShownIsRefused) {
    buildWith(true);
    // Neither the id nor the newly issued occurrence belongs to the planted notice, so the host
    // has no project to name in its answer.
    const Attempt attempt =
        testing::runToEnd(executor, host->recheckRepoProject({uuid(7), GuardNoticeOccurrence::issue()}));
    EXPECT_EQ(attempt.outcome(), Outcome::refused(Attempt::Refusal::notOwnFullHold));
    EXPECT_FALSE(attempt.root());
}

TEST_F(Recheck, AGoneRootIsMissing) {
    buildWith(true);
    // The root disappears only after the start, so the recheck itself has to look. The attempt
    // still names the root, but the guard is not called.
    gone.insert(root.path());
    const Attempt attempt = testing::runToEnd(executor, host->recheckRepoProject(request()));
    EXPECT_EQ(attempt.outcome(), Outcome::missing());
    EXPECT_EQ(attempt.root(), root);
    EXPECT_TRUE(repo->scanned.empty());
}

TEST_F(Recheck, AShownNoticeIsRecheckedUntilItIsMoreThanSevenDaysOld) {
    buildWith(true);
    repo->check.notices = {projectNotice(2, RiskLevel::high)};  // a finding: the shown notice stays
    struct Case {
        double age;
        // The number of scans since the start of the test, not for this case alone.
        std::size_t scans;
    };
    double age = 0;
    // Seven days are 7 * 86,400 = 604,800 seconds. At exactly that age the notice is still
    // rechecked, one second later it is refused, and the scan count stays at 1 because the refused
    // request never reaches the guard.
    for (const Case& c : {Case{604'800, 1}, Case{604'801, 1}}) {
        // The clock is moved by the difference, first 604,800 and then 1, because advance adds to
        // the time already passed.
        advance(c.age - age);
        age = c.age;
        const Attempt attempt = testing::runToEnd(executor, host->recheckRepoProject(request()));
        EXPECT_EQ(repo->scanned.size(), c.scans) << c.age;
        EXPECT_EQ(attempt.outcome() == Outcome::refused(Attempt::Refusal::notOwnFullHold), c.age > 604'800) << c.age;
    }
}

TEST_F(Recheck, ARevisionMovedDuringTheScanSkips) {
    buildWith(true);
    repo->holdsScan = true;
    repo->check.notices = {projectNotice(2)};
    auto run = startTask(host->recheckRepoProject(request()));
    // A parked scan proves that the recheck has started and is waiting on the guard, so the change
    // below falls inside the scan and not before it.
    ASSERT_TRUE(repo->scan);
    // Any other revision for the root will do; it stands for a change to the project's notices
    // that the scan could not have seen.
    on([](GuardHost&, GuardHostTestAccess a) { a.repoNoticeRetirement().revisions.insert_or_assign(root, uuid(50)); });
    repo->finishScan();
    executor->runUntilIdle();
    ASSERT_TRUE(run.result->has_value());
    EXPECT_EQ((*run.result)->outcome(), Outcome::incomplete(Attempt::Incomplete::skipped));
    // A skipped recheck must also give up the checking slot, or the host would go on counting as
    // busy.
    EXPECT_FALSE(on([](GuardHost&, GuardHostTestAccess a) { return a.checking().has_value(); }));
}

TEST_F(Recheck, AScanThatThrowsIsCancelledAndTheNextRecheckRuns) {
    buildWith(true);
    repo->throwsScan = true;
    // The guard's exception must not leave the host; it comes back as an ordinary attempt marked
    // cancelled.
    const Attempt broken = testing::runToEnd(executor, host->recheckRepoProject(request()));
    EXPECT_EQ(broken.outcome(), Outcome::incomplete(Attempt::Incomplete::cancelled));
    EXPECT_FALSE(on([](GuardHost&, GuardHostTestAccess a) { return a.checking().has_value(); }));
    repo->throwsScan = false;
    const Attempt next = testing::runToEnd(executor, host->recheckRepoProject(request()));
    // The broken scan recorded its root too, so a count of 2 shows that the second request got
    // through to the guard.
    EXPECT_EQ(repo->scanned.size(), 2u);
    EXPECT_NE(next.outcome(), Outcome::incomplete(Attempt::Incomplete::cancelled));
}

TEST_F(Recheck, ACancelledCallerGetsCancelledWithCheckingCleared) {
    buildWith(true);
    repo->holdsScan = true;
    auto run = startTask(host->recheckRepoProject(request()));
    ASSERT_TRUE(repo->scan);
    // The cancel comes while the scan is parked and the scan then ends normally, so the outcome
    // has to come from the cancellation and not from the complete result.
    run.handle.cancel();
    repo->finishScan();
    executor->runUntilIdle();
    ASSERT_TRUE(run.result->has_value());
    EXPECT_EQ((*run.result)->outcome(), Outcome::incomplete(Attempt::Incomplete::cancelled));
    EXPECT_FALSE(on([](GuardHost&, GuardHostTestAccess a) { return a.checking().has_value(); }));
}

TEST_F(Recheck, AShownNoticeGetsTheScansFindings) {
    buildWith(true);
    // Against the shown notice, which has medium risk and version v1, this one differs in its
    // presented version and the next one in its risk. Either difference is enough to make a
    // finding fresh.
    GuardNotice first = projectNotice(2);
    first.repoPresentationVersion = "v2";
    const GuardNotice second = projectNotice(3, RiskLevel::high);
    GuardNotice same = projectNotice(4);  // same risk, same presented version
    struct Case {
        const char* name;
        std::vector<GuardNotice> notices;
        Outcome outcome;
        std::size_t fresh;
    };
    // Both cases run on one host in this order. The first removes nothing, so the second is still
    // compared with a notice that is shown.
    const std::vector<Case> cases = {
        {"two fresh findings", {first, second}, Outcome::complete(Attempt::Complete::changed), 2},
        {"the same finding", {same}, Outcome::complete(Attempt::Complete::positive), 0},
    };
    for (const Case& c : cases) {
        repo->check.notices = c.notices;
        const Attempt attempt = testing::runToEnd(executor, host->recheckRepoProject(request()));
        EXPECT_EQ(attempt.outcome(), c.outcome) << c.name;
        ASSERT_EQ(attempt.fresh().size(), c.fresh) << c.name;
        for (std::size_t i = 0; i < c.fresh; ++i) {
            // Comparing by index also checks that fresh notices keep the order of the scan's
            // findings.
            EXPECT_EQ(attempt.fresh()[i].risk, c.notices[i].risk) << c.name;
            EXPECT_NE(attempt.fresh()[i].id, c.notices[i].id) << c.name;  // a notice of its own
        }
        EXPECT_TRUE(attempt.removed().empty()) << c.name;
    }
}

TEST_F(Recheck, NothingFoundWithOlderRulesSkipsAndWithCurrentOnesCleans) {
    buildWith(true);
    // An empty result from rules version 1 while 2 is current proves nothing about the project, so
    // the shown notice may not be retired on it. Once both are 1, the same empty result counts as
    // clean.
    repo->check.rulesVersion = 1;
    repo->check.currentRulesVersion = 2;
    EXPECT_EQ(testing::runToEnd(executor, host->recheckRepoProject(request())).outcome(),
              Outcome::incomplete(Attempt::Incomplete::skipped));
    repo->check.currentRulesVersion = 1;
    const Attempt clean = testing::runToEnd(executor, host->recheckRepoProject(request()));
    EXPECT_EQ(clean.outcome(), Outcome::complete(Attempt::Complete::clean));
    // The assertion stops the test here if nothing was removed, as back() on an empty vector is
    // undefined.
    ASSERT_FALSE(clean.removed().empty());
    EXPECT_EQ(clean.removed().back(), shown.id);
}

}  // namespace
}  // namespace tarnu
