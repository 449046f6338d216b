#pragma once
// Asynchronous streams: one consumer awaits the elements that any number of
// producers yield from any thread.
//
//     auto [stream, producer] = AsyncStream<int>::make(Buffering::keepingOldest(64));
//     producer.yield(1);                     // any thread
//     producer.finish();                     // no more elements
//     while (auto x = co_await stream.next()) use(*x);
//
// (Bind the element to a name as above: g++ 12 miscompiles a bare
// `while (co_await stream.next())`.)
//
// Buffering: `unbounded`, `keepingOldest(n)` (an element that finds n waiting
// is dropped) or `keepingNewest(n)` (the oldest waiting element makes room).
// An element yielded while the consumer waits goes straight to it.
//
// The stream terminates once: when the producer finishes it (the consumer
// still takes what is buffered), or when the consumer stops: `terminate()`,
// assigning another stream over it, dropping it, or cancellation of the task
// that waits in `next()`. However it ends, a wait in `next()` then answers
// absent. The termination handler runs then, once, on
// the thread that caused it; later yields answer `terminated`.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/task.h"

namespace tarnu {

struct Buffering {
    enum class Policy { unbounded, keepingOldest, keepingNewest };
    Policy policy = Policy::unbounded;
    std::size_t limit = 0;

    static Buffering unbounded() { return {}; }
    static Buffering keepingOldest(std::size_t n) { return {Policy::keepingOldest, n}; }
    static Buffering keepingNewest(std::size_t n) { return {Policy::keepingNewest, n}; }
};

template <typename T>
class AsyncStream {
    struct Waiting {
        std::shared_ptr<detail::Wake> wake;
        std::optional<T> element;
    };

    struct State {
        std::mutex mutex;
        Buffering buffering;
        std::deque<T> buffer;
        bool finished = false;    // no element is accepted any more
        bool terminated = false;  // the handler has been taken
        std::shared_ptr<Waiting> waiting;
        std::function<void()> onTermination;

        // Under the lock: marks the stream terminated and answers the
        // handler to run outside it.
        std::function<void()> terminateLocked() {
            finished = true;
            terminated = true;
            return std::exchange(onTermination, nullptr);
        }
    };

public:
    enum class YieldResult { enqueued, dropped, terminated };

    // The producer's side; copies share one stream.
    class Producer {
    public:
        YieldResult yield(T element) const {
            std::shared_ptr<Waiting> waiting;
            {
                std::lock_guard guard(state_->mutex);
                if (state_->finished) return YieldResult::terminated;
                if (state_->waiting && state_->waiting->wake->claim()) {
                    waiting = std::move(state_->waiting);
                    waiting->element.emplace(std::move(element));
                } else {
                    auto& buffer = state_->buffer;
                    const auto& b = state_->buffering;
                    switch (b.policy) {
                        case Buffering::Policy::unbounded:
                            buffer.push_back(std::move(element));
                            break;
                        case Buffering::Policy::keepingOldest:
                            if (buffer.size() >= b.limit) return YieldResult::dropped;
                            buffer.push_back(std::move(element));
                            break;
                        case Buffering::Policy::keepingNewest:
                            if (b.limit == 0) return YieldResult::dropped;
                            buffer.push_back(std::move(element));
                            if (buffer.size() > b.limit) {
                                buffer.pop_front();
                                return YieldResult::dropped;
                            }
                            break;
                    }
                }
            }
            if (waiting) waiting->wake->release();
            return YieldResult::enqueued;
        }

        // Ends the stream: the consumer takes what is buffered, then absent.
        void finish() const {
            std::shared_ptr<Waiting> waiting;
            std::function<void()> handler;
            {
                std::lock_guard guard(state_->mutex);
                if (state_->finished) return;
                handler = state_->terminateLocked();
                if (state_->waiting && state_->waiting->wake->claim()) waiting = std::move(state_->waiting);
            }
            if (waiting) waiting->wake->release();
            if (handler) handler();
        }

        // Runs once when the stream terminates; at once if it already has.
        void onTermination(std::function<void()> handler) const {
            {
                std::lock_guard guard(state_->mutex);
                if (!state_->terminated) {
                    state_->onTermination = std::move(handler);
                    return;
                }
            }
            handler();
        }

        bool isTerminated() const {
            std::lock_guard guard(state_->mutex);
            return state_->terminated;
        }

    private:
        friend class AsyncStream;
        explicit Producer(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    struct Made;
    static Made make(Buffering buffering = Buffering::unbounded());

    // A stream that ends at once without elements.
    static AsyncStream finishedStream() {
        auto made = make();
        made.producer.finish();
        return std::move(made.stream);
    }

    AsyncStream(AsyncStream&& other) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            terminate();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { terminate(); }

    // The consumer stops: buffered elements are dropped, the termination
    // handler runs.
    void terminate() {
        if (!state_) return;
        std::function<void()> handler;
        std::shared_ptr<Waiting> waiting;
        {
            std::lock_guard guard(state_->mutex);
            if (state_->terminated) return;
            handler = state_->terminateLocked();
            state_->buffer.clear();
            // A consumer waiting in `next()` learns of the end.
            if (state_->waiting && state_->waiting->wake->claim()) waiting = std::move(state_->waiting);
        }
        if (waiting) waiting->wake->release();
        if (handler) handler();
    }

    struct NextAwaiter {
        std::shared_ptr<State> state;
        std::optional<T> ready{};
        std::shared_ptr<Waiting> waiting{};
        struct Cancel {
            std::shared_ptr<State> state;
            std::shared_ptr<Waiting> waiting;
            void operator()() const noexcept {
                std::function<void()> handler;
                {
                    std::lock_guard guard(state->mutex);
                    if (state->waiting != waiting || !waiting->wake->claim()) return;
                    state->waiting.reset();
                    handler = state->terminateLocked();
                    state->buffer.clear();
                }
                waiting->wake->release();
                if (handler) handler();
            }
        };
        detail::StopSlot<Cancel> onStop{};

        bool await_ready() { return false; }
        template <typename P>
        bool await_suspend(std::coroutine_handle<P> h) {
            detail::PromiseBase& p = h.promise();
            std::function<void()> handler;
            {
                std::lock_guard guard(state->mutex);
                if (!state->buffer.empty()) {
                    ready.emplace(std::move(state->buffer.front()));
                    state->buffer.pop_front();
                    return false;
                }
                if (state->finished) return false;
                if (state->waiting) {
                    detail::misuse("two consumers wait on one stream");
                    return false;
                }
                if (!p.context->stop.stop_requested()) {
                    waiting = std::make_shared<Waiting>(
                        Waiting{std::make_shared<detail::Wake>(h, p.executor), std::nullopt});
                    state->waiting = waiting;
                } else {
                    handler = state->terminateLocked();
                }
            }
            if (!waiting) {
                if (handler) handler();
                return false;
            }
            onStop.emplace(p.context->stop.get_token(), Cancel{state, waiting});
            return waiting->wake->armed();
        }
        std::optional<T> await_resume() {
            onStop.reset();
            if (ready) return std::move(ready);
            if (waiting) return std::move(waiting->element);
            return std::nullopt;
        }
    };

    // The next element, or absent once the stream has ended.
    NextAwaiter next() { return NextAwaiter{state_}; }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

template <typename T>
struct AsyncStream<T>::Made {
    AsyncStream stream;
    Producer producer;
};

template <typename T>
typename AsyncStream<T>::Made AsyncStream<T>::make(Buffering buffering) {
    auto state = std::make_shared<State>();
    state->buffering = buffering;
    return Made{AsyncStream(state), Producer(state)};
}

}  // namespace tarnu
