#pragma once
// Reading one file that the verdict depends on (a run input): a file that
// cannot be read is recorded as unchecked with the run-input gaps, so the
// verdict says what it could not see.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "repo/scan/repo_snapshot.h"

namespace tarnu::Reachability {

// The well-known root-level paths that need no parent-folder check.
const std::unordered_set<std::string>& knownRootNames();

// Records a run input that could not be read (or not as its tool reads
// it): the unchecked entry, the gap "run-input:" + its file and, when
// `noRetry` (no larger budget lifts the cut), "required-no-retry:" + file.
void noteUnreadRunInput(RepoSnapshot& snapshot, RepoSnapshot::Unchecked entry, bool noRetry = true);
// The same for a reason that names a failure: a budget cut may be lifted.
void noteUnreadRunInput(RepoSnapshot& snapshot, const std::string& file, const std::string& reason,
                        const std::string& trigger, RepoMoment moment);

// The text of the required file, or none. A failed read records an
// unchecked entry (the failure's name as reason), "run-input:" + path and,
// unless the failure is a budget one, "required-no-retry:" + path; a
// cancelled read records nothing.
std::optional<std::string> readRunInput(RepoSnapshot& snapshot, const std::string& path,
                                        std::optional<std::int64_t> limit, bool runPath, const std::string& trigger,
                                        RepoMoment moment);

}  // namespace tarnu::Reachability
