#pragma once
// A scripted run of the pack orchestrator over a stand-in store, runtime
// and host on a test clock, for the probe and the tests:
//
//   {"records":[{"key":"C/P","load":["ok"|PackError code…],"coSigned":bool}],
//    "runtime":"admit"|"refuse",
//    "steps":[["reconcile"],["advance",MS],["strike","C/P","REASON"(,N)],
//             ["withdraw","C/P"],["cosign","C/P",BOOL],["timers"]]}
//
// Each load answer is used in turn, the last one repeated. A strike runs N
// (three unless given) checkups of the key's guard that did not run, then,
// when the guard struck out, waits at most 30 s for the strike-out; it adds
// {"t":MS,"waiting":TEXT}, TEXT being the key's refusal or "no strike-out".
// The answer is one
// JSON object a line: per host call {"t":MS,"call":"install"|"uninstall","key":K},
// per log line {"t":MS,"log":TEXT} and per change of a key's trust
// {"t":MS,"key":K,"trusted":BOOL}; a "timers" step adds {"t":MS,"timers":N},
// the timers pending on the clock, and after the run, once the orchestrator
// is gone, {"t":MS,"timersLeft":N} when any is still pending. Throws
// std::invalid_argument for a script that does not have this shape.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnu::OrchestrationScript {

std::vector<nlohmann::json> run(const nlohmann::json& script);

}  // namespace tarnu::OrchestrationScript
