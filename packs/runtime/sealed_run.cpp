#include "packs/runtime/sealed_run.h"

#include <random>
#include <stop_token>
#include <utility>

namespace tarnu {

void SealedRun::Abort::on(Handler handler) {
    Handler previous;  // released after the lock, outside it
    std::unique_lock guard(lock_);
    previous = std::exchange(handler_, std::move(handler));
    delivered_.reset();
    deliver(guard);
}

void SealedRun::Abort::raise(Stop stop) {
    std::unique_lock guard(lock_);
    if (level_ && *level_ >= stop) return;
    level_ = stop;
    deliver(guard);
}

void SealedRun::Abort::deliver(std::unique_lock<std::mutex>& guard) {
    // One caller delivers at a time, outside the lock; a raise or a new handler that comes meanwhile
    // (from another thread, or from the handler itself) is picked up by that caller's loop, so a
    // handler sees each level at most once and never a lower one after a higher.
    if (delivering_) return;
    delivering_ = true;
    while (handler_ && level_ && (!delivered_ || *delivered_ < *level_)) {
        const Stop stop = *level_;
        delivered_ = stop;
        Handler handler = handler_;
        guard.unlock();
        handler(stop);
        handler = nullptr;
        guard.lock();
    }
    delivering_ = false;
}

std::optional<SealedRun::Stop> SealedRun::Abort::level() const {
    std::lock_guard guard(lock_);
    return level_;
}

const std::shared_ptr<SealedRun::Lane>& SealedRun::Lane::shared() {
    static const std::shared_ptr<Lane> lane = make();
    return lane;
}

std::shared_ptr<SealedRun::Lane> SealedRun::Lane::make(std::shared_ptr<Executor> target) {
    return std::make_shared<Lane>(std::move(target));
}

SealedRun::Lane::Lane(std::shared_ptr<Executor> target) : Actor("tarnu.packs.lane", std::move(target)) {}

Uuid SealedRun::Lane::freshID() {
    // Only told apart from the other waiters of this lane; the random source
    // is read once, the generator then runs on the lane.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    Uuid id;
    for (std::size_t i = 0; i < id.bytes.size(); i += 8) {
        const std::uint64_t word = generator();
        for (std::size_t b = 0; b < 8; ++b) id.bytes[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

Task<void> SealedRun::Lane::enter() {
    co_await Actor::enter();
    if (!busy_) {
        busy_ = true;
        co_return;
    }
    const Uuid id = freshID();
    auto start = [this, id](Continuation<bool> entered) { waiting_.push_back(Waiter{id, std::move(entered)}); };
    co_await withContinuation<bool>(std::move(start));
}

Task<bool> SealedRun::Lane::enterUnlessCancelled() {
    if (isCancelled()) co_return false;
    co_await Actor::enter();
    if (!busy_) {
        busy_ = true;
        co_return true;
    }
    const Uuid id = freshID();
    const std::stop_token token = currentStopToken();
    std::weak_ptr<Lane> weak = weak_from_this();
    std::shared_ptr<Executor> base = concurrentBase(executor());
    std::optional<std::stop_callback<std::function<void()>>> watch;
    // Runs on the lane while the caller suspends.
    auto start = [&](Continuation<bool> entered) {
        if (token.stop_requested()) {
            entered.resume(false);
            return;
        }
        waiting_.push_back(Waiter{id, std::move(entered)});
        std::function<void()> onStop = [weak, id, base] {
            if (auto lane = weak.lock()) detach(lane->cancel(id), base);
        };
        watch.emplace(token, std::move(onStop));
    };
    const bool entered = co_await withContinuation<bool>(std::move(start));
    watch.reset();
    co_return entered;
}

Task<void> SealedRun::Lane::leave() {
    co_await Actor::enter();
    if (waiting_.empty()) {
        busy_ = false;
        co_return;
    }
    Waiter next = std::move(waiting_.front());
    waiting_.pop_front();
    next.entered.resume(true);
}

Task<void> SealedRun::Lane::cancel(Uuid id) {
    co_await Actor::enter();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->id == id) {
            Waiter waiter = std::move(*it);
            waiting_.erase(it);
            waiter.entered.resume(false);
            co_return;
        }
    }
}

Task<bool> SealedRun::Lane::isBusy() {
    co_await Actor::enter();
    co_return busy_;
}

Task<std::size_t> SealedRun::Lane::waitingCount() {
    co_await Actor::enter();
    co_return waiting_.size();
}

}  // namespace tarnu
