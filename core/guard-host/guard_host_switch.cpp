// Switching a guard on and off, and the paste guard's toggle intents.
#include <algorithm>
#include <limits>

#include "core/guard-host/guard_host.h"
#include "core/guard-host/native_preview_lifecycle.h"

namespace tarnu {
namespace {

// Decides whether a notice withdrawn by a switch-off leaves a count behind: only guards in the
// built-in list do.
bool isBuiltIn(const GuardID& id) {
    const auto& builtIn = GuardID::builtIn();
    return std::find(builtIn.begin(), builtIn.end(), id) != builtIn.end();
}

// Keeps one guardOff row per guard. Two notices, first a high one and then a lower one, give a row
// with count 2, the later of the two dates and high still true.
void countSwitchedOff(std::vector<HostState::Unlisted>& unlisted, const GuardNotice& n) {
    const bool high = n.risk == RiskLevel::high;
    const auto it = std::find_if(unlisted.begin(), unlisted.end(), [&](const HostState::Unlisted& u) {
        return u.guardID == n.guardID && u.reason == HostState::Unlisted::Reason::guardOff;
    });
    if (it == unlisted.end()) {
        // A row without a high notice leaves the field empty and does not store false.
        unlisted.push_back(HostState::Unlisted{.guardID = n.guardID,
                                               .reason = HostState::Unlisted::Reason::guardOff,
                                               .count = 1,
                                               .checkedAt = n.createdAt,
                                               .high = high ? std::optional<bool>(true) : std::nullopt});
        return;
    }
    // Stops at the largest value, since overflow of a signed integer is undefined.
    if (it->count < std::numeric_limits<std::int64_t>::max()) ++it->count;
    // Notices come in digest order, which need not be date order, so the latest date is kept.
    it->checkedAt = std::max(it->checkedAt, n.createdAt);
    it->recheckedAt.reset();
    if (high) it->high = true;
}

}  // namespace

// Changes the setting and all in-memory state first, then saves, then tells the main executor, and
// only then starts or stops the guard. Other calls can run at each co_await, so the part after the
// stop reads the setting and the registered guard again. The ID is taken by value and so outlives
// the suspensions.
Task<void> GuardHost::setEnabled(GuardID id, bool enabled) {
    // Keeps the host alive until the coroutine ends, whatever the caller does meanwhile.
    auto self = shared_from_this();
    co_await enter();
    if (!enabled) {
        // A start that was put off must not run for a guard that is now off.
        if (const auto it = deferredStarts_.find(id); it != deferredStarts_.end()) {
            it->second.task.cancel();
            deferredStarts_.erase(it);
        }
        finishCheckupStartWaiter(id);
        // Only guards that also implement the owner interface have a lifecycle; it is invalidated
        // here, ahead of the slower stop below.
        if (const auto it = guards_.find(id); it != guards_.end())
            if (auto* owner = dynamic_cast<NativePreviewLifecycleOwner*>(it->second.get()))
                if (const auto lifecycle = owner->nativePreviewLifecycle()) lifecycle->invalidate();
    }
    // Must be read before the next line overwrites it: switching off a guard that is already off
    // must not raise the epoch or count its notices again.
    const bool wasEnabled = settings_.isEnabled(id);
    settings_.enabled.insert_or_assign(id, enabled);
    if (enabled) packOffAfterDrain_.erase(id);
    // The method returns early below while a start is running, so when that start belongs to
    // another pack instance, the registered instance's token is kept here. Switching on drops it.
    if (!enabled && wasEnabled) {
        const auto token = packInstances_.find(id);
        const auto op = starting_.find(id);
        if (token != packInstances_.end() && op != starting_.end() && op->second.packInstance != token->second)
            packOffAfterDrain_.insert_or_assign(id, token->second);
    }
    const bool isPaste = id == GuardID::paste();
    if (!enabled && isPaste) endPasteRun();
    std::optional<PastePublication> publication;
    if (isPaste) {
        // Raised, like the setting above, before the publication is taken, so that it is built
        // from the new state.
        ++pasteRevision_;
        publication = pastePublication();
    }
    if (wasEnabled && !enabled) {
        ++offEpoch_[id];
        // Copies, because the digest entries themselves are erased below while the list is still
        // in use.
        std::vector<GuardNotice> listed;
        for (const GuardNotice& n : digest_)
            if (n.guardID == id && checkupListed_.contains(n.id)) listed.push_back(n);
        // Pack guards' notices leave without a trace in the unlisted rows.
        for (const GuardNotice& n : listed)
            if (isBuiltIn(n.guardID)) countSwitchedOff(unlistedCheckup_, n);
        std::unordered_set<Uuid> gone;
        for (const GuardNotice& n : listed) gone.insert(n.id);
        if (!gone.empty()) {
            recordHostRemoved(listed);
            std::erase_if(digest_, [&](const GuardNotice& n) { return gone.contains(n.id); });
            markChanged();
            for (const Uuid& g : gone) {
                checkupListed_.erase(g);
                restoredCheckupIDs_.erase(g);
            }
        }
        if (isPaste) setOmittedHolds({});
        // The withdrawal runs for the clipboard guard alone. Its result counts for the save
        // because it can change state even when no listed notice went.
        const bool clipboardWithdrawn = id == GuardID::clipboard() && withdrawClipboardNotices();
        dropDismissals(id);
        if (clipboardWithdrawn || !gone.empty()) saveState();
    }
    if (!enabled && checking_ && checking_->id == id) checking_.reset();
    if (store_) {
        // Switches of pack guards are never stored.
        GuardSettings stored = settings_;
        // Filtered on a copy, so a pack guard's switch still holds in memory.
        std::erase_if(stored.enabled, [](const auto& entry) { return entry.first.isPlugin(); });
        settingsNotSaved_ = !store_->save(stored);
        // Refreshed only after a successful save; a failed one leaves the earlier value standing.
        if (!settingsNotSaved_) settingsUnreadable_ = store_->unreadable();
    }
    if (publication) {
        // The callback and publication are copied into the lambda, which runs on the main executor
        // away from the host's own state.
        auto hop = onMainThen(self, [changed = checkStatusChanged_, p = *publication] {
            if (changed) changed(p);
        });
        co_await std::move(hop);
    }
    if (enabled) {
        auto started = start(id);
        co_await std::move(started);
        co_return;
    }
    // While a start of this guard is in flight, the switch-off goes no further: no stop and no
    // state change from this call.
    if (starting_.contains(id)) co_return;
    // A fresh lookup for each use, since the registered guard can change across a co_await; the
    // shared pointer keeps the guard alive while it is awaited.
    const auto registeredGuard = [this, &id]() -> std::shared_ptr<TarnuGuard> {
        const auto it = guards_.find(id);
        return it == guards_.end() ? nullptr : it->second;
    };
    std::shared_ptr<TarnuGuard> guard = registeredGuard();
    if (id.packKey() && guard) {
        auto off = turnOff(guard, wasEnabled);
        co_await std::move(off);
        co_return;
    }
    // Read before setState below makes it off.
    const bool wasOn = guardIsOn(id);
    if (wasOn && guard) {
        auto stop = guard->stop();
        co_await std::move(stop);
        // Entered again after the guard's own code, before host state is touched.
        co_await enter();
    }
    {
        auto off = setState(GuardState::off(), id);
        co_await std::move(off);
    }
    if (wasOn && settings_.isEnabled(id)) {
        // Switched on again while it stopped.
        auto started = start(id);
        co_await std::move(started);
        co_return;
    }
    // Told only when the guard really went from on to off and is still off after all the waiting.
    if (wasEnabled && !settings_.isEnabled(id)) {
        if (std::shared_ptr<TarnuGuard> current = registeredGuard()) {
            auto told = current->turnedOff();
            co_await std::move(told);
        }
    }
}

// Accepts only intents made for this host's publication and newer than the last one taken: after
// ordinal 5, a repeated 5 or a late 4 is ignored and 6 is applied. The ordinal is stored before
// the switch is awaited, so an older intent arriving meanwhile is refused too.
Task<void> GuardHost::setPasteEnabled(PasteToggleIntent intent) {
    auto self = shared_from_this();
    co_await enter();
    if (!(intent.hostID() == pastePublicationID_) || intent.ordinal() <= pasteIntent_) co_return;
    pasteIntent_ = intent.ordinal();
    // setEnabled raises the revision once more, so an accepted intent adds two.
    ++pasteRevision_;
    auto switched = setEnabled(GuardID::paste(), intent.enabled());
    co_await std::move(switched);
}

// Switches nothing. An intent whose wanted value already holds is marked as taken; one that asks
// for the other value keeps its ordinal open, so setPasteEnabled can still accept it. The caller
// gets the current publication either way, and must already be isolated to the host.
PastePublication GuardHost::acknowledgePasteIntent(const PasteToggleIntent& intent) {
    requireIsolated("acknowledgePasteIntent");
    if (intent.hostID() == pastePublicationID_ && intent.ordinal() > pasteIntent_ &&
        intent.enabled() == settings_.isEnabled(GuardID::paste())) {
        pasteIntent_ = intent.ordinal();
        ++pasteRevision_;
    }
    return pastePublication();
}

}  // namespace tarnu
