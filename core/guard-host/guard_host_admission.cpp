// The notice admission pipeline: the sink's entry points, the per-worktree
// queue of own repository notices, and the one routine that drops, folds,
// shows, joins or files every notice a guard raises. The routine suspends
// only for the application's main-thread callbacks; after each it checks
// again what other host work may have changed meanwhile.
#include <algorithm>
#include <exception>

#include "core/guard-host/action_policy.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"

namespace tarnu {
namespace {

// Decides which own notices are kept as shown but unhandled: built-in guards except the clipboard,
// and no clipboard subject from another guard either. A path column omission counts only with a
// persistent identity; every other subject passes.
bool isShownUnhandledSubject(const GuardNotice& n) {
    const auto& builtIn = GuardID::builtIn();
    if (std::find(builtIn.begin(), builtIn.end(), n.guardID) == builtIn.end() || n.guardID == GuardID::clipboard())
        return false;
    if (std::holds_alternative<NoticeSubject::Clipboard>(n.subject.value)) return false;
    const auto* omission = std::get_if<NoticeSubject::PathColumnOmission>(&n.subject.value);
    return !omission || omission->omission.identity.isPersistent();
}

// The notice without the repository guard's presentation of its own copy.
GuardNotice withoutRepoDisplay(GuardNotice n) {
    // The parameter is a copy, so the raised notice keeps its display fields for a caller that
    // still needs them.
    n.repoWorktree.reset();
    n.repoHighDisplay.reset();
    n.repoLiveHighRows.reset();
    n.repoPresentationVersion.reset();
    n.repoProjectEvidence.reset();
    return n;
}

}  // namespace

// Own repository notices with a worktree pass one at a time per worktree; everything else goes
// straight to admitNotice. The notice and lane are copied before the first suspension because the
// references may not outlive it, and self keeps the host alive across the waits.
Task<void> GuardHost::notice(const GuardNotice& raised, const NoticeLane& given) {
    auto self = shared_from_this();
    GuardNotice notice = raised;
    const NoticeLane lane = given;
    co_await enter();
    const bool queued = lane == NoticeLane::own() && notice.guardID == GuardID::repo() &&
                        notice.budgetLane != BudgetLane::reviewOnly && joinRepoWorktree_ && notice.repoWorktree;
    if (!queued) {
        co_await admitNotice(std::move(notice), lane, std::nullopt, false, std::nullopt);
        co_return;
    }
    // The epoch is read before the wait. A notice queued at epoch 4 whose turn comes at epoch 5 is
    // skipped, yet still passes the turn on.
    const auto off = offEpoch_.find(GuardID::repo());
    const std::int64_t epoch = off == offEpoch_.end() ? 0 : off->second;
    // Kept apart from the notice, which is moved into admitNotice before the release needs the
    // identity.
    const RepoWorktreeIdentity identity = notice.repoWorktree->identity();
    // The presence of a key means that a notice of this worktree is being admitted; the list under
    // it holds those waiting. No suspension may come between this lookup and the emplace below, or
    // two notices could both enter.
    if (const auto slot = repoAdmissionWaiters_.find(identity); slot != repoAdmissionWaiters_.end()) {
        co_await withContinuation<void>(
            [this, &identity](Continuation<void> c) { repoAdmissionWaiters_[identity].push_back(std::move(c)); });
        co_await enter();
    } else {
        repoAdmissionWaiters_.emplace(identity, std::vector<Continuation<void>>{});
    }
    // The turn passes on however the admission ends: a later notice of the
    // worktree waits on a continuation that nothing else would resume. An
    // error may arrive on the main executor, so the release comes back
    // to the host first.
    std::exception_ptr failure;
    if (repoEpochIsCurrent(epoch)) {
        try {
            co_await admitNotice(std::move(notice), NoticeLane::own(), std::nullopt, false, epoch);
        } catch (...) {
            failure = std::current_exception();
        }
        co_await enter();
    }
    releaseRepoAdmission(identity);
    // Rethrown only after the release, so the raiser learns of the error without blocking the
    // worktree.
    if (failure) std::rethrow_exception(failure);
}

// The external lane skips the worktree queue and passes no epoch; admitNotice reads the repository
// epoch itself where it applies.
Task<void> GuardHost::update(const GuardNotice& raised) {
    auto self = shared_from_this();
    GuardNotice notice = raised;
    co_await enter();
    co_await admitNotice(std::move(notice), NoticeLane::external(), std::nullopt, false, std::nullopt);
}

// Current means the host is not halted, the repository guard is enabled and its epoch is
// unchanged. The epoch catches a guard turned off and on again during a wait, which the setting
// alone would not show.
bool GuardHost::repoEpochIsCurrent(std::int64_t epoch) const {
    if (halted_ || !settings_.isEnabled(GuardID::repo())) return false;
    const auto it = offEpoch_.find(GuardID::repo());
    return (it == offEpoch_.end() ? 0 : it->second) == epoch;
}

void GuardHost::releaseRepoAdmission(const RepoWorktreeIdentity& identity) {
    const auto it = repoAdmissionWaiters_.find(identity);
    if (it == repoAdmissionWaiters_.end()) return;
    // The key goes away only when nobody waits. With B and C waiting, A's release resumes B and
    // leaves C listed, B's resumes C, and C's removes the key. Keeping it during a handover makes
    // newcomers queue.
    if (it->second.empty()) {
        repoAdmissionWaiters_.erase(it);
        return;
    }
    // Taken out of the list before the resume, because resumed code may change the map and make
    // the iterator invalid.
    Continuation<void> next = std::move(it->second.front());
    it->second.erase(it->second.begin());
    next.resume();
}

// Takes its arguments by value so they live in the coroutine across suspensions. A set repoEpoch
// marks a notice from the worktree queue, a set instance ties it to one pack producer, and
// alreadyShown bypasses the budget. Steps run in order, and the first that drops, folds, files or
// shows the notice ends the routine.
Task<void> GuardHost::admitNotice(GuardNotice raised, NoticeLane lane, std::optional<PackInstanceToken> instance,
                                  bool alreadyShown, std::optional<std::int64_t> repoEpoch) {
    auto self = shared_from_this();
    co_await enter();
    const auto observe = [this](const GuardNotice& n, const NoticeLane& l, BudgetLane budgetLane, bool presents) {
        if (admissionObserved_)
            admissionObserved_(AlertAdmission{
                .guardID = n.guardID, .risk = n.risk, .lane = l, .budgetLane = budgetLane, .presents = presents});
    };
    // Calls `f` on the main executor and comes back to the host.
    const auto present = [this](const GuardNotice& n) -> Task<void> {
        // The callback is copied while still on the host, so the member is not read from the main
        // executor.
        auto call = presentNotice_;
        co_await hopTo(MainExecutor::get());
        if (call) call(n);
        co_await enter();
    };

    // 1. Quiet: review-only own notices always; others as the application says.
    bool quiet = false;
    std::optional<std::int64_t> externalRepoEpoch;
    if (lane == NoticeLane::own() && raised.budgetLane == BudgetLane::reviewOnly) {
        quiet = true;
    } else {
        if (lane == NoticeLane::external() && raised.guardID == GuardID::repo() &&
            settings_.isEnabled(GuardID::repo())) {
            // Read before the hop below, so the provenance records the epoch at which the notice
            // arrived and not a later one.
            const auto off = offEpoch_.find(GuardID::repo());
            externalRepoEpoch = off == offEpoch_.end() ? 0 : off->second;
        }
        if (holdsQuietly_ && !raised.guardID.isPlugin()) {
            auto ask = holdsQuietly_;
            co_await hopTo(MainExecutor::get());
            quiet = ask(raised);
            co_await enter();
        }
    }
    // 2, 3. A stale repository epoch or pack instance leaves no trace.
    if (repoEpoch && !repoEpochIsCurrent(*repoEpoch)) co_return;
    if (instance) {
        const auto token = packInstances_.find(instance->guardID);
        // The token, the guard id and the address of the registered guard must all agree, so a
        // notice from a replaced pack instance is dropped even if its id is unchanged.
        const auto guard = guards_.find(instance->guardID);
        if (token == packInstances_.end() || !(token->second == *instance) || !(raised.guardID == instance->guardID) ||
            guard == guards_.end() || guard->second.get() != instance->producer)
            co_return;
    }
    // 4, 5.
    expire();
    // Raising an id again clears its removal mark, so the check after the worktree join sees only
    // a removal made since then.
    if (const auto removed = hostRemoved_.find(raised.id);
        removed != hostRemoved_.end() && removed->second.guardID == raised.guardID)
        hostRemoved_.erase(removed);

    // 6. The effective lane; only the repository guard's own queued copy
    // keeps its presentation.
    NoticeLane effective = NoticeLane::own();
    // The pack key outranks the given lane: a pack's notice handed in on the own lane is still
    // treated as community.
    if (const auto pack = raised.guardID.packKey()) {
        effective = NoticeLane::community(*pack);
    } else if (!(lane == NoticeLane::own())) {
        effective = lane;
    }
    const bool isOwn = effective == NoticeLane::own();
    const bool keepsDisplay =
        isOwn && raised.guardID == GuardID::repo() && raised.budgetLane != BudgetLane::reviewOnly;
    // 7, 8.
    const std::optional<GuardNotice> admitted =
        ActionPolicy::admit(keepsDisplay ? raised : withoutRepoDisplay(raised), effective);
    if (!admitted) {
        // Even a refused notice ends in a save, since expiry and the removal mark may have changed
        // the state.
        saveState();
        co_return;
    }
    const GuardNotice notice = *admitted;
    if (!passesDismissals(notice, effective)) {
        saveState();
        co_return;
    }
    // 9 to 11. An own repository notice of the worktree queue keeps the
    // epoch it was queued under, so that its live rows can reach it.
    const std::optional<std::int64_t> ownershipEpoch = isOwn && repoEpoch ? repoEpoch : externalRepoEpoch;
    // Recorded before the notice can be shown or filed, because a dismissal asks this provenance
    // which lane and epoch stand behind it.
    noticeProvenance_.ownership.insert_or_assign(
        notice.id, NoticeProducerProvenance::Ownership{notice, effective, ownershipEpoch});
    refreshRepoCopies();
    repoNoticeRetirement_.recordCopy(notice, RepoNoticePendingCopy::Source::held(effective));

    // C. Community lane.
    if (const PackKey* pack = effective.communityKey()) {
        // Without a trust callback the pack counts as not trusted.
        const bool trusted = communityTrusted_ && communityTrusted_(*pack);
        const bool live = notice.ai != AIInfluence::uncorroborated;
        const CommunityLane::Decision decision = communityLane_.admit(*pack, trusted, live, now_());
        observe(notice, effective, BudgetLane::standard, decision.presents());
        if (decision.presents()) {
            // The lane's state is saved before the hop to the main thread, so the admission just
            // counted is on record when the user sees the notice.
            if (communityLaneStore_) communityLaneStore_->save(communityLane_);
            co_await present(notice);
        } else {
            fileCommunity(notice, *pack);
        }
        saveState();
        co_return;
    }

    // D. Own lane: a version shown within the week waits in the digest.
    if (isOwn) {
        const auto off = offEpoch_.find(notice.guardID);
        // A dismissal compares this epoch with the guard's current one to decide whether it may be
        // remembered.
        listedEpoch_.insert_or_assign(notice.id, ListedEpoch{notice.guardID,
                                                             off == offEpoch_.end() ? 0 : off->second, now_()});
        const auto key = presentationKey(notice);
        // A notice without a presentation key cannot be recognised as already shown and goes on to
        // the next step.
        if (key && presentedVersions_.shownWithin(*key, now_())) {
            if (!foldIntoWaiting(notice)) {
                observe(notice, effective, notice.budgetLane, false);
                fileOwn(notice);
            }
            saveState();
            co_return;
        }
    }

    // E. Worktree join of an own repository notice that came through the
    // queue.
    bool joinRefused = false;
    if (repoEpoch && joinRepoWorktree_ && notice.budgetLane != BudgetLane::reviewOnly) {
        auto join = joinRepoWorktree_;
        auto finish = finishRepoWorktreeJoin_;
        co_await hopTo(MainExecutor::get());
        const RepoWorktreeJoin answer = join(notice);
        co_await enter();
        joinRefused = !answer.isJoined();
        // The join ran on the main thread, and meanwhile the guard may have been turned off, the
        // notice removed or a matching dismissal made. Each is tested again before the joined
        // notice is recorded.
        if (!repoEpochIsCurrent(*repoEpoch) || hostRemoved_.contains(notice.id) ||
            !passesDismissals(notice, effective)) {
            if (!joinRefused) {
                co_await hopTo(MainExecutor::get());
                // An accepted join must be closed even if the notice is dropped, and false tells
                // the application that it did not go through.
                if (finish) finish(notice, false);
                co_await enter();
            }
            saveState();
            co_return;
        }
        if (!joinRefused) {
            // The notice that lost its place is dropped before the new one is recorded as shown
            // and unhandled. Finish is told true only once the host's records are in place.
            if (answer.displaced()) dropDisplacedShown(*answer.displaced(), notice);
            if (!foldIntoWaiting(notice)) refreshDigestCopy(notice, NoticeLane::own());
            if (const auto key = presentationKey(notice))
                presentedVersions_.record(*key, shownScopeTag(notice.guardID, notice.subject, notice.checkScope),
                                          now_());
            shownUnhandled_.notices.insert_or_assign(notice.id, notice);
            co_await hopTo(MainExecutor::get());
            if (finish) finish(notice, true);
            co_await enter();
            saveState();
            co_return;
        }
    }

    const BudgetLane reported = isOwn ? notice.budgetLane : BudgetLane::standard;
    // F. Shown quietly: no budget is charged.
    if (quiet) {
        // An own notice that folds into a waiting one is not presented again.
        if (isOwn && foldIntoWaiting(notice)) {
            saveState();
            co_return;
        }
        refreshDigestCopy(notice, effective);
        observe(notice, effective, reported, false);
        if (!isOwn) host_records::appendRecent(notice.id, presentedExternal_);
        co_await present(notice);
        saveState();
        co_return;
    }

    // G. Budget.
    AlertBudget::Admission outcome = AlertBudget::Admission::present;
    // With alreadyShown the outcome stays present and no budget is asked, so the same notice is
    // not charged twice.
    if (!alreadyShown) {
        if (!isOwn) {
            // A paste concept is counted in a budget of its own, so held pastes do not use up what
            // the other external notices share.
            const auto concept_ = host_notice::pasteConcept(notice);
            outcome = concept_ ? heldPasteBudget_.admit(*concept_, now_())
                               : externalBudget_.admit(notice.risk, BudgetLane::standard, now_());
        } else {
            outcome = budget_.admit(notice.risk, notice.budgetLane, now_());
        }
    }
    const bool presents = outcome == AlertBudget::Admission::present;
    // Folding is tried before anything is observed or counted as held, so a notice absorbed by a
    // waiting one adds neither an admission nor a held entry.
    if (isOwn && !presents && foldIntoWaiting(notice)) {
        saveState();
        co_return;
    }
    observe(notice, effective, reported, presents);

    // H. The digest.
    if (!presents) {
        alertBudgetHeldCount_.insert(notice);
        if (isOwn) {
            fileOwn(notice);
        } else {
            fileExternal(notice);
        }
        saveState();
        co_return;
    }

    // I. Shown now.
    if (repoEpoch && !repoEpochIsCurrent(*repoEpoch)) {
        saveState();
        co_return;
    }
    if (!isOwn) {
        host_records::appendRecent(notice.id, presentedExternal_);
    } else {
        // Recorded before the callback runs: if the same version is raised again during the hop,
        // it finds this entry and waits in the digest.
        if (const auto key = presentationKey(notice))
            presentedVersions_.record(*key, shownScopeTag(notice.guardID, notice.subject, notice.checkScope), now_());
        refreshDigestCopy(notice, NoticeLane::own());
        if (isShownUnhandledSubject(notice) && !isExternalBacked(notice.id)) {
            shownUnhandled_.notices.insert_or_assign(notice.id, notice);
            // Saved before the hop, so the state already lists the notice as unhandled by the time
            // it appears. The save at the end covers changes made during the callback.
            saveState();
        }
    }
    co_await present(notice);
    saveState();
}

}  // namespace tarnu
