// A pack start waits until its guard's operation of an older instance has
// drained, for at most ten seconds of the drain clock, and a pack switched
// off while it waited is switched off once the older operation ended.
#include "core/guard-host/guard_host.h"
#include "core/guard/guard_notice_occurrence.h"

namespace tarnu {

// Three events can end a wait: a drain signalled elsewhere, the timer, or a cancellation. Each
// goes through the waiter's entry in startDrainWaiters_, and a drained wake is checked again
// rather than believed.
Task<PackDrainResult> GuardHost::waitForPackDrain(std::shared_ptr<TarnuGuard> guard, PackInstanceToken instance,
                                                  TaskClock& clock) {
    co_await enter();
    const GuardID id = guard->id();
    // Set once before the loop, so a waiter that is woken and has to wait again still gets ten
    // seconds in all, not ten per round.
    const Instant deadline = clock.now() + packStartDrainLimit;
    for (;;) {
        const auto inFlight = starting_.find(id);
        // An operation of this same instance is no obstacle; only one of another instance is
        // waited for.
        if (inFlight == starting_.end() || inFlight->second.packInstance == instance)
            co_return isCancelled() ? PackDrainResult::cancelled : PackDrainResult::drained;
        if (isCancelled() || halted_ || !isCurrent(*guard, instance)) co_return PackDrainResult::cancelled;
        // Reaching the deadline exactly already counts as timed out.
        if (!(clock.now() < deadline)) co_return PackDrainResult::timedOut;

        const Uuid waiter = *GuardNoticeOccurrence::issue().value;
        // Runs wherever the cancellation happens and touches no host state.
        auto cancelled = onCancel([host = shared_from_this(), id, waiter] {
            auto resume = host->isolated([id, waiter](GuardHost& h) {
                h.resumeDrainWaiter(id, waiter, PackDrainResult::cancelled);
            });
            detach(std::move(resume), concurrentBase(host->executor()));
        });
        // Registered in the turn of the checks above.
        auto registration = [this, &id, &instance, &clock, deadline, waiter](Continuation<PackDrainResult> c) {
            requireIsolated("waitForPackDrain");
            // A cancellation that came before the waiter was registered found nothing to resume,
            // so it has to be caught here or the wait would last until the timer.
            if (isCancelled()) {
                c.resume(PackDrainResult::cancelled);
                return;
            }
            // The timer holds the host weakly but the clock by plain pointer, so the clock must
            // outlive the timer.
            TaskHandle timer = detach(drainTimer(weak_from_this(), &clock, deadline, id, waiter),
                                      concurrentBase(executor()));
            startDrainWaiters_[id].insert_or_assign(waiter, PackDrainWaiter{instance, std::move(c), timer});
        };
        const PackDrainResult result = co_await withContinuation<PackDrainResult>(std::move(registration));
        // After a drained wake the loop looks again, because another operation may have started in
        // the meantime.
        if (result != PackDrainResult::drained) co_return result;
    }
}

Task<void> GuardHost::drainTimer(std::weak_ptr<GuardHost> weak, TaskClock* clock, Instant deadline, GuardID id,
                                 Uuid waiter) {
    try {
        co_await sleepUntil(*clock, deadline);
    } catch (const CancellationError&) {
        // A sleep that fails without a cancellation counts as the deadline.
        if (isCancelled()) co_return;
    }
    const auto host = weak.lock();
    if (!host) co_return;
    auto resume = host->isolated([id, waiter](GuardHost& h) { h.resumeDrainWaiter(id, waiter, PackDrainResult::timedOut); });
    co_await std::move(resume);
}

void GuardHost::resumeDrainWaiter(const GuardID& id, const Uuid& waiter, PackDrainResult result) {
    requireIsolated("resumeDrainWaiter");
    const auto guard = startDrainWaiters_.find(id);
    if (guard == startDrainWaiters_.end()) return;
    const auto it = guard->second.find(waiter);
    if (it == guard->second.end()) return;  // resumed before
    // Moved out and erased before resuming, so whichever of the other events comes later finds no
    // entry and the continuation is resumed only once.
    PackDrainWaiter taken = std::move(it->second);
    guard->second.erase(it);
    if (guard->second.empty()) startDrainWaiters_.erase(guard);
    taken.timer.cancel();
    taken.continuation.resume(result);
}

Task<void> GuardHost::finishPackOffAfterDrain(GuardID id) {
    co_await enter();
    if (halted_) co_return;
    const auto token = packOffAfterDrain_.find(id);
    if (token == packOffAfterDrain_.end()) co_return;
    const auto guard = guards_.find(id);
    if (guard == guards_.end()) co_return;
    if (!isCurrent(*guard->second, token->second)) co_return;
    // The entry stays in packOffAfterDrain_ on this return, so a later call can still act on it.
    if (settings_.isEnabled(id) || starting_.contains(id)) co_return;
    const std::shared_ptr<TarnuGuard> target = guard->second;
    // Erased before the first suspension in the switch-off, so a second call arriving meanwhile
    // does not turn the guard off again. The shared pointer above keeps the guard alive across
    // that wait.
    packOffAfterDrain_.erase(token);
    auto off = turnOff(target, true);
    co_await std::move(off);
}

}  // namespace tarnu
