#pragma once
// The bounded wait around every call to a grant or table source: the
// operation's value when it comes before the deadline while still wanted,
// else nothing. The operation and a watchdog run as tasks of their own
// (with the caller's task-local values, not its cancellation); whichever of
// the operation, the watchdog and the caller's cancellation comes first
// decides, and both tasks are cancelled then. A late answer is dropped, so
// the operation and the still-wanted test must own what they use, and the
// clock must outlive them.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/async/continuation.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"

namespace tarnu {

namespace detail {

template <typename T>
struct WithinDelivery {
    std::mutex mutex;
    std::optional<Continuation<std::optional<T>>> continuation;
    bool delivered = false;
    std::optional<T> early;  // delivered before the continuation was armed
    std::vector<TaskHandle> tasks;

    void deliver(std::optional<T> value) {
        std::optional<Continuation<std::optional<T>>> taken;
        std::vector<TaskHandle> running;
        {
            std::lock_guard guard(mutex);
            if (delivered) return;
            delivered = true;
            if (continuation) taken = std::move(continuation);
            else early = std::move(value);
            running = tasks;
        }
        // The tasks are cancelled before the caller goes on, so that none of
        // them is still waiting on the caller's clock once the caller returns.
        for (const auto& t : running) t.cancel();
        if (taken) taken->resume(std::move(value));
    }
    void arm(Continuation<std::optional<T>> c) {
        std::unique_lock guard(mutex);
        if (delivered) {
            auto value = std::move(early);
            guard.unlock();
            c.resume(std::move(value));
            return;
        }
        continuation = std::move(c);
    }
    void record(TaskHandle handle) {
        bool cancelNow;
        {
            std::lock_guard guard(mutex);
            tasks.push_back(handle);
            cancelNow = delivered;
        }
        if (cancelNow) handle.cancel();
    }
};

// Starts `task` on the pool with the running task's locals and a
// cancellation of its own.
template <typename T>
TaskHandle startWithLocals(Task<T> task) {
    auto context = TaskContext::root();
    if (auto* running = currentPromise()) context->locals = running->context->locals;
    startOwned(std::move(task), context, ThreadPool::shared());
    return TaskHandle(context);
}

template <typename T>
Task<void> withinWatchdog(std::shared_ptr<WithinDelivery<T>> delivery, TaskClock& clock, Instant deadline,
                          std::function<bool()> stillWanted, Duration poll) {
    while (!isCancelled() && clock.now() < deadline && stillWanted()) {
        const Instant wake = std::min(deadline, clock.now() + poll);
        try {
            co_await sleepUntil(clock, wake);
        } catch (const CancellationError&) {
            // tested again by the loop
        }
    }
    if (!isCancelled()) delivery->deliver(std::nullopt);
}

template <typename T>
Task<void> withinOperation(std::shared_ptr<WithinDelivery<T>> delivery, TaskClock& clock, Instant deadline,
                           std::function<bool()> stillWanted, std::function<Task<std::optional<T>>()> operation) {
    std::optional<T> value;
    try {
        value = co_await operation();
    } catch (...) {
        value.reset();
    }
    // A cancelled operation has lost already: it asks nothing more of the caller's test.
    if (isCancelled()) co_return;
    if (value && clock.now() < deadline && stillWanted()) delivery->deliver(std::move(value));
    else delivery->deliver(std::nullopt);
}

}  // namespace detail

template <typename T>
Task<std::optional<T>> within(Instant deadline, std::function<bool()> stillWanted, Duration poll,
                              std::function<Task<std::optional<T>>()> operation,
                              TaskClock& clock = TaskClock::continuous()) {
    auto delivery = std::make_shared<detail::WithinDelivery<T>>();
    auto cancelled = onCancel([delivery] { delivery->deliver(std::nullopt); });
    if (!isCancelled()) {
        delivery->record(detail::startWithLocals(detail::withinWatchdog<T>(delivery, clock, deadline, stillWanted, poll)));
        delivery->record(
            detail::startWithLocals(detail::withinOperation<T>(delivery, clock, deadline, stillWanted, operation)));
    }
    auto arm = [delivery](Continuation<std::optional<T>> c) { delivery->arm(std::move(c)); };
    std::optional<T> value = co_await withContinuation<std::optional<T>>(std::move(arm));
    co_return value;
}

}  // namespace tarnu
