/*
 * Implements a counted tick stream: `yield` adds to a pending count, and a consumer blocks until a
 * tick is there, the stream ends or its timeout passes. The channel's mutex guards the count, the
 * end flag and the handler. Ending discards unread ticks.
 */
#include "paste/guard/file_change_source.h"

#include <utility>

namespace tarnu {

void TickStream::Channel::yield() {
    {
        std::lock_guard guard(mutex_);
        if (terminated_) return;
        ++pending_;
    }
    cv_.notify_all();
}

void TickStream::Channel::onTermination(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    termination_ = std::move(handler);
}

TickStream::~TickStream() {
    if (channel_) terminate();
}

TickStream::Next TickStream::next(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(channel_->mutex_);
    const auto ready = [&] { return channel_->pending_ > 0 || channel_->terminated_; };
    if (timeout) {
        // The predicate is checked again at the deadline, so a tick arriving just then still
        // counts.
        if (!channel_->cv_.wait_for(lock, *timeout, ready)) return Next::timedOut;
    } else {
        channel_->cv_.wait(lock, ready);
    }
    if (channel_->terminated_) return Next::ended;
    --channel_->pending_;
    return Next::tick;
}

std::uint64_t TickStream::takePending() {
    std::lock_guard guard(channel_->mutex_);
    return std::exchange(channel_->pending_, 0);
}

void TickStream::terminate() {
    std::function<void()> handler;
    {
        std::lock_guard guard(channel_->mutex_);
        if (channel_->terminated_) return;
        channel_->terminated_ = true;
        channel_->pending_ = 0;
        // Moved out under the lock but run after it, so the handler may call back into the
        // channel.
        handler = std::move(channel_->termination_);
        channel_->termination_ = nullptr;
    }
    channel_->cv_.notify_all();
    if (handler) handler();
}

}  // namespace tarnu
