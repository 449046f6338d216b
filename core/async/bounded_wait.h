#pragma once
// Runs an operation under a time limit and answers its result, or absent when
// the limit passes first. The operation and the sleeper each run as a task of
// their own (on the caller's executor); the first to answer wins. Neither is
// awaited: on return both are cancelled, and whatever the loser produces
// later is dropped.
//
// Because the operation may outlive the call, it must own everything it uses
// (capture by value or through shared ownership, never the caller's locals by
// reference).
#include <functional>
#include <optional>
#include <utility>

#include "core/async/async_stream.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"

namespace tarnu::BoundedWait {

// Sleeps for a duration: returns when the whole duration passed, throws when
// it failed (for example because its task was cancelled).
using Sleeper = std::function<Task<void>(Duration)>;

template <typename T>
using Operation = std::function<Task<std::optional<T>>()>;

// The standard sleeper: the duration on the continuous clock.
inline Task<void> continuousSleep(Duration duration) { co_await sleepFor(TaskClock::continuous(), duration); }

namespace detail {

template <typename T>
using Results = AsyncStream<std::optional<T>>;

template <typename T>
Task<void> runOperation(Operation<T> operation, typename Results<T>::Producer results) {
    std::optional<T> result;
    try {
        result = co_await operation();
    } catch (...) {
        result.reset();
    }
    results.yield(std::move(result));
    results.finish();
}

template <typename T>
Task<void> runSleeper(Sleeper sleep, Duration within, typename Results<T>::Producer results) {
    try {
        co_await sleep(within);
    } catch (...) {
        co_return;  // a failed sleeper leaves the answer to the operation
    }
    results.yield(std::nullopt);
    results.finish();
}

}  // namespace detail

// `operation`'s result when it answers before `sleep(within)` returns
// normally, absent when the sleeper returns first. When the sleeper fails,
// the operation's result is awaited and returned. An operation that throws
// answers absent, as does a caller cancelled while it waits.
template <typename T>
Task<std::optional<T>> value(Duration within, Sleeper sleep, Operation<T> operation) {
    auto [results, producer] = detail::Results<T>::make(Buffering::keepingOldest(1));
    const TaskHandle first = detach(detail::runOperation<T>(std::move(operation), producer));
    const TaskHandle second = detach(detail::runSleeper<T>(std::move(sleep), within, producer));
    auto element = co_await results.next();
    first.cancel();
    second.cancel();
    co_return element ? std::move(*element) : std::nullopt;
}

}  // namespace tarnu::BoundedWait
