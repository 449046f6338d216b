// Checkup runs: the entry points and their chain, the run's order, events,
// log and result, one guard's admission and checkup call, findings during a
// checkup and the handling of a guard's result.
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

#include "core/guard-host/checkup_runs_test_support.h"

namespace tarnu {
namespace {

using namespace guard_host_test;

// Drives a real guard host through whole checkup runs with scripted guards on a test executor and
// clock. A test builds the host, sets what a guard returns or does during its call, starts a run
// and compares the result, the recorded events and the log lines. A guard that holds stops inside
// its call until released, which lets a test cancel, switch or inspect the host in the middle of a
// run. Host state is read and changed through on(), and the clock moves only when a test moves it,
// so logged durations are 0 ms.
const GuardID packGuard{"plugin.public.x.y"};

// Reduces events to their kind and guard so that a whole run's order compares as one list.
// Payloads are dropped, so tests that need them read the event itself. Pack guards appear here
// under their full id, while the log calls them "pack".
std::vector<std::string> eventNames(const std::vector<CheckupEvent>& events) {
    std::vector<std::string> names;
    for (const auto& e : events)
        names.push_back(std::visit(
            [](const auto& v) -> std::string {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, CheckupEvent::Began>) return "began";
                if constexpr (std::is_same_v<V, CheckupEvent::Started>) return "started " + v.guard.rawValue;
                if constexpr (std::is_same_v<V, CheckupEvent::Progress>) return "progress " + v.guard.rawValue;
                if constexpr (std::is_same_v<V, CheckupEvent::Found>) return "found " + v.guard.rawValue;
                if constexpr (std::is_same_v<V, CheckupEvent::Finished>) return "finished " + v.guard.rawValue;
                if constexpr (std::is_same_v<V, CheckupEvent::NotRun>) return "notRun " + v.guard.rawValue;
                if constexpr (std::is_same_v<V, CheckupEvent::Stopped>) return "stopped " + v.guard.rawValue;
            },
            e.value));
    return names;
}

// Sets the two values the final list is sorted by, risk and creation time, on an otherwise
// standard file notice.
GuardNotice riskAt(std::uint8_t id, GuardID guard, RiskLevel risk, double secondsAfterT, const char* path) {
    GuardNotice::Init init = base(id, std::move(guard), NoticeSubject::file(url(path)));
    init.risk = risk;
    init.createdAt = at(secondsAfterT);
    return notice(std::move(init));
}

// The guards are shared with the host, so a test can change their script after the host was built
// and read their call counts after a run.
struct CheckupRuns : CheckupHostFixture {
    std::shared_ptr<CheckupGuard> downloads = std::make_shared<CheckupGuard>(GuardID::downloads());
    std::shared_ptr<CheckupGuard> repo = std::make_shared<CheckupGuard>(GuardID::repo());
    std::shared_ptr<CheckupGuard> pack = std::make_shared<CheckupGuard>(packGuard);

    void buildThree() { buildStarted({downloads, repo, pack}); }
};

// The caller names only repo, so repo runs first and the guards it left out follow in the host's
// own order.
TEST_F(CheckupRuns, AllGuardsFollowTheCallersOrderThenTheCanonicalOne) {
    buildThree();
    // Risk outranks age: notice 2 is high but an hour older than notice 1, which is medium. With
    // the high and newer notice 3 from repo the list must read 3, 2, 1, although downloads
    // returned 1 before 2.
    downloads->result.notices = {riskAt(1, GuardID::downloads(), RiskLevel::medium, 3600, "/Users/ann/Downloads/m"),
                                 riskAt(2, GuardID::downloads(), RiskLevel::high, 0, "/Users/ann/Downloads/old")};
    repo->result.notices = {riskAt(3, GuardID::repo(), RiskLevel::high, 3600, "/Users/ann/Downloads/new")};
    const CheckupResult result =
        testing::runToEnd(executor, host->checkup(std::optional<GuardID>{}, {GuardID::repo()}, recorder()));

    ASSERT_FALSE(events.empty());
    const auto& began = std::get<CheckupEvent::Began>(events.front().value);
    EXPECT_EQ(began.guards, (std::vector<GuardID>{GuardID::repo(), GuardID::downloads(), packGuard}));
    EXPECT_EQ(eventNames(events),
              (std::vector<std::string>{"began", "started repo", "finished repo", "started downloads",
                                        "finished downloads", "started plugin.public.x.y",
                                        "finished plugin.public.x.y"}));
    const auto log = checkupLog();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log.front(), "checkup run: repo,downloads,pack");
    // Index 0 is the head line and index 1 belongs to repo, which ran first, so downloads is at 2.
    EXPECT_EQ(log[2], "checkup downloads took 0 ms \u00b7 read 0 \u00b7 skipped 0 \u00b7 found 2 \u00b7 partly false");
    EXPECT_EQ(log.back(), "checkup run took 0 ms");
    // High first, then newer.
    EXPECT_EQ(ids(result.notices), (std::vector<Uuid>{uuid(3), uuid(2), uuid(1)}));
    EXPECT_FALSE(result.incomplete);
    // The set of notices released during a run exists only while one is under way; left behind, it
    // could hide notices from the next run.
    EXPECT_EQ(on([](GuardHost&, GuardHostTestAccess a) { return a.releasedThisRun().has_value(); }), false);
}

TEST_F(CheckupRuns, AnEmptyChoiceVisitsNoneAndIsIncomplete) {
    buildThree();
    // An empty set chooses no guard, unlike the absent optional of the other tests, which chooses
    // them all.
    const CheckupResult result = testing::runToEnd(
        executor, host->checkup(std::unordered_set<GuardID>{}, std::vector<GuardID>{}, recorder()));
    EXPECT_TRUE(result.incomplete);
    EXPECT_TRUE(result.notices.empty());
    ASSERT_EQ(events.size(), 1u);
    const auto& began = std::get<CheckupEvent::Began>(events.front().value);
    EXPECT_TRUE(began.guards.empty());
    EXPECT_TRUE(began.held.empty());
    EXPECT_EQ(downloads->calls + repo->calls + pack->calls, 0);
    // The list of names is empty, which leaves two spaces before the suffix.
    EXPECT_EQ(checkupLog().front(), "checkup run:  (scoped)");
}

// Wallet was asked for but never given to the host. It must still be listed in the log and
// reported as off, not silently passed over, and it gets no "started" event.
TEST_F(CheckupRuns, AnUnregisteredIdIsListedAndReportedNotRun) {
    buildStarted({downloads});
    const CheckupResult result = testing::runToEnd(
        executor, host->checkup(std::optional<GuardID>{GuardID::wallet()}, std::vector<GuardID>{}, recorder()));
    EXPECT_EQ(result.notRun.at(GuardID::wallet()), GuardState::off());
    EXPECT_EQ(checkupLog()[0], "checkup run: wallet (scoped)");
    EXPECT_EQ(checkupLog()[1], "checkup wallet not run: off");
    EXPECT_EQ(eventNames(events), (std::vector<std::string>{"began", "notRun wallet"}));
}

TEST_F(CheckupRuns, SettingsThatCouldNotBeReadOrSavedAreReported) {
    // The capture is cleared before the run, so that the indices below count from this run's head
    // line and lines of earlier runs can't satisfy a check.
    const auto runLog = [&] {
        capture.clear();
        testing::runToEnd(executor, host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, {}));
        return checkupLog();
    };
    const std::string unreadable = "checkup run: guard settings unreadable, switches at their defaults";
    const std::string notSaved = "checkup run: guard settings not saved";
    // Set before the host is built, so the host starts without readable settings.
    settings->unreadableStore = true;
    buildThree();
    auto log = runLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], unreadable);
    // A switch that is not saved is told too.
    settings->refuses = true;
    // The switch must be attempted while the store refuses; the run after it then reports both
    // conditions, the unreadable settings first.
    testing::runToEnd(executor, host->setEnabled(GuardID::repo(), false));
    log = runLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], unreadable);
    EXPECT_EQ(log[2], notSaved);
    // A save that lands leaves stored switches the store reads again.
    settings->refuses = false;
    testing::runToEnd(executor, host->setEnabled(GuardID::repo(), true));
    log = runLog();
    // Counted over the whole log, since absence at one index would miss the line elsewhere.
    EXPECT_EQ(std::count(log.begin(), log.end(), unreadable), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), notSaved), 0);
}

TEST_F(CheckupRuns, FolderCheckupsOutsideTheRootsOrOfOtherGuardsAreRefusedAtOnce) {
    auto folderGuard = std::make_shared<FolderCheckupGuard>(GuardID::downloads());
    buildStarted({folderGuard, repo});
    // A run in flight does not hold the refusals up.
    repo->holds = true;
    auto running = startTask(host->checkup(std::optional<GuardID>{GuardID::repo()}, std::vector<GuardID>{}, {}));
    // Makes sure that repo's run really is in flight; otherwise the refusals below would prove
    // nothing about waiting.
    ASSERT_TRUE(repo->waiting());
    using L = CheckupLocationLabel;
    // In order: no folder at all, a set in which one label of two is not accepted, a guard the
    // host doesn't have, and a guard that has no folder checkup. The second row shows that one bad
    // label refuses the whole call and is not just left out.
    const std::vector<std::pair<GuardID, std::set<L>>> refused = {
        {GuardID::downloads(), {}},
        {GuardID::downloads(), {L::downloads, L::pictures}},
        {GuardID::wallet(), {L::downloads}},
        {GuardID::repo(), {L::downloads}},
    };
    for (const auto& [id, labels] : refused) {
        auto call = startTask(host->checkup(id, labels, recorder()));
        // The answer is there although repo is still held, so the refusal didn't queue behind the
        // running checkup.
        ASSERT_TRUE(call.result->has_value()) << id.rawValue;
        EXPECT_EQ(**call.result, refusedCheckupResult(id)) << id.rawValue;
    }
    // A refused call sends no events, not even "began".
    EXPECT_TRUE(events.empty());
    repo->release();
    executor->runUntilIdle();
    ASSERT_TRUE(running.result->has_value());

    const auto accepted = testing::runToEnd(
        executor, host->checkup(GuardID::downloads(), std::set<L>{L::desktop, L::documents, L::downloads}, {}));
    // The guard receives the full set of labels it was asked for, in one call.
    EXPECT_EQ(folderGuard->folders, (std::set<L>{L::desktop, L::documents, L::downloads}));
    EXPECT_FALSE(accepted.incomplete);
}

// Two runs are queued while the first is held inside downloads. Cancelling the first caller must
// neither let the second run start early nor cost the first caller its result.
TEST_F(CheckupRuns, RunsNeverOverlapAndACancelledCallerStillGetsItsResult) {
    buildThree();
    downloads->holds = true;
    auto first = startTask(host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, recorder()));
    auto second = startTask(host->checkup(std::optional<GuardID>{GuardID::repo()}, std::vector<GuardID>{}, {}));
    ASSERT_TRUE(downloads->waiting());
    EXPECT_EQ(repo->calls, 0);  // the second run waits for the first
    // Cancellation is passed on to the run, but the guard's call still has to return before the
    // run can end.
    first.handle.cancel();
    executor->runUntilIdle();
    EXPECT_EQ(repo->calls, 0);  // the cancelled run has not returned yet
    downloads->release();
    executor->runUntilIdle();
    ASSERT_TRUE(first.result->has_value());
    const CheckupResult& cancelled = **first.result;
    EXPECT_TRUE(cancelled.incomplete);
    // Downloads was inside its call when the cancellation came, so it counts as partly checked.
    // The guards after it had not begun and count as stopped.
    EXPECT_EQ(cancelled.partly, (CheckupResult::GuardSet{GuardID::downloads()}));
    EXPECT_EQ(cancelled.stopped, (CheckupResult::GuardSet{GuardID::repo(), packGuard}));
    const auto log = checkupLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "checkup repo stopped before it ran"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "checkup pack stopped before it ran"), log.end());
    // The second run came after, and ran.
    ASSERT_TRUE(second.result->has_value());
    EXPECT_EQ(repo->calls, 1);
    // Cancelling the first run leaves no trace in the second.
    EXPECT_FALSE((*second.result)->incomplete);
}

// An exception from one guard must stay inside that guard's share of the run. If it escaped, the
// run would never finish its tail and later runs would wait forever.
TEST_F(CheckupRuns, AGuardWhoseCheckupThrowsEndsIncompleteAndLaterRunsStillRun) {
    buildThree();
    downloads->during = [] { throw std::runtime_error("checkup broke"); };
    const CheckupResult broken = testing::runToEnd(
        executor, host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, recorder()));
    EXPECT_TRUE(broken.incomplete);
    // The failing guard is named, so a caller can tell whose findings may be lacking.
    EXPECT_TRUE(broken.partly.contains(GuardID::downloads()));
    EXPECT_EQ(repo->calls, 1);  // the guards after it still ran
    downloads->during = nullptr;
    const CheckupResult next = testing::runToEnd(
        executor, host->checkup(std::optional<GuardID>{GuardID::downloads()}, std::vector<GuardID>{}, {}));
    // The call that threw counts as well, hence two.
    EXPECT_EQ(downloads->calls, 2);
    EXPECT_FALSE(next.incomplete);
}

TEST_F(CheckupRuns, AGuardRemovedOrSwitchedOffWhileItRanContributesNothing) {
    struct Case {
        const char* name;
        GuardID id;
        // A plain function pointer keeps these lambdas free of captures. The host is passed by
        // value and so lives in the coroutine's frame until the change is done.
        Task<void> (*meanwhile)(std::shared_ptr<GuardHost>);
        const char* line;
        CheckupResult finished;
    };
    // The two endings differ. A removed guard leaves an empty, complete result, as there is
    // nothing left to be incomplete about. One switched off leaves an incomplete result with the
    // guard in partly, since it is still there but its findings were dropped.
    const std::vector<Case> cases = {
        {"removed", packGuard,
         [](std::shared_ptr<GuardHost> h) -> Task<void> { co_await h->uninstall(packGuard); },
         "checkup pack took 0 ms, removed while it ran", CheckupResult{}},
        {"switched off", GuardID::repo(),
         [](std::shared_ptr<GuardHost> h) -> Task<void> { co_await h->setEnabled(GuardID::repo(), false); },
         "checkup repo took 0 ms, switched off while it ran", refusedCheckupResult(GuardID::repo())},
    };
    buildThree();
    // Both cases use one host. Removing the pack in the first doesn't touch repo, which the second
    // needs.
    for (const Case& c : cases) {
        events.clear();
        capture.clear();
        auto guard = c.id == packGuard ? pack : repo;
        guard->holds = true;
        // A notice that would show up if the guard's result were still used.
        guard->result.notices = {riskAt(1, c.id, RiskLevel::high, 0, "/Users/ann/p")};
        auto run = startTask(host->checkup(std::optional<GuardID>{c.id}, std::vector<GuardID>{}, recorder()));
        ASSERT_TRUE(guard->waiting()) << c.name;
        // Runs to its end while the guard's call is held, which also shows that removing or
        // switching off doesn't wait for the checkup.
        testing::runToEnd(executor, c.meanwhile(host));
        guard->release();
        executor->runUntilIdle();
        ASSERT_TRUE(run.result->has_value()) << c.name;
        const CheckupResult& result = **run.result;
        EXPECT_EQ(result.incomplete, c.finished.incomplete) << c.name;
        EXPECT_EQ(result.partly, c.finished.partly) << c.name;
        EXPECT_TRUE(result.notices.empty()) << c.name;
        EXPECT_EQ(checkupLog().at(1), c.line) << c.name;
        // The event must carry the same outcome as the caller's result.
        EXPECT_EQ(std::get<CheckupEvent::Finished>(events.back().value).result, c.finished) << c.name;
        // The record of the guard being checked must be cleared on these paths too.
        EXPECT_FALSE(on([](GuardHost&, GuardHostTestAccess a) { return a.checking().has_value(); })) << c.name;
    }
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

using namespace guard_host_test;

TEST_F(CheckupRuns, ProgressIsGatedAndAbsentWithoutEvents) {
    buildStarted({downloads});
    // Starts as true, so the first run has to change it; a guard that was never called would fail
    // the check.
    bool hadReporter = true;
    downloads->during = [&] {
        const auto report = CheckupProgress::report();
        hadReporter = report.has_value();
        if (!report) return;
        // The clock doesn't move between these reports. Sample 1 goes at once, 2 to 5 are held one
        // over the other, and the final 10 of 10 goes at once and discards the held 5.
        for (int i = 1; i <= 5; ++i) (*report)(i, 10, CheckupProgress::Unit::files, std::nullopt);
        (*report)(10, 10, CheckupProgress::Unit::files, std::nullopt);
    };
    testing::runToEnd(executor, host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, {}));
    EXPECT_FALSE(hadReporter);

    testing::runToEnd(executor, host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, recorder()));
    EXPECT_TRUE(hadReporter);
    // The flush scheduled for the held samples comes due and adds nothing
    // after the final one.
    clock.advance(CheckupProgress::interval);
    executor->runUntilIdle();
    std::vector<std::int64_t> done;
    for (const auto& e : events)
        if (const auto* p = std::get_if<CheckupEvent::Progress>(&e.value)) done.push_back(p->done);
    EXPECT_EQ(done, (std::vector<std::int64_t>{1, 10}));  // the first and the final one
}

TEST_F(CheckupRuns, TheGuardSeesItsHeldSubjectsAndTheRunsDeadline) {
    buildStarted({downloads, repo});
    on([](GuardHost&, GuardHostTestAccess a) {
        // One digest notice belongs to downloads and one to repo; the guard must be told of its
        // own subject and not of the other's.
        a.digest() = {fileNotice(1, "/Users/ann/Downloads/a"), fileNotice(2, "/Users/ann/r", 0, GuardID::repo())};
    });
    std::optional<Instant> deadline;
    downloads->during = [&] { deadline = CheckupProgress::deadline(); };
    testing::runToEnd(executor, host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, {}));
    EXPECT_EQ(downloads->held, (CheckupResult::Subjects{NoticeSubject::file(url("/Users/ann/Downloads/a"))}));
    ASSERT_TRUE(deadline);
    // The clock stood still during the run, so its present time is also the time the deadline was
    // counted from.
    EXPECT_EQ(*deadline, clock.now() + CheckupProgress::ceiling);
}

// Three findings must be ignored: one that names another guard than the one reporting it, one from
// a pack guard, and one handed in with the id of a call that isn't running. A single "found" event
// remains.
TEST_F(CheckupRuns, FindingsAreTakenOnlyFromTheGuardAndCallInProgress) {
    buildStarted({downloads, pack});
    const GuardNotice own = fileNotice(1, "/Users/ann/Downloads/a");
    const GuardNotice foreign = fileNotice(2, "/Users/ann/Downloads/b", 0, GuardID::seeds());
    const GuardNotice fromPack = riskAt(3, packGuard, RiskLevel::medium, 0, "/Users/ann/p");
    downloads->during = [&] {
        const auto found = CheckupProgress::found();
        // A failed assertion leaves only this lambda, not the test, but it does keep the calls
        // below from using an absent reporter.
        ASSERT_TRUE(found);
        (*found)(own);
        (*found)(foreign);
    };
    downloads->holds = true;
    pack->during = [&] { (*CheckupProgress::found())(fromPack); };
    auto run = startTask(host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, recorder()));
    // The guard reports before it holds, so its findings can be looked at while its call is still
    // open.
    ASSERT_TRUE(downloads->waiting());
    // A finding of a call that is over changes nothing.
    testing::runToEnd(executor, host->takeCheckupFinding(own, GuardID::downloads(), downloads, uuid(99), recorder()));
    // Taken while the checkup runs: its provenance and listing epoch.
    const auto [owned, epoch] = on([](GuardHost&, GuardHostTestAccess a) {
        const auto listed = a.listedEpoch().find(uuid(1));
        // -1 stands for a notice with no listing entry, because 0 is a valid epoch.
        return std::pair{a.noticeProvenance().ownership.contains(uuid(1)),
                         listed == a.listedEpoch().end() ? -1 : listed->second.epoch};
    });
    EXPECT_TRUE(owned);
    EXPECT_EQ(epoch, 0);  // the guard was never switched off
    downloads->release();
    executor->runUntilIdle();
    ASSERT_TRUE(run.result->has_value());
    EXPECT_EQ(eventNames(events),
              (std::vector<std::string>{"began", "started downloads", "found downloads", "finished downloads",
                                        "started plugin.public.x.y", "finished plugin.public.x.y"}));
}

// Both guards are on, but the allowed set names just extensions. Downloads must be left uncalled
// and reported as off, so the set outranks the guard's own switch.
TEST_F(CheckupRuns, AFirstCheckupReportsGuardsOutsideItsAllowedSetAsNotRun) {
    auto extensions = std::make_shared<CheckupGuard>(GuardID::extensions());
    buildStarted({downloads, extensions});
    const CheckupResult result = testing::runToEnd(
        executor, host->firstCheckup({GuardID::extensions()}, std::vector<GuardID>{}, recorder()));
    EXPECT_EQ(result.notRun.at(GuardID::downloads()), GuardState::off());  // even though it is on
    EXPECT_EQ(downloads->calls, 0);
    EXPECT_EQ(extensions->calls, 1);
    EXPECT_EQ(checkupLog()[1], "checkup downloads not run: off");
}

// An extensions guard whose start waits until the test lets it go.
class SlowStartGuard final : public ScriptedCheckupGuard<TarnuGuard> {
public:
    SlowStartGuard() : ScriptedCheckupGuard(GuardID::extensions()) {}
    Task<void> start(std::shared_ptr<GuardSink>) override {
        // Keeps the continuation in the guard, which leaves start() suspended until finishStart()
        // resumes it.
        auto keep = [this](Continuation<void> c) { starting.emplace(std::move(c)); };
        co_await withContinuation<void>(std::move(keep));
    }
    void finishStart() {
        // The slot is emptied before resuming, so a second call finds nothing and a continuation
        // can't be resumed twice.
        if (auto c = std::exchange(starting, std::nullopt)) c->resume();
    }
    std::optional<Continuation<void>> starting{};
};

// One round lets the wait run out, the other ends it early. Without a finished start the run is
// still waiting at 0.5 and 0.7 seconds and returns at 0.75; with one at 0.5 it goes on at once and
// checks the guard.
TEST_F(CheckupRuns, TheExtensionsWaitLastsAtMostThreeQuartersOfASecond) {
    for (const bool finishes : {false, true}) {
        auto extensions = std::make_shared<SlowStartGuard>();
        // The guard is switched on, so its unfinished start is the one thing that holds the
        // checkup up.
        settings->settings.enabled[GuardID::extensions()] = true;
        build(checkupParameters({extensions}));
        // Detached, because this start can't return before the test calls finishStart().
        detach(host->start(GuardID::extensions()), executor);
        executor->runUntilIdle();
        ASSERT_TRUE(extensions->starting);
        events.clear();
        auto run = startTask(host->firstCheckup({GuardID::extensions()}, std::vector<GuardID>{}, recorder()));
        advance(0.5);
        EXPECT_FALSE(run.result->has_value());
        if (finishes) {
            extensions->finishStart();
            executor->runUntilIdle();
            ASSERT_TRUE(run.result->has_value());
            EXPECT_EQ(extensions->calls, 1);  // on by then: checked
        } else {
            advance(0.2);
            EXPECT_FALSE(run.result->has_value());
            advance(0.05);
            ASSERT_TRUE(run.result->has_value());
            // Deferred, not off: the guard is switched on but wasn't ready in time.
            EXPECT_EQ((*run.result)->notRun.at(GuardID::extensions()), GuardState::deferred());
            // The start is let go even though the run has given up on it, so that no suspended
            // task outlives the round.
            extensions->finishStart();
            executor->runUntilIdle();
        }
        // The old host is dropped and the executor drained before the next round builds another
        // host on the same executor.
        host.reset();
        executor->runUntilIdle();
    }
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

using namespace guard_host_test;

// The digest holds notices 5 and 6 and the guard returns its own copy of 5. Notice 6 is released
// while the guard runs, so the final list has 5 alone, once, in the digest's wording.
TEST_F(CheckupRuns, TheFinalListTakesTheDigestCopyOnceAndLeavesReleasedNoticesOut) {
    buildThree();
    GuardNotice inDigest = riskAt(5, GuardID::downloads(), RiskLevel::medium, 0, "/Users/ann/Downloads/d");
    GuardNotice again = inDigest;
    // Same id, other title: the title shows which of the two copies reached the list.
    again.title = "fresh copy";
    const GuardNotice released = riskAt(6, GuardID::downloads(), RiskLevel::high, 0, "/Users/ann/Downloads/r");
    on([&](GuardHost&, GuardHostTestAccess a) { a.digest() = {inDigest, released}; });
    downloads->result.notices = {again};
    downloads->holds = true;
    auto run = startTask(host->checkup(std::optional<GuardID>{GuardID::downloads()}, std::vector<GuardID>{}, {}));
    ASSERT_TRUE(downloads->waiting());
    // Released in the middle of the run, so the final list must respect a change made after the
    // run began.
    on([&](GuardHost& h, GuardHostTestAccess) { h.release(released.id); });
    downloads->release();
    executor->runUntilIdle();
    ASSERT_TRUE(run.result->has_value());
    const auto& notices = (*run.result)->notices;
    ASSERT_EQ(ids(notices), (std::vector<Uuid>{inDigest.id}));
    // The copy in the digest wins over the guard's.
    EXPECT_EQ(notices.front().title, inDigest.title);
}

TEST_F(CheckupRuns, TheAlertHistoryCountsAsResetWithinTheBudgetsWindow) {
    buildStarted({downloads});
    // A reset 10 seconds ago lies within the window, no reset at all doesn't count, and one a
    // billion seconds ago is long past it.
    for (const auto& [resetAgo, expected] : std::vector<std::pair<std::optional<double>, bool>>{
             {10.0, true}, {std::nullopt, false}, {1e9, false}}) {
        on([&](GuardHost&, GuardHostTestAccess a) {
            a.resetAt() = resetAgo ? std::optional<Date>(now() - seconds(*resetAgo)) : std::nullopt;
        });
        const CheckupResult result =
            testing::runToEnd(executor, host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, {}));
        EXPECT_EQ(result.alertHistoryReset, expected) << (resetAgo ? *resetAgo : -1);
    }
}

// The guard fills its result with entries for repo as well. What it may say about another guard is
// removed, so one guard can't mark another as stalled, cut short or partly read.
TEST_F(CheckupRuns, AGuardsResultIsTrimmedToItself) {
    buildStarted({downloads});
    downloads->result.readSummaries = {{GuardID::downloads(), CheckupReadSummary{}}, {GuardID::repo(), CheckupReadSummary{}}};
    downloads->result.incomplete = true;
    // Names only the other guard. Trimming alone would leave this set empty, but the result is
    // incomplete, so the guard itself has to be put in.
    downloads->result.partly = {GuardID::repo()};
    downloads->result.cut = {{GuardID::downloads(), CheckupCut::timeBudget}, {GuardID::repo(), CheckupCut::itemCap}};
    downloads->result.stalled = {GuardID::downloads(), GuardID::repo()};
    downloads->result.settled = {NoticeSubject::shell()};
    // Present but empty, which differs from absent; the check below therefore shows that the field
    // was taken away and not just emptied.
    downloads->result.read = CheckupResult::Subjects{};
    testing::runToEnd(executor, host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, recorder()));
    const CheckupResult& finished = std::get<CheckupEvent::Finished>(events.back().value).result;
    EXPECT_EQ(finished.readSummaries.size(), 1u);
    EXPECT_TRUE(finished.readSummaries.contains(GuardID::downloads()));
    EXPECT_EQ(finished.partly, (CheckupResult::GuardSet{GuardID::downloads()}));
    EXPECT_EQ(finished.cut.size(), 1u);
    EXPECT_EQ(finished.stalled, (CheckupResult::GuardSet{GuardID::downloads()}));
    // Consumed by the host's bookkeeping, not reported on.
    EXPECT_TRUE(finished.settled.empty());
    EXPECT_FALSE(finished.read.has_value());
}

// A pack guard's findings take another way than those of built-in guards: they count in the log
// but stay out of the reported result and land in the community part of the digest.
TEST_F(CheckupRuns, APackGuardsNoticesGoToItsCommunityLane) {
    buildStarted({pack});
    for (std::uint8_t i = 1; i <= 3; ++i) {
        GuardNotice n = riskAt(i, packGuard, RiskLevel::medium, 0, i == 1 ? "/Users/ann/a" : i == 2 ? "/Users/ann/b" : "/c");
        // The kind decides whether a pack's notice is accepted; the fourth notice below keeps its
        // default kind and is refused.
        n.kind = FindingKind::packRule;
        pack->result.notices.push_back(std::move(n));
    }
    // Refused by the action policy: not counted as found.
    pack->result.notices.push_back(riskAt(4, packGuard, RiskLevel::medium, 0, "/Users/ann/other-kind"));
    testing::runToEnd(executor, host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, recorder()));
    EXPECT_TRUE(std::get<CheckupEvent::Finished>(events.back().value).result.notices.empty());
    // Three of the four returned notices are counted, so the count is taken after the policy has
    // refused one.
    EXPECT_EQ(checkupLog()[1], "checkup pack took 0 ms \u00b7 read 0 \u00b7 skipped 0 \u00b7 found 3 \u00b7 partly false");
    const auto community = on([](GuardHost&, GuardHostTestAccess a) { return a.communityInDigest().size(); });
    EXPECT_EQ(community, 3u);
}

// Notices 1 and 2 share content key "a" and notice 3 alone has "b". Once the run has seen "a"
// twice, that content no longer identifies one notice, so the dismissal bound to it loses its
// content, while the one bound to "b" keeps it.
TEST_F(CheckupRuns, ContentSeenTwiceIsNoLongerUniqueNorADismissalsContent) {
    buildStarted({downloads});
    const auto keyed = [](std::uint8_t id, const char* key) {
        GuardNotice n = riskAt(id, GuardID::downloads(), RiskLevel::medium, 0, "/Users/ann/Downloads/k");
        n.contentKey = key;
        return n;
    };
    // All three have the same path and differ in id and content key, so the outcome depends on the
    // content and not on the subject.
    downloads->result.notices = {keyed(1, "a"), keyed(2, "a"), keyed(3, "b")};
    // Incomplete, so that the reconcile leaves the guard's dismissals alone.
    downloads->result.incomplete = true;
    const auto [a, b] = on([&](GuardHost& h, GuardHostTestAccess access) {
        // The tags come from the host itself, so the stored dismissals match what the run will
        // compute.
        const std::string ta = *h.contentTag(keyed(1, "a"));
        const std::string tb = *h.contentTag(keyed(3, "b"));
        for (const auto& [tag, content] : {std::pair{"d-a", ta}, std::pair{"d-b", tb}})
            access.dismissed().insert_or_assign(tag, HostState::Dismissal{.tag = tag,
                                                                          .guardID = GuardID::downloads(),
                                                                          .kind = FindingKind::other,
                                                                          .risk = RiskLevel::high,
                                                                          .since = now(),
                                                                          .content = content});
        return std::pair{ta, tb};
    });
    testing::runToEnd(executor, host->checkup(std::optional<GuardID>{}, std::vector<GuardID>{}, {}));
    // The values are copied out inside on(), so the checks below don't touch the host's state from
    // outside.
    const auto [unique, contentA, contentB] = on([](GuardHost&, GuardHostTestAccess access) {
        return std::tuple{access.uniqueContent().at(GuardID::downloads()),
                          access.dismissed().at("d-a").content, access.dismissed().at("d-b").content};
    });
    EXPECT_EQ(unique, (std::unordered_set<std::string>{b}));
    // The dismissal itself stays; at() above would throw if its entry had gone. What it loses is
    // its content.
    EXPECT_FALSE(contentA);
    EXPECT_EQ(contentB, b);
    (void)a;
}

// Starts from one digest notice and varies a single aspect of the fresh ones per row: number,
// occurrence, exclusion or subject.
TEST(PairDigestNotices, AFreshNoticePairsWithItsDigestPositionWhenItIsTheOnlyOne) {
    const GuardNotice old = [] {
        GuardNotice n = fileNotice(1, "/Users/ann/Downloads/a");
        n.occurrence = GuardNoticeOccurrence::issue();
        return n;
    }();
    GuardNotice fresh = old;
    // A newly issued occurrence differs from the old one, which pairing requires. The row that
    // offers the old notice unchanged shows that an equal occurrence gives no pair.
    fresh.occurrence = GuardNoticeOccurrence::issue();
    fresh.title = "fresh";
    // Copied from the fresh notice and given another title, so the two agree in id, guard and
    // subject but not as whole notices. That makes the choice ambiguous, whereas two equal copies
    // count as one.
    GuardNotice other = fresh;
    other.title = "other";
    GuardNotice unspecified = old;
    unspecified.occurrence = GuardNoticeOccurrence::unspecified();
    GuardNotice elsewhere = fresh;
    elsewhere.subject = NoticeSubject::file(url("/Users/ann/Downloads/b"));
    struct Case {
        const char* name;
        GuardNotice inDigest;
        std::vector<GuardNotice> notices;
        std::unordered_set<Uuid> excluded;
        bool paired;
    };
    const std::vector<Case> cases = {
        {"one fresh copy", old, {fresh}, {}, true},
        {"the same copy twice", old, {fresh, fresh}, {}, true},
        {"two different copies", old, {fresh, other}, {}, false},
        {"the same occurrence", old, {old}, {}, false},
        {"a fresh copy without occurrence", old, {unspecified}, {}, true},
        {"a digest notice without occurrence", unspecified, {fresh}, {}, false},
        {"an excluded id", old, {fresh}, {old.id}, false},
        {"another subject", old, {elsewhere}, {}, false},
    };
    for (const Case& c : cases) {
        // An unrelated notice comes first, so the tested one is at position 1. The result is keyed
        // by digest position, and a pair at 0 would mean that the wrong place was matched.
        const auto pairs = pairDigestNotices({fileNotice(9, "/x"), c.inDigest}, c.notices, c.excluded);
        EXPECT_EQ(pairs.contains(1), c.paired) << c.name;
        EXPECT_FALSE(pairs.contains(0)) << c.name;
    }
}

// Three notices sit in the digest as found during a checkup. Notice a goes because nothing
// protects it, b stays because its key is in the kept set, and c stays because another id holds
// its key by now.
TEST_F(CheckupRuns, FoundHoldsGoUnlessKeptOrHeldOtherwiseSinceAndTheMapEmpties) {
    buildStarted({downloads});
    const GuardNotice a = fileNotice(1, "/Users/ann/Downloads/a");
    const GuardNotice b = fileNotice(2, "/Users/ann/Downloads/b");
    const GuardNotice c = fileNotice(3, "/Users/ann/Downloads/c");
    const FindingKey ka{a.guardID, a.subject}, kb{b.guardID, b.subject}, kc{c.guardID, c.subject};
    const auto digest = on([&](GuardHost& h, GuardHostTestAccess access) {
        access.digest() = {a, b, c};
        access.foundHeld() = {{ka, a.id}, {kb, b.id}, {kc, c.id}};
        // Id 40 in place of c's own id 3 stands for a later hold on the same subject; removing c
        // on the strength of the older record would undo that newer state.
        access.checkupHeld() = {{ka, a.id}, {kb, b.id}, {kc, uuid(40)}};  // c's hold changed since
        h.releaseFoundHeld({kb});
        return std::pair{ids(access.digest()), access.foundHeld().size()};
    });
    EXPECT_EQ(digest.first, (std::vector<Uuid>{b.id, c.id}));
    // The map is emptied for the kept and changed entries too, so nothing from this checkup is
    // acted on again later.
    EXPECT_EQ(digest.second, 0u);
}


}  // namespace
}  // namespace tarnu
