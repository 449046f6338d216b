// The start machine: one reentrant call from a start's admission to its
// outcome, with the one operation in flight per guard that it files and
// finishes. Every test after a suspension reads the host's state afresh.
#include <exception>

#include "core/guard-host/guard_host.h"
#include "core/guard-notices/native_preview_start_sink.h"
#include "core/guard/guard_notice_occurrence.h"

namespace tarnu {
namespace {

Uuid freshUuid() { return *GuardNoticeOccurrence::issue().value; }

}  // namespace

// Compares object identity, not just the ID: a guard replaced under the same ID is no longer
// current. A pack guard must also present the token filed for it, so without a token it is never
// current.
bool GuardHost::isCurrent(const TarnuGuard& guard, const std::optional<PackInstanceToken>& instance) const {
    requireIsolated("isCurrent");
    const GuardID& id = guard.id();
    const auto it = guards_.find(id);
    if (it == guards_.end() || it->second.get() != &guard) return false;
    if (!id.packKey()) return true;
    const auto current = packInstances_.find(id);
    return instance && current != packInstances_.end() && current->second == *instance;
}

void GuardHost::finishStart(const GuardID& id, const StartOperation& op) {
    requireIsolated("finishStart");
    const auto it = starting_.find(id);
    // A newer instance may have filed its own operation under this ID. The older start then leaves
    // that entry, its repeat mark and its waiters alone.
    if (it == starting_.end() || !(it->second == op)) return;
    starting_.erase(it);
    startAgain_.erase(id);
    // While a deferred start is still filed the guard has no final outcome, so the checkup goes on
    // waiting.
    if (!deferredStarts_.contains(id)) finishCheckupStartWaiter(id);
    // The drain release: every pack start waiting for this guard goes on.
    if (const auto waiting = startDrainWaiters_.find(id); waiting != startDrainWaiters_.end()) {
        // The waiters are taken out of the map before any is resumed, so a resumed start that
        // files a new wait does not touch the list being walked.
        auto waiters = std::move(waiting->second);
        startDrainWaiters_.erase(waiting);
        for (auto& [key, waiter] : waiters) {
            waiter.timer.cancel();
            waiter.continuation.resume(PackDrainResult::drained);
        }
    }
    if (packOffAfterDrain_.contains(id)) detach(finishPackOffAfterDrain(id), executor());
    if (starting_.empty()) resumeStartWaiters();
}

// Takes its arguments by value because the coroutine outlives the call that made it. A notice that
// arrives after the host is gone is dropped.
Task<void> GuardHost::emitPackNotice(std::weak_ptr<GuardHost> weak, PackKey key, GuardNotice notice,
                                     PackInstanceToken instance) {
    const auto host = weak.lock();
    if (!host) co_return;
    auto call = host->packNotice(std::move(notice), std::move(key), std::move(instance));
    co_await std::move(call);
}

Task<void> GuardHost::packNotice(GuardNotice notice, PackKey key, PackInstanceToken instance) {
    co_await enter();
    // The pipeline takes it only while the instance is its guard's current one.
    auto admit = admitNotice(std::move(notice), NoticeLane::community(std::move(key)), std::move(instance), false,
                             std::nullopt);
    co_await std::move(admit);
}

// A first start passes no recovery ticket; the start of a deferred start passes the ticket it was
// filed under. Once an operation is filed, every way out must go through finishStart, or the guard
// would stay marked as starting and its waiters would never resume.
Task<void> GuardHost::start(GuardID id, std::optional<Uuid> recovery, OnDeferred onDeferred) {
    co_await enter();
    // Keeps the host alive across the suspensions below.
    const auto self = shared_from_this();
    const auto enabled = [this, &id] { return settings_.isEnabled(id); };

    // Admission.
    if (id == GuardID::paste() && !enabled()) co_return;
    if (halted_) co_return;
    const auto registeredGuard = guards_.find(id);
    if (registeredGuard == guards_.end()) co_return;
    const std::shared_ptr<TarnuGuard> guard = registeredGuard->second;
    if (guardIsOn(id)) co_return;
    {
        const auto filed = deferredStarts_.find(id);
        const std::optional<Uuid> ticket =
            filed == deferredStarts_.end() ? std::nullopt : std::optional<Uuid>(filed->second.ticket);
        // Both absent is a first start with nothing deferred. A first start while a deferral is
        // filed gives way to it, and a deferred start whose ticket has been replaced or removed
        // ends here.
        if (ticket != recovery) co_return;
    }
    std::optional<PackInstanceToken> instance;
    if (const auto it = packInstances_.find(id); it != packInstances_.end()) instance = it->second;
    // The guard and token taken at admission are compared with the host's present ones after each
    // suspension, since either can be replaced meanwhile.
    const auto stale = [this, &guard, &instance] { return !isCurrent(*guard, instance); };
    if (stale()) co_return;

    // A pack start waits until an older instance's operation has drained.
    if (instance) {
        const auto revisionOf = [this, &id]() -> std::optional<Uuid> {
            const auto it = packDrainRevisions_.find(id);
            return it == packDrainRevisions_.end() ? std::nullopt : std::optional<Uuid>(it->second);
        };
        // Read before the wait. If two starts wait on the same drain and the first times out, it
        // stores a new revision; the second then sees the change and returns, so the failure is
        // published once.
        const std::optional<Uuid> revision = revisionOf();
        auto wait = waitForPackDrain(guard, *instance, *packStartDrainClock_);
        const PackDrainResult result = co_await std::move(wait);
        if (stale() || halted_ || isCancelled()) co_return;
        if (revisionOf() != revision) co_return;  // another start gave up on this drain
        if (result == PackDrainResult::cancelled) co_return;
        if (result == PackDrainResult::timedOut) {
            packDrainRevisions_.insert_or_assign(id, freshUuid());
            const GuardState failed = enabled()
                                          ? GuardState::failed(std::string(packStartDrainFailureReason))
                                          : GuardState::off();
            auto publish = setState(failed, id);
            co_await std::move(publish);
            // The setting may have been switched off while the failure was being published, in
            // which case off replaces it.
            if (!stale() && !halted_ && !enabled()) {
                auto off = setState(GuardState::off(), id);
                co_await std::move(off);
            }
            co_return;
        }
        // Another start may have turned the guard on during the wait.
        if (guardIsOn(id)) co_return;
    }

    // Coalescing and filing.
    if (const auto inFlight = starting_.find(id); inFlight != starting_.end() &&
                                                  inFlight->second.producer == guard.get() &&
                                                  inFlight->second.packInstance == instance) {
        // The same guard and instance is already starting, so only a mark is left. The running
        // loop reads it after its attempt and decides whether to try again.
        startAgain_.insert(id);
        co_return;
    }
    const StartOperation op{.ticket = freshUuid(), .producer = guard.get(), .packInstance = instance};
    // Otherwise finishStart would launch the pending pack switch-off against the start being filed
    // here.
    if (instance) packOffAfterDrain_.erase(id);
    // This replaces an operation of an older producer or instance, whose own finishStart then
    // finds a different entry and leaves this one in place.
    starting_.insert_or_assign(id, op);

    // The restore wait and the setting's re-check.
    bool switchedOff = false;
    if (restoreWaiters_) {
        auto registerWaiter = [this](Continuation<void> c) {
            requireIsolated("start");
            // The restore may have ended before this registration runs; a continuation filed then
            // would have no list to wait in, so it resumes at once.
            if (!restoreWaiters_) {
                c.resume();
            } else {
                restoreWaiters_->push_back(std::move(c));
            }
        };
        co_await withContinuation<void>(std::move(registerWaiter));
        if (stale()) {
            finishStart(id, op);
            co_return;
        }
        switchedOff = !enabled();
    } else {
        // Without a restore wait only a pack start is checked again, because the drain wait may
        // have let the setting change since admission.
        switchedOff = instance && !enabled() && !halted_;
    }
    if (switchedOff) {
        auto off = setState(GuardState::off(), id);
        co_await std::move(off);
        if (stale()) {
            finishStart(id, op);
            co_return;
        }
        auto told = guard->turnedOff();
        co_await std::move(told);
        // Switched back on during the two awaits above, the guard goes on to start; otherwise the
        // operation ends here with the guard off.
        if (stale() || !enabled()) {
            finishStart(id, op);
            co_return;
        }
    }

    // The start call, again as often as the outcome asks.
    auto* const owner = dynamic_cast<NativePreviewLifecycleOwner*>(guard.get());
    for (;;) {
        if (stale() || halted_) break;
        // A repeat asked before this point is served by the attempt about to run. Only marks set
        // during the attempt count afterwards.
        startAgain_.erase(id);
        if (owner) {
            const auto it = guards_.find(id);
            // Checked before an activation is opened, so none is opened for a guard that is
            // switched off or no longer registered.
            if (it == guards_.end() || it->second != guard || !enabled()) break;
        }
        // Compared after the attempt: a deferral is tried again at once only if a repeat was asked
        // and this epoch has moved.
        const std::int64_t startOffEpoch = offEpochOf(id);
        std::uint64_t run = 0;
        std::shared_ptr<GuardSink> sink;
        if (id == GuardID::paste()) {
            // The previous run is ended before the generation is read. The number is kept both in
            // the host and in the sink, and a later mismatch with pasteRun_ means this run was
            // lost while the guard was starting.
            endPasteRun();
            run = pasteGeneration_;
            pasteRun_ = run;
            ++pasteRevision_;
            sink = std::make_shared<PasteRunSink>(std::static_pointer_cast<PasteRunHost>(self), run);
        } else if (const auto key = id.packKey()) {
            // The token must have been made for this very guard object, or its notices would be
            // sent under another producer's instance.
            if (!instance || instance->producer != guard.get()) break;
            std::weak_ptr<GuardHost> weak = self;
            PackInstanceSink::Emit emit = [weak, key = *key](GuardNotice notice, PackInstanceToken token) {
                return emitPackNotice(weak, key, std::move(notice), std::move(token));
            };
            sink = std::make_shared<PackInstanceSink>(*instance, std::move(emit));
        } else {
            sink = std::static_pointer_cast<RepoHighDisplaySink>(self);
        }
        std::shared_ptr<NativePreviewLifecycle> lifecycle = owner ? owner->nativePreviewLifecycle() : nullptr;
        std::shared_ptr<const NativePreviewActivation> activation = lifecycle ? lifecycle->openActivation() : nullptr;
        // Wrapped only when an activation was opened. A lifecycle without one keeps the plain sink
        // and takes the ordinary path below.
        if (activation) sink = std::make_shared<NativePreviewStartSink>(std::move(sink), activation);

        // The guard's own start; what it throws becomes its state.
        GuardState outcome = GuardState::on();
        std::optional<GuardStartDeferred> deferral;
        try {
            auto started = guard->start(sink);
            co_await std::move(started);
        } catch (const GuardStartDeferred& deferred) {
            // Only a guard with neither a pack instance nor a preview lifecycle can be deferred.
            // For the others the deferral becomes a failure carrying its text, so no later start
            // is filed.
            if (!instance && !lifecycle) {
                outcome = GuardState::deferred();
                deferral = deferred;
            } else {
                outcome = GuardState::failed(deferred.what());
            }
        } catch (const GuardStartError& error) {
            outcome = GuardState::needsPermission(error.requirement());
        } catch (const std::exception& error) {
            const std::string text = error.what();
            outcome = GuardState::failed(text.empty() ? std::string(startFailedText) : text);
        } catch (...) {
            outcome = GuardState::failed(std::string(startFailedText));
        }
        const bool isOn = outcome == GuardState::on();
        const auto repeatAsked = [this, &id] { return startAgain_.contains(id); };
        const auto offEpochMoved = [this, &id, startOffEpoch] { return offEpochOf(id) != startOffEpoch; };

        // Stale or halted.
        if (stale() || halted_) {
            // The guard may have started although it is no longer wanted, so it is stopped. Off is
            // published only if it is still the current guard; otherwise the state under this ID
            // belongs to its successor.
            auto stop = guard->stop();
            co_await std::move(stop);
            if (halted_ && !stale()) {
                auto off = setState(GuardState::off(), id);
                co_await std::move(off);
            }
            break;
        }

        // A native preview start stands only while its activation does.
        if (lifecycle && activation) {
            const auto active = [&lifecycle, &activation] { return lifecycle->isActive(activation); };
            // A failed attempt with a repeat pending is not published; it goes to the lapse path,
            // which stops the guard and may start it afresh.
            if (active() && enabled() && (isOn || !repeatAsked())) {
                auto publish = setState(outcome, id);
                co_await std::move(publish);
                // Publishing suspends, so everything is tested again. If the activation or the
                // setting was lost meanwhile, the state just published is withdrawn below.
                if (!stale() && !halted_ && enabled() && active() && (isOn || !repeatAsked())) break;
            }
            auto lapse = stopAfterLapse(guard, instance);
            const bool again = co_await std::move(lapse);
            if (again) continue;
            break;
        }

        // The paste guard's run.
        if (id == GuardID::paste()) {
            if (isOn) {
                // On is published only for a run that is still current, but settlePasteStart is
                // asked in either case whether the start stands or the loop goes round again.
                if (pasteRun_ == run && enabled()) {
                    auto publish = setState(GuardState::on(), id);
                    co_await std::move(publish);
                }
                auto settle = settlePasteStart(guard, run);
                const bool settled = co_await std::move(settle);
                if (settled) break;
                continue;
            }
            // A failed start that still owns its run falls through to the common handling below.
            if (pasteRun_ != run) {
                auto lost = stopAfterLostRun(guard);
                const bool again = co_await std::move(lost);
                if (again) continue;
                break;
            }
        }

        // A deferred start's start whose task was cancelled.
        if (recovery && isCancelled()) {
            auto stop = stopAndSetOff(guard);
            co_await std::move(stop);
            break;
        }

        // A repeat asked before the outcome is published.
        if (!isOn && repeatAsked() && enabled() && (!deferral || offEpochMoved())) continue;

        if (!enabled()) {
            auto off = stopAfterSwitchOff(guard, instance);
            const bool again = co_await std::move(off);
            if (again) continue;
            break;
        }
        auto publish = setState(outcome, id);
        co_await std::move(publish);

        // After publishing.
        if (stale()) break;
        // The halt came while the outcome was being published, so a guard that may now be running
        // is stopped before off is set.
        if (halted_) {
            auto stop = guard->stop();
            co_await std::move(stop);
            if (!stale()) {
                auto off = setState(GuardState::off(), id);
                co_await std::move(off);
            }
            break;
        }
        if (recovery && isCancelled()) {
            auto stop = stopAndSetOff(guard);
            co_await std::move(stop);
            break;
        }
        if (!enabled()) {
            auto off = stopAfterSwitchOff(guard, instance);
            const bool again = co_await std::move(off);
            if (again) continue;
            break;
        }
        // With a repeat pending, a failure is tried again at once. A deferral is tried again only
        // if the epoch moved: from 3 to 4 it restarts, from 3 to 3 it falls through and is handed
        // on. A guard that is on ends here even if a repeat was asked.
        if (!isOn && repeatAsked()) {
            if (!deferral || offEpochMoved()) continue;
        } else if (!deferral) {
            break;
        }

        // Hand the deferral on: a first start files a deferred start under
        // its operation's ticket; a deferred start's own start reports back.
        if (!recovery) {
            // This comes before finishStart, which keeps the checkup waiter waiting only if it
            // finds the deferred start already filed.
            scheduleDeferredStart(id, std::move(deferral), op.ticket);
        } else if (onDeferred) {
            onDeferred(std::move(*deferral));
        }
        break;
    }
    finishStart(id, op);
}

// Returns true when the caller's loop should start the guard again, which opens a new activation.
// The guard hears turnedOff only if the setting is off, not when merely its activation lapsed.
Task<bool> GuardHost::stopAfterLapse(std::shared_ptr<TarnuGuard> guard, std::optional<PackInstanceToken> instance) {
    co_await enter();
    const GuardID id = guard->id();
    auto stop = guard->stop();
    co_await std::move(stop);
    if (!isCurrent(*guard, instance)) co_return false;
    auto off = setState(GuardState::off(), id);
    co_await std::move(off);
    if (!isCurrent(*guard, instance) || halted_) co_return false;
    if (settings_.isEnabled(id)) co_return true;
    auto told = guard->turnedOff();
    co_await std::move(told);
    if (!isCurrent(*guard, instance) || halted_) co_return false;
    // Read again because the user may have switched the guard back on while it was being told.
    co_return settings_.isEnabled(id);
}

// Used for the paste guard only. If the setting is on, the result depends on whether the host has
// halted, and the guard is not told it was turned off; if the setting is off, it is told even
// during a halt.
Task<bool> GuardHost::stopAfterLostRun(std::shared_ptr<TarnuGuard> guard) {
    co_await enter();
    const GuardID id = guard->id();
    auto stop = guard->stop();
    co_await std::move(stop);
    auto off = setState(GuardState::off(), id);
    co_await std::move(off);
    if (!halted_ && settings_.isEnabled(id)) co_return true;
    if (settings_.isEnabled(id)) co_return false;
    auto told = guard->turnedOff();
    co_await std::move(told);
    if (halted_) co_return false;
    co_return settings_.isEnabled(id);
}

// Does not test for a halt itself: a true result during a halt ends at the check at the top of the
// caller's loop.
Task<bool> GuardHost::stopAfterSwitchOff(std::shared_ptr<TarnuGuard> guard,
                                         std::optional<PackInstanceToken> instance) {
    co_await enter();
    const GuardID id = guard->id();
    auto stop = guard->stop();
    co_await std::move(stop);
    // After a replacement the state under this ID belongs to the new instance, so off must not be
    // published over it.
    if (!isCurrent(*guard, instance)) co_return false;
    auto off = setState(GuardState::off(), id);
    co_await std::move(off);
    if (!isCurrent(*guard, instance)) co_return false;
    // Switched on again while stopping, the guard needs a new start and is not told that it was
    // turned off.
    if (settings_.isEnabled(id)) co_return true;
    auto told = guard->turnedOff();
    co_await std::move(told);
    if (!isCurrent(*guard, instance)) co_return false;
    co_return settings_.isEnabled(id);
}

}  // namespace tarnu
