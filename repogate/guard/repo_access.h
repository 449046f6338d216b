#pragma once
// The repository guard's record of what it can see of the chosen folders:
// the latest access observation, stamped with the revision of the look that
// made it. Why one folder is not seen is `RepoAccess::Unseen`.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/guard/checkup_location_label.h"
#include "repogate/check/repo_gap_summary.h"

namespace tarnu::RepoAccess {

struct Observation {
    // The revision of the look that produced it.
    std::uint64_t revision = 0;
    // The standardized paths of the chosen folders it was made for.
    std::vector<std::string> savedPaths;
    // The approved labels it was made under; absent without folder approvals.
    std::optional<std::set<CheckupLocationLabel>> approvals;
    // By standardized folder path.
    std::map<std::string, Unseen> unseen;

    bool operator==(const Observation&) const = default;
};

}  // namespace tarnu::RepoAccess
