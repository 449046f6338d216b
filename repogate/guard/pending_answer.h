#pragma once
// A task started on its own whose answer any number of callers wait for: the
// guard keeps one for an access look or an uninstall in flight, and a later
// caller that finds it waits for the same answer instead of starting anew.
// Its identity is the object: "still the current one" compares pointers.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async/continuation.h"
#include "core/async/executor.h"
#include "core/async/task.h"

namespace tarnu {

template <typename T>
class PendingAnswer : public std::enable_shared_from_this<PendingAnswer<T>> {
    static_assert(!std::is_void_v<T>, "a pending answer carries a value");
    struct Private {};

  public:
    explicit PendingAnswer(Private) {}

    // Starts `task` on its own on `executor` (absent: the running task's
    // executor); its answer, or the error it ended with, is kept.
    static std::shared_ptr<PendingAnswer> start(Task<T> task,
                                                std::shared_ptr<Executor> executor = nullptr) {
        auto pending = std::make_shared<PendingAnswer>(Private{});
        TaskHandle handle = detach(run(pending, std::move(task)), std::move(executor));
        std::lock_guard lock(pending->mutex_);
        pending->handle_ = std::move(handle);
        return pending;
    }

    // The answer once the task has ended (its error thrown again). The wait
    // ends with the task, not with the waiter's cancellation.
    Task<T> value() {
        auto self = this->shared_from_this();
        // Named first: g++ 12 destroys a lambda with captures written inside
        // a `co_await` expression twice.
        auto wait = [self](Continuation<Outcome> waiter) {
            std::unique_lock lock(self->mutex_);
            if (!self->done_) {
                self->waiters_.push_back(std::move(waiter));
                return;
            }
            lock.unlock();
            waiter.resume(self->outcome());
        };
        Outcome outcome = co_await withContinuation<Outcome>(std::move(wait));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    void cancel() const {
        std::lock_guard lock(mutex_);
        handle_.cancel();
    }

  private:
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };

    static Task<void> run(std::shared_ptr<PendingAnswer> self, Task<T> task) {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        std::vector<Continuation<Outcome>> waiters;
        {
            std::lock_guard lock(self->mutex_);
            self->value_ = std::move(value);
            self->error_ = error;
            self->done_ = true;
            waiters = std::exchange(self->waiters_, {});
        }
        for (const Continuation<Outcome>& waiter : waiters)
            waiter.resume(self->outcome());
    }

    // Only after `done_`: the answer no longer changes.
    Outcome outcome() const { return {value_, error_}; }

    mutable std::mutex mutex_;
    bool done_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::vector<Continuation<Outcome>> waiters_;
    TaskHandle handle_;
};

}  // namespace tarnu
