#pragma once
// Guards whose checkup the test scripts, and a host fixture that starts
// them and collects the events and log lines of its checkup runs.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/continuation.h"
#include "core/guard-host/guard_host_test_support.h"
#include "platform/log.h"

namespace tarnu::guard_host_test {

// A guard whose checkup answers `result` after running `during` (inside the
// checkup's task, where the checkup's task-local values are bound) and,
// while `holds` is set, after the test lets it go with `release()`.
template <typename Base>
class ScriptedCheckupGuard : public Base {
public:
    explicit ScriptedCheckupGuard(GuardID id) : id_(std::move(id)) {}
    const GuardID& id() const override { return id_; }
    std::vector<GuardRequirement> requirements() const override { return {}; }
    Task<void> start(std::shared_ptr<GuardSink>) override { co_return; }
    Task<void> stop() override { co_return; }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction, const GuardNotice&) override {
        co_return GuardActionOutcome{};
    }
    bool hasCheckup() const override { return offers; }
    // The base's other checkup (of chosen folders) stays visible.
    using Base::checkup;
    Task<CheckupResult> checkup() override {
        auto run = answer();
        co_return co_await std::move(run);
    }

    CheckupResult result{};
    std::function<void()> during{};
    bool holds = false;
    bool offers = true;
    int calls = 0;
    std::optional<std::set<CheckupLocationLabel>> folders{};
    std::optional<CheckupResult::Subjects> held{};

    bool waiting() const { return waiter_.has_value(); }
    void release() {
        if (auto w = std::exchange(waiter_, std::nullopt)) w->resume();
    }

protected:
    Task<CheckupResult> answer() {
        ++calls;
        held = CheckupProgress::held();
        if (during) during();
        if (holds) {
            auto keep = [this](Continuation<void> c) { waiter_.emplace(std::move(c)); };
            co_await withContinuation<void>(std::move(keep));
        }
        co_return result;
    }

private:
    GuardID id_;
    std::optional<Continuation<void>> waiter_{};
};

using CheckupGuard = ScriptedCheckupGuard<TarnuGuard>;

class FolderCheckupGuard final : public ScriptedCheckupGuard<FolderScopedCheckup> {
public:
    using ScriptedCheckupGuard::ScriptedCheckupGuard;
    using ScriptedCheckupGuard::checkup;
    Task<CheckupResult> checkup(std::set<CheckupLocationLabel> labels) override {
        folders = std::move(labels);
        auto run = answer();
        co_return co_await std::move(run);
    }
};

struct CheckupHostFixture : HostFixture {
    log::Capture capture;
    std::vector<CheckupEvent> events;

    GuardHost::CheckupEvents recorder() {
        return [this](const CheckupEvent& e) { events.push_back(e); };
    }
    // The host's parameters with the extensions wait on the test clock.
    GuardHost::Parameters checkupParameters(std::vector<std::shared_ptr<TarnuGuard>> guards) {
        GuardHost::Parameters p = parameters(std::move(guards));
        p.extensionStartWait = [this](Duration d) -> Task<void> { return sleepOn(&clock, d); };
        return p;
    }
    static Task<void> sleepOn(TestClock* clock, Duration d) { co_await sleepFor(*clock, d); }
    // Builds the host with the guards, switched on and started.
    void buildStarted(std::vector<std::shared_ptr<TarnuGuard>> guards) {
        for (const auto& g : guards) settings->settings.enabled[g->id()] = true;
        build(checkupParameters(std::move(guards)));
        testing::runToEnd(executor, host->startEnabled());
    }
    std::vector<std::string> checkupLog() const {
        std::vector<std::string> lines;
        for (const auto& e : capture.entries())
            if (e.category == "checkup") lines.push_back(e.message);
        return lines;
    }
    // A task started on its own: its result once it ended, and its handle.
    template <typename T>
    struct Started {
        std::shared_ptr<std::optional<T>> result;
        TaskHandle handle;
    };
    template <typename T>
    Started<T> startTask(Task<T> task) {
        auto slot = std::make_shared<std::optional<T>>();
        auto body = [](Task<T> inner, std::shared_ptr<std::optional<T>> out) -> Task<void> {
            out->emplace(co_await std::move(inner));
        };
        TaskHandle handle = detach(body(std::move(task), slot), executor);
        executor->runUntilIdle();
        return {slot, handle};
    }
};

}  // namespace tarnu::guard_host_test
