#pragma once
// Continuations: the bridge from callback code into a task.
//
//     auto start = [&](Continuation<int> c) { legacy.start([c](int result) { c.resume(result); }); };
//     int n = co_await withContinuation<int>(std::move(start));
//
// The task suspends until the continuation is resumed, from any thread, and
// goes on on its own executor. The start function runs as part of the
// waiting task (its stop token and task-local values are in force). A
// continuation resumes once: a second resume is a programming error, fatal in
// debug builds and ignored otherwise. The
// wait is not ended by cancellation; callback code that can be cancelled
// resumes with its own answer (or `resumeThrowing(CancellationError())`).
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/async/task.h"

namespace tarnu {

template <typename T>
class Continuation {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    struct State {
        std::shared_ptr<detail::Wake> wake;
        std::optional<Stored> value;
        std::exception_ptr error;
    };

    explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}

    template <typename U = T>
        requires(!std::is_void_v<U>)
    void resume(U value) const {
        if (!claim()) return;
        state_->value.emplace(std::move(value));
        state_->wake->release();
    }
    template <typename U = T>
        requires std::is_void_v<U>
    void resume() const {
        if (!claim()) return;
        state_->value.emplace();
        state_->wake->release();
    }
    template <typename E>
    void resumeThrowing(E error) const {
        if (!claim()) return;
        state_->error = std::make_exception_ptr(std::move(error));
        state_->wake->release();
    }

private:
    bool claim() const {
        if (state_->wake->claim()) return true;
        detail::misuse("a continuation was resumed twice");
        return false;
    }
    std::shared_ptr<State> state_;
};

namespace detail {

template <typename T, typename F>
struct ContinuationAwaiter {
    F start;
    std::shared_ptr<typename Continuation<T>::State> state{};

    bool await_ready() { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) {
        state = std::make_shared<typename Continuation<T>::State>();
        state->wake = std::make_shared<Wake>(h, h.promise().executor);
        // The start function runs as part of the task: its cancellation and
        // task-local values are in force. The task cannot resume before this
        // returns (the wake waits for `armed`).
        currentPromise() = &h.promise();
        start(Continuation<T>(state));  // a throw goes on in the task, still current
        currentPromise() = nullptr;
        return state->wake->armed();
    }
    T await_resume() {
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state->value);
    }
};

}  // namespace detail

template <typename T, typename F>
detail::ContinuationAwaiter<T, F> withContinuation(F start) {
    return {std::move(start)};
}

}  // namespace tarnu
