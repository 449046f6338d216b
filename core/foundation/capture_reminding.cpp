/*
 * Implements capture reminders twice: the Linux class answers inline with fixed results, while the
 * scripted class queues completions until a test releases them. In both, a mutex guards the stored
 * state and completions are called without holding it. For the scripted class, a test sets the
 * system update, lets the caller ask, then answers the pending calls.
 */
#include "core/foundation/capture_reminding.h"

#include <utility>

namespace tarnu {

// ---- Linux ----------------------------------------------------------------

CaptureState LinuxCaptureReminding::state() const { return CaptureState::none; }

void LinuxCaptureReminding::mute(const CaptureHint::Mute& mute) {
    // Muting the same value twice changes nothing, as the set keeps one entry.
    std::lock_guard guard(mutex_);
    mutes_.insert(mute);
}

bool LinuxCaptureReminding::isMuted(const CaptureHint::Mute& mute) const {
    std::lock_guard guard(mutex_);
    return mutes_.contains(mute);
}

void LinuxCaptureReminding::refresh(std::function<void(CaptureUpdate)> done) {
    // An empty `std::function` throws when called, hence the test. The completion runs before this
    // method returns.
    if (done) done(CaptureUpdate{.state = CaptureState::none, .hint = std::nullopt});
}

void LinuxCaptureReminding::remind(const CaptureHint&, std::function<void(bool)> done) {
    if (done) done(false);
}

// ---- Test double ------------------------------------------------------------

CaptureState ScriptedCaptureReminding::state() const {
    // `state_` moves only when a pending refresh is answered, not when `setSystem` is called.
    std::lock_guard guard(mutex_);
    return state_;
}

void ScriptedCaptureReminding::mute(const CaptureHint::Mute& mute) {
    std::lock_guard guard(mutex_);
    mutes_.insert(mute);
}

bool ScriptedCaptureReminding::isMuted(const CaptureHint::Mute& mute) const {
    std::lock_guard guard(mutex_);
    return mutes_.contains(mute);
}

void ScriptedCaptureReminding::refresh(std::function<void(CaptureUpdate)> done) {
    std::lock_guard guard(mutex_);
    // Empty completions are queued too, and count in the result of `answerRefreshes`.
    pendingRefreshes_.push_back(std::move(done));
}

void ScriptedCaptureReminding::remind(const CaptureHint& hint, std::function<void(bool)> done) {
    {
        std::lock_guard guard(mutex_);
        // A hint without a mute cannot be suppressed. The check happens at the time of the call,
        // so muting later does not withdraw a reminder already queued.
        if (!(hint.mute && mutes_.contains(*hint.mute))) {
            reminded_.push_back(hint);
            pendingReminders_.push_back(std::move(done));
            return;
        }
    }
    // Outside the block, so the lock is released and the completion may call back into this
    // object.
    if (done) done(false);
}

void ScriptedCaptureReminding::setSystem(CaptureUpdate update) {
    std::lock_guard guard(mutex_);
    system_ = std::move(update);
}

std::size_t ScriptedCaptureReminding::answerRefreshes() {
    std::vector<std::function<void(CaptureUpdate)>> pending;
    CaptureUpdate update{.state = CaptureState::none, .hint = std::nullopt};
    {
        std::lock_guard guard(mutex_);
        // Swapping empties the queue under the lock, so a refresh requested by a completion waits
        // for the next call. With two refreshes pending and `recording` set, both receive
        // `recording` and the result is 2; calling again at once gives 0.
        pending.swap(pendingRefreshes_);
        update = system_;
        // With nothing pending no refresh was answered, so the last seen state stays.
        if (!pending.empty()) state_ = update.state;
    }
    // Completions run outside the lock: they may call back in.
    for (auto& done : pending)
        if (done) done(update);
    return pending.size();
}

std::vector<CaptureHint> ScriptedCaptureReminding::reminded() const {
    std::lock_guard guard(mutex_);
    // Returns a copy of the full record; answering reminders does not remove entries from it.
    return reminded_;
}

std::size_t ScriptedCaptureReminding::answerReminders(bool shown) {
    std::vector<std::function<void(bool)>> pending;
    {
        std::lock_guard guard(mutex_);
        pending.swap(pendingReminders_);
    }
    // Runs unlocked for the same reason as the refreshes, in the order the reminders were
    // requested.
    for (auto& done : pending)
        if (done) done(shown);
    return pending.size();
}

}  // namespace tarnu
