/*
 * Turns the issues a tolerant parse reported into at most one unchecked record per issue kind for
 * each call, with the key path as dotted text.
 */
#include "repo/collectors/parse_issue_records.h"

#include <unordered_set>

namespace tarnu::TriggerMap {

// The path `tasks`, `0`, `label` becomes `tasks.0.label`; an empty path gives an empty string.
std::string keyPathText(const JSONC::Path& path) {
    std::string out;
    for (std::size_t k = 0; k < path.size(); ++k) {
        if (k) out += '.';
        out += path[k];
    }
    return out;
}

void noteParseIssues(RepoSnapshot& s, const std::string& file, const std::vector<JSONC::Issue>& issues,
                     RepoMoment moment, const std::function<bool(const JSONC::Path&)>& counts) {
    std::unordered_set<int> recorded;
    for (const auto& issue : issues) {
        if (issue.path.empty() || (counts && !counts(issue.path))) continue;
        // This comes after the filter, so a refused issue does not use up its kind and a later
        // accepted one is still recorded.
        if (!recorded.insert(static_cast<int>(issue.kind)).second) continue;
        s.noteUnchecked({.file = file, .reason = std::string(JSONC::toString(issue.kind)),
                         .trigger = file + " \u00B7 " + keyPathText(issue.path), .moment = moment, .count = issue.count});
    }
}

}  // namespace tarnu::TriggerMap
