// Further high-risk rows of a repository notice already on screen: merged
// into the notice's shared live rows on the main executor, only while the
// notice is still the repository guard's live, owned, current notice. The
// host's own state never changes here.
#include <algorithm>

#include "core/guard-host/guard_host.h"

namespace tarnu {

Task<void> GuardHost::addRepoHighRows(const RepoHighDisplay& rows, const Uuid& notice,
                                      const GuardNoticeOccurrence& occurrence) {
    auto self = shared_from_this();
    const RepoHighDisplay display = rows;
    const Uuid id = notice;
    const GuardNoticeOccurrence given = occurrence;
    co_await enter();
    const GuardID repo = GuardID::repo();
    if (halted_ || !settings_.isEnabled(repo)) co_return;
    const auto listed = listedEpoch_.find(id);
    if (listed == listedEpoch_.end() || listed->second.epoch != offEpochOf(repo)) co_return;
    if (host_records::holdsRecent(released_, id)) co_return;
    if (hostRemoved_.contains(id)) co_return;
    std::optional<GuardNotice> target;
    if (const auto first = std::find_if(digest_.begin(), digest_.end(), [&id](const GuardNotice& n) { return n.id == id; });
        first != digest_.end())
        target = *first;
    else
        target = shownUnhandled_.notice(id);
    if (!target || !(target->guardID == repo) || !target->repoWorktree || !given.matches(target->occurrence)) co_return;
    const auto owned = noticeProvenance_.ownership.find(id);
    if (owned == noticeProvenance_.ownership.end() || !owned->second.epoch || !(owned->second.notice == *target) ||
        !target->occurrence.matches(owned->second.notice.occurrence))
        co_return;
    const auto& retired = repoNoticeRetirement_.retired;
    if (std::find(retired.begin(), retired.end(), *target) != retired.end()) co_return;
    if (!target->repoLiveHighRows) co_return;
    std::function<void()> merge = [live = target->repoLiveHighRows, display, current = target->repoHighDisplay] {
        live->add(display, current);
    };
    auto hop = onMainThen(self, std::move(merge));
    co_await std::move(hop);
}

}  // namespace tarnu
