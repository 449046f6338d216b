#pragma once
// The start steps of `tarnu-probe host scenario`: guards that start as the
// script says on the scenario's test clock, and the steps that start, retry,
// restart, install, uninstall and stop them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/continuation.h"
#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/guard-host/guard_host.h"

namespace tarnu::probe::scenario {

// The starts of "hang" guards, held until the run's end lets them go.
class HungStarts {
public:
    void hold(Continuation<void> start) { held_.push_back(std::move(start)); }
    // Ends every start held as cancelled.
    void release() {
        for (const Continuation<void>& start : std::exchange(held_, {})) start.resumeThrowing(CancellationError());
    }

private:
    std::vector<Continuation<void>> held_;
};

// A guard from its script form: an id, or {"id": ID, "start": "on" |
// "needsPermission" | "failed:TEXT" | "deferred" | "hang", "readyMs": MS
// (a deferred guard is ready that long after its start deferred, and then
// comes on), "startMs": MS, "stopMs": MS}; a hanging start waits in `hung`.
std::shared_ptr<TarnuGuard> readGuard(const nlohmann::json& spec, TestClock& clock, HungStarts& hung);

// Whether the step is one of the start steps (checking its arguments):
// ["startEnabled"], ["start", ID], ["restartIfOn", ID], ["retryPending"],
// ["retryPending", ID], ["install", GUARD], ["uninstall", ID],
// ["stopAll"] (also ["halt"]).
bool isStartStep(const nlohmann::json& step, const std::string& where);

// Starts the step as a task of its own; its done line comes when it ends.
void runStartStep(const nlohmann::json& step, const std::shared_ptr<GuardHost>& host, TestClock& clock,
                  HungStarts& hung, const std::shared_ptr<Executor>& executor, std::function<std::int64_t()> ms);

// The fields of a state on a callback line: "state" (its case) and "text"
// for a failed one.
nlohmann::json stateFields(const GuardState& state);

}  // namespace tarnu::probe::scenario
