#pragma once
// The editor-tasks collector: every command that opening the project folder
// starts through the editor's task files. A task marked to run on folder
// open runs its command lines; the tasks and package scripts it names in
// `dependsOn` run too, and a task of type "npm" runs a package script (with
// its pre and post scripts). The walk is a small graph per task file whose
// nodes are tasks and package scripts the editor detects by itself.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"
#include "repo/triggers/trigger_map_keys.h"
#include "rules/project-files/json_value.h"

namespace tarnu::TriggerMap {

// The collector.
std::vector<Trigger> editorTaskTriggers(RepoSnapshot& snapshot);

// Whether the editor would detect package scripts as tasks by itself (the
// project's editor settings can turn it off).
bool npmAutoDetect(RepoSnapshot& snapshot);
bool autoDetectIsOff(std::string_view key, const JSONObject& settings);
bool nestedAutoDetectIsOff(const JSONValue& value);

std::optional<NpmKey> npmTaskKey(const JSONObject& task);
std::vector<Dependency> taskDependencies(const JSONObject& task);
// The package scripts a task name could stand for ("npm: " + script, with
// " - " + folder for a package file below the root), as detected nodes.
std::vector<TaskNode> detectedNpmTasks(std::string_view label, const std::string& taskFile, RepoSnapshot& snapshot);
bool isExcludedNpmFolder(const std::optional<std::string>& folder);

// Package-file path to its `scripts` object, read once per call.
using ScriptsCache = std::unordered_map<std::string, JSONObject>;
std::vector<Trigger> npmTaskTriggers(const NpmKey& key, bool walkUp, RepoSnapshot& snapshot, ScriptsCache& cache);
std::vector<Trigger> npmTaskScriptTriggers(std::string_view script, const std::string& packageFile, const JSONObject& scripts);

// Appends the triggers not seen yet; with `taskFile`, each is marked as an
// npm script that task file asks for.
void appendNewTriggers(std::vector<Trigger> triggers, std::unordered_set<Trigger>& seen, std::vector<Trigger>& into,
                       const std::string* taskFile = nullptr);

}  // namespace tarnu::TriggerMap
