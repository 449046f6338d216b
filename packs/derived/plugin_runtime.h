#pragma once
// What one run of a pack answers, and the runtime through which a pack
// guard runs its pack. A runtime never throws: every failure is a result
// that did not run or could not check.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/async/task.h"
#include "core/findings/pack_finding.h"
#include "core/sensors/sensor_event.h"
#include "packs/trust/loaded_pack.h"

namespace tarnu {

struct PluginRunResult {
    struct Findings {  // the run finished
        std::vector<PackFinding> findings;
        bool aiAssisted = false;
        bool operator==(const Findings&) const = default;
    };
    struct Partial {  // the run stopped early; what it found stands
        std::vector<PackFinding> findings;
        bool aiAssisted = false;
        bool operator==(const Partial&) const = default;
    };
    struct DidNotRun {  // a strike
        std::string reason;
        bool operator==(const DidNotRun&) const = default;
    };
    struct Incomplete {  // not checked; no strike
        std::string reason;
        bool operator==(const Incomplete&) const = default;
    };
    std::variant<Findings, Partial, DidNotRun, Incomplete> value;

    bool operator==(const PluginRunResult&) const = default;
};

class PluginRuntime {
public:
    virtual ~PluginRuntime() = default;
    // One sensor event of the pack's guard.
    virtual Task<PluginRunResult> run(LoadedPack pack, SensorEvent event, std::uint64_t consentGeneration) = 0;
    virtual Task<PluginRunResult> checkup(LoadedPack pack, std::uint64_t consentGeneration) = 0;
    // Whether the runtime takes work for the activation; asked before a
    // pack's guard is installed.
    virtual Task<bool> admit(PackActivation activation) = 0;
    // Ends all work of the activation.
    virtual Task<void> drop(PackActivation activation) = 0;
};

}  // namespace tarnu
