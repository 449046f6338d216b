// Rechecks: one project looked at again on the user's request, its notice
// handed back to the guard host with a trust context of exactly the state it
// shows; and the presented notice recorded as raised, with the escalation it
// showed remembered in the verdict cache.
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_off_actor.h"

namespace tarnu {

namespace {

// An answer without notices; callers fill in no rules versions either, so only the outcome carries
// meaning.
RepoProjectCheck answered(RepoProjectCheck::Outcome outcome) {
    return RepoProjectCheck{.notices = {}, .outcome = std::move(outcome)};
}

RepoProjectCheck cancelled() {
    return answered(RepoProjectCheck::Outcome::incomplete(RepoProjectAttempt::Incomplete::cancelled));
}

}  // namespace

// The guard is left at each co_await, so its state may have moved on by the time the coroutine
// resumes. The generation is therefore compared again after each wait before a result is used.
Task<RepoProjectCheck> RepoGuard::recheckProject(FileURL at) {
    co_await enter();
    const std::string root = standardized(at.path());
    if (folderApprovals_) {
        // Asked before anything touches the folder: where approvals are in use, a root outside
        // them is answered as unreadable without a probe.
        const CheckupFolderScope scope(home_, folderApprovals_());
        if (scope.watched(root).kind != CheckupFolderScope::Item::Kind::admitted)
            co_return answered(RepoProjectCheck::Outcome::unreadable());
    }

    // ---- admission, off the guard ----
    // Named: g++ 12 destroys a temporary inside `co_await` twice.
    const std::shared_ptr<Executor> pool = concurrentBase(executor());
    // Generation and folder list are taken before the guard is left. A changed generation answers
    // cancelled; a changed list answers skipped, because the probe judged the folder against the
    // old one.
    const std::int64_t before = state_.generation;
    const std::vector<std::string> watching = watchableFolders();
    // The folder as given: the lister is asked for it, not its standardized form.
    std::function<bool()> probe = [folder = at.path(), watching, check = check_, lister = lister_] {
        return mayRecheck(folder, watching, check, lister);
    };
    const bool admitted = co_await repo_guard::offActor(pool, std::move(probe));
    co_await enter();
    // Tested before the probe's answer, so a refusal from an outdated state is reported as
    // cancelled and not as unreadable.
    if (state_.generation != before || isCancelled())
        co_return cancelled();
    if (!admitted)
        co_return answered(RepoProjectCheck::Outcome::unreadable());
    if (watchableFolders() != watching)
        co_return answered(RepoProjectCheck::Outcome::incomplete(RepoProjectAttempt::Incomplete::skipped));

    // ---- the evaluation ----
    RepoCheck check = check_.admitted();
    const auto [rootID, targetID] = rootIdentities(root);
    const bool inWorktree = rootID && worktreeMembership(root, rootID);
    const std::int64_t evaluatedIn = state_.generation;
    const ReadLabels read;
    const EvaluationOptions options{
        .freshFolderScope = false,
        .needsHighDisplay = inWorktree,
        .reuseHeldHistory = false,
        .raised = std::nullopt,
        .standardPass = false,
        // The user asked to see the project again.
        .ignoreShown = true,
        .worktree = std::nullopt,
        .deadline = timing_.scanDeadline,
        .sensor = sensor_,
    };
    const std::shared_ptr<const CheckupFolderScope> scope = approvalScope();
    auto evaluating = evaluateOffGuard(check, root, options, scope, read);
    const Evaluated evaluated = co_await std::move(evaluating);
    NoticeEvaluation evaluation = evaluated.evaluation;
    // Settled only while the generation still stands. Settling waits too, which is why the
    // background completion below tests the generation once more.
    if (state_.generation == evaluatedIn) {
        auto settling = settleSeen(evaluation);
        co_await std::move(settling);
    }
    // A background pass finishes what the short one left, unless it left
    // out approved locations.
    if (evaluated.needsBackground && evaluation.omittedRoots.empty() && !isCancelled() &&
        state_.generation == evaluatedIn)
        enqueueCompletion(root, CompletionOwner::independent(NoticeLane::own()));

    // ---- the answer ----
    if (state_.generation != before || evaluation.cancelled || isCancelled())
        co_return cancelled();
    RepoProjectCheck out{.notices = {}, .outcome = RepoProjectCheck::Outcome::complete()};
    if (evaluation.notice) {
        // makeNotice may still decline, which leaves the list empty while the outcome stays
        // complete.
        if (auto made = makeNotice(*evaluation.notice, rootID, targetID, check, false, std::nullopt, inWorktree,
                                   nullptr, true))
            out.notices.push_back(std::move(*made));
    }
    // Instability outranks running out of time: an evaluation that is both is answered as skipped.
    // A notice added above stays in the answer either way.
    if (!evaluation.stable) {
        out.outcome = RepoProjectCheck::Outcome::incomplete(RepoProjectAttempt::Incomplete::skipped);
    } else if (evaluation.incomplete) {
        out.outcome = RepoProjectCheck::Outcome::incomplete(RepoProjectAttempt::Incomplete::timeBudget);
    }
    // The version the evaluation used, when it has one; the line below gives the version of the
    // current check, so the caller can compare them.
    if (evaluation.rulesVersion)
        out.rulesVersion = static_cast<int>(*evaluation.rulesVersion);
    out.currentRulesVersion = static_cast<int>(check.scanning.rulesVersion);
    co_return out;
}

Task<void> RepoGuard::recheckPresented(GuardNotice notice) {
    co_await enter();
    const auto* project = std::get_if<NoticeSubject::Project>(&notice.subject.value);
    if (!(notice.guardID == id_) || !project)
        co_return;
    // The context must come from the current generation and show the same root as the notice.
    // Otherwise the notice describes a state the guard no longer holds, and nothing is recorded.
    const auto found = state_.trustContexts.find(notice.id);
    if (found == state_.trustContexts.end() || found->second.activation != state_.generation ||
        !(found->second.verdict.root == project->root))
        co_return;
    // Copied because the wait below may let the map change, which could leave the iterator
    // dangling.
    const TrustContext context = found->second;
    std::optional<std::string> key;
    if (notice.repoWorktree)
        key = notice.repoWorktree->identity().presentationKey();
    const std::string root = standardized(project->root.path());
    // The earlier record goes into the new one, where a background version may survive. The final
    // true lets an equal read keep it even when the content digest differs.
    std::optional<Raised> before;
    if (const auto raised = state_.raised.find(root); raised != state_.raised.end())
        before = raised->second;
    state_.raised.insert_or_assign(root, Raised::recording(context.verdict, Raised::Pass::standard, key, before, true));

    // Admission guards only what is recorded as shown. When it is refused, the raised record made
    // above stays in the guard's state.
    bool admitted = false;
    context.check.cache.lifecycle()->withState([&](const Lifecycle::State& state) {
        admitted = context.check.cache.isAdmitted(state);
        return true;
    });
    if (!admitted)
        co_return;
    co_await recordShownUnderGate(context.check, context.verdict, std::nullopt, false, key);
    co_await enter();
}

}  // namespace tarnu
