/*
 * Runs scheduled work on one detached thread that sleeps until the earliest item is due.
 * `schedule` and `cancel` edit an ordered map under the mutex the thread also uses, and a new item
 * wakes the thread. The mutex is released while an item runs, so an item may itself schedule or
 * cancel.
 */
#include "helperkit/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnu {
namespace {

class ThreadTimer final : public Timer {
public:
    std::uint64_t schedule(Instant due, std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        startLocked();
        const std::uint64_t token = ++next_;
        items_.emplace(std::pair{due, token}, std::move(work));
        changed_.notify_one();
        return token;
    }

    void cancel(std::uint64_t token) override {
        std::lock_guard lock(mutex_);
        // The map is ordered by due time, so finding a token means walking all items; an unknown
        // token changes nothing.
        std::erase_if(items_, [&](const auto& item) { return item.first.second == token; });
    }

private:
    void startLocked() {
        if (started_) return;
        started_ = true;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            // The item stays queued, and clearing the flag lets the next `schedule` try again to
            // create the thread.
            started_ = false;
        }
    }

    [[noreturn]] void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (items_.empty()) {
                changed_.wait(lock);
                continue;
            }
            const auto first = items_.begin();
            const Instant now = ContinuousClock::now();
            if (first->first.first > now) {
                // The wait may end early or the first item may be cancelled meanwhile, so the loop
                // looks up the first item afresh.
                changed_.wait_for(lock, first->first.first - now);
                continue;
            }
            // The item leaves the map before the mutex is released, so it cannot be started twice.
            std::function<void()> work = std::move(first->second);
            items_.erase(first);
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::uint64_t next_ = 0;
    // The token in the key keeps items with the same due time apart and runs them in the order
    // they were scheduled.
    std::map<std::pair<Instant, std::uint64_t>, std::function<void()>> items_;
};

}  // namespace

Timer& Timer::shared() {
    // Never deleted, because the detached thread uses its members until the process ends.
    static auto* timer = new ThreadTimer;
    return *timer;
}

}  // namespace tarnu
