#pragma once
// The after-checkup steps of `tarnu-probe host scenario`: a dismissal put in
// place, the re-scope of dismissals, the reconcile of checkup holds, the
// retirement and listing of checkup findings, and a repository successor.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/executor.h"
#include "core/guard-host/guard_host.h"
#include "tools/tarnu-probe/probe_host_scenario_decides.h"

namespace tarnu::probe::scenario {

// Whether the step is an after-checkup step (checking its arguments and
// reading its notices with `readNotice`). Each takes one object whose
// fields are named as the operation's parameters; notice lists are lists
// of notices, subject sets lists of subjects, id sets lists of UUID texts,
// and an absent or null "read" is no read set:
// ["dismissal", {"guardID", "subject", "kind", "kinds"?, "risk"? (0-3,
// default 3), "stamp"?, "content"?, "since"? (seconds since 1970, default
// now)}] stores a dismissal under the subject's tag;
// ["rescope", {"fresh", "guards", "kept", "read"}];
// ["reconcile", {"fresh", "guards", "kept", "read"}];
// ["retireSuperseded", {"fresh", "covered", "guardID", "eligible"}];
// ["listFindings", {"fresh", "guardID", "covered", "eligible", "refreshed"}];
// ["supersede", {"root": PATH, "successor": NOTICE, "rulesCurrent": BOOL}].
bool isAfterStep(const nlohmann::json& step, const std::string& where, const ReadNotice& readNotice);

// Runs the step on the host; its done line carries the operation's result
// ("reconcile": refreshProjects and refreshedIDs; "supersede": ids and
// disposition) with "state": the checkup bookkeeping, where each tag reads
// as "GUARD SUBJECT" for the guards and subjects the script named.
void runAfterStep(const nlohmann::json& step, const std::shared_ptr<GuardHost>& host,
                  const std::shared_ptr<Executor>& executor, const ReadNotice& readNotice,
                  std::function<std::int64_t()> ms, std::function<Date()> now);

}  // namespace tarnu::probe::scenario
