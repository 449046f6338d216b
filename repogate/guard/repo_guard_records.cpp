/*
 * Marks a raised version as delivered; find is used because indexing would add an empty version,
 * and a differing verdict leaves the flag as it was.
 */
#include "repogate/guard/repo_guard_records.h"

namespace tarnu {

void RepoGuardRaised::markDelivered(const RepoVerdict& verdict, Pass pass) {
    const auto found = versions.find(pass);
    if (found == versions.end())
        return;
    Version& version = found->second;
    const bool sameState = version.sameContent(verdict) || version.sameRead(verdict);
    if (sameState && RepoRiskSummary::storedVerdict(verdict) == version.summary)
        version.delivered = true;
}

}  // namespace tarnu
