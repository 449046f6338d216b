#include "repogate/guard/repo_guard.h"

namespace tarnu {

Task<void> RepoGuard::clearIfComplete(RepoVerdict) {
    co_await enter();
}

Task<void> RepoGuard::deliver(std::optional<GuardNotice>, RepoVerdict, NoticeLane, std::shared_ptr<GuardSink>) {
    co_await enter();
}

Task<void> RepoGuard::offerHighRows(RepoVerdict, NoticeLane, std::optional<ShownFile::ID>, RepoCheck) {
    co_await enter();
}

Task<void> RepoGuard::carryTrustContexts(RepoVerdict, StillMatches) {
    co_await enter();
}

std::optional<RepoWorktreeMembership> RepoGuard::worktreeMembership(const std::string&,
                                                                    const std::optional<ShownFile::ID>&) const {
    return std::nullopt;
}

}  // namespace tarnu
