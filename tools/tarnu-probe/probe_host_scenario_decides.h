#pragma once
// The user's steps of `tarnu-probe host scenario`: switches, toggle intents,
// handled choices, holds, releases, resolution, moves and the restore.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/executor.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_state_store.h"

namespace tarnu::probe::scenario {

using ReadNotice = std::function<GuardNotice(const nlohmann::json& notice)>;

// Whether the step is one of the user's steps (checking its arguments and
// reading its notices with `readNotice`): ["setEnabled", ID, BOOL],
// ["setPasteEnabled", BOOL] (a new intent) or ["setPasteEnabled", "last"]
// (the last intent again), ["acknowledgePasteIntent", BOOL | "last"],
// ["recordHandled", CHOICE, KIND, PLACE | null], ["hold", NOTICE],
// ["dismiss", ACTION, NOTICE], ["perform", ACTION, NOTICE], ["heldCount"],
// ["acknowledgeCheckupVisit"], ["release", ID], ["resolve", [ID, …]],
// ["moved", FROM, TO],
// ["restore"] or ["restore", KEY-HEX] (over the scenario's store).
bool isDecidesStep(const nlohmann::json& step, const std::string& where, const ReadNotice& readNotice);

// Runs the step as a task of its own; its done line, when it ends, carries
// the step's answer ("hold": the refusal or null; "dismiss" and "perform":
// the outcome; "heldCount" and "acknowledgeCheckupVisit": {"count",
// "revision"}) or else the host's `decisions()`.
void runDecidesStep(const nlohmann::json& step, const std::shared_ptr<GuardHost>& host,
                    const std::shared_ptr<HostStateStore>& store, const std::shared_ptr<Executor>& executor,
                    const ReadNotice& readNotice, std::function<std::int64_t()> ms);

}  // namespace tarnu::probe::scenario
