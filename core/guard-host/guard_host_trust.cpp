// The actions a notice offers, carried out by its guard, and the host's own
// bookkeeping when the user trusts a repository project: the trusted id,
// the success of a binding still valid, and the later retirement of the
// older copies of that project's notices.
#include <algorithm>

#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

// The guard id alone is not enough, since the subject variant can hold other alternatives than a
// project.
bool isRepoProject(const GuardNotice& n) {
    return n.guardID == GuardID::repo() && std::holds_alternative<NoticeSubject::Project>(n.subject.value);
}

}  // namespace

// Looks up the guard, lets it act, then records the result in the host. Host state can change
// while the guard works, so what was read before the wait is tested again after it.
Task<GuardActionOutcome> GuardHost::performAcknowledged(GuardAction action, GuardNotice notice) {
    // Keeps the host alive until this coroutine ends, even if the last outside owner lets go
    // during a wait.
    auto self = shared_from_this();
    co_await enter();
    const auto found = guards_.find(notice.guardID);
    if (found == guards_.end()) co_return GuardActionOutcome::notApplicable();
    // An owning copy, so the guard survives its removal from `guards_` and can be compared by
    // identity afterwards.
    std::shared_ptr<TarnuGuard> guard = found->second;
    std::optional<RepoNoticeRetirementState::Binding> binding;
    if (action == GuardAction::trustProject && !repoNoticeRetirement_.bindings.empty()) {
        const auto it = repoNoticeRetirement_.bindings.find(notice.id);
        // The id is not sufficient: a notice with the same id but other content gets no binding.
        // The guard is still asked, but no success is recorded.
        if (it != repoNoticeRetirement_.bindings.end() && it->second.full == notice && bindingHolds(it->second))
            binding = it->second;
    }
    auto asked = guard->handleAcknowledged(action, notice);
    const GuardActionOutcome outcome = co_await std::move(asked);
    co_await enter();
    if (outcome != GuardActionOutcome::trusted()) co_return outcome;
    // Needs no binding, so the trusted id is kept even when nothing can be retired later.
    if (action == GuardAction::trustProject && isRepoProject(notice))
        host_records::appendRecent(notice.id, repoTrusted_);
    // A cancelled call still returns trusted but adds no success for
    // `acknowledgeAcceptedRepoTrust` to use.
    if (binding && !isCancelled()) {
        // The guard may have been replaced and the binding may have lapsed
        // while it worked.
        const auto now = guards_.find(notice.guardID);
        if (now != guards_.end() && now->second == guard && bindingHolds(*binding))
            repoNoticeRetirement_.successes.insert_or_assign(notice.id, *binding);
    }
    co_return GuardActionOutcome::trusted();
}

// Turns a success recorded by `performAcknowledged` into the removal of older copies, and returns
// the copies removed. An empty result means nothing was retired.
std::vector<RepoNoticePendingCopy> GuardHost::acknowledgeAcceptedRepoTrust(const Uuid& id,
                                                                          const GuardNoticeOccurrence& occurrence) {
    requireIsolated("acknowledgeAcceptedRepoTrust");
    const auto it = repoNoticeRetirement_.successes.find(id);
    if (it == repoNoticeRetirement_.successes.end()) return {};
    // Leaves the success in place, so a later call with the matching occurrence can still use it.
    if (!occurrence.matches(it->second.full.occurrence)) return {};
    const RepoNoticeRetirementState::Binding binding = it->second;
    // Erased before the remaining checks, so one success is used at most once even if they fail.
    // The binding was copied first because erasing ends the entry.
    repoNoticeRetirement_.successes.erase(it);
    if (!bindingHolds(binding) || !isRepoProject(binding.full)) return {};
    const std::vector<RepoNoticePendingCopy> candidates =
        RepoNoticePendingCopy::replacedCopies(repoNoticeRetirement_.liveCopies(), binding.full);
    const auto root = RepoNoticePendingCopy::projectRoot(binding.full);
    if (!root || repoNoticeRetirement_.revision(*root) != binding.capture.revision) return {};
    // Retires only copies both captured with the binding and still replaceable now. With A and B
    // captured and B and C live candidates, only B goes.
    std::vector<RepoNoticePendingCopy> retired;
    for (const RepoNoticePendingCopy& copy : binding.capture.copies)
        if (std::find(candidates.begin(), candidates.end(), copy) != candidates.end()) retired.push_back(copy);
    if (retired.empty()) return {};

    repoNoticeRetirement_.retire(retired);
    for (const RepoNoticePendingCopy& copy : retired) {
        const GuardNotice& n = copy.notice();
        const auto shown = shownUnhandled_.notices.find(n.id);
        if (shown == shownUnhandled_.notices.end() || !(shown->second.guardID == n.guardID)) continue;
        // Two unspecified occurrences do not count as the same; such notices must be equal in
        // full.
        const bool sameOccurrence = shown->second.occurrence.isSpecified() && shown->second.occurrence == n.occurrence;
        if (sameOccurrence || shown->second == n) shownUnhandled_.notices.erase(shown);
    }
    std::vector<GuardNotice> ownHeld;
    for (const RepoNoticePendingCopy& copy : retired)
        if (copy.source().isHeldOwn()) ownHeld.push_back(copy.notice());
    // Compares whole notices, so a different notice that reuses the id stays in the digest.
    std::erase_if(digest_, [&](const GuardNotice& n) {
        return std::find(ownHeld.begin(), ownHeld.end(), n) != ownHeld.end();
    });
    markChanged();
    const auto isRetired = [&](const GuardNotice& n) {
        return std::any_of(retired.begin(), retired.end(), [&](const RepoNoticePendingCopy& c) { return c.notice() == n; });
    };
    std::erase_if(noticeProvenance_.ownership, [&](const auto& e) { return isRetired(e.second.notice); });
    std::erase_if(noticeProvenance_.producers, [&](const auto& e) { return isRetired(e.second); });
    refreshRepoCopies();
    std::vector<GuardNotice> retiredNotices;
    for (const RepoNoticePendingCopy& copy : retired) retiredNotices.push_back(copy.notice());
    repoNoticeRetirement_.forgetProvenance(retiredNotices);
    // `heldEpoch_` is keyed by notice id, while the other two hold the id as their value and must
    // be searched.
    for (const GuardNotice& n : ownHeld) {
        heldEpoch_.erase(n.id);
        std::erase_if(checkupHeld_, [&](const auto& e) { return e.second == n.id; });
        std::erase_if(foundHeld_, [&](const auto& e) { return e.second == n.id; });
    }
    // Comes last, so the saved state includes every removal above.
    saveState();
    return retired;
}

}  // namespace tarnu
