// What the application asks at the edges of the guards' lives: start the
// switched-on guards in their chains, retry those that wait for a
// permission, restart one that is on, install and uninstall pack guards,
// and stop every guard for good.
#include <algorithm>

#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

// Runs the sequences that start, retry, restart, install, remove and stop guards. At startup the
// clipboard and paste chains run beside the main chain; the late group follows once all three are
// done, and the guards that are not built in come last. Installing and uninstalling are queued per
// guard id, so two changes to one pack guard cannot overlap. Other work may change the host during
// a wait, so guards and switches are looked up again afterwards. stopAll sets halted_ and wakes
// what is waiting before it stops the guards one by one.
const std::vector<GuardID>& mainChain() {
    static const std::vector<GuardID> ids{GuardID::downloads(), GuardID::seeds(), GuardID::extensions(),
                                          GuardID::posture()};
    return ids;
}
// The order matters: each guard's start is awaited before the next one begins, so repo follows
// paste and agent follows repo.
const std::vector<GuardID>& pasteChain() {
    static const std::vector<GuardID> ids{GuardID::paste(), GuardID::repo(), GuardID::agent()};
    return ids;
}
const std::vector<GuardID>& lateGroup() {
    static const std::vector<GuardID> ids{GuardID::exposure(), GuardID::wallet()};
    return ids;
}

bool isBuiltIn(const GuardID& id) {
    const auto& all = GuardID::builtIn();
    return std::find(all.begin(), all.end(), id) != all.end();
}

}  // namespace

// One after another, each only when registered and switched on at its turn.
Task<void> GuardHost::startChain(std::vector<GuardID> ids) {
    co_await enter();
    for (const GuardID& id : ids) {
        if (!guards_.contains(id) || !settings_.isEnabled(id)) continue;
        auto started = start(id);
        co_await std::move(started);
    }
}

Task<void> GuardHost::startEnabled() {
    co_await enter();
    // Taken before the chains run, so a pack guard added during startup is not started from here.
    // One removed meanwhile is skipped by startChain.
    const std::vector<GuardID> snapshot = registered();
    {
        TaskGroup chains;
        chains.spawn(startChain({GuardID::clipboard()}), executor());
        chains.spawn(startChain(pasteChain()), executor());
        auto main = startChain(mainChain());
        co_await std::move(main);
        // Both spawned chains must end before the late group begins; the main chain was already
        // awaited above.
        auto both = chains.wait();
        co_await std::move(both);
    }
    auto late = startChain(lateGroup());
    co_await std::move(late);
    std::vector<GuardID> others;
    for (const GuardID& id : snapshot)
        if (!isBuiltIn(id)) others.push_back(id);
    auto packs = startChain(std::move(others));
    co_await std::move(packs);
}

Task<void> GuardHost::retryPending() {
    co_await enter();
    for (const GuardID& id : registered()) {
        auto retry = retryPending(id);
        co_await std::move(retry);
    }
}

Task<void> GuardHost::retryPending(GuardID id) {
    co_await enter();
    if (!settings_.isEnabled(id)) co_return;
    // Only a guard that is switched on and waiting for a permission is started again; one in
    // another state is left as it is.
    if (!std::holds_alternative<GuardState::NeedsPermission>(state(id).value)) co_return;
    auto started = start(id);
    co_await std::move(started);
}

Task<void> GuardHost::restartIfOn(GuardID id) {
    co_await enter();
    // Pack guards are turned away here; they are replaced through install instead.
    if (!settings_.isEnabled(id) || !guardIsOn(id) || id.packKey()) co_return;
    const auto it = guards_.find(id);
    if (it == guards_.end()) co_return;
    const std::shared_ptr<TarnuGuard> guard = it->second;
    auto stop = guard->stop();
    co_await std::move(stop);
    const auto now = guards_.find(id);
    // While the guard was stopping it may have been replaced, switched off or started by other
    // work, or the host halted. In each case that newer state stands and the restart ends here.
    if (halted_ || now == guards_.end() || now->second != guard || !settings_.isEnabled(id) || !guardIsOn(id) ||
        starting_.contains(id))
        co_return;
    // The state goes to off before the new start, so the guard does not still count as on when it
    // begins.
    auto off = setState(GuardState::off(), id);
    co_await std::move(off);
    auto started = start(id);
    co_await std::move(started);
}

Task<bool> GuardHost::install(std::shared_ptr<TarnuGuard> guard) {
    co_await enter();
    const GuardID id = guard->id();
    const auto key = id.packKey();
    // A guard without a pack key is refused with nothing queued. A true result means the queued
    // step has run, not that the guard came on.
    if (!key) co_return false;
    // The step may wait behind others, so it owns references to both the host and the new guard
    // until its turn.
    std::function<Task<void>()> step = [self = shared_from_this(), guard, key = *key]() -> Task<void> {
        return self->replacePackGuard(guard, key);
    };
    auto queued = enqueuePluginOp(id, std::move(step));
    co_await std::move(queued);
    co_return true;
}

Task<void> GuardHost::replacePackGuard(std::shared_ptr<TarnuGuard> guard, PackKey key) {
    co_await enter();
    // Looked up when the step runs, not when it was queued, so it removes whatever guard an
    // earlier step left under the id.
    if (const auto old = guards_.find(guard->id()); old != guards_.end()) {
        auto remove = removeGuard(old->second);
        co_await std::move(remove);
    }
    auto installed = installPackGuard(std::move(guard), std::move(key));
    co_await std::move(installed);
}

Task<bool> GuardHost::uninstall(GuardID id) {
    co_await enter();
    const auto key = id.packKey();
    if (!key) co_return false;
    std::function<Task<void>()> step = [self = shared_from_this(), id, key = *key]() -> Task<void> {
        return self->removePackGuard(id, key);
    };
    auto queued = enqueuePluginOp(id, std::move(step));
    co_await std::move(queued);
    co_return true;
}

Task<void> GuardHost::removePackGuard(GuardID id, PackKey key) {
    co_await enter();
    // The pack's notices go first, and they go even if no guard is registered under the id.
    auto drop = dropCommunity(std::move(key));
    co_await std::move(drop);
    if (const auto old = guards_.find(id); old != guards_.end()) {
        auto remove = removeGuard(old->second);
        co_await std::move(remove);
    }
}

Task<void> GuardHost::stopAll() {
    co_await enter();
    for (const auto& [id, guard] : guards_)
        if (const auto* owner = dynamic_cast<const NativePreviewLifecycleOwner*>(guard.get()))
            if (const auto lifecycle = owner->nativePreviewLifecycle()) lifecycle->invalidate();
    // Set before the waiters are woken, so code they resume already finds the host halted, as
    // restartIfOn checks.
    halted_ = true;
    for (auto& [id, deferred] : deferredStarts_) deferred.task.cancel();
    deferredStarts_.clear();
    if (checkupStartWaiter_ && checkupStartWaiter_->ready) checkupStartWaiter_->ready();
    {
        // The map is emptied before any waiter is resumed, so resumed code cannot change it during
        // the loops.
        auto waiting = std::exchange(startDrainWaiters_, {});
        for (auto& [id, waiters] : waiting)
            for (auto& [key, waiter] : waiters) {
                // The timer is cancelled first, so that it does not fire for a continuation that
                // is being resumed here.
                waiter.timer.cancel();
                waiter.continuation.resume(PackDrainResult::cancelled);
            }
    }
    resumeRestoreWaiters();
    endPasteRun();
    // Raised before the capture below calls pastePublication, so the publication is built after
    // the change.
    ++pasteRevision_;
    std::function<void()> shown = [changed = checkStatusChanged_, p = pastePublication()] {
        if (changed) changed(p);
    };
    auto hop = onMainThen(shared_from_this(), std::move(shown));
    co_await std::move(hop);
    // Starts in progress get up to five seconds to settle, so a guard that comes on in that time
    // is still found and stopped below.
    if (!starting_.empty()) {
        auto settled = startsSettled(std::chrono::seconds(5));
        co_await std::move(settled);
    }
    for (const GuardID& id : registered()) {
        // Only guards that are on or deferred are stopped; one with no state, or waiting for a
        // permission, is passed over.
        const auto state = states_.find(id);
        if (state == states_.end() ||
            !(state->second == GuardState::on() || state->second == GuardState::deferred()))
            continue;
        const auto it = guards_.find(id);
        if (it == guards_.end()) continue;
        const std::shared_ptr<TarnuGuard> guard = it->second;
        std::optional<PackInstanceToken> instance;
        if (const auto token = packInstances_.find(id); token != packInstances_.end()) instance = token->second;
        auto stop = guard->stop();
        co_await std::move(stop);
        // Off is recorded only if this same guard is still registered, so a successor's state is
        // not overwritten.
        if (isCurrent(*guard, instance)) {
            auto off = setState(GuardState::off(), id);
            co_await std::move(off);
        }
    }
}

}  // namespace tarnu
