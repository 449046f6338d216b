#pragma once
// Races two operations: the answer (or error) of the first to end, after
// which the other is cancelled. Both run as child tasks of the caller (its
// cancellation and task-local values) on the caller's executor (the one its
// actor runs on, for a caller on an actor). The loser
// is not awaited: it ends when it notices its cancellation, and what it
// produces then is dropped; it must own what it uses.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "core/async/task.h"

namespace tarnu {

namespace detail {

template <typename T>
struct Race {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::mutex mutex;
    bool decided = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    Signal done;
    std::shared_ptr<TaskContext> runners[2];

    // True for the first to end.
    bool win() {
        std::lock_guard guard(mutex);
        return !std::exchange(decided, true);
    }

    static Task<void> run(Task<T> operation, std::shared_ptr<Race> race) {
        std::optional<Stored> value;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(operation);
                value.emplace();
            } else {
                value.emplace(co_await std::move(operation));
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Only the winner writes, and it writes before the caller wakes.
        if (!race->win()) co_return;
        race->value = std::move(value);
        race->error = error;
        race->done.fire();
    }
};

}  // namespace detail

template <typename T>
Task<T> firstOfTwo(Task<T> first, Task<T> second) {
    auto race = std::make_shared<detail::Race<T>>();
    auto* self = detail::currentPromise();
    for (int i = 0; i < 2; ++i) race->runners[i] = detail::TaskContext::childOf(*self->context);
    const auto executor = concurrentBase(self->executor);
    detail::startOwned(detail::Race<T>::run(std::move(first), race), race->runners[0], executor);
    detail::startOwned(detail::Race<T>::run(std::move(second), race), race->runners[1], executor);
    co_await race->done.wait();
    for (auto& r : race->runners) r->stop.request_stop();
    if (race->error) std::rethrow_exception(race->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*race->value);
}

}  // namespace tarnu
