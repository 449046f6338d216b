/*
 * Keeps timers for two clocks, one served by a background thread and one moved by hand. Both store
 * callbacks in a map ordered by instant and id, with a second map from id to instant so that a
 * cancel, which knows only the id, can rebuild the key. The two maps change together under one
 * mutex. Callbacks are taken out under that mutex but run without it.
 */
#include "core/async/task_clock.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarnu {
namespace {

class ContinuousTaskClock final : public TaskClock {
public:
    ContinuousTaskClock() : thread_([this] { run(); }) { thread_.detach(); }

    Instant now() const override { return ContinuousClock::now(); }

    TimerId schedule(Instant at, Fire fire) override {
        TimerId id;
        {
            std::lock_guard guard(mutex_);
            id = next_++;
            // The id in the key keeps timers with equal instants apart and fires them in the order
            // they were scheduled.
            timers_.emplace(std::pair{at, id}, std::move(fire));
            instants_.emplace(id, at);
        }
        // The new timer may be earlier than the one run() waits for, so the wait must be computed
        // again.
        wake_.notify_all();
        return id;
    }

    void cancel(TimerId id) override {
        std::lock_guard guard(mutex_);
        auto it = instants_.find(id);
        // An id that has fired or was cancelled before is no longer here, so a late cancel does
        // nothing.
        if (it == instants_.end()) return;
        timers_.erase(std::pair{it->second, id});
        instants_.erase(it);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const Instant now = ContinuousClock::now();
            std::vector<Fire> due;
            while (!timers_.empty() && timers_.begin()->first.first <= now) {
                due.push_back(std::move(timers_.begin()->second));
                instants_.erase(timers_.begin()->first.second);
                timers_.erase(timers_.begin());
            }
            if (!due.empty()) {
                // Callbacks run unlocked because one that calls schedule() or cancel() would
                // otherwise deadlock on the mutex.
                lock.unlock();
                for (auto& f : due) f();
                due.clear();
                lock.lock();
                continue;
            }
            if (timers_.empty()) {
                wake_.wait(lock);
            } else {
                // The condition variable waits on the steady clock, which
                // stands still while the machine sleeps; waiting in slices
                // and reading the continuous clock again keeps the timers on
                // the clock that does not.
                const Duration until = timers_.begin()->first.first - now;
                wake_.wait_for(lock, std::min<Duration>(until, std::chrono::milliseconds(250)));
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::pair<Instant, TimerId>, Fire> timers_;
    std::unordered_map<TimerId, Instant> instants_;
    TimerId next_ = 1;
    // Declared last, so that the mutex and the maps exist before run() starts using them.
    std::thread thread_;
};

}  // namespace

TaskClock& TaskClock::continuous() {
    // Never destroyed: its thread serves timers until the process ends.
    static auto* clock = new ContinuousTaskClock();
    return *clock;
}

Instant TestClock::now() const {
    std::lock_guard guard(mutex_);
    return now_;
}

TaskClock::TimerId TestClock::schedule(Instant at, Fire fire) {
    std::lock_guard guard(mutex_);
    const TimerId id = next_++;
    timers_.emplace(std::pair{at, id}, std::move(fire));
    instants_.emplace(id, at);
    return id;
}

void TestClock::cancel(TimerId id) {
    std::lock_guard guard(mutex_);
    auto it = instants_.find(id);
    if (it == instants_.end()) return;
    timers_.erase(std::pair{it->second, id});
    instants_.erase(it);
}

void TestClock::advance(Duration d) {
    std::unique_lock lock(mutex_);
    const Instant target = now_ + d;
    // Reading the front again each round also catches a timer that a callback added within the
    // target.
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        // A timer scheduled for a past instant fires too; the max keeps it from turning the clock
        // back.
        now_ = std::max(now_, timers_.begin()->first.first);
        Fire fire = std::move(timers_.begin()->second);
        instants_.erase(timers_.begin()->first.second);
        timers_.erase(timers_.begin());
        lock.unlock();
        fire();
        lock.lock();
    }
    now_ = target;
}

std::size_t TestClock::pendingTimers() const {
    std::lock_guard guard(mutex_);
    return timers_.size();
}

}  // namespace tarnu
