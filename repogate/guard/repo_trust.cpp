// Acknowledged actions: trusting a project as one of the guard's notices
// showed it. The trust goes into the project's verdict-cache entry under the
// cache gate's exclusive file lock, then the trust activation's lock, then
// the cache life cycle's, always in that order.
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_off_actor.h"

namespace tarnu {

// Called back by trustShown with the cache's entry, which it compares with the verdict the notice
// was built on. The order of the tests picks the failure reported: an unstable verdict, a refused
// git link or stamps that no longer hold come first, then incomplete coverage, and a differing
// entry last.
GuardActionOutcome RepoGuard::trustAdmission(const RepoCheck& check, const RepoVerdictCache::Entry& entry,
                                             const RepoVerdict& verdict) {
    using Failure = GuardActionFailure;
    // A check without a stampsHold function counts as one whose stamps do not hold, so it ends as
    // unavailable.
    const bool stampsHold = check.scanning.stampsHold && check.scanning.stampsHold(verdict.root);
    if (!verdict.stable || verdict.hasRefusedGitLink() || !stampsHold)
        return GuardActionOutcome::failed(Failure::unavailable);
    if (verdict.needsMembershipReread())
        return GuardActionOutcome::failed(Failure::coverageIncomplete);
    if (check.isCurrent(entry))
        return GuardActionOutcome::done();
    return GuardActionOutcome::failed(Failure::changed);
}

Task<GuardActionOutcome> RepoGuard::handleAcknowledged(GuardAction action, const GuardNotice& given) {
    // Copied before the first suspension: the caller's notice may not outlive it.
    const GuardNotice notice = given;
    co_await enter();
    using Failure = GuardActionFailure;
    if (action != GuardAction::trustProject || !(notice.guardID == id_))
        co_return GuardActionOutcome::notApplicable();
    const auto* project = std::get_if<NoticeSubject::Project>(&notice.subject.value);
    if (!project)
        co_return GuardActionOutcome::notApplicable();
    const auto found = state_.trustContexts.find(notice.id);
    if (found == state_.trustContexts.end())
        co_return GuardActionOutcome::notApplicable();
    // Copied out of the map, because the awaits below let other work change state_.trustContexts.
    const TrustContext context = found->second;
    // A matching notice ID is not enough: the project root and the root's file version must also
    // equal the stored ones.
    if (!(context.verdict.root == project->root) || !ShownFile::ID::sameVersion(notice.subjectID, context.rootID))
        co_return GuardActionOutcome::notApplicable();
    if (context.activation != state_.generation)
        co_return GuardActionOutcome::failed(Failure::expired);

    const RepoVerdictCache& cache = context.check.cache;
    // Named: g++ 12 destroys a temporary inside `co_await` twice.
    const std::shared_ptr<Executor> pool = concurrentBase(executor());
    // Reads the two states one after the other, not under one lock, so the answer is only a
    // snapshot. That is why the write below is handed the activation and its generation again.
    const auto recordingOpen = [&] {
        bool admitted = false;
        cache.lifecycle()->withState([&](const Lifecycle::State& state) {
            admitted = cache.isAdmitted(state);
            return true;
        });
        bool active = false;
        trustActivation_->withState([&](const Lifecycle::State& state) {
            active = state.open && state.generation == context.activation;
            return true;
        });
        return admitted && active;
    };
    if (!recordingOpen())
        co_return GuardActionOutcome::failed(Failure::expired);

    // The file lock keeps the command-line checker from writing meanwhile.
    const auto gate = RepoCacheGateAccess::forFolder(cache.directory());
    std::shared_ptr<void> held = co_await gate->exclusive(timing_.gateWait, clock_);
    co_await enter();
    // A null handle means the lock was not obtained. The watch may have ended during the wait, so
    // the state is read again to tell expired from unavailable.
    if (!held)
        co_return GuardActionOutcome::failed(recordingOpen() ? Failure::unavailable : Failure::expired);

    // Holds its own copies of the context and the activation and does not capture the guard, since
    // it runs on another executor.
    std::function<GuardActionOutcome()> write = [context, activation = trustActivation_] {
        const RepoCheck& check = context.check;
        const RepoVerdict& verdict = context.verdict;
        return check.cache.trustShown(verdict, context.rootID, context.targetID, *activation, context.activation,
                                      [&](const RepoVerdictCache::Entry& entry) {
                                          return trustAdmission(check, entry, verdict);
                                      });
    };
    const GuardActionOutcome outcome = co_await repo_guard::offActor(pool, std::move(write));
    co_await enter();
    // Dropped only once the write has finished, and before onTrust_, so the callback does not run
    // while this handle holds the file lock.
    held.reset();
    if (outcome == GuardActionOutcome::trusted()) {
        if (onTrust_)
            onTrust_(true);
    } else if (outcome == GuardActionOutcome::failed(Failure::storageUnavailable)) {
        if (onTrust_)
            onTrust_(false);
    }
    co_return outcome;
}

}  // namespace tarnu
