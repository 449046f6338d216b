/*
 * Keeps the last set per root in a map behind one mutex and hands it back only while the caller's
 * stamp equals the stored one. The callables from access() hold a bare pointer to the memo and go
 * through the same two locked methods.
 */
#include "repogate/guard/stamped_memo.h"

namespace tarnu {

std::optional<std::optional<RepoEventFilter::Stamped>> StampedMemo::lookup(
    const std::string& root, const std::string& stamp) const {
    std::lock_guard lock(mutex_);
    const auto found = kept_.find(root);
    if (found == kept_.end() || found->second.stamp != stamp)
        return std::nullopt;
    // A remembered absence is returned as a set outer optional around an empty one, which tells it
    // from a miss.
    return found->second.stamped;
}

void StampedMemo::remember(const std::string& root, const std::string& stamp,
                           const std::optional<RepoEventFilter::Stamped>& stamped) {
    // Copied before the lock is taken, so other threads do not wait for it.
    Kept entry{stamp, stamped};
    // The old map is released after the lock.
    std::unordered_map<std::string, Kept> dropped;
    std::lock_guard lock(mutex_);
    if (kept_.size() >= capacity)
        dropped.swap(kept_);
    kept_.insert_or_assign(root, std::move(entry));
}

std::size_t StampedMemo::size() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

RepoEventFilter::MemoAccess StampedMemo::access() {
    return {
        .lookup = [this](const std::string& root,
                         const std::string& stamp) { return lookup(root, stamp); },
        .remember =
            [this](const std::string& root, const std::string& stamp,
                   const std::optional<RepoEventFilter::Stamped>& stamped) {
                remember(root, stamp, stamped);
            },
    };
}

}  // namespace tarnu
