// Pack guards added, replaced and removed while the host runs, one step at a
// time per guard id; the switch-off operation that holds a guard's slot like
// a start; and the drop and allowing again of a community pack's notices.
#include <algorithm>

#include "core/guard-host/guard_host.h"
#include "core/guard/guard_notice_occurrence.h"

namespace tarnu {

// Changes the set of pack guards while the host runs, and switches guards off without clashing
// with a start. Steps for one guard id form a chain: each waits for the step filed before it in
// pluginOps_ and wakes its own waiters when done. Installing and removing update the host's maps
// before waiting for the guard or the main thread, so other work sees the new set meanwhile.
// turnOff holds the guard's slot in starting_ and checks after each wait that the guard is still
// the current one.
Task<void> GuardHost::enqueuePluginOp(GuardID id, std::function<Task<void>()> step) {
    co_await enter();
    std::shared_ptr<PluginStep> previous;
    if (const auto it = pluginOps_.find(id); it != pluginOps_.end()) previous = it->second;
    auto mine = std::make_shared<PluginStep>();
    // Filed in this turn, so every later step of the id waits for this one.
    detach(pluginStepBody(shared_from_this(), std::move(previous), mine, std::move(step)), executor());
    // The newest step replaces the one before it. With steps A, B and C, B waits for A and C waits
    // for B, so they run in the order filed.
    pluginOps_.insert_or_assign(id, mine);
    auto finished = awaitPluginStep(mine);
    co_await std::move(finished);
    // Erased only if no later step has taken the place. Removing a later step's entry would let
    // the next one start without waiting for it.
    if (const auto it = pluginOps_.find(id); it != pluginOps_.end() && it->second == mine) pluginOps_.erase(it);
}

// Runs detached, so it owns a reference to the host that keeps it alive until the step has
// finished.
Task<void> GuardHost::pluginStepBody(std::shared_ptr<GuardHost> host, std::shared_ptr<PluginStep> previous,
                                     std::shared_ptr<PluginStep> step, std::function<Task<void>()> body) {
    if (previous) {
        auto before = host->awaitPluginStep(std::move(previous));
        co_await std::move(before);
    }
    auto run = body();
    co_await std::move(run);
    // The body may end on another executor, and done and waiters may only be touched on the
    // host's.
    co_await hopTo(host->executor());
    step->done = true;
    // The list is emptied before anyone is resumed, so a resumed waiter cannot change the vector
    // during the loop.
    for (const auto& waiter : std::exchange(step->waiters, {})) waiter.resume();
}

Task<void> GuardHost::awaitPluginStep(std::shared_ptr<PluginStep> step) {
    co_await enter();
    // A finished step has already woken its waiters, so a new one registered now would never be
    // resumed.
    if (step->done) co_return;
    // Capturing step by reference is sound because the parameter lives in this coroutine's frame,
    // which outlasts the wait.
    auto registration = [&step](Continuation<void> c) { step->waiters.push_back(std::move(c)); };
    co_await withContinuation<void>(std::move(registration));
}

Task<void> GuardHost::installPackGuard(std::shared_ptr<TarnuGuard> guard, PackKey key) {
    co_await enter();
    const GuardID id = guard->id();
    guards_.insert_or_assign(id, guard);
    // The token ties the id to this very guard object, so that work begun for an earlier guard of
    // the same id can be told apart.
    packInstances_.insert_or_assign(id, PackInstanceToken::mint(id, guard.get()));
    settings_.enabled.insert_or_assign(id, true);
    droppedCommunity_.erase(key);
    std::function<void()> shown = [changed = communityShown_, key] {
        if (changed) changed(key, true);
    };
    // The main thread hears that the pack is shown before the guard starts.
    auto hop = onMainThen(shared_from_this(), std::move(shown));
    co_await std::move(hop);
    auto started = start(id);
    co_await std::move(started);
}

Task<void> GuardHost::removeGuard(std::shared_ptr<TarnuGuard> guard) {
    co_await enter();
    const GuardID id = guard->id();
    // The token is copied out before its entry is erased, because the drain waiters below are
    // matched against it.
    std::optional<PackInstanceToken> removed;
    if (const auto it = packInstances_.find(id); it != packInstances_.end()) {
        removed = it->second;
        packInstances_.erase(it);
    }
    packDrainRevisions_.erase(id);
    packOffAfterDrain_.erase(id);
    if (removed) {
        if (const auto waiting = startDrainWaiters_.find(id); waiting != startDrainWaiters_.end()) {
            // Keys are collected first, since resuming a waiter may change the map being walked.
            // Waiters of another instance are left alone.
            std::vector<Uuid> ofRemoved;
            for (const auto& [key, waiter] : waiting->second)
                if (waiter.instance == *removed) ofRemoved.push_back(key);
            for (const Uuid& key : ofRemoved) resumeDrainWaiter(id, key, PackDrainResult::cancelled);
        }
    }
    std::erase_if(noticeProvenance_.ownership, [&id](const auto& entry) { return entry.second.notice.guardID == id; });
    std::erase_if(noticeProvenance_.producers, [&id](const auto& entry) { return entry.second.guardID == id; });
    refreshRepoCopies();
    // The guard leaves the maps before its stop is awaited, so lookups in the meantime no longer
    // find it. The parameter keeps the object alive until the end.
    guards_.erase(id);
    settings_.enabled.erase(id);
    std::erase_if(dismissed_, [&id](const auto& entry) { return entry.second.guardID == id; });
    auto stop = guard->stop();
    co_await std::move(stop);
    states_.erase(id);
    std::function<void()> told = [changed = stateChanged_, id] {
        if (changed) changed(id, GuardState::off());
    };
    auto hop = onMainThen(shared_from_this(), std::move(told));
    co_await std::move(hop);
}

Task<void> GuardHost::turnOff(std::shared_ptr<TarnuGuard> guard, bool wasEnabled) {
    co_await enter();
    const GuardID id = guard->id();
    std::optional<PackInstanceToken> instance;
    if (const auto it = packInstances_.find(id); it != packInstances_.end()) instance = it->second;
    // Nothing is done for a guard that has been replaced or whose slot is already taken by a start
    // or another switch-off.
    if (!isCurrent(*guard, instance) || starting_.contains(id)) co_return;
    const StartOperation op{
        .ticket = *GuardNoticeOccurrence::issue().value, .producer = guard.get(), .packInstance = instance};
    starting_.insert_or_assign(id, op);
    bool current = true;
    if (guardIsOn(id)) {
        auto stop = guard->stop();
        co_await std::move(stop);
        // The guard may have been replaced during the wait; if so, the remaining steps are skipped
        // so they do not touch its successor's state.
        current = isCurrent(*guard, instance);
    }
    if (current) {
        auto off = setState(GuardState::off(), id);
        co_await std::move(off);
        current = isCurrent(*guard, instance);
    }
    // The guard is told only if it was on before and the switch is still off now. Switching it
    // back on during the waits skips this.
    if (current && wasEnabled && !settings_.isEnabled(id)) {
        auto told = guard->turnedOff();
        co_await std::move(told);
        current = isCurrent(*guard, instance);
    }
    // The slot is given back even when the guard is no longer current, and before the restart
    // below, which needs it free.
    finishStart(id, op);
    if (!current) co_return;
    if (settings_.isEnabled(id)) {
        auto started = start(id);
        co_await std::move(started);
    }
}

Task<void> GuardHost::dropCommunity(PackKey key) {
    co_await enter();
    droppedCommunity_.insert(key);
    const GuardID guardID = GuardID::plugin(key);
    std::erase_if(noticeProvenance_.ownership,
                  [&guardID](const auto& entry) { return entry.second.notice.guardID == guardID; });
    std::erase_if(noticeProvenance_.producers, [&guardID](const auto& entry) { return entry.second.guardID == guardID; });
    refreshRepoCopies();
    // Both the pack's recorded digest entries and the rows under its guard id are gathered, so a
    // row known by only one of them goes too.
    std::unordered_set<Uuid> dropped;
    for (const auto& [id, pack] : communityInDigest_)
        if (pack == key) dropped.insert(id);
    for (const GuardNotice& n : digest_)
        if (n.guardID == guardID) dropped.insert(n.id);
    if (!dropped.empty()) {
        std::erase_if(digest_, [&dropped](const GuardNotice& n) { return dropped.contains(n.id); });
        markChanged();
        std::unordered_map<Uuid, PackKey> community = communityInDigest_;
        for (const Uuid& id : dropped) community.erase(id);
        setCommunityInDigest(std::move(community));
    }
    std::function<void()> told = [changed = communityShown_, key] {
        if (changed) changed(key, false);
    };
    auto hop = onMainThen(shared_from_this(), std::move(told));
    co_await std::move(hop);
}

// Lifts the mark and tells the main thread; notices removed by dropCommunity do not come back.
Task<void> GuardHost::allowCommunity(PackKey key) {
    co_await enter();
    droppedCommunity_.erase(key);
    std::function<void()> told = [changed = communityShown_, key] {
        if (changed) changed(key, true);
    };
    auto hop = onMainThen(shared_from_this(), std::move(told));
    co_await std::move(hop);
}

}  // namespace tarnu
