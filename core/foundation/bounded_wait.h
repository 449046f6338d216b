#pragma once
// Runs an operation under a time limit and answers its result, or absent when
// the limit passes first. The operation and the sleeper each run on a
// short-lived thread of their own; the first to answer wins. Neither thread is
// waited for: on return both are asked to stop (through their stop token), and
// whatever the loser produces later is dropped.
//
// Because the operation may outlive the call, it must own everything it uses
// (capture by value or through shared ownership, never the caller's locals by
// reference).
#include <exception>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "core/foundation/clock.h"

namespace tarnu::BoundedWait {

// Sleeps for a duration. Returns true when the whole duration passed; returns
// false (or throws) when it failed, for example because it was stopped.
using Sleeper = std::function<bool(Duration, std::stop_token)>;

template <typename T>
using Operation = std::function<std::optional<T>(std::stop_token)>;

// The standard sleeper: sleeps for `duration` on the continuous clock, and
// fails as soon as `stop` is requested.
bool continuousSleep(Duration duration, std::stop_token stop);

namespace detail {

// The race's one-element stream: keeps the first element, drops the rest.
template <typename T>
struct Race {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::optional<T>> first;
    bool ended = false;
    std::stop_source stop;

    void finish(std::optional<std::optional<T>> element) {
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            first = std::move(element);
            ended = true;
        }
        changed.notify_all();
    }
};

}  // namespace detail

// `operation`'s result when it answers before `sleep(within)` returns
// normally, absent when the sleeper returns first. When the sleeper fails,
// the operation's result is awaited and returned. An operation that throws
// answers absent.
template <typename T>
std::optional<T> value(Duration within, Sleeper sleep, Operation<T> operation) {
    auto race = std::make_shared<detail::Race<T>>();
    const std::stop_token token = race->stop.get_token();

    try {
        std::thread([race, token, operation = std::move(operation)]() mutable {
            std::optional<T> result;
            try {
                result = operation(token);
            } catch (...) {
                result.reset();
            }
            race->finish(std::optional<std::optional<T>>(std::move(result)));
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the operation: nothing can answer in time.
        return std::nullopt;
    }

    try {
        std::thread([race, token, within, sleep = std::move(sleep)]() mutable {
            bool slept = false;
            try {
                slept = sleep(within, token);
            } catch (...) {
                slept = false;
            }
            if (slept) race->finish(std::optional<std::optional<T>>(std::optional<T>()));
        }).detach();
    } catch (const std::system_error&) {
        // As a sleeper that failed: the operation's answer is awaited.
    }

    std::optional<T> answer;
    {
        std::unique_lock lock(race->mutex);
        race->changed.wait(lock, [&] { return race->ended; });
        if (race->first) answer = std::move(*race->first);
    }
    race->stop.request_stop();
    return answer;
}

}  // namespace tarnu::BoundedWait
