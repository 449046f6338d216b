/*
 * Hands a stored verdict back for reuse only while it reports held workspace history and its rules
 * version, knowledge epoch and the fingerprint of its watched paths still match.
 */
#include "repogate/check/repo_check.h"

namespace tarnu {

std::optional<RepoVerdict> RepoCheck::heldVerdict(const std::optional<Entry>& entry, const FileURL& root) const {
    if (!entry) return std::nullopt;
    const RepoVerdict& cached = entry->verdict;
    if (!cached.heldWorkspaceHistory() || cached.rulesVersion != scanning.rulesVersion) return std::nullopt;
    // Without the callback the epoch is nullopt, which matches only verdicts stored without one.
    const std::optional<std::string> epoch = scanning.knowledgeEpoch ? scanning.knowledgeEpoch() : std::nullopt;
    if (cached.knowledgeEpoch != epoch) return std::nullopt;
    if (!scanning.fingerprint || scanning.fingerprint(root, cached.watched) != cached.fingerprint) return std::nullopt;
    return cached;
}

}  // namespace tarnu
