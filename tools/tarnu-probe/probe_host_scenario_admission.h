#pragma once
// The admission steps of `tarnu-probe host scenario`: notices raised through
// a guard's sink, and the scripted answers of the application.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/async/executor.h"
#include "core/guard-host/guard_host.h"

namespace tarnu::probe::scenario {

// The sinks the scenario's guards were handed when they started, by id.
using Sinks = std::unordered_map<GuardID, std::shared_ptr<GuardSink>>;

// The guard as the script made it, keeping in `sinks` the sink its start
// is handed.
std::shared_ptr<TarnuGuard> keepingSink(std::shared_ptr<TarnuGuard> guard, std::shared_ptr<Sinks> sinks);

// Checks ["raise", GUARD, NOTICE, LANE?]: LANE is "own" (the default),
// "external", "update", "settle" or "recount". A repository project notice
// may name its worktree's root path under "worktree".
void checkRaiseStep(const nlohmann::json& step, const std::string& where);

// Raises the notice through GUARD's sink (the host itself when GUARD has
// none yet) as a task of its own; its done line comes when it ends.
void runRaiseStep(const nlohmann::json& step, GuardNotice notice, const std::shared_ptr<GuardHost>& host,
                  const std::shared_ptr<Sinks>& sinks, const std::shared_ptr<Executor>& executor,
                  std::function<std::int64_t()> ms);

// The application's answers from the script's "app" object:
// "holdsQuietly" (true or false; absent: no such callback),
// "joinRepoWorktree" ("joined", "refused"; absent: no such callback),
// "communityTrusted" (true or false, false when absent). Every callback of
// the admission prints a line through `line` naming its arguments: a
// notice by "id", a pack by its guard id, an admission by its fields.
void admissionCallbacks(GuardHost::Parameters& p, const nlohmann::json& app,
                        std::function<void(nlohmann::json)> line);

}  // namespace tarnu::probe::scenario
