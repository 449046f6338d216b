// The start machine on real threads: the host on the shared pool, its
// callbacks on a real main executor, guards whose starts end on other
// threads. Run under ThreadSanitizer by scripts/run-tsan-tests.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/async/continuation.h"
#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

// Drives one guard host through start, deferral, replacement and shutdown on real threads, using
// guards that count their starts and stops. A guard's start suspends and is resumed from a
// detached thread, so the host has to carry on after a wake-up from a thread outside its executor.
// The test starts the built-in guards and one pack guard, installs a second pack guard under the
// same id, polls until the deferred seeds guard is on, then stops everything. It reads host state
// through isolated, while callbacks write to a locked list and an atomic count.
class ThreadGuard final : public TarnuGuard {
public:
    ThreadGuard(GuardID id, bool defers) : id_(std::move(id)), defers_(defers) {}
    const GuardID& id() const override { return id_; }
    std::vector<GuardRequirement> requirements() const override { return {}; }
    Task<void> start(std::shared_ptr<GuardSink>) override {
        starts.fetch_add(1);
        // Resumed from a thread of its own, as a guard's work would be.
        auto elsewhere = [](Continuation<void> c) { std::thread([c] { c.resume(); }).detach(); };
        co_await withContinuation<void>(std::move(elsewhere));
        // The count was raised before the suspension, so the first start sees 1 and defers, while
        // the restart sees 2 and finishes.
        if (defers_ && starts.load() == 1)
            throw GuardStartDeferred([]() -> Task<bool> { co_return true; });
    }
    Task<void> stop() override {
        stops.fetch_add(1);
        co_return;
    }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction, const GuardNotice&) override {
        co_return GuardActionOutcome{};
    }
    // Atomic because starts and stops are counted on the host's threads and read from the test's
    // thread.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    GuardID id_;
    bool defers_;
};

class Settings final : public GuardSettingsStore {
public:
    GuardSettings settings;
    GuardSettings load() override { return settings; }
    bool save(const GuardSettings&) override { return true; }
};

TEST(GuardHostThreads, StartsDeferralsInstallsAndStopAllOnRealThreads) {
    MainExecutor::set(nullptr);  // the real main executor
    const GuardID pack{"plugin.public.c.a"};
    auto settings = std::make_shared<Settings>();
    std::vector<std::shared_ptr<ThreadGuard>> guards;
    std::vector<std::shared_ptr<TarnuGuard>> given;
    for (const GuardID& id : GuardID::builtIn()) {
        // Guards are added in builtIn order, and the check on guards[1] below relies on seeds
        // being second there.
        guards.push_back(std::make_shared<ThreadGuard>(id, id == GuardID::seeds()));
        settings->settings.enabled[id] = true;
    }
    // Added last, so that guards.back() still names this instance after the host has replaced it.
    guards.push_back(std::make_shared<ThreadGuard>(pack, false));
    settings->settings.enabled[pack] = true;
    for (const auto& g : guards) given.push_back(g);

    // The callbacks capture these locals by reference, so they are declared before the host and
    // outlive it.
    std::mutex mutex;
    std::vector<std::pair<std::string, GuardState>> published;
    std::atomic<int> publications{0};
    GuardHost::Parameters p;
    p.guards = given;
    p.store = settings;
    p.stateChanged = [&](const GuardID& id, const GuardState& state) {
        std::lock_guard lock(mutex);
        published.emplace_back(id.rawValue, state);
    };
    p.checkStatusChanged = [&](const PastePublication&) { publications.fetch_add(1); };
    auto host = GuardHost::make(std::move(p));

    blockingWait(host->startEnabled());
    const auto replacement = std::make_shared<ThreadGuard>(pack, false);
    EXPECT_TRUE(blockingWait(host->install(replacement)));
    // The deferred seeds guard's restart runs on its own; wait for it.
    for (int i = 0; i < 2000; ++i) {
        // Polls up to 2000 times with a 1 ms pause; if seeds never comes on, the loop just ends
        // and the state checks below fail.
        const GuardState seeds = blockingWait(host->isolated([](GuardHost& h) { return h.state(GuardID::seeds()); }));
        if (seeds == GuardState::on()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto states = blockingWait(host->isolated([](GuardHost& h) {
        std::vector<GuardState> out;
        for (const GuardID& id : h.registered()) out.push_back(h.state(id));
        return out;
    }));
    for (const GuardState& s : states) EXPECT_EQ(s, GuardState::on());
    EXPECT_EQ(guards[1]->starts.load(), 2);  // seeds: deferred, then on
    EXPECT_EQ(replacement->starts.load(), 1);
    EXPECT_EQ(guards.back()->stops.load(), 1);  // the old pack instance

    const int before = publications.load();
    blockingWait(host->stopAll());
    EXPECT_TRUE(blockingWait(host->isolated([](GuardHost& h) { return h.pastePublication().activeRun(); })) ==
                std::nullopt);
    EXPECT_GE(publications.load(), before + 1);
    for (const auto& g : guards) {
        // The list holds the replaced pack instance, whose single stop was already checked; the
        // replacement is not in it.
        if (g->id() == pack) continue;
        EXPECT_GE(g->stops.load(), 1) << g->id().rawValue;
    }
    {
        // Scoped so that the lock is released before the host is dropped.
        std::lock_guard lock(mutex);
        EXPECT_EQ(published.back().second, GuardState::off());
    }
    host.reset();
}

}  // namespace
}  // namespace tarnu
