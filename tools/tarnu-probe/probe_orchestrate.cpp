// tarnu-probe packs orchestrate < script.json: the pack orchestrator over a
// stand-in store, runtime and host on the test clock; one JSON line per host
// call, log line and trust change.
#include <stdexcept>

#include "packs/orchestrator/orchestration_script.h"
#include "tools/tarnu-probe/probe.h"

namespace tarnu::probe {
namespace {

const Command orchestrateCommand{"packs", "orchestrate", "< script.json", [](Args& args) {
    args.done();
    nlohmann::json script;
    try {
        script = nlohmann::json::parse(readInput());
    } catch (const nlohmann::json::exception& e) {
        throw UsageError(std::string("the script is no JSON: ") + e.what());
    }
    try {
        for (const auto& line : OrchestrationScript::run(script)) printJson(line);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    } catch (const nlohmann::json::exception& e) {
        throw UsageError(e.what());
    }
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
