#pragma once
// Recording the tolerated parse issues of a JSON-with-comments input as
// unchecked records: file, the issue kind as reason, the file and the
// issue's key path as trigger text.
#include <functional>
#include <string>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::TriggerMap {

// The labels of a key path joined with ".".
std::string keyPathText(const JSONC::Path& path);

// Records the first issue of each kind that `counts` accepts (every issue
// with a non-empty key path when `counts` is empty). The snapshot keeps one
// record per file and reason, so the later ones would be dropped anyway;
// skipping them keeps a file of many issues under one long key from joining
// that key's text once per issue.
void noteParseIssues(RepoSnapshot& snapshot, const std::string& file, const std::vector<JSONC::Issue>& issues,
                     RepoMoment moment, const std::function<bool(const JSONC::Path&)>& counts = {});

}  // namespace tarnu::TriggerMap
