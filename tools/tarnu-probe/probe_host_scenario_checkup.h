#pragma once
// The checkup steps of `tarnu-probe host scenario`: guards whose checkup
// the script gives, the four checkup entry points, the project recheck and
// the cancellation of a running one.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/guard-host/guard_host.h"

namespace tarnu::probe::scenario {

// A guard whose script form has "checkup": {"ms": MS (how long it takes),
// "result": {"checked": n, "skipped": n, "incomplete": b, "partly": [ID…]},
// "notices": [NOTICE…], "reports": [[MS, DONE, OF or null, UNIT]…],
// "folders": true (it checks chosen folders), "recheck": {"ms": MS,
// "outcome": "complete" | "unreadable" | "incomplete:REASON", "notices":
// [NOTICE…], "rulesVersion": n, "currentRulesVersion": n}}: `started`
// (the guard as `readGuard` made it) starts and stops it, the script
// answers its checkup and its project recheck on the scenario's clock.
// Without "checkup", `started` itself.
std::shared_ptr<TarnuGuard> withCheckup(const nlohmann::json& spec, std::shared_ptr<TarnuGuard> started,
                                        TestClock& clock, const std::function<GuardNotice(const nlohmann::json&)>& notice);

// Whether the step is one of the checkup steps (checking its arguments):
// ["checkup", {"only": ID | [ID…], "order": [ID…], "events": b}],
// ["firstCheckup", {"allowed": [ID…], "order": [ID…], "events": b}],
// ["folderCheckup", {"only": ID, "folders": [LABEL…], "events": b}],
// ["recheck", {"notice": UUID, "occurrence": UUID}] and ["cancel"] (the
// latest checkup or recheck step still running) or ["cancel", {"step": N}].
bool isCheckupStep(const nlohmann::json& step, const std::string& where);

// Starts the step as a task of its own: its events print as they reach the
// main executor ({"t":MS,"event":NAME,…}), its done line comes when it ends.
// `running` keeps the tasks of the steps still running, by step index.
void runCheckupStep(const nlohmann::json& step, std::size_t index, const std::shared_ptr<GuardHost>& host,
                    const std::shared_ptr<Executor>& executor, std::function<std::int64_t()> ms,
                    std::map<std::size_t, TaskHandle>& running);

}  // namespace tarnu::probe::scenario
