// The notice admission pipeline: the sink's entry points, the per-worktree
// queue of own repository notices, and the one routine that drops, folds,
// shows, joins or files every notice a guard raises.
#include "core/guard-host/guard_host.h"

namespace tarnu {

Task<void> GuardHost::admitNotice(GuardNotice, NoticeLane, std::optional<PackInstanceToken>, bool,
                                  std::optional<std::int64_t>) {
    auto self = shared_from_this();
    co_await enter();
}

bool GuardHost::repoEpochIsCurrent(std::int64_t epoch) const {
    if (halted_ || !settings_.isEnabled(GuardID::repo())) return false;
    const auto it = offEpoch_.find(GuardID::repo());
    return (it == offEpoch_.end() ? 0 : it->second) == epoch;
}

void GuardHost::releaseRepoAdmission(const RepoWorktreeIdentity& identity) {
    const auto it = repoAdmissionWaiters_.find(identity);
    if (it == repoAdmissionWaiters_.end()) return;
    if (it->second.empty()) {
        repoAdmissionWaiters_.erase(it);
        return;
    }
    Continuation<void> next = std::move(it->second.front());
    it->second.erase(it->second.begin());
    next.resume();
}

}  // namespace tarnu
