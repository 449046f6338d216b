/*
 * Runs a handler when a clock reaches a deadline, using one thread that sleeps on a condition
 * variable. The deadline, the flags and the poke counters are all guarded by one mutex, and each
 * change to them wakes the thread to look again.
 */
#include "check/one_shot_timer.h"

#include <algorithm>
#include <utility>

namespace tarnu {
namespace {

// The longest single wait. The continuous clock counts through system sleep
// and a timed wait may not, so the thread reads its clock at least this often.
constexpr Duration kSlice = milliseconds(20);

}  // namespace

OneShotTimer::OneShotTimer(const Clock& clock, std::function<void()> handler)
    : clock_(clock), handler_(std::move(handler)) {}

OneShotTimer::~OneShotTimer() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

void OneShotTimer::schedule(Instant deadline) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    deadline_ = deadline;
    if (!thread_.joinable()) {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void OneShotTimer::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    deadline_.reset();
    changed_.notify_all();
}

void OneShotTimer::poke() {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    // The ticket is matched by the loop's count of seen pokes, so calling this from the handler
    // would wait for itself.
    const std::uint64_t ticket = ++pokesAsked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return pokesSeen_ >= ticket || !running_; });
}

bool OneShotTimer::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

void OneShotTimer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (cancelled_) break;
        // Copied before the clock is read: a poke arriving while the handler runs is not counted
        // as seen until the next round.
        const std::uint64_t asked = pokesAsked_;
        if (deadline_ && clock_.now() >= *deadline_) {
            deadline_.reset();
            fired_ = true;
            lock.unlock();
            handler_();
            lock.lock();
            pokesSeen_ = asked;
            changed_.notify_all();
            continue;
        }
        pokesSeen_ = asked;
        changed_.notify_all();
        if (deadline_) {
            // A deadline 50 ms away is waited for in slices of about 20, 20 and 10 ms.
            changed_.wait_for(lock, std::min<Duration>(*deadline_ - clock_.now(), kSlice));
        } else {
            changed_.wait(lock);
        }
    }
    running_ = false;
    changed_.notify_all();
}

}  // namespace tarnu
