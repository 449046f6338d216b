#include "repogate/guard/repo_guard_records.h"

namespace tarnu {

void RepoGuardRaised::markDelivered(const RepoVerdict& verdict, Pass pass) {
    const auto found = versions.find(pass);
    if (found == versions.end())
        return;
    Version& version = found->second;
    bool sameState = verdict.contentDigest && version.contentDigest
                         ? *verdict.contentDigest == *version.contentDigest
                         : verdict.fingerprint == version.fingerprint;
    if (!sameState && version.read) {
        const auto read = verdict.presentationRead();
        sameState = read && *read == *version.read;
    }
    if (sameState && RepoRiskSummary::storedVerdict(verdict) == version.summary)
        version.delivered = true;
}

}  // namespace tarnu
