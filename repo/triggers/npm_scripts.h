#pragma once
// The package-script collector: the lifecycle scripts, native builds and
// main entries of every package file of a project, and the reader of the
// project's declared workspace folders that it and other readers build on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"

namespace tarnu::TriggerMap {

// The most workspace members read; no more folders are listed while
// expanding the patterns than the snapshot's listing cap.
inline constexpr std::int64_t workspaceEntryLimit = 2000;

std::vector<Trigger> npmScriptTriggers(RepoSnapshot& snapshot);
std::vector<std::string> requiredPackageFiles(RepoSnapshot& snapshot);
std::vector<std::string> packageFiles(RepoSnapshot& snapshot, const std::optional<std::vector<std::string>>& required);
// The declared workspace folders ("" for the root), first-found order: a
// literal pattern names its folder, a wildcard pattern the folders it
// matches that hold a package file.
std::vector<std::string> workspaces(RepoSnapshot& snapshot, std::int64_t entryLimit = workspaceEntryLimit);
std::vector<std::string> workspacePaths(const std::vector<std::string>& base, const std::vector<std::string>& names,
                                        RepoSnapshot& snapshot);
std::vector<std::string> pnpmWorkspacePatterns(std::string_view text);
bool workspaceFolderExists(RepoSnapshot& snapshot, const std::string& path, const std::string& source);

}  // namespace tarnu::TriggerMap
