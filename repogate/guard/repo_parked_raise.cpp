// Raising a parked project's notice again from its cached background entry,
// without a new scan.
#include "repogate/guard/repo_guard.h"

namespace tarnu {

// The arguments are taken by value because the coroutine suspends and reads them afterwards. It
// ends without a notice unless the cached entry is current, matches a given witness, warrants a
// notice and was not shown in this worktree.
Task<void> RepoGuard::raiseParkedFromCache(std::string root, std::optional<Witness> witness,
                                           std::int64_t generation) {
    co_await enter();
    const RepoCheck check = checkCopy(approvalScope());
    const std::shared_ptr<GuardSink> sink = state_.sink;
    if (!sink)
        co_return;
    const auto entry = currentBackgroundEntry(root, check);
    if (!entry)
        co_return;
    const RepoVerdict& cached = entry->verdict;
    // With a witness, only the very verdict it describes may be raised: another fingerprint,
    // watched list, rules version or knowledge epoch ends the raise.
    if (witness) {
        if (!cached.stable || cached.cancelled() || cached.hasMembershipGapBeyondDiscoveryCut() ||
            witnessOf(cached) != *witness)
            co_return;
    }
    const auto [rootID, targetID] = rootIdentities(root);
    const std::optional<std::string> key = worktreeKey(root, rootID);
    if (!warrantsNotice(cached, entry) || entry->wasShown(key))
        co_return;
    std::optional<Raised> prior;
    if (const auto found = state_.raised.find(root); found != state_.raised.end()) {
        prior = found->second;
        if (!key || found->second.worktree == key) {
            Raised delivered = found->second;
            // Only delivered versions may hold this raise back. The others are dropped from a
            // copy, so the guard's own record keeps them.
            std::erase_if(delivered.versions, [](const auto& pair) { return !pair.second.delivered; });
            const bool strict = entry->allowedFingerprint && *entry->allowedFingerprint == cached.fingerprint;
            if (delivered.alreadyCovers(cached, Raised::Pass::background, true, strict))
                co_return;
        }
    }
    const std::optional<GuardNotice> notice =
        makeNotice(cached, rootID, targetID, check, false, std::nullopt, true, nullptr, false);
    if (!notice)
        co_return;
    // Recorded before the delivery suspends, and at first as undelivered; markDelivered below
    // completes it.
    state_.raised.insert_or_assign(root, Raised::recording(cached, Raised::Pass::background, key, prior, true));
    co_await deliver(notice, cached, NoticeLane::own(), sink);
    co_await enter();
    if (generation != state_.generation)
        co_return;
    // Looked up again, since the map may have changed during the suspension and an earlier
    // iterator could be invalid.
    if (const auto found = state_.raised.find(root); found != state_.raised.end() && found->second.worktree == key)
        found->second.markDelivered(cached, Raised::Pass::background);
    co_await recordShownUnderGate(check, cached, std::nullopt, true, key);
}

}  // namespace tarnu
