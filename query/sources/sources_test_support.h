#pragma once
// What the tests of the table sources share: a stand-in registry that
// records subscriptions and can hold a subscribe until the test lets it go,
// a stand-in state sensor, and a runner of tasks on the test's executor.
#include <exception>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/async/continuation.h"
#include "core/async/executor.h"
#include "core/sensors/sensor_state.h"
#include "query/sources/sensor_subscriptions.h"
#include "tests/support/run_task.h"

namespace tarnu::sourcestest {

inline ColumnID col(std::string_view name) { return *ColumnID::make(name); }

class FakeRegistry final : public SensorSubscriptions {
public:
    Task<Subscription> subscribe(SensorID sensor, SensorScope scope, SubscriberID subscriber,
                                 SensorDeliver deliver) override {
        if (refusal) throw *refusal;
        if (holdSubscribe) {
            auto park = [this](Continuation<void> c) { held.push_back(std::move(c)); };
            co_await withContinuation<void>(std::move(park));
        }
        const Subscription s{.sensor = sensor, .subscriber = subscriber, .scope = scope, .token = ++tokens};
        deliveries[s.token] = std::move(deliver);
        co_return s;
    }
    Task<void> unsubscribe(Subscription subscription) override {
        ended.push_back(subscription.token);
        co_return;
    }
    Task<Coverage> coverage(SensorID, SensorScope) override { co_return answer; }

    // Lets every held subscribe go on.
    void release() {
        auto all = std::move(held);
        held.clear();
        for (auto& c : all) c.resume();
    }

    std::optional<SensorError> refusal;
    bool holdSubscribe = false;
    std::vector<Continuation<void>> held;
    Coverage answer = Coverage::full();
    std::uint64_t tokens = 0;
    std::map<std::uint64_t, SensorDeliver> deliveries;  // kept after the end, as in-flight deliveries
    std::vector<std::uint64_t> ended;
};

class FakeSensor final : public StateSensor {
public:
    explicit FakeSensor(SensorID id) : id_(id) {}
    SensorID id() const override { return id_; }
    void collect(std::optional<std::set<CanonicalPath>>, SensorEmit) override {}
    Task<Coverage> coverage(SensorScope) override { co_return Coverage::full(); }
    Task<std::optional<SensorState>> currentState() override { co_return state; }

    std::optional<SensorState> state;

private:
    SensorID id_;
};

// Runs tasks on a test executor the test drives.
struct Runner {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();

    void settle() { executor->runUntilIdle(); }
    // Starts `task`; it runs as far as it can when the test settles.
    template <typename T>
    void begin(Task<T> task, std::exception_ptr* failure = nullptr) {
        auto body = [](Task<T> inner, std::exception_ptr* error) -> Task<void> {
            try {
                co_await std::move(inner);
            } catch (...) {
                if (error) *error = std::current_exception();
            }
        };
        detach(body(std::move(task), failure), executor);
    }
    // Runs `task` to its end and answers its result.
    template <typename T>
    T run(Task<T> task) {
        return testing::runToEnd(executor, std::move(task));
    }
};

inline const Coverage& notRunning() {
    static const Coverage off = Coverage::unavailable(CoverageGap::Reason::notRunning);
    return off;
}

}  // namespace tarnu::sourcestest
