#pragma once
// The dev-container collector: the lifecycle commands of every dev-container
// definition in the places the container tooling looks. `initializeCommand`
// runs on the user's own machine before any container exists; the other
// five run inside the container.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"
#include "rules/project-files/json_value.h"

namespace tarnu::TriggerMap {

inline constexpr std::int64_t devcontainerProbeLimit = 256;

std::vector<Trigger> devcontainerTriggers(RepoSnapshot& snapshot);

// The refused links directly inside ".devcontainer", ascending.
std::vector<std::string> refusedDevcontainerFolders(const std::unordered_set<std::string>& refusedLinks);

// Reads one JSON-with-comments input as a run-path read: its parsed object,
// or none. Parse issues are recorded as unchecked (only those under a
// top-level key of `issueKeys` when given); a file that exists but cannot be
// read is recorded as unchecked, with the run-input gaps when required.
std::optional<JSONObject> readJSONCInput(const std::string& path, RepoMoment moment, RepoSnapshot& snapshot,
                                         bool required, const std::optional<std::unordered_set<std::string>>& issueKeys);

}  // namespace tarnu::TriggerMap
