// Background completion: the queue of pending project checks, the one
// completer that works it, and the background pass each item ends in.
#include <unistd.h>

#include <chrono>

#include "core/base/canonical_path.h"
#include "platform/log.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_off_actor.h"
#include "repogate/guard/repo_sensor_columns.h"

namespace tarnu {

namespace {

const log::Logger logger("repo");

// The project's sensor row, when a sensor is given and the root has a
// canonical path.
void publishRepoRow(const std::shared_ptr<PushSensor>& sensor, const std::string& root, const RepoVerdict& verdict) {
    if (!sensor)
        return;
    auto subject = CanonicalPath::make(root);
    if (!subject)
        return;
    // scannedAt is text; if it cannot be parsed, the row is dated now instead of being dropped.
    const auto at = DateCoding::standard().date(verdict.scannedAt);
    // The lambda holds verdict by reference, so it has to run while the caller's verdict is
    // intact; completionScan moves it away later.
    sensor->publish(std::move(subject), at ? *at : std::chrono::system_clock::now(),
                    [&verdict] { return RepoColumns::columns(verdict); });
}

// Lanes are not compared: two independent owners count as the same kind, so the one queued first
// keeps its lane.
bool sameOwnerKind(const RepoGuard::CompletionOwner& a, const RepoGuard::CompletionOwner& b) {
    return a.isWatch() == b.isWatch();
}

}  // namespace

// Runs off the actor, so it works on its arguments and reads no guard state.
RepoGuard::CompletionResult RepoGuard::completionScan(const RepoCheck& check, const std::string& root,
                                                      Duration deadline, const std::shared_ptr<PushSensor>& sensor,
                                                      const Clock& clock) {
    const auto url = FileURL::fromPath(root, true);
    if (!url)
        return CompletionResult{};
    RepoScanReason reason = RepoScanReason::noEntry;
    // The old cache file goes first; a missing one is the normal case.
    if (const auto entry = check.cache.entry(*url)) {
        // A held verdict needs no scan and brings no verdict back; a settled one below does, in
        // cached.
        if (check.heldVerdict(entry, *url))
            return CompletionResult{.stampsHold = true};
        if (check.isSettled(*entry, RepoVerdictCache::Pass::background))
            return CompletionResult{.cached = entry->verdict, .stampsHold = true};
        reason = check.staleReason(*entry).value_or(RepoScanReason::partial);
    }
    const Instant start = clock.now();
    RepoVerdict verdict = check.scan(*url, deadline, RepoVerdictCache::Pass::background, std::nullopt);
    publishRepoRow(sensor, root, verdict);
    const auto ms =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
    const bool partial = verdict.incomplete || !verdict.skipped.empty();
    logger.info("repo completed risk={} partial={} stable={} why={} ms={}", log::pub(toString(verdict.risk)),
                log::pub(partial), log::pub(verdict.stable), log::pub(toString(reason)), log::pub(ms));
    CompletionResult result;
    // A cancelled scan gives no reason, so completeNext does not count it. This is read before the
    // move below empties verdict.
    result.reason = verdict.cancelled() ? std::nullopt : std::optional(reason);
    result.stampsHold = verdict.hasListingCut() && check.scanning.stampsHold && check.scanning.stampsHold(*url);
    result.verdict = std::move(verdict);
    return result;
}

// An item stays queued while it is scanned, so the same root and kind asked for meanwhile is
// dropped. A watch and an independent request for one root can both wait.
void RepoGuard::enqueueCompletion(const std::string& root, CompletionOwner owner) {
    for (const auto& queued : state_.completing) {
        if (queued.root == root && sameOwnerKind(queued.owner, owner))
            return;
    }
    state_.completing.push_back({root, std::move(owner)});
    if (state_.completer)
        return;
    state_.completer = detach(runCompletions(state_.generation), executor());
}

Task<void> RepoGuard::runCompletions(std::int64_t generation) {
    return completionLoop(weak_from_this(), generation);
}

// Works through a weak pointer, so the loop holds the guard for one item at a time and lets it go
// away between items.
Task<void> RepoGuard::completionLoop(std::weak_ptr<RepoGuard> weak, std::int64_t generation) {
    while (true) {
        const auto guard = weak.lock();
        if (!guard)
            co_return;
        const bool again = co_await guard->completeNext(generation);
        if (!again)
            co_return;
    }
}

Task<bool> RepoGuard::completeNext(std::int64_t generation) {
    co_await enter();
    if (generation != state_.generation)
        co_return false;
    if (state_.completing.empty() || isCancelled()) {
        // Clearing completer lets the next enqueueCompletion start a new one; after a cancel the
        // items left stay queued.
        state_.completer.reset();
        giveBackWhenQuiet();
        co_return false;
    }
    // Copies, since a push to the queue during the awaits below can move its elements.
    const std::string root = state_.completing.front().root;
    const CompletionOwner owner = state_.completing.front().owner;
    const bool watchOwned = owner.isWatch();

    const auto scope = approvalScope();
    // Skips bind watch-owned items only; an independent request for a skipped root goes ahead.
    if (!scopeAdmits(scope, root) || (watchOwned && isSkipped(root))) {
        state_.completing.erase(state_.completing.begin());
        if (watchOwned)
            parkRoot(root, Parking::none());
        co_return true;
    }

    RepoCheck prepared = checkCopy(scope);
    const auto [rootID, targetID] = rootIdentities(root);

    std::function<CompletionResult()> scan = [prepared, root, deadline = timing_.backgroundDeadline,
                                              sensor = sensor_, clock = &clock_] {
        return completionScan(prepared, root, deadline, sensor, *clock);
    };
    const std::shared_ptr<Executor> base = concurrentBase(executor());
    CompletionResult result = co_await repo_guard::offActor(base, std::move(scan));
    co_await enter();
    // Counted before the generation check, as the scan has run even if its outcome is no longer
    // wanted.
    if (result.reason)
        ++state_.scanReasons[*result.reason];
    if (generation != state_.generation)
        co_return false;
    // The front is still this item, because new ones join at the back and one completer takes them
    // off.
    state_.completing.erase(state_.completing.begin());

    // Asked again because approvals and skips may have changed during the scan. A refused item
    // misses completionOutcome but still reaches parkAfterCheck.
    const bool admitted = scopeAdmits(approvalScope(), root) && !(watchOwned && isSkipped(root));
    if (admitted) {
        NoticeLane lane = NoticeLane::own();
        if (const auto* independent = std::get_if<CompletionOwner::Independent>(&owner.value))
            lane = independent->lane;
        CompletionItem item{
            .root = root,
            .owner = owner,
            .lane = std::move(lane),
            .check = prepared,
            .rootID = rootID,
            .targetID = targetID,
            .result = result,
        };
        const bool current = co_await completionOutcome(std::move(item), generation);
        co_await enter();
        if (!current)
            co_return false;
    }
    parkAfterCheck(root, result.verdict, result.stampsHold, watchOwned, generation);
    co_return true;
}

}  // namespace tarnu
