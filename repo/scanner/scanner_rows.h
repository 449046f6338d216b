#pragma once
// The rows of rule families the scans run, in their fixed order. Each row is
// one function, so that a collector or rule family joins as one line.
#include <vector>

#include "repo/scan/repo_hit.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"

namespace tarnu::RepoScanner {

// Package-manager scripts, editor tasks, container set-up commands, git
// hooks, git configuration, agent configurations, tool configurations and
// run inputs, appended in that order.
std::vector<Trigger> collectTriggers(RepoSnapshot& snapshot);
// What runs when a folder is opened: editor tasks, then agent
// configurations.
std::vector<Trigger> collectOpenTimeTriggers(RepoSnapshot& snapshot);

// The package-manager and build-tool settings rules.
std::vector<RepoHit> projectSettingsHits(RepoSnapshot& snapshot);
// The rules over instruction files written for coding agents.
std::vector<RepoHit> instructionHits(RepoSnapshot& snapshot);
// The rules over coding agents' project settings.
std::vector<RepoHit> agentSettingsHits(RepoSnapshot& snapshot);
// Hidden folders of installed dependencies (the dependency cache folder).
std::vector<RepoHit> hiddenCacheHits(RepoSnapshot& snapshot);

}  // namespace tarnu::RepoScanner
