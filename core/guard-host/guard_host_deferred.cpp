// Deferred starts: a guard that cannot run yet is started again once it says
// it is ready, by a task that proves by its ticket that it still owns the
// guard; the two small steps the start outcomes rely on; and the bounded
// wait for the starts in flight.
#include "core/guard-host/guard_host.h"

namespace tarnu {

void GuardHost::scheduleDeferredStart(const GuardID& id, std::optional<GuardStartDeferred> deferral, Uuid ticket) {
    requireIsolated("scheduleDeferredStart");
    // An entry already there is replaced; its task ends on the foreign ticket.
    TaskHandle task = detach(deferredStartTask(weak_from_this(), id, ticket, std::move(deferral)),
                             concurrentBase(executor()));
    deferredStarts_.insert_or_assign(id, DeferredStart{ticket, std::move(task)});
}

Task<void> GuardHost::deferredStartTask(std::weak_ptr<GuardHost> weak, GuardID id, Uuid ticket,
                                        std::optional<GuardStartDeferred> deferral) {
    if (isCancelled()) co_return;
    bool ready = true;
    if (deferral) {
        // The wait holds no reference to the host.
        try {
            auto condition = deferral->ready();
            ready = co_await std::move(condition);
        } catch (...) {
            ready = false;
        }
    }
    const auto host = weak.lock();
    if (!host) co_return;
    auto resume = host->resumeDeferredStart(id, ticket, ready, !deferral);
    co_await std::move(resume);
}

Task<void> GuardHost::resumeDeferredStart(GuardID id, Uuid ticket, bool ready, bool joinAgain) {
    co_await enter();
    const auto entry = deferredStarts_.find(id);
    if (entry == deferredStarts_.end() || entry->second.ticket != ticket) co_return;
    if (!ready || !deferralIsCurrent(id, ticket)) {
        clearDeferral(id, ticket);
        co_return;
    }
    auto cell = std::make_shared<std::optional<GuardStartDeferred>>();
    OnDeferred keep = [cell](GuardStartDeferred deferral) { *cell = std::move(deferral); };
    auto restart = start(id, ticket, std::move(keep));
    co_await std::move(restart);
    if (joinAgain && *cell && deferralIsCurrent(id, ticket)) {
        bool join = false;
        try {
            auto condition = (*cell)->joinCurrent();
            join = co_await std::move(condition);
        } catch (...) {
            join = false;
        }
        if (join && deferralIsCurrent(id, ticket)) {
            auto again = start(id, ticket, {});
            co_await std::move(again);
        }
    }
    // A cancelled task that still owns a wanted guard hands its start over.
    if (isCancelled() && !halted_ && settings_.isEnabled(id))
        detach(restartTask(weak_from_this(), id), concurrentBase(executor()));
    clearDeferral(id, ticket);
}

Task<void> GuardHost::restartTask(std::weak_ptr<GuardHost> weak, GuardID id) {
    const auto host = weak.lock();
    if (!host) co_return;
    auto restart = host->startIfEnabled(id);
    co_await std::move(restart);
}

bool GuardHost::deferralIsCurrent(const GuardID& id, const Uuid& ticket) const {
    requireIsolated("deferralIsCurrent");
    const auto entry = deferredStarts_.find(id);
    if (entry == deferredStarts_.end() || entry->second.ticket != ticket) return false;
    if (isCancelled() || halted_ || !settings_.isEnabled(id)) return false;
    const auto state = states_.find(id);
    return state != states_.end() && state->second == GuardState::deferred();
}

void GuardHost::clearDeferral(const GuardID& id, const Uuid& ticket) {
    requireIsolated("clearDeferral");
    const auto entry = deferredStarts_.find(id);
    if (entry == deferredStarts_.end() || entry->second.ticket != ticket) return;
    deferredStarts_.erase(entry);  // its task is not cancelled
    finishCheckupStartWaiter(id);
}

Task<void> GuardHost::startIfEnabled(GuardID id) {
    co_await enter();
    if (!settings_.isEnabled(id)) co_return;
    auto started = start(id);
    co_await std::move(started);
}

Task<void> GuardHost::stopAndSetOff(std::shared_ptr<TarnuGuard> guard) {
    co_await enter();
    const GuardID id = guard->id();
    auto stop = guard->stop();
    co_await std::move(stop);
    auto off = setState(GuardState::off(), id);
    co_await std::move(off);
    if (!settings_.isEnabled(id)) {
        auto told = guard->turnedOff();
        co_await std::move(told);
    }
}

Task<bool> GuardHost::settlePasteStart(std::shared_ptr<TarnuGuard> guard, std::uint64_t run) {
    co_await enter();
    const auto same = [this, &guard] {
        const auto it = guards_.find(GuardID::paste());
        return it != guards_.end() && it->second == guard;
    };
    if (activePasteRun() == run && same()) co_return true;
    if (!same()) co_return true;
    auto stop = guard->stop();
    co_await std::move(stop);
    auto off = setState(GuardState::off(), GuardID::paste());
    co_await std::move(off);
    if (!same() || halted_) co_return true;
    if (settings_.isEnabled(GuardID::paste())) co_return false;
    auto told = guard->turnedOff();
    co_await std::move(told);
    co_return !(same() && !halted_ && settings_.isEnabled(GuardID::paste()));
}

Task<void> GuardHost::startsSettled(Duration within) {
    co_await enter();
    if (starting_.empty()) co_return;
    auto registration = [this, within](Continuation<void> c) {
        startWaiters_.push_back(std::move(c));
        // Bound to the host and holding it: the host outlives the timer.
        detach(settleTimer(shared_from_this(), within), executor());
    };
    co_await withContinuation<void>(std::move(registration));
}

Task<void> GuardHost::settleTimer(std::shared_ptr<GuardHost> host, Duration within) {
    try {
        co_await sleepFor(*host->continuousClock_, within);
    } catch (const CancellationError&) {
        // Interrupted or not, the waiters are resumed.
    }
    host->resumeStartWaiters();
}

void GuardHost::resumeStartWaiters() {
    requireIsolated("resumeStartWaiters");
    std::vector<Continuation<void>> waiters = std::exchange(startWaiters_, {});
    for (const auto& waiter : waiters) waiter.resume();
}

}  // namespace tarnu
