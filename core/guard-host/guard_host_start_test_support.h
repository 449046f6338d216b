#pragma once
// What the start tests share: access to the start machine's books, a guard
// whose start and stop the test holds and releases, and a host fixture that
// records every state, publication and community call in order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/continuation.h"
#include "core/guard-host/guard_host_test_support.h"

namespace tarnu {

struct GuardHostStartAccess {
    GuardHost& h;
    auto& starting() { return h.starting_; }
    auto& startAgain() { return h.startAgain_; }
    auto& deferredStarts() { return h.deferredStarts_; }
    auto& startDrainWaiters() { return h.startDrainWaiters_; }
    auto& packDrainRevisions() { return h.packDrainRevisions_; }
    auto& packOffAfterDrain() { return h.packOffAfterDrain_; }
    auto& packInstances() { return h.packInstances_; }
    auto& pluginOps() { return h.pluginOps_; }
    auto& settings() { return h.settings_; }
    auto& states() { return h.states_; }
    auto& guards() { return h.guards_; }
    auto& halted() { return h.halted_; }
    auto& offEpoch() { return h.offEpoch_; }
    auto& pasteGeneration() { return h.pasteGeneration_; }
    auto& pasteRevision() { return h.pasteRevision_; }
    auto& pasteRun() { return h.pasteRun_; }
    auto& pasteRunStarted() { return h.pasteRunStarted_; }
    auto& pastePendingStatus() { return h.pastePendingStatus_; }
    auto& pasteCheckStatus() { return h.pasteCheckStatus_; }
    auto& seedsCheckStatus() { return h.seedsCheckStatus_; }
    auto& digest() { return h.digest_; }
    auto& communityInDigest() { return h.communityInDigest_; }
    auto& droppedCommunity() { return h.droppedCommunity_; }
    auto& noticeProvenance() { return h.noticeProvenance_; }
    auto& dismissed() { return h.dismissed_; }
    auto& checkupStartWaiter() { return h.checkupStartWaiter_; }
    auto& restoreWaiters() { return h.restoreWaiters_; }
    void setCheckupStartWaiter(GuardID id, std::function<void()> ready) {
        h.checkupStartWaiter_ = GuardHost::CheckupStartWaiter{std::move(id), std::move(ready)};
    }
};

namespace guard_host_start_test {

using namespace guard_host_test;

// A guard that starts as told: after `startMs` of the test clock, or held
// until the test releases it; then it returns or throws `fails()`.
class ScriptedGuard : public TarnuGuard {
public:
    ScriptedGuard(GuardID id, TestClock& clock) : id_(std::move(id)), clock_(clock) {}
    const GuardID& id() const override { return id_; }
    std::vector<GuardRequirement> requirements() const override { return {}; }

    Task<void> start(std::shared_ptr<GuardSink> sink) override {
        ++starts;
        sinks.push_back(sink);
        if (onStart) onStart();
        if (startMs > 0) co_await sleepFor(clock_, std::chrono::milliseconds(startMs));
        if (hold) {
            auto keep = [this](Continuation<void> c) { held.push_back(std::move(c)); };
            co_await withContinuation<void>(std::move(keep));
        }
        if (fails) {
            const auto thrower = fails;
            if (failsOnce) fails = {};
            thrower();
        }
    }
    Task<void> stop() override {
        ++stops;
        if (stopMs > 0) co_await sleepFor(clock_, std::chrono::milliseconds(stopMs));
    }
    Task<void> turnedOff() override {
        ++turnedOffs;
        co_return;
    }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction, const GuardNotice&) override {
        co_return GuardActionOutcome{};
    }

    // Lets the oldest held start go on.
    void release() {
        ASSERT_FALSE(held.empty());
        auto c = held.front();
        held.erase(held.begin());
        c.resume();
    }

    std::int64_t startMs = 0;
    std::int64_t stopMs = 0;
    bool hold = false;
    std::function<void()> fails{};
    bool failsOnce = false;
    std::function<void()> onStart{};
    int starts = 0, stops = 0, turnedOffs = 0;
    std::vector<std::shared_ptr<GuardSink>> sinks{};
    std::vector<Continuation<void>> held{};

private:
    GuardID id_;
    TestClock& clock_;
};

// One callback the application saw, in order.
struct Call {
    std::string name;
    std::string guard{};
    GuardState state{};
    std::optional<PastePublication> publication{};
    bool shown = false;
};

struct StartFixture : HostFixture {
    std::vector<Call> calls{};
    std::vector<std::shared_ptr<ScriptedGuard>> made{};

    // Starts still held end, so that no start outlives the test; and the
    // sinks the guards kept go, as a stop would drop them: the host is one,
    // and a guard that holds it would keep it past the test.
    ~StartFixture() override {
        for (const auto& g : made) {
            g->hold = false;
            while (!g->held.empty()) g->release();
        }
        executor->runUntilIdle();
        for (const auto& g : made) g->sinks.clear();
    }

    std::shared_ptr<ScriptedGuard> guard(const GuardID& id) {
        made.push_back(std::make_shared<ScriptedGuard>(id, clock));
        return made.back();
    }

    GuardHost::Parameters startParameters(std::vector<std::shared_ptr<TarnuGuard>> guards) {
        GuardHost::Parameters p = parameters(std::move(guards));
        p.stateChanged = [this](const GuardID& id, const GuardState& s) {
            calls.push_back({.name = "stateChanged", .guard = id.rawValue, .state = s});
        };
        p.checkStatusChanged = [this](const PastePublication& pub) {
            calls.push_back({.name = "checkStatusChanged", .guard = "paste", .state = pub.state(), .publication = pub});
        };
        p.seedsStatusChanged = [this](const std::optional<GuardCheckStatus>&) {
            calls.push_back({.name = "seedsStatusChanged", .guard = "seeds"});
        };
        p.communityShown = [this](const PackKey& key, bool shown) {
            calls.push_back({.name = "communityShown", .guard = GuardID::plugin(key).rawValue, .shown = shown});
        };
        p.packStartDrainClock = &clock;
        return p;
    }
    void buildWith(std::vector<std::shared_ptr<TarnuGuard>> guards) { build(startParameters(std::move(guards))); }

    void enable(std::initializer_list<GuardID> ids) {
        for (const GuardID& id : ids) settings->settings.enabled[id] = true;
    }

    // Starts `task` on the test executor and runs what is due.
    template <typename T>
    void begin(Task<T> task) {
        detach(std::move(task), executor);
        executor->runUntilIdle();
    }
    template <typename F>
    auto books(F f) {
        return testing::runToEnd(executor, host->isolated([f](GuardHost& h) mutable {
            GuardHostStartAccess access{h};
            return f(h, access);
        }));
    }
    // Moves the clock on one millisecond at a time, running what is due.
    void advanceMs(std::int64_t ms) {
        for (std::int64_t i = 0; i < ms; ++i) {
            clock.advance(std::chrono::milliseconds(1));
            executor->runUntilIdle();
        }
    }
    std::int64_t elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    }
    // The states published for `id`, in order.
    std::vector<GuardState> statesOf(const std::string& id) const {
        std::vector<GuardState> out;
        for (const Call& c : calls)
            if (c.name == "stateChanged" && c.guard == id) out.push_back(c.state);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(c.name + ":" + c.guard);
        return out;
    }
};

inline const GuardID packA{"plugin.public.c.a"};
inline const GuardID packB{"plugin.public.c.b"};

}  // namespace guard_host_start_test
}  // namespace tarnu
