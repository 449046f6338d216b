// The standard-pass judgment of one project root: the gates, the
// evaluation off the guard with the short deadline, the hand-off to a
// background pass, and the raise with its shown record.
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_off_actor.h"
#include "repogate/installers/checkup_folder_scope.h"

namespace tarnu {

// Judges one root in steps that suspend several times: it gates on scope and skips, evaluates off
// the guard, settles what was seen, then records and delivers a notice. After a suspension it
// compares the generation taken at the start and stops when a reset has moved it. The arguments
// are taken by value because they must outlive those suspensions.
Task<void> RepoGuard::judgeRoot(std::string root, NoticeLane lane, bool watch) {
    co_await enter();
    const bool own = lane == NoticeLane::own();
    // ---- gates ----
    if (!scopeAdmits(approvalScope(), root))
        co_return;
    // The skip list and the hand-over to agents concern the own lane alone; an external request is
    // evaluated even for a skipped root.
    if (own) {
        if (isSkipped(root))
            co_return;
        handToAgents(root);
    }
    // Taken out before the evaluation, so an early raise counts for one standard pass, whatever
    // that pass finds; a root refused by the gates above keeps its mark.
    const bool wasRaisedEarly = state_.raisedEarly.erase(root) > 0;
    const std::int64_t generation = state_.generation;
    const auto current = [&] { return generation == state_.generation; };
    RepoCheck check = check_.admitted();
    const auto url = FileURL::fromPath(root, true);
    const auto [rootID, targetID] = rootIdentities(root);
    const std::optional<std::string> key = own ? worktreeKey(root, rootID) : std::nullopt;
    std::optional<Raised> kept;
    if (const auto found = state_.raised.find(root); found != state_.raised.end()) {
        // Without a key, as on the external lane, a record of any worktree counts; with one, a
        // record from another worktree is ignored.
        if (!key || found->second.worktree == key)
            kept = found->second;
    }
    const ReadLabels labels;

    // ---- evaluation ----
    EvaluationOptions options{
        .freshFolderScope = false,
        .needsHighDisplay = key.has_value(),
        .reuseHeldHistory = true,
        .raised = kept,
        .standardPass = own,
        .ignoreShown = false,
        .worktree = key,
        .deadline = timing_.scanDeadline,
        .sensor = sensor_,
    };
    const std::shared_ptr<const CheckupFolderScope> scope = approvalScope();
    auto evaluating = evaluateOffGuard(check, root, options, scope, labels);
    Evaluated evaluated = co_await std::move(evaluating);
    NoticeEvaluation evaluation = std::move(evaluated.evaluation);
    const bool needsBackground = evaluated.needsBackground;
    if (!current())
        co_return;

    // ---- after the evaluation ----
    const auto gatesHold = [&] { return scopeAdmits(approvalScope(), root) && !isSkipped(root); };
    // For the watch, scope and skips are asked again because they may have changed during the
    // evaluation; an independent call settles without asking.
    const bool stillWatched = !watch || gatesHold();
    if (stillWatched) {
        auto settling = settleSeen(evaluation);
        co_await std::move(settling);
    }
    if (!current())
        co_return;
    const bool wantsBackground = needsBackground && evaluation.omittedRoots.empty();
    if (watch) {
        if (const auto chain = state_.chains.find(root); chain != state_.chains.end()) {
            chain->second.needsBackground = wantsBackground;
            // Set for an unstable verdict with a listing cut and otherwise left as it was; this
            // step never clears an earlier parking.
            if (evaluation.seen && !evaluation.seen->stable && evaluation.seen->hasListingCut())
                chain->second.standardParking = Parking::unwitnessed();
        }
    } else if (wantsBackground) {
        enqueueCompletion(root, CompletionOwner::independent(lane));
    }

    // ---- raise ----
    if (watch && !gatesHold())
        co_return;
    const std::shared_ptr<GuardSink> sink = state_.sink;
    if (!sink)
        co_return;
    if (!evaluation.notice) {
        if (evaluation.seenFlagged && evaluation.seen)
            co_await offerHighRows(*evaluation.seen, lane, rootID, check);
        co_return;
    }
    const RepoVerdict notice = *evaluation.notice;
    {
        // The record is read afresh, since kept dates from before the evaluation, and it is
        // written before the delivery suspends.
        std::optional<Raised> now;
        if (const auto found = state_.raised.find(root); found != state_.raised.end())
            now = found->second;
        state_.raised.insert_or_assign(root, Raised::recording(notice, Raised::Pass::standard, key, now, own));
    }
    bool coveredEarly = false;
    // An early raise covers this pass when its latest summary leaves nothing new in the notice;
    // the comparison is strict when the cached entry allows this very fingerprint.
    if (wasRaisedEarly) {
        if (const auto early = state_.lastRaisedEarly.find(root);
            early != state_.lastRaisedEarly.end() && (!key || early->second.worktree == key)) {
            if (const auto summary = early->second.latestSummary()) {
                const auto entry = url ? check.cache.entry(*url) : std::nullopt;
                const bool strict = entry && entry->allowedFingerprint == notice.fingerprint;
                coveredEarly = nothingNewAbove(RepoRiskSummary::storedVerdict(notice), *summary, strict);
            }
        }
    }
    if (!coveredEarly) {
        const std::optional<GuardNotice> made =
            makeNotice(notice, rootID, targetID, check, false, std::nullopt, own, nullptr, false);
        co_await deliver(made, notice, lane, sink);
        co_await enter();
        if (!current())
            co_return;
        if (own && made) {
            // Looked up again: the map may have changed during the delivery, and a record now held
            // for another worktree must not be marked delivered.
            if (const auto found = state_.raised.find(root);
                found != state_.raised.end() && found->second.worktree == key)
                found->second.markDelivered(notice, Raised::Pass::standard);
        }
    }
    // Also runs when the early raise stood in for the notice, so that pass leads to a shown record
    // too.
    co_await recordShownUnderGate(check, notice, std::nullopt, false, key);
    co_await enter();
    if (coveredEarly && current())
        co_await offerHighRows(notice, lane, rootID, check);
}

}  // namespace tarnu
