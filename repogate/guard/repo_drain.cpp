// The folder-event drain: once a tick, the roots quiet long enough (or
// waiting too long while they change) are taken up, and either stand by the
// verdict the guard holds or start a watch chain.
#include <malloc.h>

#include <algorithm>

#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

// Takes its arguments by value, so the coroutine frame owns them while it runs on the target
// executor, away from the guard's state.
Task<std::optional<RepoGuard::ParkedRoot>> probeCache(
    std::function<std::optional<RepoGuard::ParkedRoot>(const std::string&, const RepoCheck&)> cachedParking,
    std::string root, RepoCheck check) {
    co_return cachedParking(root, check);
}

}  // namespace

// Starts from the override and fills only the steps it leaves empty, so a test can replace some
// and keep the rest. The defaults hold a bare `this`; drainLoop keeps the guard locked for the
// whole pass that uses them.
RepoGuard::DrainSteps RepoGuard::drainSteps() const {
    DrainSteps steps = drainStepsOverride_;
    if (!steps.cachedParking)
        steps.cachedParking = [](const std::string& root, const RepoCheck& check) {
            return cachedParking(root, check);
        };
    if (!steps.probeParked)
        steps.probeParked = [this](std::string root, Witness witness) {
            return const_cast<RepoGuard*>(this)->probeParked(std::move(root), std::move(witness));
        };
    if (!steps.raiseParked)
        steps.raiseParked = [this](std::string root, std::optional<Witness> witness, std::int64_t generation) {
            return const_cast<RepoGuard*>(this)->raiseParkedFromCache(std::move(root), std::move(witness),
                                                                      generation);
        };
    if (!steps.judge)
        steps.judge = [this](std::string root) {
            return const_cast<RepoGuard*>(this)->judgeRoot(std::move(root), NoticeLane::own(), true);
        };
    if (!steps.openTime)
        steps.openTime = [this](std::string root) {
            return const_cast<RepoGuard*>(this)->raiseAtOpenTime(std::move(root));
        };
    return steps;
}

// Asked again after awaits in drainPass, because approvals and skips can change while a root is
// being worked on. The approval scope counts only when `folderApprovals_` is set.
bool RepoGuard::drainAdmits(const std::string& root) const {
    if (folderApprovals_ && !scopeAdmits(approvalScope(), root))
        return false;
    return !state_.skipIDs.covers(root);
}

// Hands the loop a weak pointer, so a running drain doesn't keep the guard alive.
Task<void> RepoGuard::drainChanges(std::int64_t generation) {
    return drainLoop(weak_from_this(), generation);
}

// Alternates drainGoesOn, a sleep of one tick and drainPass. The first pass therefore comes a full
// tick after the start. Clock and tick are read once up front, because the sleep runs with no
// guard held; the clock must outlive that sleep.
Task<void> RepoGuard::drainLoop(std::weak_ptr<RepoGuard> weak, std::int64_t generation) {
    TaskClock* clock = nullptr;
    Duration tick{};
    if (const auto guard = weak.lock()) {
        clock = &guard->clock_;
        tick = guard->timing_.tick;
    } else {
        co_return;
    }
    while (true) {
        {
            const auto guard = weak.lock();
            if (!guard)
                co_return;
            const bool again = co_await guard->drainGoesOn(generation);
            if (!again)
                co_return;
        }
        // The tick is slept without the guard: a guard dropped meanwhile
        // cancels the sleep and is not woken again.
        try {
            // A cancelled sleep doesn't leave the loop by itself. The lock and the generation test
            // below decide, and the next drainGoesOn sees the cancellation.
            co_await sleepFor(*clock, tick);
        } catch (const CancellationError&) {
        }
        const auto guard = weak.lock();
        if (!guard)
            co_return;
        const bool current = co_await guard->drainPass(generation);
        if (!current)
            co_return;
    }
}

// On a generation mismatch `drain` is left alone, since by then it belongs to a newer watch.
Task<bool> RepoGuard::drainGoesOn(std::int64_t generation) {
    co_await enter();
    if (state_.generation != generation)
        co_return false;
    if (!state_.lastChange.empty() && !isCancelled())
        co_return true;
    // Cleared before the call below, which does nothing while a drain is set.
    state_.drain.reset();
    giveBackWhenQuiet();
    co_return false;
}

// Handles one root after another; each await lets other work in, so the generation, the admission
// and the map entries are looked at again afterwards. False tells drainLoop to end without
// touching the state.
Task<bool> RepoGuard::drainPass(std::int64_t generation) {
    co_await enter();
    if (state_.generation != generation)
        co_return false;
    const DrainSteps steps = drainSteps();
    const auto current = [&] { return state_.generation == generation; };

    // One pass over the roots pending when it begins.
    const auto roots = state_.lastChange;
    const auto onJudged = onJudged_;
    for (const auto& [root, recorded] : roots) {
        // The loop walks a copy, but the time comes from the live map: a root changed again while
        // an earlier one was judged is measured from its latest change.
        const auto last = state_.lastChange.find(root);
        if (last == state_.lastChange.end())
            continue;
        const Instant changed = last->second;
        // The change stays pending while the chain runs, which also keeps the drain going.
        if (state_.chains.contains(root))
            continue;
        const Instant now = clock_.now();
        if (const auto parked = state_.parked.find(root); parked != state_.parked.end()) {
            // A parked root waits ten times its last chain, but at least `quiet`: with 3 s of
            // quiet, a 0.8 s chain waits 8 s and a 0.1 s chain 3 s. `maxWait` plays no part here.
            if (now - changed < std::max<Duration>(timing_.quiet, 10 * parked->second.chain))
                continue;
        } else {
            // Without a first change the age is zero, so only quiet can release the root.
            const auto first = state_.firstChange.find(root);
            const Instant firstAt = first == state_.firstChange.end() ? now : first->second;
            if (now - changed < timing_.quiet && now - firstAt < timing_.maxWait)
                continue;
        }
        // Erased before any await, so that an entry found later in this pass means a new change. A
        // root that isn't admitted is thereby dropped.
        state_.lastChange.erase(root);
        state_.firstChange.erase(root);
        if (!drainAdmits(root))
            continue;

        if (!state_.parked.contains(root)) {
            auto probe = PendingAnswer<std::optional<ParkedRoot>>::start(
                probeCache(steps.cachedParking, root, check_), executor()->targetExecutor());
            const auto found = co_await probe->value();
            co_await enter();
            if (!current())
                co_return false;
            if (!drainAdmits(root))
                continue;
            if (!found) {
                // The cache has no verdict to stand by, so an entry parked during the probe goes
                // too and a chain follows.
                state_.parked.erase(root);
            } else {
                state_.parked.insert_or_assign(root, *found);
                if (state_.lastChange.contains(root))
                    continue;
                // The root was taken up on the shorter unparked wait, but the chain just found may
                // ask for more: 2 s means 20 s. The original time is put back, so the wait counts
                // from the change and not from now.
                if (clock_.now() - changed < std::max<Duration>(timing_.quiet, 10 * found->chain)) {
                    state_.lastChange.insert_or_assign(root, changed);
                    continue;
                }
            }
        }

        if (const auto parked = state_.parked.find(root); parked != state_.parked.end()) {
            const ParkedRoot held = parked->second;
            bool moved = false;
            // Without a witness there is nothing to compare, `moved` stays false and the verdict
            // stands.
            if (held.witness) {
                moved = co_await steps.probeParked(root, *held.witness);
                co_await enter();
            }
            if (!current())
                co_return false;
            // A change that came during the probe gets its own wait in a later pass.
            if (!drainAdmits(root) || state_.lastChange.contains(root))
                continue;
            if (!moved) {
                // The verdict stands.
                if (onJudged && !state_.skipIDs.covers(root)) {
                    state_.handedToAgents.insert(standardized(root));
                    onJudged(root);
                }
                if (held.recoverNotice) {
                    // `held` is a copy, so the flag is cleared in the live entry, and before the
                    // await, so the notice isn't raised twice.
                    if (const auto again = state_.parked.find(root); again != state_.parked.end())
                        again->second.recoverNotice = false;
                    co_await steps.raiseParked(root, held.witness, generation);
                    co_await enter();
                    if (!current())
                        co_return false;
                }
                continue;
            }
        }

        // A watch chain.
        state_.chains.insert_or_assign(root, WatchChain{.started = clock_.now(),
                                                        .needsBackground = false,
                                                        .standardParking = Parking::none()});
        // The chain entry set above keeps other passes off this root, and its fields are read back
        // after the judge to choose how the root is parked.
        co_await steps.judge(root);
        co_await enter();
        if (!current())
            co_return false;
        // No entry means the chain was ended elsewhere, so there is nothing left to park.
        const auto chain = state_.chains.find(root);
        if (chain == state_.chains.end())
            continue;
        const WatchChain ran = chain->second;
        if (!drainAdmits(root))
            parkRoot(root, Parking::none());
        else if (!ran.needsBackground)
            parkRoot(root, ran.standardParking);
        else
            enqueueCompletion(root, CompletionOwner::watch());
    }
    co_return true;
}

// Frees memory only at rest: no drain, no completer, nothing queued, running or waiting. Parked
// roots don't hold it back. The counter rises even where malloc_trim isn't available.
void RepoGuard::giveBackWhenQuiet() {
    if (state_.drain || state_.completer || !state_.completing.empty() || !state_.chains.empty() ||
        !state_.lastChange.empty())
        return;
    ++state_.quietGiveBacks;
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace tarnu
