// The start machine, its outcomes, deferred starts, pack drain, install and
// removal, switch-off and stopping every guard, on the test executor and
// the test clock.
#include <gtest/gtest.h>

#include "core/guard-host/guard_host_start_test_support.h"
#include "core/guard-notices/native_preview_start_sink.h"

namespace tarnu {
namespace {

using namespace guard_host_start_test;

struct NoText : std::exception {
    const char* what() const noexcept override { return ""; }
};

// ---- State publication -----------------------------------------------------------

using StatePublication = StartFixture;

// The books are seeded as though run 4 had begun and reported before its guard was on. Switching
// on moves the waiting status into the first publication (revision 1, run 4). Switching off moves
// the generation from 4 to 5 and publishes revision 2 with neither run nor status.
TEST_F(StatePublication, PasteOnMovesThePendingStatusAndOffEndsTheRun) {
    enable({GuardID::paste()});
    buildWith({});
    const GuardCheckStatus status{.incomplete = {AnalysisIncomplete::Scope::pasteCommand,
                                                 AnalysisIncomplete::Reason::workBudget},
                                  .occurredAt = T};
    // The books are written directly, with no start behind them, so the publications checked below
    // come from setState alone.
    books([&](GuardHost&, GuardHostStartAccess a) {
        a.pasteGeneration() = 4;
        a.pasteRun() = 4;
        a.pastePendingStatus() = status;
    });
    begin(host->setState(GuardState::on(), GuardID::paste()));
    // The order matters to a listener: the new state arrives first, then the paste publication
    // that belongs to it.
    ASSERT_EQ(names(), (std::vector<std::string>{"stateChanged:paste", "checkStatusChanged:paste"}));
    const PastePublication on = *calls[1].publication;
    EXPECT_EQ(on.status(), status);
    EXPECT_EQ(on.activeRun(), 4u);
    EXPECT_EQ(on.revision(), 1u);
    EXPECT_EQ(on.hostID(), host->pastePublicationID());
    // The status is moved, not copied. Left in the pending slot, it could be published again with
    // a later run.
    EXPECT_FALSE(books([](GuardHost&, GuardHostStartAccess a) { return a.pastePendingStatus(); }));

    begin(host->setState(GuardState::off(), GuardID::paste()));
    const PastePublication off = *calls.back().publication;
    // Raising the generation is what cuts off run 4: a report that still carries 4 no longer
    // matches, as the older run's report in the check status test shows.
    EXPECT_EQ(off.generation(), 5u);
    EXPECT_EQ(off.activeRun(), std::nullopt);
    EXPECT_EQ(off.status(), std::nullopt);
    EXPECT_EQ(off.revision(), 2u);
    EXPECT_EQ(off.state(), GuardState::off());
}

// The clearing call needs two things at once: the guard was on before the change, and a status is
// stored. The steps take away one condition at a time, then meet both.
TEST_F(StatePublication, SeedsLeavingOnClearsAStoredStatusOnly) {
    buildWith({});
    begin(host->setState(GuardState::on(), GuardID::seeds()));
    begin(host->setState(GuardState::failed("x"), GuardID::seeds()));  // nothing stored: no call
    EXPECT_EQ(names(), (std::vector<std::string>{"stateChanged:seeds", "stateChanged:seeds"}));
    // The status is stored while the state is failed, so the next change starts from a state other
    // than on.
    books([](GuardHost&, GuardHostStartAccess a) {
        a.seedsCheckStatus() = GuardCheckStatus{.incomplete = {AnalysisIncomplete::Scope::screenshot,
                                                               AnalysisIncomplete::Reason::partial}};
    });
    calls.clear();
    // From failed to on the stored status stays, because the guard is entering on and not leaving
    // it. Just the state change is reported.
    begin(host->setState(GuardState::on(), GuardID::seeds()));
    EXPECT_EQ(names(), (std::vector<std::string>{"stateChanged:seeds"}));
    // This time the guard leaves on with a status stored, so the clearing follows the state change
    // as a separate call.
    begin(host->setState(GuardState::deferred(), GuardID::seeds()));
    EXPECT_EQ(names(), (std::vector<std::string>{"stateChanged:seeds", "stateChanged:seeds", "seedsStatusChanged:seeds"}));
    calls.clear();
    // A change of another guard makes no seeds status call.
    begin(host->setState(GuardState::on(), GuardID::repo()));
    EXPECT_EQ(names(), (std::vector<std::string>{"stateChanged:repo"}));
}

// ---- Check statuses ----------------------------------------------------------------

using CheckStatus = StartFixture;

// What becomes of a paste report depends on its scope, its generation, whether the run's start has
// finished, and the guard's state. Before the start finishes a matching report waits as pending;
// afterwards it is published if the guard is on and dropped otherwise.
TEST_F(CheckStatus, APasteRunsStatusIsPendingBeforeItsStartAndPublishedOnlyWhileOn) {
    enable({GuardID::paste()});
    buildWith({});
    const AnalysisIncomplete paste{AnalysisIncomplete::Scope::pasteCommand, AnalysisIncomplete::Reason::inputSize};
    books([](GuardHost&, GuardHostStartAccess a) {
        a.pasteGeneration() = 2;
        a.pasteRun() = 2;
    });
    // The generation 2 is right here, but the scope is not pasteCommand, so the report is refused
    // and nothing becomes pending.
    begin(host->pasteRunIncomplete({AnalysisIncomplete::Scope::screenshot, AnalysisIncomplete::Reason::partial}, 2));
    begin(host->pasteRunIncomplete(paste, 1));  // an older run's
    EXPECT_FALSE(books([](GuardHost&, GuardHostStartAccess a) { return a.pastePendingStatus(); }));
    // Scope and generation both match, but pasteRunStarted is still false. The status is kept for
    // the publication that will follow the on state, and no call is made yet.
    begin(host->pasteRunIncomplete(paste, 2));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(books([](GuardHost&, GuardHostStartAccess a) { return a.pastePendingStatus(); })->incomplete, paste);

    // Marks the start as finished while the guard is deferred. A report can no longer become
    // pending and has no running guard to be published for.
    books([](GuardHost&, GuardHostStartAccess a) {
        a.pasteRunStarted() = true;
        a.states()[GuardID::paste()] = GuardState::deferred();
    });
    begin(host->pasteRunIncomplete(paste, 2));  // started, but not on: dropped
    EXPECT_TRUE(calls.empty());
    books([](GuardHost&, GuardHostStartAccess a) { a.states()[GuardID::paste()] = GuardState::on(); });
    begin(host->pasteRunIncomplete(paste, 2));
    ASSERT_EQ(names(), (std::vector<std::string>{"checkStatusChanged:paste"}));
    EXPECT_EQ(calls[0].publication->status()->incomplete, paste);
    EXPECT_EQ(calls[0].publication->activeRun(), 2u);

    calls.clear();
    begin(host->clearPasteStatus());
    begin(host->clearPasteStatus());  // publishes even with nothing to clear
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].publication->status(), std::nullopt);
    // Clearing twice gives two publications with consecutive revisions, so a listener that
    // compares revisions sees the second as newer although its content is the same.
    EXPECT_EQ(calls[1].publication->revision(), calls[0].publication->revision() + 1);
}

// Unlike the paste guard, the seeds guard has no pending slot: a report before it is on is lost.
// Once on, it takes the screenshot scope, and an equal status makes no second call.
TEST_F(CheckStatus, TheSeedsGuardsScreenshotStatusWhileItRuns) {
    enable({GuardID::seeds()});
    buildWith({});
    const AnalysisIncomplete shot{AnalysisIncomplete::Scope::screenshot, AnalysisIncomplete::Reason::partial};
    begin(host->incomplete(shot));  // not on yet
    books([](GuardHost&, GuardHostStartAccess a) { a.states()[GuardID::seeds()] = GuardState::on(); });
    begin(host->incomplete({AnalysisIncomplete::Scope::pasteCommand, AnalysisIncomplete::Reason::partial}));
    EXPECT_TRUE(calls.empty());
    begin(host->incomplete(shot));
    begin(host->incomplete(shot));  // the same status again: once
    EXPECT_EQ(names(), (std::vector<std::string>{"seedsStatusChanged:seeds"}));
    EXPECT_EQ(host->seedsCheckStatus()->incomplete, shot);
}

// ---- Start outcomes ----------------------------------------------------------------

using StartOutcome = StartFixture;

// Runs the same start with a different throw in each row. A permission error keeps its
// requirement, an exception with a text keeps that text, and a thrown value that is no
// std::exception falls back to startFailedText.
TEST_F(StartOutcome, WhatTheGuardsStartThrowsBecomesItsState) {
    struct Case {
        const char* name;
        std::function<void()> fails;
        GuardState expected;
    };
    // The first row has an empty function, which stands for a start that returns normally.
    const std::vector<Case> cases = {
        {"returns", {}, GuardState::on()},
        {"needs a permission",
         [] { throw GuardStartError::needsPermission(GuardRequirement::shellIntegration()); },
         GuardState::needsPermission(GuardRequirement::shellIntegration())},
        {"an error with a text", [] { throw std::runtime_error("disk on fire"); }, GuardState::failed("disk on fire")},
        {"an error without a text", [] { throw NoText(); }, GuardState::failed(std::string(GuardHost::startFailedText))},
        {"not an exception", [] { throw 7; }, GuardState::failed(std::string(GuardHost::startFailedText))},
    };
    // Each row gets a guard and a host of its own, so the state left by one row cannot refuse the
    // start of the next. The recorded calls belong to the fixture and have to be cleared by hand.
    for (const Case& c : cases) {
        calls.clear();
        const auto g = guard(GuardID::repo());
        g->fails = c.fails;
        enable({GuardID::repo()});
        buildWith({g});
        begin(host->start(GuardID::repo()));
        EXPECT_EQ(statesOf("repo"), std::vector<GuardState>{c.expected}) << c.name;
        EXPECT_EQ(g->starts, 1) << c.name;
        EXPECT_EQ(std::dynamic_pointer_cast<GuardHost>(g->sinks.at(0)), host) << c.name;  // the host is the sink
        // The in-flight entry has to go on failure too. If it stayed, the next start of this guard
        // would be taken for a second one beside a running start and would only ask for a repeat.
        EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.starting().empty(); })) << c.name;
    }
}

// A paste start numbers its run before the guard is called, so that anything the guard reports
// from inside its start already carries a valid generation. The values are captured in onStart
// because by the end of the start the revision has moved on.
TEST_F(StartOutcome, APasteStartBeginsARunBeforeTheGuardsStartAndPublishesAfterTheState) {
    enable({GuardID::paste()});
    const auto g = guard(GuardID::paste());
    buildWith({g});
    std::optional<std::uint64_t> generationSeen, revisionSeen, runSeen;
    g->onStart = [&] {
        // The guard's start runs on the host: its books may be read here.
        GuardHostStartAccess a{*host};
        generationSeen = a.pasteGeneration();
        revisionSeen = a.pasteRevision();
        runSeen = a.pasteRun();
    };
    begin(host->start(GuardID::paste()));
    EXPECT_EQ(generationSeen, 1u);
    EXPECT_EQ(revisionSeen, 1u);
    EXPECT_EQ(runSeen, 1u);
    // The paste guard gets a sink of its own kind, not the bare host. The sink carries generation
    // 1, which ties the guard's reports to this run.
    const auto sink = std::dynamic_pointer_cast<PasteRunSink>(g->sinks.at(0));
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->generation(), 1u);
    ASSERT_EQ(names(), (std::vector<std::string>{"stateChanged:paste", "checkStatusChanged:paste"}));
    EXPECT_EQ(calls[1].publication->activeRun(), 1u);
    // Beginning the run already took revision 1, as seen from inside the start, though no call was
    // recorded for it. The publication after the on state is therefore revision 2.
    EXPECT_EQ(calls[1].publication->revision(), 2u);
}

// A refused start changes no state, calls no guard and reports no error. The steps cover a
// switched-off guard, an unregistered one, one already on, a pending deferral with a missing or
// wrong ticket, and a halted host.
TEST_F(StartOutcome, AdmissionRefusesSilently) {
    const auto paste = guard(GuardID::paste());
    const auto repo = guard(GuardID::repo());
    enable({GuardID::repo()});
    buildWith({paste, repo});  // paste is off by default
    begin(host->start(GuardID::paste()));
    begin(host->start(GuardID::wallet()));  // not registered
    EXPECT_EQ(paste->starts, 0);
    // The refusal comes before the run is numbered. Otherwise a start that did not happen would
    // use up a generation.
    EXPECT_EQ(books([](GuardHost&, GuardHostStartAccess a) { return a.pasteGeneration(); }), 0u);
    begin(host->start(GuardID::repo()));
    EXPECT_EQ(repo->starts, 1);
    begin(host->start(GuardID::repo()));  // already on
    EXPECT_EQ(repo->starts, 1);
    // A pending deferred start lets through only its own ticket.
    books([](GuardHost&, GuardHostStartAccess a) {
        // Replaces the on state, which would itself refuse the start, so that the ticket is what
        // decides the next three attempts.
        a.states()[GuardID::repo()] = GuardState::deferred();
        a.deferredStarts()[GuardID::repo()].ticket = uuid(5);
    });
    begin(host->start(GuardID::repo()));
    begin(host->start(GuardID::repo(), uuid(6)));
    EXPECT_EQ(repo->starts, 1);
    // The ticket matches the filed one, so this is the deferred start coming due and it goes
    // through: starts rises from 1 to 2.
    begin(host->start(GuardID::repo(), uuid(5)));
    EXPECT_EQ(repo->starts, 2);
    begin(host->stopAll());
    // With the state erased, the guard no longer counts as on or off. What refuses the next start
    // is the halt left by stopAll.
    books([](GuardHost&, GuardHostStartAccess a) { a.states().erase(GuardID::repo()); });
    begin(host->start(GuardID::repo()));  // halted
    EXPECT_EQ(repo->starts, 2);
}

// Two starts of one guard must not overlap. The first hangs on hold, the second leaves a mark in
// startAgain, and the running operation acts on that mark when it ends.
TEST_F(StartOutcome, ASecondStartWhileOneIsInFlightOnlyAsksForARepeat) {
    enable({GuardID::repo()});
    const auto g = guard(GuardID::repo());
    g->hold = true;
    // The first attempt is made to fail so that its outcome differs from the repeat's. Had it been
    // published, a failed state with the text first would appear before the on.
    g->fails = [] { throw std::runtime_error("first"); };
    g->failsOnce = true;
    buildWith({g});
    begin(host->start(GuardID::repo()));
    begin(host->start(GuardID::repo()));
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.startAgain().contains(GuardID::repo()); }));
    g->hold = false;
    g->release();
    executor->runUntilIdle();
    // The failure is not published; the repeat starts the guard again.
    EXPECT_EQ(g->starts, 2);
    EXPECT_EQ(statesOf("repo"), std::vector<GuardState>{GuardState::on()});
}

// The host checks again after a guard's start returns, since the books may have changed while it
// waited. A replaced guard is stopped without a word; a guard switched off meanwhile is stopped,
// told of it and set to off.
TEST_F(StartOutcome, AGuardReplacedOrSwitchedOffDuringItsStart) {
    enable({GuardID::repo()});
    const auto old = guard(GuardID::repo());
    old->hold = true;
    buildWith({old});
    begin(host->start(GuardID::repo()));
    const auto newer = guard(GuardID::repo());
    // The guard is swapped in the books and not through install, so no removal stops the old one.
    // The single stop counted below comes from the end of its own start.
    books([&](GuardHost&, GuardHostStartAccess a) { a.guards()[GuardID::repo()] = newer; });
    old->release();
    executor->runUntilIdle();
    EXPECT_EQ(old->stops, 1);  // stale: stopped, nothing published
    EXPECT_TRUE(calls.empty());

    buildWith({newer});
    newer->hold = true;
    begin(host->start(GuardID::repo()));
    books([](GuardHost&, GuardHostStartAccess a) { a.settings().enabled[GuardID::repo()] = false; });
    newer->release();
    executor->runUntilIdle();
    EXPECT_EQ(newer->stops, 1);
    EXPECT_EQ(newer->turnedOffs, 1);
    // Off is the one state reported. The guard did finish starting, but on is not published in
    // between.
    EXPECT_EQ(statesOf("repo"), std::vector<GuardState>{GuardState::off()});
}

// ---- Deferred starts -----------------------------------------------------------------

using DeferredStart = StartFixture;

// Stands in for whatever a deferred guard waits on. Each deferral made here parks its continuation
// in a shared list, and the test decides when the oldest one resumes and with which answer.
struct Readiness {
    Readiness() = default;
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;
    // A wait the test left open answers "not ready", so that its task ends
    // (the fixture runs it out) instead of outliving the test.
    ~Readiness() {
        while (!waiting->empty()) answer(false);
    }
    std::shared_ptr<bool> asked = std::make_shared<bool>(false);
    // Shared, because the host keeps the deferral's function and may call it after this object is
    // gone. The function holds the list itself and not a pointer to the Readiness.
    std::shared_ptr<std::vector<Continuation<bool>>> waiting = std::make_shared<std::vector<Continuation<bool>>>();
    GuardStartDeferred deferral() const {
        auto waits = waiting;
        return GuardStartDeferred([waits]() -> Task<bool> { return wait(waits); });
    }
    // A static coroutine that takes the list by value, so the list lives in the coroutine's frame.
    // A coroutine lambda's captures live in the lambda object instead and would dangle if that
    // object went before the task ended.
    static Task<bool> wait(std::shared_ptr<std::vector<Continuation<bool>>> waits) {
        auto keep = [waits](Continuation<bool> c) { waits->push_back(std::move(c)); };
        co_return co_await withContinuation<bool>(std::move(keep));
    }
    // Answers the oldest open wait. There has to be one, since front on an empty vector is
    // undefined. The entry is erased before the resume, so that a new wait parked by the resumed
    // code cannot be the one removed.
    void answer(bool ready) {
        auto c = waiting->front();
        waiting->erase(waiting->begin());
        c.resume(ready);
    }
};

// The ticket of the start operation becomes the ticket of the filed deferral. When readiness
// arrives, the waiting task starts the guard with that same ticket, which is what admission
// demands while a deferral is pending.
TEST_F(DeferredStart, ADeferralFilesTheOperationsTicketAndReadinessRestartsTheGuard) {
    enable({GuardID::seeds()});
    const auto g = guard(GuardID::seeds());
    Readiness ready;
    // With failsOnce the first start throws the deferral and the second succeeds, which gives the
    // states deferred and then on.
    g->fails = [deferral = ready.deferral()] { throw deferral; };
    g->failsOnce = true;
    std::optional<Uuid> filedTicket;
    g->onStart = [&] {
        GuardHostStartAccess a{*host};
        // The operation's ticket can be read here because the guard's start runs while its entry
        // is in starting. The test on filedTicket keeps the first value when the guard starts a
        // second time.
        if (!filedTicket && a.starting().contains(GuardID::seeds())) filedTicket = a.starting().at(GuardID::seeds()).ticket;
    };
    buildWith({g});
    begin(host->start(GuardID::seeds()));
    EXPECT_EQ(statesOf("seeds"), std::vector<GuardState>{GuardState::deferred()});
    EXPECT_EQ(books([](GuardHost&, GuardHostStartAccess a) { return a.deferredStarts().at(GuardID::seeds()).ticket; }),
              *filedTicket);
    ASSERT_EQ(ready.waiting->size(), 1u);
    ready.answer(true);
    executor->runUntilIdle();
    EXPECT_EQ(statesOf("seeds"), (std::vector<GuardState>{GuardState::deferred(), GuardState::on()}));
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.deferredStarts().empty(); }));
}

// A guard that is ready but no longer enabled is not started. The filing must still be cleared and
// the checkup's waiter released, or the checkup would keep waiting for a start that is not coming.
TEST_F(DeferredStart, SwitchedOffMeanwhileNoneStartsAndTheCheckupGoesOn) {
    enable({GuardID::seeds()});
    const auto g = guard(GuardID::seeds());
    Readiness ready;
    g->fails = [deferral = ready.deferral()] { throw deferral; };
    g->failsOnce = true;
    buildWith({g});
    begin(host->start(GuardID::seeds()));
    int released = 0;
    books([&](GuardHost&, GuardHostStartAccess a) {
        // The waiter is set while the start is deferred, so what releases it is the end of the
        // deferral and not the end of a guard's start.
        a.setCheckupStartWaiter(GuardID::seeds(), [&released] { ++released; });
        a.settings().enabled[GuardID::seeds()] = false;
    });
    ready.answer(true);
    executor->runUntilIdle();
    EXPECT_EQ(g->starts, 1);
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.deferredStarts().empty(); }));
}

// A deferral's task may act only while its own ticket is the filed one. The seeds guard throws the
// deferral on each start here, so a wrongly accepted stale task would show up as a third start.
TEST_F(DeferredStart, AStaleTaskLeavesTheNewerFilingAndAPackGuardCannotDefer) {
    enable({GuardID::seeds(), packA});
    const auto g = guard(GuardID::seeds());
    Readiness ready;
    g->fails = [deferral = ready.deferral()] { throw deferral; };
    const auto pack = guard(packA);
    pack->fails = [deferral = ready.deferral()] { throw deferral; };
    buildWith({g, pack});
    begin(host->start(GuardID::seeds()));
    // Files ticket 9 over the first one. With no readiness function given there is nothing to wait
    // for, so this filing restarts the guard as soon as the executor runs.
    books([](GuardHost& h, GuardHostStartAccess) { h.scheduleDeferredStart(GuardID::seeds(), std::nullopt, uuid(9)); });
    executor->runUntilIdle();  // the newer filing, ready at once, restarts
    ready.answer(true);        // the first task finds a foreign ticket
    executor->runUntilIdle();
    EXPECT_EQ(g->starts, 2);   // once more by the newer filing only
    begin(host->start(packA));
    // A pack guard that throws a deferral gets a plain failure with a fixed text. No deferred
    // state is published for it.
    EXPECT_EQ(statesOf(packA.rawValue), std::vector<GuardState>{GuardState::failed("the guard's start is deferred")});
}

// Settling a paste start for a guard that is not the registered one reports true and leaves that
// guard alone. Stopping and setting off the registered guard stops it, tells it that it was
// switched off, and publishes off.
TEST_F(DeferredStart, StopAndSetOffAndTheSettleOfAReplacedPasteGuard) {
    enable({GuardID::paste()});
    const auto g = guard(GuardID::paste());
    const auto other = guard(GuardID::paste());
    buildWith({g});
    const bool settled = testing::runToEnd(executor, host->settlePasteStart(other, 1));
    EXPECT_TRUE(settled);
    EXPECT_EQ(other->stops, 0);
    books([](GuardHost&, GuardHostStartAccess a) { a.settings().enabled[GuardID::paste()] = false; });
    begin(host->stopAndSetOff(g));
    EXPECT_EQ(g->stops, 1);
    EXPECT_EQ(g->turnedOffs, 1);
    EXPECT_EQ(statesOf("paste"), std::vector<GuardState>{GuardState::off()});
}

// ---- Pack drain -------------------------------------------------------------------

using PackDrain = StartFixture;

// Install removes the old instance and then starts the new one, but that start first waits for the
// old instance's hung start to drain. At 10,000 ms the wait gives up, and both waiting starts
// together publish a single failure.
TEST_F(PackDrain, ANewInstanceWaitingOnAHungStartFailsOnceAtTenSeconds) {
    enable({packA});
    const auto old = guard(packA);
    old->hold = true;
    buildWith({old});
    begin(host->start(packA));
    const auto newer = guard(packA);
    bool installed = false;
    // The lambda has no captures and takes what it needs as parameters, which the coroutine frame
    // keeps after the temporary lambda is gone. The flag is held by reference, so it has to
    // outlive the task.
    detach([](std::shared_ptr<GuardHost> h, std::shared_ptr<ScriptedGuard> g, bool& done) -> Task<void> {
        done = co_await h->install(g);
    }(host, newer, installed), executor);
    executor->runUntilIdle();
    begin(host->start(packA));  // a second start of the new instance waits beside it
    // One waiter belongs to the install's own start and the other to the start just asked for.
    // They share one drain.
    EXPECT_EQ(books([](GuardHost&, GuardHostStartAccess a) { return a.startDrainWaiters().at(packA).size(); }), 2u);
    // Drops what the old instance's removal published, so that the states read below are those of
    // the drain.
    calls.clear();
    // One millisecond short of the limit: 9,999 gives no state, and the next step to 10,000 gives
    // the failure.
    advanceMs(9'999);
    EXPECT_TRUE(statesOf(packA.rawValue).empty());
    advanceMs(1);
    EXPECT_EQ(statesOf(packA.rawValue), std::vector<GuardState>{GuardState::failed(
                                            std::string(GuardHost::packStartDrainFailureReason))});
    // Install answers whether the guard was put in place, not whether it runs. It is true here
    // although the new instance was not started.
    EXPECT_TRUE(installed);
    EXPECT_EQ(newer->starts, 0);
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.startDrainWaiters().empty(); }));
    EXPECT_EQ(old->stops, 1);  // removed by the install
}

// The wait is not a fixed delay. The old start ends at 3,000 ms, well inside the limit of ten
// seconds, and the new instance starts at that moment.
TEST_F(PackDrain, AnOldStartEndingAtThreeSecondsLetsTheNewInstanceOn) {
    enable({packA});
    const auto old = guard(packA);
    old->startMs = 3'000;
    buildWith({old});
    begin(host->start(packA));
    const auto newer = guard(packA);
    begin(host->install(newer));
    advanceMs(3'000);
    EXPECT_EQ(newer->starts, 1);
    EXPECT_EQ(statesOf(packA.rawValue).back(), GuardState::on());
    const auto token = books([](GuardHost&, GuardHostStartAccess a) { return a.packInstances().at(packA); });
    // The pack's instance token names the new guard as its producer, so what the host files for
    // this pack is tied to the instance that is running.
    EXPECT_EQ(token.producer, newer.get());
}

// A cancelled wait ends without a state, unlike one that runs out of time. Removing a guard
// cancels the waits of its own pack, while stopping every guard cancels those that are left.
TEST_F(PackDrain, RemovalAndStoppingEveryGuardCancelTheWait) {
    enable({packA, packB});
    const auto oldA = guard(packA);
    const auto oldB = guard(packB);
    oldA->hold = oldB->hold = true;
    buildWith({oldA, oldB});
    begin(host->start(packA));
    begin(host->start(packB));
    const auto newA = guard(packA);
    const auto newB = guard(packB);
    begin(host->install(newA));
    begin(host->install(newB));
    // Removing A while its new instance waits: the waiter is cancelled. (An
    // uninstall would wait for the install's step, which waits for the drain.)
    begin(host->removeGuard(newA));
    EXPECT_FALSE(books([](GuardHost&, GuardHostStartAccess a) { return a.startDrainWaiters().contains(packA); }));
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.startDrainWaiters().contains(packB); }));
    begin(host->stopAll());
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.startDrainWaiters().empty(); }));
    // Goes past the limit of ten seconds. A wait that had survived its cancellation would publish
    // the drain failure now.
    advanceMs(10'000);
    EXPECT_EQ(newA->starts, 0);
    EXPECT_EQ(newB->starts, 0);
    // Nothing failed: the waits were cancelled (the off is the old B's removal).
    EXPECT_EQ(statesOf(packB.rawValue), std::vector<GuardState>{GuardState::off()});
}

// While a new instance waits for the drain, its switch-off is noted in packOffAfterDrain. When the
// old start ends, the waiting start finds the pack disabled and performs the switch-off instead of
// starting the guard.
TEST_F(PackDrain, APackSwitchedOffWhileItsNewInstanceWaitedIsSwitchedOffAfterTheDrain) {
    enable({packA});
    const auto old = guard(packA);
    old->hold = true;
    buildWith({old});
    begin(host->start(packA));
    const auto newer = guard(packA);
    begin(host->install(newer));
    books([&](GuardHost&, GuardHostStartAccess a) {
        a.settings().enabled[packA] = false;
        // The note holds the token of the instance it was made for and not just the pack's id, so
        // it can be told apart from a note for another instance of the same pack.
        a.packOffAfterDrain()[packA] = a.packInstances().at(packA);
    });
    old->release();
    executor->runUntilIdle();
    EXPECT_EQ(newer->starts, 0);
    EXPECT_EQ(newer->turnedOffs, 1);  // the start's switch-off notice
    EXPECT_EQ(statesOf(packA.rawValue).back(), GuardState::off());
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.packOffAfterDrain().empty(); }));
}

// ---- Install, removal, switch-off -------------------------------------------------

using Install = StartFixture;

// Install and uninstall take pack ids only; a built-in id or a malformed plugin id gives false and
// leaves the books alone. Uninstalling a pack that has no guard still succeeds, because its
// community notices can exist without one.
TEST_F(Install, BuiltInsAreRefusedAndUninstallWithoutAGuardDropsTheCommunity) {
    buildWith({});
    EXPECT_FALSE(testing::runToEnd(executor, host->install(guard(GuardID::repo()))));
    EXPECT_FALSE(testing::runToEnd(executor, host->uninstall(GuardID{"plugin.nodot"})));
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.guards().empty(); }));
    EXPECT_TRUE(testing::runToEnd(executor, host->uninstall(packA)));
    ASSERT_EQ(names(), (std::vector<std::string>{"communityShown:" + packA.rawValue}));
    EXPECT_FALSE(calls[0].shown);
    // The queue entry for the id is removed once its last operation ends, so ids do not pile up in
    // the books.
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.pluginOps().empty(); }));
}

// Operations on one pack id are queued. The second install waits for the whole of the first, its
// start of 100 ms included, and then removes the first guard before starting its own.
TEST_F(Install, TwoInstallsOfOneIdRunInOrderEachWithItsOwnInstance) {
    buildWith({});
    const auto first = guard(packA);
    first->startMs = 100;
    const auto second = guard(packA);
    begin(host->install(first));
    begin(host->install(second));
    EXPECT_EQ(second->starts, 0);
    advanceMs(100);
    EXPECT_EQ(first->starts, 1);
    EXPECT_EQ(first->stops, 1);  // removed before the second was installed
    EXPECT_EQ(second->starts, 1);
    EXPECT_EQ(statesOf(packA.rawValue),
              (std::vector<GuardState>{GuardState::on(), GuardState::off(), GuardState::on()}));
    books([&](GuardHost&, GuardHostStartAccess a) {
        EXPECT_EQ(a.guards().at(packA), second);
        EXPECT_EQ(a.packInstances().at(packA).producer, second.get());
        // The test did not enable the pack beforehand: installing it is what switches it on in the
        // settings.
        EXPECT_TRUE(a.settings().isEnabled(packA));
        EXPECT_TRUE(a.pluginOps().empty());
    });
}

// The books are filled in pairs, one record for the pack and one for the repo guard. Removal must
// take the pack's half from each table and leave the other as it was.
TEST_F(Install, RemovalDropsTheGuardsRecordsOnly) {
    enable({packA});
    const auto a = guard(packA);
    buildWith({a, guard(GuardID::repo())});
    // The access is named s in this test because a is already the guard.
    books([](GuardHost&, GuardHostStartAccess s) {
        const GuardNotice mine = notice(base(1, packA));
        const GuardNotice other = notice(base(2, GuardID::repo()));
        s.noticeProvenance().producers = {{mine.id, mine}, {other.id, other}};
        s.noticeProvenance().ownership = {{mine.id, {mine, NoticeLane::own(), {}}}, {other.id, {other, NoticeLane::own(), {}}}};
        s.dismissed()["a"] = HostState::Dismissal{.tag = "a", .guardID = packA};
        s.dismissed()["b"] = HostState::Dismissal{.tag = "b", .guardID = GuardID::repo()};
        s.packDrainRevisions()[packA] = uuid(3);
    });
    begin(host->removeGuard(a));
    books([](GuardHost&, GuardHostStartAccess s) {
        EXPECT_EQ(s.noticeProvenance().producers.size(), 1u);
        EXPECT_TRUE(s.noticeProvenance().producers.contains(uuid(2)));
        EXPECT_EQ(s.noticeProvenance().ownership.size(), 1u);
        EXPECT_EQ(s.dismissed().size(), 1u);
        EXPECT_TRUE(s.dismissed().contains("b"));
        EXPECT_FALSE(s.guards().contains(packA));
        EXPECT_FALSE(s.packInstances().contains(packA));
        EXPECT_FALSE(s.packDrainRevisions().contains(packA));
        // The setting goes as well. If it stayed, a later guard under the same id would count as
        // enabled without being switched on.
        EXPECT_FALSE(s.settings().isEnabled(packA));
    });
    EXPECT_EQ(a->stops, 1);
    EXPECT_EQ(statesOf(packA.rawValue), std::vector<GuardState>{GuardState::off()});
}

// Two separate questions decide what the guard is told. Its state decides whether it is stopped,
// and its earlier setting decides whether it hears of the switch-off. The off state is published
// in each row.
TEST_F(Install, SwitchOffOfAGuardThatIsNotOnAndWithoutItsEarlierSetting) {
    struct Case {
        const char* name;
        GuardState before;
        bool wasEnabled;
        int stops, turnedOffs;
    };
    // A deferred guard is not stopped here, whereas stopAll does stop one.
    const std::vector<Case> cases = {
        {"on, was enabled", GuardState::on(), true, 1, 1},
        {"deferred", GuardState::deferred(), true, 0, 1},
        {"failed", GuardState::failed("x"), true, 0, 1},
        {"needs permission", GuardState::needsPermission(GuardRequirement::gitTemplate()), true, 0, 1},
        {"on, was not enabled", GuardState::on(), false, 1, 0},
    };
    for (const Case& c : cases) {
        calls.clear();
        const auto g = guard(GuardID::repo());
        buildWith({g});
        // Sets the state without a start, so the stop count begins at zero and the counts below
        // belong to the switch-off.
        books([&](GuardHost&, GuardHostStartAccess a) { a.states()[GuardID::repo()] = c.before; });
        begin(host->turnOff(g, c.wasEnabled));
        EXPECT_EQ(g->stops, c.stops) << c.name;
        EXPECT_EQ(g->turnedOffs, c.turnedOffs) << c.name;
        EXPECT_EQ(statesOf("repo"), std::vector<GuardState>{GuardState::off()}) << c.name;
    }
}

// The setting is read again after the guard has stopped, since the user may have switched it back
// on during those 10 ms. The second half shows that a switch-off leaves a running start alone;
// that start checks the setting itself when it ends.
TEST_F(Install, SwitchedOnAgainWhileStoppingStartsAgainAndAStartInFlightBlocksTheSwitchOff) {
    const auto g = guard(GuardID::repo());
    g->stopMs = 10;
    buildWith({g});
    books([](GuardHost&, GuardHostStartAccess a) { a.states()[GuardID::repo()] = GuardState::on(); });
    begin(host->turnOff(g, true));
    // The guard is still stopping at this point, so this setting is what the switch-off finds when
    // it resumes.
    books([](GuardHost&, GuardHostStartAccess a) { a.settings().enabled[GuardID::repo()] = true; });
    advanceMs(10);
    EXPECT_EQ(statesOf("repo"), (std::vector<GuardState>{GuardState::off(), GuardState::on()}));
    EXPECT_EQ(g->starts, 1);

    g->hold = true;
    // The guard was on after the first half, which would refuse the start. Erasing its state lets
    // the held start get under way.
    books([](GuardHost&, GuardHostStartAccess a) { a.states().erase(GuardID::repo()); });
    begin(host->start(GuardID::repo()));
    begin(host->turnOff(g, true));  // a start is in flight: nothing
    EXPECT_EQ(g->stops, 1);
}

// ---- Starting the enabled guards, retries, restarts --------------------------------

using Lifecycle = StartFixture;

// Each guard takes 50 ms to start, so the recorded times show which guards wait for which. Equal
// times mean that the starts run side by side, while a step of 50 means that one waited for
// another.
TEST_F(Lifecycle, StartEnabledRunsTheChainsInTheirOrder) {
    std::vector<std::shared_ptr<TarnuGuard>> guards;
    for (const GuardID& id : GuardID::builtIn()) guards.push_back(guard(id));
    guards.push_back(guard(packB));
    guards.push_back(guard(packA));
    for (const auto& g : made) {
        g->startMs = 50;
        settings->settings.enabled[g->id()] = true;
    }
    buildWith(guards);
    std::vector<std::pair<std::string, std::int64_t>> onAt;
    // The id is copied into each function while the list is shared by reference, so the starts are
    // recorded in the order in which they really happen.
    for (const auto& g : made) g->onStart = [&onAt, this, id = g->id()] { onAt.emplace_back(id.rawValue, elapsedMs()); };
    begin(host->startEnabled());
    // Long enough for the last start: pack B begins at 350 ms and is done at 400.
    advanceMs(700);
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"downloads", 0}, {"clipboard", 0},  {"paste", 0},   {"seeds", 50},   {"repo", 50},
        {"extensions", 100}, {"agent", 100}, {"posture", 150}, {"exposure", 200}, {"wallet", 250},
        {packA.rawValue, 300}, {packB.rawValue, 350}};
    // The packs come after the built-in guards, one after the other. Pack A goes before pack B
    // although B was handed over first, so the order does not depend on how the guards were passed
    // in.
    EXPECT_EQ(onAt, expected);
    EXPECT_EQ(books([](GuardHost& h, GuardHostStartAccess) { return h.registered(); }).back(), packB);
}

// With no settings stored, the defaults decide. Downloads is the one built-in guard that is on by
// default, so the others must not be called.
TEST_F(Lifecycle, EmptySettingsStartDownloadsOnly) {
    std::vector<std::shared_ptr<TarnuGuard>> guards;
    for (const GuardID& id : GuardID::builtIn()) guards.push_back(guard(id));
    buildWith(guards);
    begin(host->startEnabled());
    for (const auto& g : made) EXPECT_EQ(g->starts, g->id() == GuardID::downloads() ? 1 : 0) << g->id().rawValue;
}

// A retry is for guards that lack a permission, which may have been granted since. A failed guard
// is left alone, and so is a pack guard when a restart is asked for, whatever its state.
TEST_F(Lifecycle, RetryPendingAndRestartIfOn) {
    enable({GuardID::repo(), GuardID::agent(), packA});
    const auto repo = guard(GuardID::repo());
    repo->fails = [] { throw GuardStartError::needsPermission(GuardRequirement::gitTemplate()); };
    repo->failsOnce = true;
    const auto agent = guard(GuardID::agent());
    agent->fails = [] { throw std::runtime_error("broken"); };
    agent->failsOnce = true;
    const auto pack = guard(packA);
    buildWith({repo, agent, pack});
    begin(host->startEnabled());
    begin(host->retryPending());
    EXPECT_EQ(repo->starts, 2);   // needsPermission: retried
    EXPECT_EQ(agent->starts, 1);  // failed: left alone
    EXPECT_EQ(books([](GuardHost& h, GuardHostStartAccess) { return h.state(GuardID::repo()); }), GuardState::on());

    calls.clear();
    begin(host->restartIfOn(GuardID::repo()));
    EXPECT_EQ(repo->stops, 1);
    // A restart is visible from outside as off and then on; it is not folded into one change.
    EXPECT_EQ(statesOf("repo"), (std::vector<GuardState>{GuardState::off(), GuardState::on()}));
    begin(host->restartIfOn(packA));             // a pack guard: not even a stop
    begin(host->restartIfOn(GuardID::agent()));  // failed
    EXPECT_EQ(pack->stops, 0);
    EXPECT_EQ(agent->stops, 0);
}

// Stopping does not wait forever for a start in flight: after five seconds it goes on without it.
// Guards that are on or deferred are stopped, while a failed one has nothing to stop.
TEST_F(Lifecycle, StopAllWaitsFiveSecondsForAStartThatNeverEnds) {
    enable({GuardID::repo(), GuardID::seeds(), GuardID::agent()});
    const auto hung = guard(GuardID::repo());
    hung->hold = true;
    const auto seeds = guard(GuardID::seeds());
    const auto agent = guard(GuardID::agent());
    agent->fails = [] { throw std::runtime_error("broken"); };
    buildWith({hung, seeds, agent});
    begin(host->start(GuardID::seeds()));
    begin(host->start(GuardID::agent()));
    // The seeds guard did start; its state is overwritten to show that a deferred guard is stopped
    // as well.
    books([](GuardHost&, GuardHostStartAccess a) { a.states()[GuardID::seeds()] = GuardState::deferred(); });
    begin(host->start(GuardID::repo()));
    calls.clear();
    bool stopped = false;
    detach([](std::shared_ptr<GuardHost> h, bool& done) -> Task<void> {
        co_await h->stopAll();
        done = true;
    }(host, stopped), executor);
    executor->runUntilIdle();
    // The paste publication goes out at once, before the wait for the hung start, so a listener
    // learns without delay that no run is active.
    ASSERT_EQ(names(), (std::vector<std::string>{"checkStatusChanged:paste"}));
    advanceMs(4'999);
    EXPECT_FALSE(stopped);
    advanceMs(1);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(seeds->stops, 1);  // deferred: stopped
    EXPECT_EQ(agent->stops, 0);  // failed: not
    EXPECT_EQ(statesOf("seeds"), std::vector<GuardState>{GuardState::off()});
    // The hung repo guard gets no state at all, since it had not become on and its start has not
    // ended.
    EXPECT_EQ(names().size(), 2u);  // one publication, one state
    EXPECT_TRUE(books([](GuardHost&, GuardHostStartAccess a) { return a.halted(); }));
}

// Starts held back for the restore must be let go when the host stops, or their tasks would wait
// on. They resume, find the host halted and end without calling the guard. A filed deferral is
// dropped at the same time.
TEST_F(Lifecycle, StopAllReleasesRestoreWaitersAndDeferredStarts) {
    enable({GuardID::repo()});
    const auto g = guard(GuardID::repo());
    auto p = startParameters({g});
    // A hold of 60 seconds that the test does not wait out, so it is stopAll that releases the
    // waiting start.
    p.holdsStartsForRestore = std::chrono::seconds(60);
    build(std::move(p));
    begin(host->start(GuardID::repo()));  // waits for the restore
    EXPECT_EQ(g->starts, 0);
    books([](GuardHost& h, GuardHostStartAccess) { h.scheduleDeferredStart(GuardID::seeds(), std::nullopt, uuid(1)); });
    begin(host->stopAll());
    EXPECT_EQ(g->starts, 0);  // resumed, then halted: no start
    books([](GuardHost&, GuardHostStartAccess a) {
        EXPECT_FALSE(a.restoreWaiters());
        EXPECT_TRUE(a.deferredStarts().empty());
        EXPECT_TRUE(a.starting().empty());
    });
}

// ---- Community packs ------------------------------------------------------------------

using Community = StartFixture;

// Dropping a pack's community removes what is filed under that pack and remembers the key, so that
// later notices are refused. Allowing it takes the key out again and reports the community as
// shown.
TEST_F(Community, ADropRemovesThePacksNoticesAndAnAllowOnlyLiftsTheRefusal) {
    buildWith({});
    const PackKey key = *packA.packKey();
    books([&](GuardHost&, GuardHostStartAccess a) {
        const GuardNotice community = notice(base(1, packA));
        const GuardNotice ownOfPack = notice(base(2, packA));
        const GuardNotice otherPack = notice(base(3, GuardID{"plugin.public.c.x"}));
        a.digest() = {community, ownOfPack, otherPack};
        // Notice 2 is left out of this table on purpose of the test: it belongs to the pack but
        // did not come by the community lane. It has to go too, which leaves notice 3 alone in the
        // digest.
        a.communityInDigest() = {{community.id, key}, {otherPack.id, *otherPack.guardID.packKey()}};
        const GuardNotice gone = notice(base(4, packA));
        // A producer record whose notice is no longer in the digest. The drop has to clear such
        // records as well as the visible entries.
        a.noticeProvenance().producers = {{gone.id, gone}};
    });
    begin(host->dropCommunity(key));
    books([&](GuardHost&, GuardHostStartAccess a) {
        ASSERT_EQ(a.digest().size(), 1u);
        EXPECT_EQ(a.digest()[0].id, uuid(3));
        EXPECT_EQ(a.communityInDigest().size(), 1u);
        EXPECT_TRUE(a.noticeProvenance().producers.empty());
        EXPECT_TRUE(a.droppedCommunity().contains(key));
    });
    begin(host->allowCommunity(key));
    EXPECT_FALSE(books([&](GuardHost&, GuardHostStartAccess a) { return a.droppedCommunity().contains(key); }));
    // One call for the drop and one for the allowing: hidden first, then shown.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].shown);
    EXPECT_TRUE(calls[1].shown);
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

using namespace guard_host_start_test;

using PackSink = StartFixture;

// A pack guard gets a sink bound to its instance. While that instance is current its notices are
// admitted in the pack's community lane; once another instance is installed the old sink has no
// effect, even though the old guard may still hold it.
TEST_F(PackSink, APackGuardsSinkFilesInItsCommunityLaneOnlyWhileItsInstanceIsCurrent) {
    enable({packA});
    const auto old = guard(packA);
    buildWith({old});
    begin(host->start(packA));
    const auto oldSink = std::dynamic_pointer_cast<PackInstanceSink>(old->sinks.at(0));
    ASSERT_TRUE(oldSink);
    // Builds a notice as a pack rule would raise it: its subject is a check made from the pack's
    // own key, and its kind is packRule.
    const auto packNotice = [](std::uint8_t id) {
        GuardNotice::Init init = base(id, packA, NoticeSubject::deviceCheck(*CheckID::make(*packA.packKey(), "rule")));
        init.kind = FindingKind::packRule;
        return notice(std::move(init));
    };
    begin(oldSink->notice(packNotice(1)));
    // Admitted in the pack's lane (shown or filed, as the lane decides).
    books([](GuardHost&, GuardHostStartAccess a) {
        ASSERT_TRUE(a.noticeProvenance().ownership.contains(uuid(1)));
        EXPECT_EQ(a.noticeProvenance().ownership.at(uuid(1)).lane, NoticeLane::community(*packA.packKey()));
    });

    const auto newer = guard(packA);
    begin(host->install(newer));
    begin(oldSink->notice(packNotice(2)));  // the replaced instance's sink: no trace
    books([](GuardHost&, GuardHostStartAccess a) {
        EXPECT_FALSE(a.noticeProvenance().ownership.contains(uuid(2)));
        EXPECT_FALSE(a.communityInDigest().contains(uuid(2)));
    });
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

using namespace guard_host_start_test;

// A lifecycle whose activations stay active until the test lapses them.
class TestLifecycle final : public NativePreviewLifecycle {
public:
    // Counts the call even when it opens nothing. A null result tells the host that this guard
    // starts without an activation.
    std::shared_ptr<const NativePreviewActivation> openActivation() override {
        ++opened;
        if (!opens) return nullptr;
        current = NativePreviewActivation::make();
        return current;
    }
    // Compares by identity, so an activation stops being active as soon as a newer one is opened,
    // and also when the test sets lapsed.
    bool isActive(const std::shared_ptr<const NativePreviewActivation>& a) const override {
        return a == current && !lapsed;
    }
    // Merely counted. It does not end the activation, so a test can tell an invalidation from a
    // lapse.
    void invalidate() override { ++invalidated; }
    bool opens = true;
    bool lapsed = false;
    int opened = 0, invalidated = 0;
    std::shared_ptr<const NativePreviewActivation> current{};
};

// A guard that owns a native preview lifecycle. It can let the activation lapse in the middle of
// its first start, which is the case the host has to notice when that start returns.
class PreviewGuard final : public NativePreviewLifecycleOwner {
public:
    PreviewGuard(GuardID id, std::shared_ptr<TestLifecycle> lifecycle)
        : id_(std::move(id)), lifecycle_(std::move(lifecycle)) {}
    const GuardID& id() const override { return id_; }
    std::vector<GuardRequirement> requirements() const override { return {}; }
    std::shared_ptr<NativePreviewLifecycle> nativePreviewLifecycle() const override { return lifecycle_; }
    Task<void> start(std::shared_ptr<GuardSink> sink) override {
        sinks.push_back(sink);
        // The sink is stored first, so a size of 1 means the first start. Later starts leave the
        // activation alone, and the restart can succeed.
        if (lapseOnFirstStart && sinks.size() == 1) lifecycle_->lapsed = true;
        co_return;
    }
    Task<void> stop() override {
        ++stops;
        lifecycle_->lapsed = false;  // the next activation holds
        co_return;
    }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction, const GuardNotice&) override {
        co_return GuardActionOutcome{};
    }
    bool lapseOnFirstStart = false;
    int stops = 0;
    std::vector<std::shared_ptr<GuardSink>> sinks{};

private:
    GuardID id_;
    std::shared_ptr<TestLifecycle> lifecycle_;
};

// The preview guards keep their sinks as the scripted ones do; they go at
// the end, so that no guard keeps the host past its test.
struct NativePreview : StartFixture {
    std::vector<std::shared_ptr<PreviewGuard>> previews{};
    // The host keeps its guards and a guard keeps its sinks, which lead back to the host. Emptying
    // the sinks breaks that ring of shared pointers.
    ~NativePreview() override {
        for (const auto& g : previews) g->sinks.clear();
    }
    std::shared_ptr<PreviewGuard> preview(std::shared_ptr<TestLifecycle> lifecycle) {
        previews.push_back(std::make_shared<PreviewGuard>(GuardID::seeds(), std::move(lifecycle)));
        return previews.back();
    }
};

// The first start returns normally, but its activation has lapsed by then, so the guard may not be
// called on. The host stops it, publishes off, opens a new activation and starts it once more,
// which ends in on.
TEST_F(NativePreview, AnActivationThatLapsedDuringTheStartStopsAndStartsAgain) {
    enable({GuardID::seeds()});
    auto lifecycle = std::make_shared<TestLifecycle>();
    auto g = preview(lifecycle);
    g->lapseOnFirstStart = true;
    buildWith({g});
    begin(host->start(GuardID::seeds()));
    EXPECT_EQ(g->stops, 1);
    EXPECT_EQ(statesOf("seeds"), (std::vector<GuardState>{GuardState::off(), GuardState::on()}));
    ASSERT_EQ(g->sinks.size(), 2u);
    const auto wrapped = std::dynamic_pointer_cast<NativePreviewStartSink>(g->sinks[1]);
    ASSERT_TRUE(wrapped);
    // The second sink carries the newest activation. Were it to carry the first one again,
    // isActive would answer false for it.
    EXPECT_EQ(wrapped->nativePreviewActivation(), lifecycle->current);
    EXPECT_EQ(std::dynamic_pointer_cast<GuardHost>(wrapped->sink()), host);
    begin(host->stopAll());
    // One invalidation in the whole test, with the lapse and the restart included.
    EXPECT_EQ(lifecycle->invalidated, 1);
}

// Opening an activation may fail without failing the start: the guard then gets the host itself as
// its sink and still becomes on. A switched-off owner is refused earlier, so it sees no sink and
// no state is published.
TEST_F(NativePreview, WithoutAnActivationTheSinkIsUnwrappedAndASwitchedOffOwnerIsNotStarted) {
    auto lifecycle = std::make_shared<TestLifecycle>();
    lifecycle->opens = false;
    auto g = preview(lifecycle);
    buildWith({g});
    begin(host->start(GuardID::seeds()));  // seeds is off by default
    EXPECT_TRUE(g->sinks.empty());
    EXPECT_TRUE(calls.empty());
    books([](GuardHost&, GuardHostStartAccess a) { a.settings().enabled[GuardID::seeds()] = true; });
    begin(host->start(GuardID::seeds()));
    ASSERT_EQ(g->sinks.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<GuardHost>(g->sinks[0]), host);
    EXPECT_EQ(statesOf("seeds"), std::vector<GuardState>{GuardState::on()});
}

}  // namespace
}  // namespace tarnu
