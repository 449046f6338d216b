#pragma once
// The desktop application's answer when the guard host offers it a
// repository notice of a git work tree to present in its own way: taken
// (possibly in place of an earlier notice of that tree) or refused.
#include <functional>
#include <optional>

#include "core/guard-notices/guard_notice.h"
#include "core/guard/guard_id.h"

namespace tarnu {

class RepoWorktreeJoin {
  public:
    static RepoWorktreeJoin joined(std::optional<GuardNotice> displaced) {
        return RepoWorktreeJoin(true, std::move(displaced));
    }
    static RepoWorktreeJoin refused() { return RepoWorktreeJoin(false, std::nullopt); }

    bool isJoined() const { return joined_; }
    // The earlier notice the new one takes the place of; absent for
    // `refused` and for a join that displaces nothing.
    const std::optional<GuardNotice>& displaced() const { return displaced_; }

    bool operator==(const RepoWorktreeJoin&) const = default;

    // Whether a notice is offered at all: a repository notice with a work
    // tree membership that is not for review only.
    static bool takesJoin(const GuardNotice& notice) {
        return notice.guardID == GuardID::repo() && notice.repoWorktree &&
               notice.budgetLane != BudgetLane::reviewOnly;
    }
    // Asks `join` about a notice that takes the join; absent, without
    // asking, for every other notice and without a callback.
    static std::optional<RepoWorktreeJoin> ask(
        const std::function<RepoWorktreeJoin(const GuardNotice&)>& join,
        const GuardNotice& notice) {
        if (!join || !takesJoin(notice))
            return std::nullopt;
        return join(notice);
    }

  private:
    RepoWorktreeJoin(bool joined, std::optional<GuardNotice> displaced)
        : joined_(joined), displaced_(std::move(displaced)) {}
    bool joined_;
    std::optional<GuardNotice> displaced_;
};

}  // namespace tarnu
