/*
 * Runs queued callables one at a time on a dedicated thread, keeping delayed ones in a map ordered
 * by due instant until the loop moves them into the ready deque. The queue and its thread share
 * one State, guarded by its mutex, and the thread's own shared pointer keeps that state alive when
 * a task destroys the queue. Public methods change the state and then signal `wake`; the loop
 * signals `idle` whenever it finds nothing ready.
 */
#include "paste/guard/serial_queue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tarnu {

struct SerialQueue::State {
    const Clock* clock;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> ready;
    // Ordered by instant, then by the order of scheduling.
    std::map<std::pair<Instant, std::uint64_t>, std::function<void()>> timers;
    // Breaks ties: two timers for the same instant would otherwise have equal keys, and the map
    // would drop the second.
    std::uint64_t nextTimer = 0;
    // A running task has already left `ready`, so idleness needs this flag as well.
    bool running = false;
    bool closed = false;
    std::thread thread;
    std::thread::id threadId;

    // Moves every timer that is due into the ready tasks; under the mutex.
    void promoteDue() {
        const Instant now = clock->now();
        while (!timers.empty() && timers.begin()->first.first <= now) {
            ready.push_back(std::move(timers.begin()->second));
            timers.erase(timers.begin());
        }
    }

    bool isIdle() const { return ready.empty() && !running && (timers.empty() || timers.begin()->first.first > clock->now()); }

    static void run(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mutex);
        while (!self->closed) {
            self->promoteDue();
            if (!self->ready.empty()) {
                auto task = std::move(self->ready.front());
                self->ready.pop_front();
                self->running = true;
                // The task runs and is destroyed without the mutex, since either may call back
                // into this queue, which locks it.
                lock.unlock();
                task();
                task = nullptr;  // a task's captures may own what owns this queue
                lock.lock();
                self->running = false;
                continue;
            }
            self->idle.notify_all();
            if (self->timers.empty()) {
                self->wake.wait(lock);
            } else {
                // Bounded, so that time the steady clock skips (sleep) is
                // caught up within a second.
                const auto until = self->timers.begin()->first.first - self->clock->now();
                // A timer 5 s away is waited for in steps of at most 1 s, one 0.3 s away for 0.3
                // s; each pass reads the clock again.
                self->wake.wait_for(lock, std::min<Duration>(until, std::chrono::seconds(1)));
            }
        }
        // Moved into locals so that the dropped tasks are destroyed after the unlock, when their
        // captures may use the queue again.
        auto ready = std::move(self->ready);
        auto timers = std::move(self->timers);
        self->idle.notify_all();
        lock.unlock();
    }
};

SerialQueue::SerialQueue(std::string label, const Clock& clock)
    : label_(std::move(label)), clock_(clock), state_(std::make_shared<State>()) {
    state_->clock = &clock_;
    // Holds the new thread at its first lock until `threadId` is set, so no task can see
    // `isCurrent()` without it.
    std::lock_guard guard(state_->mutex);
    state_->thread = std::thread([s = state_] { State::run(s); });
    state_->threadId = state_->thread.get_id();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(state_->mutex);
        state_->closed = true;
    }
    state_->wake.notify_all();
    // A thread cannot join itself. Detached, it returns from the current task, sees `closed` and
    // leaves the loop.
    if (isCurrent()) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard guard(state_->mutex);
        if (state_->closed) return;
        state_->ready.push_back(std::move(task));
    }
    state_->wake.notify_all();
}

void SerialQueue::asyncAfter(Duration delay, std::function<void()> task) {
    {
        std::lock_guard guard(state_->mutex);
        if (state_->closed) return;
        // A zero delay is due at once, yet still runs behind the tasks already in `ready`.
        state_->timers.emplace(std::pair{clock_.now() + delay, state_->nextTimer++}, std::move(task));
    }
    state_->wake.notify_all();
}

void SerialQueue::clockMoved() { state_->wake.notify_all(); }

void SerialQueue::waitUntilIdle() {
    std::unique_lock lock(state_->mutex);
    state_->promoteDue();
    // The loop may be asleep on a wait computed before the clock moved.
    state_->wake.notify_all();
    state_->idle.wait(lock, [&] { return state_->closed || state_->isIdle(); });
}

}  // namespace tarnu
