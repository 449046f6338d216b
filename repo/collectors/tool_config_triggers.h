#pragma once
// Tool configurations that are programs: bundler, linter and test-runner
// configuration scripts, the Storybook main file, the Python set-up and
// test-collection files and the Cargo build script. Opening the project in
// a tool or running its usual command executes them. The ones at the root
// and in the declared workspace folders are run inputs, read through the
// snapshot; any other listed one is a trigger the verdict does not depend
// on. The reader of a list of run inputs is shared with other rules.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_tool_config_names.h"
#include "repo/triggers/trigger.h"

namespace tarnu::TriggerMap {

// True when a whole base name is a tool configuration script name
// (case-insensitive): an optional dot, a tool word and ".config", or one of
// the fixed stems, with a JavaScript or TypeScript extension.
bool matchesToolConfigPattern(std::string_view name);

// The trigger a file makes by its path and base name, or none.
std::optional<Trigger> toolConfigTrigger(const std::string& path, std::string_view name);

// The collector: required triggers (run inputs read) in candidate order,
// then the other listed ones in listing order.
std::vector<Trigger> toolConfigTriggers(RepoSnapshot& snapshot);

}  // namespace tarnu::TriggerMap

namespace tarnu::Reachability {

struct RunInputDescription {
    std::string trigger;  // the readable trigger text of an unchecked record
    RepoMoment moment = RepoMoment::runScript;
};

struct RunInputCallbacks {
    // The byte limit of a path; none for the snapshot's cap.
    std::function<std::optional<std::int64_t>(const std::string& path)> limit{};
    std::function<RunInputDescription(const std::string& path)> describe{};
    std::function<void(const std::string& path, const std::string& text)> read{};
};

// Reads the paths in order. A file that exists but cannot be read is an
// unchecked run input with the run-input gaps (nothing for a cancelled
// read); reading stops after a budget cut or a cancellation. Returns the
// paths attempted.
std::unordered_set<std::string> readRunInputs(const std::vector<std::string>& paths, const RunInputCallbacks& callbacks,
                                              bool runPath, RepoSnapshot& snapshot);

}  // namespace tarnu::Reachability
