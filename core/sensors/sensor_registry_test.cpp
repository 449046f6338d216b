/*
 * Drives the registry with a fake source that emits on demand and with subscribers that either
 * record events or park until the test lets them go. Most of it runs on a test executor, where
 * pumps, deliveries and detached calls advance when the test settles it, so a test can stop
 * between two steps and look at the state. The usual course is to add a source, subscribe, emit,
 * settle and check. The last test uses the shared pool and real threads instead, and so has to
 * wait on a condition variable.
 */
#include "core/sensors/sensor_registry.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/async/continuation.h"
#include "core/sensors/sensor_test_paths.h"
#include "tests/support/run_task.h"

namespace tarnu {
namespace {

using std::chrono::system_clock;

ColumnID col(std::string_view name) { return *ColumnID::make(name); }

// A source that records what it was told and emits on demand.
class FakeSource final : public SensorSource {
public:
    // By default the source claims full coverage, so a gap in the result must have been added by
    // the registry.
    explicit FakeSource(SensorID id, Coverage answer = Coverage::full()) : id_(id), answer_(std::move(answer)) {}
    SensorID id() const override { return id_; }
    // Each call is recorded, also one without roots, so tests can compare the whole history. The
    // emitter is kept just while there are roots to collect, and emitting after the last
    // subscription has ended fails the test.
    void collect(std::optional<std::set<CanonicalPath>> roots, SensorEmit emit) override {
        calls.push_back(roots);
        emit_ = roots ? std::move(emit) : nullptr;
    }
    Task<Coverage> coverage(SensorScope scope) override {
        seenScopes.push_back(scope);
        co_return answer_;
    }
    void emit(SensorEvent event) {
        ASSERT_TRUE(emit_) << "the source is not collecting";
        emit_(std::move(event));
    }

    std::vector<std::optional<std::set<CanonicalPath>>> calls;
    std::vector<SensorScope> seenScopes;

private:
    SensorID id_;
    Coverage answer_;
    SensorEmit emit_;
};

struct Received {
    std::vector<SensorEvent> events;
};

// Records every event it is given.
SensorDeliver recorder(std::shared_ptr<Received> into) {
    return [into](SensorEvent event) -> Task<void> {
        into->events.push_back(std::move(event));
        co_return;
    };
}

struct RegistryTest : ::testing::Test {
    // Declared before the registry and so destroyed after it; the registry's tasks run on this
    // executor.
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    std::shared_ptr<SensorRegistry> registry = SensorRegistry::make(executor);
    testing::SensorPaths paths;

    // Runs the pumps and deliveries until nothing more can go on. A callback parked in a `Gate`
    // counts as idle, which lets a test look at the registry while a delivery is under way.
    void settle() { executor->runUntilIdle(); }
    ~RegistryTest() override {
        // The registry goes first, which cancels the pumps and finishes the queues; settling then
        // lets the tasks left over run to their end while the executor still exists.
        registry.reset();
        settle();
    }

    // Runs `task` on the test's executor to its end.
    template <typename T>
    T run(Task<T> task) {
        return testing::runToEnd(executor, std::move(task));
    }

    std::shared_ptr<FakeSource> add(SensorID id, Coverage answer = Coverage::full()) {
        auto source = std::make_shared<FakeSource>(id, std::move(answer));
        run(registry->register_(source));
        return source;
    }
    Subscription sub(SensorID id, SensorScope scope, SubscriberID who, SensorDeliver deliver) {
        return run(registry->subscribe(id, std::move(scope), std::move(who), std::move(deliver)));
    }
    Subscription sub(SensorID id, SensorScope scope, SubscriberID who, std::shared_ptr<Received> into) {
        return sub(id, std::move(scope), std::move(who), recorder(std::move(into)));
    }
    // Hands back the thrown error so that tests can compare it whole, its sensor or subscriber
    // included. The value after the failure is there because something must be returned.
    SensorError subscribeError(SensorID id, SubscriberID who) {
        try {
            sub(id, {}, std::move(who), std::make_shared<Received>());
        } catch (const SensorError& e) {
            return e;
        }
        ADD_FAILURE() << "subscribing did not throw";
        return SensorError::noSource(id);
    }
};

// Carries two columns, so that a test can see which of them a subscriber's projection kept. The
// fixed time lets two separately built events compare equal.
SensorEvent event(SensorID id, std::optional<CanonicalPath> subject = std::nullopt, int n = 0) {
    return SensorEvent(id, std::move(subject),
                       {{col("n"), SensorValue::integer(n)}, {col("kind"), SensorValue::code("k")}},
                       system_clock::time_point{});
}

SubscriberID who(const GuardID& g, std::uint64_t generation) { return {g, generation}; }

TEST_F(RegistryTest, TokensCountFromOneAcrossSensorsAndASecondSourceIsRefused) {
    add(SensorID::fileSettled);
    add(SensorID::pasteCommand);
    // One counter serves both sensors: the tokens run 1, 2, 3 although the second subscription is
    // to another sensor.
    EXPECT_EQ(sub(SensorID::fileSettled, {}, who(GuardID::repo(), 0), std::make_shared<Received>()).token, 1u);
    EXPECT_EQ(sub(SensorID::pasteCommand, {}, who(GuardID::paste(), 0), std::make_shared<Received>()).token, 2u);
    EXPECT_EQ(sub(SensorID::fileSettled, {}, who(GuardID::repo(), 0), std::make_shared<Received>()).token, 3u);

    auto second = std::make_shared<FakeSource>(SensorID::fileSettled);
    try {
        run(registry->register_(second));
        ADD_FAILURE() << "a second source was accepted";
    } catch (const SensorError& e) {
        EXPECT_EQ(e, SensorError::alreadyRegistered(SensorID::fileSettled));
    }
    // The refused source was not asked to collect, although the sensor has live subscribers.
    EXPECT_TRUE(second->calls.empty());
}

TEST_F(RegistryTest, NoSourceIsCheckedFirstAndRevocationKeepsItsHighestMinimum) {
    add(SensorID::fileSettled);
    // Revokes before the guard has any subscription: the minimum is remembered for later ones.
    run(registry->revoke(GuardID::repo(), 5));
    // This request breaks both rules, as generation 1 is below 5 and `pasteCommand` has no source.
    // The missing source is what gets reported.
    EXPECT_EQ(subscribeError(SensorID::pasteCommand, who(GuardID::repo(), 1)),
              SensorError::noSource(SensorID::pasteCommand));
    EXPECT_EQ(subscribeError(SensorID::fileSettled, who(GuardID::repo(), 4)),
              SensorError::revoked(who(GuardID::repo(), 4)));
    // Refusals consume no token.
    EXPECT_EQ(sub(SensorID::fileSettled, {}, who(GuardID::repo(), 5), std::make_shared<Received>()).token, 1u);
    // A lower revocation must not reopen the door: the minimum stays 5, so generation 4 is refused
    // again.
    run(registry->revoke(GuardID::repo(), 3));
    EXPECT_EQ(subscribeError(SensorID::fileSettled, who(GuardID::repo(), 4)),
              SensorError::revoked(who(GuardID::repo(), 4)));
    // Another guard has no minimum, so generation 0 is accepted. Token 2 shows that the refusal
    // just before used none.
    EXPECT_EQ(sub(SensorID::fileSettled, {}, who(GuardID::paste(), 0), std::make_shared<Received>()).token, 2u);
}

TEST_F(RegistryTest, RevokingEndsOnlyTheGuardsOlderSubscriptions) {
    auto source = add(SensorID::fileSettled);
    std::vector<std::pair<SubscriberID, std::shared_ptr<Received>>> subscribers;
    for (std::uint64_t g : {0, 4, 5, 9}) subscribers.push_back({who(GuardID::repo(), g), std::make_shared<Received>()});
    subscribers.push_back({who(GuardID::paste(), 1), std::make_shared<Received>()});
    for (auto& [id, into] : subscribers) sub(SensorID::fileSettled, {}, id, into);

    run(registry->revoke(GuardID::repo(), 5));
    source->emit(event(SensorID::fileSettled));
    settle();
    // Generations 0 and 4 are below 5 and get nothing; 5 and 9 stay. The last subscriber has
    // generation 1 but belongs to another guard, so the revocation passes it by.
    const std::vector<std::size_t> expected{0, 0, 1, 1, 1};
    for (std::size_t i = 0; i < subscribers.size(); ++i)
        EXPECT_EQ(subscribers[i].second->events.size(), expected[i]) << subscribers[i].first.description();
}

TEST_F(RegistryTest, TheSourceCollectsTheUnionOfLiveRoots) {
    auto source = add(SensorID::fileSettled);
    const CanonicalPath a = paths("a"), b = paths("b"), ab = paths("a/b");
    EXPECT_TRUE(source->calls.empty()) << "no subscriber, no collection";

    auto first = sub(SensorID::fileSettled, {.roots = {a}, .columns = {}}, who(GuardID::repo(), 0), std::make_shared<Received>());
    auto second = sub(SensorID::fileSettled, {.roots = {b}, .columns = {}}, who(GuardID::repo(), 0), std::make_shared<Received>());
    // Roots already collected change nothing and do not call the source.
    auto third = sub(SensorID::fileSettled, {.roots = {a, b}, .columns = {}}, who(GuardID::paste(), 0), std::make_shared<Received>());
    run(registry->unsubscribe(third));
    run(registry->unsubscribe(first));
    run(registry->unsubscribe(first));  // already gone: nothing happens
    run(registry->unsubscribe(second));
    using Roots = std::optional<std::set<CanonicalPath>>;
    // Seven steps make four calls: {a} for the first, {a, b} for the second, none when the third
    // comes or goes, {b} once the first leaves, and no value once the second does. The repeated
    // unsubscribe finds no entry and adds nothing.
    EXPECT_EQ(source->calls, (std::vector<Roots>{std::set{a}, std::set{a, b}, std::set{b}, std::nullopt}));

    // Only empty roots: an empty set, which still collects.
    auto rootless = sub(SensorID::fileSettled, {}, who(GuardID::repo(), 0), std::make_shared<Received>());
    // Differs from no value: a subscription is live, so the source has to go on collecting even
    // though no root is named.
    EXPECT_EQ(source->calls.back(), Roots(std::set<CanonicalPath>{}));
    (void)ab;
    (void)rootless;
}

TEST_F(RegistryTest, EventsReachTheScopesThatAdmitThemWithTheirOwnColumns) {
    auto source = add(SensorID::fileSettled);
    add(SensorID::pasteCommand);
    const CanonicalPath a = paths("a"), b = paths("b"), ax = paths("a/x");
    auto underA = std::make_shared<Received>(), underB = std::make_shared<Received>();
    auto other = std::make_shared<Received>();
    sub(SensorID::fileSettled, {.roots = {a}, .columns = {col("n")}}, who(GuardID::repo(), 0), underA);
    sub(SensorID::fileSettled, {.roots = {b}, .columns = {col("kind")}}, who(GuardID::repo(), 0), underB);
    sub(SensorID::pasteCommand, {.roots = {a}, .columns = {}}, who(GuardID::paste(), 0), other);

    source->emit(event(SensorID::fileSettled, ax, 1));
    // An event without a subject is not held back by roots, so it reaches the subscribers under
    // `a` and under `b` alike.
    source->emit(event(SensorID::fileSettled, std::nullopt, 2));
    // Sent through the `fileSettled` source, so it lands in that sensor's inbox, where the pump
    // compares the sensors and drops it. The `pasteCommand` subscriber gets nothing although its
    // root would admit the subject.
    source->emit(event(SensorID::pasteCommand, ax, 3));  // another sensor's event: dropped
    settle();

    ASSERT_EQ(underA->events.size(), 2u);
    EXPECT_EQ(underA->events[0].subject(), ax);
    EXPECT_EQ(underA->events[0].columns(), (SensorColumnMap{{col("n"), SensorValue::integer(1)}}));
    EXPECT_EQ(underA->events[1].columns(), (SensorColumnMap{{col("n"), SensorValue::integer(2)}}));
    ASSERT_EQ(underB->events.size(), 1u);
    EXPECT_EQ(underB->events[0].subject(), std::nullopt);
    EXPECT_EQ(underB->events[0].columns(), (SensorColumnMap{{col("kind"), SensorValue::code("k")}}));
    EXPECT_TRUE(other->events.empty());
}

// A callback that waits until the test opens it, event by event.
struct Gate {
    std::vector<Continuation<void>> waiting;
    std::vector<int> seen;
    int calls = 0;
    std::function<Task<void>(SensorEvent)> after;

    // The callback refers to the gate by pointer, so the gate must outlive each call. The call is
    // counted and its number noted before it parks, so `calls` includes one that is still running.
    SensorDeliver deliver() {
        return [this](SensorEvent e) -> Task<void> {
            ++calls;
            seen.push_back(static_cast<int>(std::get<SensorValue::Int>(e.columns().at(col("n")).value).value));
            auto park = [this](Continuation<void> c) { waiting.push_back(std::move(c)); };
            co_await withContinuation<void>(std::move(park));
            if (after) co_await after(std::move(e));
        };
    }
    void open() {
        // Taken out of the list before it is resumed, because the code that then runs may park
        // again and add to the same list.
        auto c = std::move(waiting.front());
        waiting.erase(waiting.begin());
        c.resume();
    }
};

TEST_F(RegistryTest, AStuckSubscriberKeepsOnly1024WaitingAndDelaysNobodyElse) {
    auto source = add(SensorID::fileSettled);
    Gate gate;
    const SensorScope withN{.roots = {}, .columns = {col("n")}};
    auto fast = std::make_shared<Received>();
    sub(SensorID::fileSettled, withN, who(GuardID::repo(), 0), gate.deliver());
    sub(SensorID::fileSettled, {}, who(GuardID::paste(), 0), fast);

    int n = 0;
    // Event 0 is settled alone, so that it is already in the callback and takes no room in the
    // queue when the batches arrive.
    source->emit(event(SensorID::fileSettled, std::nullopt, n++));
    settle();
    ASSERT_EQ(gate.calls, 1);
    // In batches the inbox can take; the stuck subscriber's queue fills.
    for (int batch = 0; batch < 3; ++batch) {
        // A batch of 1000 fits the inbox's 1024, and settling empties the inbox before the next.
        // Whatever is lost is therefore lost in the stuck subscriber's own queue.
        for (int i = 0; i < 1000; ++i) source->emit(event(SensorID::fileSettled, std::nullopt, n++));
        settle();
    }
    // One event and three batches of 1000: the other subscriber missed none while the first stood
    // still.
    EXPECT_EQ(fast->events.size(), 3001u);
    EXPECT_EQ(gate.calls, 1);
    while (!gate.waiting.empty()) {
        gate.open();
        settle();
    }
    // Event 0 was in the callback and events 1 to 1024 filled the queue, which makes 1025 calls
    // with 1024 as the last number. Events 1025 to 3000 found the queue full.
    ASSERT_EQ(gate.calls, 1 + 1024);
    EXPECT_EQ(gate.seen.back(), 1024) << "the oldest were kept, the newest dropped";
}

TEST_F(RegistryTest, TheInboxDropsWhatFindsItFull) {
    auto source = add(SensorID::fileSettled);
    auto into = std::make_shared<Received>();
    sub(SensorID::fileSettled, {}, who(GuardID::repo(), 0), into);
    // Emitted without settling in between, so the pump cannot empty the inbox. Event 0 goes to the
    // waiting pump, 1 to 1024 fill the queue, and the other 475 are dropped.
    for (int i = 0; i < 1500; ++i) source->emit(event(SensorID::fileSettled, std::nullopt, i));
    settle();
    // The waiting pump takes the first event at once; 1024 more wait.
    ASSERT_EQ(into->events.size(), 1025u);
    EXPECT_EQ(into->events.back(), event(SensorID::fileSettled, std::nullopt, 1024).projected({}));
}

TEST_F(RegistryTest, UnsubscribingWaitsForARunningCallbackButNotFromInsideIt) {
    auto source = add(SensorID::fileSettled);
    Gate gate;
    const SensorScope withN{.roots = {}, .columns = {col("n")}};
    auto subscription = sub(SensorID::fileSettled, withN, who(GuardID::repo(), 0), gate.deliver());
    source->emit(event(SensorID::fileSettled, std::nullopt, 1));
    // The second event waits in the queue behind the parked callback, to show later that
    // cancelling drops it.
    source->emit(event(SensorID::fileSettled, std::nullopt, 2));
    settle();
    ASSERT_EQ(gate.calls, 1);

    bool returned = false;
    // Takes what it needs as parameters, which the coroutine keeps in its own frame. Captures
    // would live in the lambda object instead.
    auto leave = [](std::shared_ptr<SensorRegistry> r, Subscription s, bool& done) -> Task<void> {
        co_await r->unsubscribe(s);
        done = true;
    };
    detach(leave(registry, subscription, returned), executor);
    settle();
    EXPECT_FALSE(returned) << "the callback still runs";
    gate.open();
    settle();
    EXPECT_TRUE(returned);
    // When the callback ends the phase is already `cancelled`, so the delivery loop stops before
    // calling it for event 2.
    EXPECT_EQ(gate.calls, 1) << "the waiting event was dropped";
}

TEST_F(RegistryTest, ACallbackThatUnsubscribesItselfIsNotWaitedFor) {
    auto source = add(SensorID::fileSettled);
    Gate gate;
    const SensorScope withN{.roots = {}, .columns = {col("n")}};
    // Filled in after subscribing, as the callback needs the very subscription it belongs to. No
    // event is emitted before that, so the callback does not read it empty.
    std::optional<Subscription> self;
    bool returned = false;
    gate.after = [&](SensorEvent) -> Task<void> {
        // Runs inside the delivery, whose token is bound at this point, so the cancel returns at
        // once. Waiting here would mean waiting for the callback that is itself waiting.
        co_await registry->unsubscribe(*self);
        returned = true;
    };
    self = sub(SensorID::fileSettled, withN, who(GuardID::repo(), 0), gate.deliver());
    source->emit(event(SensorID::fileSettled, std::nullopt, 1));
    source->emit(event(SensorID::fileSettled, std::nullopt, 2));
    settle();
    gate.open();
    settle();
    EXPECT_TRUE(returned);
    EXPECT_EQ(gate.calls, 1);
    EXPECT_EQ(source->calls.back(), std::nullopt) << "the last subscription went";
}

TEST_F(RegistryTest, RevokingFromOutsideWaitsForTheRunningCallback) {
    auto source = add(SensorID::fileSettled);
    Gate gate;
    const SensorScope withN{.roots = {}, .columns = {col("n")}};
    sub(SensorID::fileSettled, withN, who(GuardID::repo(), 1), gate.deliver());
    source->emit(event(SensorID::fileSettled, std::nullopt, 1));
    settle();
    bool returned = false;
    auto revoke = [](std::shared_ptr<SensorRegistry> r, bool& done) -> Task<void> {
        // Generation 1 is below 2, so the live subscription is ended, and `revoke` has to wait for
        // its parked callback just as an unsubscribe does.
        co_await r->revoke(GuardID::repo(), 2);
        done = true;
    };
    detach(revoke(registry, returned), executor);
    settle();
    EXPECT_FALSE(returned);
    gate.open();
    settle();
    EXPECT_TRUE(returned);
}

// A caller that lets the registry go right after starting an unsubscribe or
// a revocation: the call keeps the registry until it has ended, past its wait
// for the running callback.
TEST_F(RegistryTest, EndingCallsKeepTheRegistryUntilTheyReturn) {
    struct Case {
        const char* name;
        std::function<Task<void>(SensorRegistry&, const Subscription&)> call;
    };
    const Case cases[] = {
        {"unsubscribe", [](SensorRegistry& r, const Subscription& s) { return r.unsubscribe(s); }},
        {"revoke", [](SensorRegistry& r, const Subscription&) { return r.revoke(GuardID::repo(), 2); }},
    };
    for (const Case& c : cases) {
        // Each case gets a registry of its own, since the previous case has let its one go.
        registry = SensorRegistry::make(executor);
        auto source = add(SensorID::fileSettled);
        Gate gate;
        const SensorScope withN{.roots = {}, .columns = {col("n")}};
        const auto subscription = sub(SensorID::fileSettled, withN, who(GuardID::repo(), 1), gate.deliver());
        source->emit(event(SensorID::fileSettled, std::nullopt, 1));
        settle();
        ASSERT_EQ(gate.calls, 1) << c.name;

        bool returned = false;
        // Receives a call that has been made but has not run yet, so the registry is released
        // before the call's first step.
        auto awaiting = [](Task<void> call, bool& done) -> Task<void> {
            co_await std::move(call);
            done = true;
        };
        detach(awaiting(c.call(*registry, subscription), returned), executor);
        const std::weak_ptr<SensorRegistry> weak = registry;
        registry.reset();  // before the call first runs
        settle();
        EXPECT_FALSE(returned) << c.name << ": the callback still runs";
        // The test's own reference is gone, so the suspended call is what keeps the registry alive
        // here.
        EXPECT_FALSE(weak.expired()) << c.name;
        gate.open();
        settle();
        EXPECT_TRUE(returned) << c.name;
        EXPECT_TRUE(weak.expired()) << c.name << ": let go once the call ended";
    }
}

TEST_F(RegistryTest, CoverageAddsMissingRootsToWhatTheSourceSees) {
    add(SensorID::fileSettled);
    add(SensorID::pasteCommand, Coverage::unavailable(CoverageGap::Reason::notRunning));
    const CanonicalPath kept = paths("kept"), gone = paths("gone");
    // Removed after its path was made, so the scope names a root that resolved once and no longer
    // does.
    std::filesystem::remove(gone.path());

    const SensorScope scope{.roots = {kept, gone}, .columns = {}};
    // `kept` still resolves to itself and adds no gap; the one for `gone` turns the source's full
    // answer into a partial one.
    EXPECT_EQ(run(registry->coverage(SensorID::fileSettled, scope)),
              Coverage::partial({CoverageGap::make(gone, CoverageGap::Reason::missing)}));
    // The missing root does not change an answer that is already unavailable: its reason stays
    // `notRunning`.
    EXPECT_EQ(run(registry->coverage(SensorID::pasteCommand, scope)),
              Coverage::unavailable(CoverageGap::Reason::notRunning));
    EXPECT_EQ(run(registry->coverage(SensorID::walletFocus, scope)),
              Coverage::unavailable(CoverageGap::Reason::noSource));
}

TEST_F(RegistryTest, TearingDownTheRegistryEndsPumpsAndDeliveries) {
    auto source = add(SensorID::fileSettled);
    Gate gate;
    const SensorScope withN{.roots = {}, .columns = {col("n")}};
    sub(SensorID::fileSettled, withN, who(GuardID::repo(), 0), gate.deliver());
    source->emit(event(SensorID::fileSettled, std::nullopt, 1));
    settle();
    // The callback is still parked, so the delivery task outlives the registry. The source also
    // keeps its emitter, whose producer now belongs to a finished inbox.
    registry.reset();
    settle();
    source->emit(event(SensorID::fileSettled, std::nullopt, 2));  // dropped, never fails
    // Lets the callback end after the registry is gone; the loop then finds the phase `cancelled`
    // and does not call it again.
    gate.open();
    settle();
    EXPECT_EQ(gate.calls, 1);
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// On the shared pool, with two threads emitting at once: every event
// arrives, and each thread's events in the order it emitted them.
TEST(SensorRegistryOnThePool, DeliversInOrderFromManyThreads) {
    auto registry = SensorRegistry::make();
    auto source = std::make_shared<FakeSource>(SensorID::fileSettled);
    blockingWait(registry->register_(source));
    // Shared by the delivery task on the pool and the test's thread, hence the mutex around the
    // list.
    struct Sink {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<int> seen;
    };
    auto sink = std::make_shared<Sink>();
    SensorDeliver deliver = [sink](SensorEvent e) -> Task<void> {
        // Holding the lock to the end is fine because the callback does not suspend; a lock kept
        // across a suspension could be released on another thread.
        std::lock_guard guard(sink->mutex);
        sink->seen.push_back(static_cast<int>(std::get<SensorValue::Int>(e.columns().at(col("n")).value).value));
        sink->cv.notify_all();
        co_return;
    };
    blockingWait(registry->subscribe(SensorID::fileSettled, {.roots = {}, .columns = {col("n")}},
                                     {GuardID::repo(), 0}, deliver));
    // 2 × 400 = 800 events stay under 1024, so none is dropped even if the pump has not started
    // when both threads are done.
    constexpr int perThread = 400;  // both together stay below the inbox's room
    auto emitFrom = [&](int base) {
        for (int i = 0; i < perThread; ++i) source->emit(event(SensorID::fileSettled, std::nullopt, base + i));
    };
    // The bases tell the threads apart: one sends 0 to 399, the other 100000 to 100399.
    std::thread one(emitFrom, 0), two(emitFrom, 100000);
    one.join();
    two.join();
    std::unique_lock lock(sink->mutex);
    // The count is tested under the lock, so an event that came before the wait is not missed. The
    // time limit turns a lost event into a failure instead of a hang.
    ASSERT_TRUE(sink->cv.wait_for(lock, std::chrono::seconds(30), [&] { return sink->seen.size() == 2 * perThread; }));
    std::vector<int> low, high;
    // The two threads may interleave in any way, so the numbers are split by sender and each half
    // is checked for order on its own.
    for (int n : sink->seen) (n < 100000 ? low : high).push_back(n);
    EXPECT_TRUE(std::is_sorted(low.begin(), low.end()));
    EXPECT_TRUE(std::is_sorted(high.begin(), high.end()));
    lock.unlock();
}

}  // namespace
}  // namespace tarnu
