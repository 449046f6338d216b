#pragma once
// A guard host on a test executor and a test clock for the host's tests:
// its main executor is the same test executor, its `now` follows the test
// clock from instant T, and `GuardHostTestAccess` reaches its stored state.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/guard_host_test_access.h"
#include "core/guard-host/host_values_test_support.h"
#include "tests/support/run_task.h"

namespace tarnu {

namespace guard_host_test {

using namespace host_values_test;

// A guard that does nothing, with the given id.
class StubGuard final : public TarnuGuard {
public:
    explicit StubGuard(GuardID id) : id_(std::move(id)) {}
    const GuardID& id() const override { return id_; }
    std::vector<GuardRequirement> requirements() const override { return {}; }
    Task<void> start(std::shared_ptr<GuardSink>) override { co_return; }
    Task<void> stop() override { co_return; }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction, const GuardNotice&) override {
        co_return GuardActionOutcome{};
    }

private:
    GuardID id_;
};

class CountingSettingsStore final : public GuardSettingsStore {
public:
    GuardSettings settings{};
    int loads = 0;
    bool unreadableStore = false;  // the load reports settings it could not read
    bool refuses = false;          // every save fails
    GuardSettings load() override {
        ++loads;
        return settings;
    }
    bool save(const GuardSettings& s) override {
        if (refuses) return false;
        settings = s;
        unreadableStore = false;
        return true;
    }
    bool unreadable() const override { return unreadableStore; }
};

// Accepts or refuses as told, keeping what it accepted.
class ScriptedStateStore final : public HostStateStore {
public:
    mutable std::vector<HostState> accepted{};
    mutable int calls = 0;
    bool accepts = true;
    HostStateLoad load() const override { return HostStateLoad::fresh(); }
    bool save(const HostState& state) const override {
        ++calls;
        if (accepts) accepted.push_back(state);
        return accepts;
    }
    HostStateWriteOutcome saveAcknowledged(const HostState& state) const override {
        return save(state) ? HostStateWriteOutcome::persisted : HostStateWriteOutcome::failed;
    }
};

struct HostFixture : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
    Instant start = clock.now();
    std::shared_ptr<CountingSettingsStore> settings = std::make_shared<CountingSettingsStore>();
    std::set<std::string> gone{};  // paths the `exists` probe reports absent
    int digestChanges = 0;
    std::shared_ptr<GuardHost> host;

    HostFixture() { MainExecutor::set(executor); }
    ~HostFixture() override {
        host.reset();
        executor->runUntilIdle();
        MainExecutor::set(nullptr);
    }

    Date now() const { return T + std::chrono::duration_cast<Date::duration>(clock.now() - start); }

    GuardHost::Parameters parameters(std::vector<std::shared_ptr<TarnuGuard>> guards = {}) {
        GuardHost::Parameters p;
        p.guards = std::move(guards);
        p.store = settings;
        p.digestChanged = [this] { ++digestChanges; };
        p.now = [this] { return now(); };
        p.exists = [this](const FileURL& url) { return !gone.contains(url.path()); };
        p.communityLane = std::make_shared<MemoryCommunityLaneStore>();
        p.executor = executor;
        p.continuousClock = &clock;
        p.home = "/home/ann";
        return p;
    }

    void build(GuardHost::Parameters p) {
        host = GuardHost::make(std::move(p));
        executor->runUntilIdle();
    }
    void build() { build(parameters()); }

    // Runs `f` on the host with access to its state, then everything it
    // started that is due.
    template <typename F>
    auto on(F f) {
        return testing::runToEnd(executor, host->isolated([f](GuardHost& h) mutable {
            GuardHostTestAccess access{h};
            return f(h, access);
        }));
    }

    void advance(double seconds) {
        clock.advance(tarnu::seconds(seconds));
        executor->runUntilIdle();
    }
};

// A held paste of subject `shell`, raised `secondsAfterT` after T.
inline GuardNotice heldPaste(std::uint8_t id, double secondsAfterT = 0, std::optional<std::string> outcome = {},
                             std::optional<std::int64_t> count = {}) {
    GuardNotice::Init init = base(id, GuardID::paste());
    init.kind = FindingKind::suspiciousPaste;
    init.createdAt = at(secondsAfterT);
    init.facts.outcome = std::move(outcome);
    init.facts.count = count;
    return notice(std::move(init));
}

inline GuardNotice fileNotice(std::uint8_t id, const char* path, double secondsAfterT = 0,
                              GuardID guard = GuardID::downloads()) {
    GuardNotice::Init init = base(id, std::move(guard), NoticeSubject::file(url(path)));
    init.createdAt = at(secondsAfterT);
    return notice(std::move(init));
}

inline std::vector<Uuid> ids(const std::vector<GuardNotice>& notices) {
    std::vector<Uuid> out;
    for (const auto& n : notices) out.push_back(n.id);
    return out;
}

inline PackKey pack(const char* catalog, const char* name) {
    return *PackKey::make(*CatalogID::make(catalog), *PackID::make(name));
}

}  // namespace guard_host_test
}  // namespace tarnu
