#pragma once
// Tasks: C++20 coroutines with a result or an exception, cancellation and
// task-local values.
//
// A `Task<T>` is lazy: nothing runs until it is awaited or started.
// - `co_await std::move(task)` (or `co_await f()`) runs it as part of the
//   awaiting task: the same cancellation, the same task-local values.
// - `detach(task, executor)` starts it as a task of its own: it inherits the
//   starting task's task-local values, not its cancellation; the returned
//   `TaskHandle` cancels it.
// - `TaskGroup` starts child tasks that inherit the group's cancellation and
//   the spawning task's task-local values, and awaits them all; a parent
//   never leaves a group's scope before its children have ended.
//
// A method coroutine of an actor (a class derived from `Actor`) holds its
// actor for as long as the call lives, from the call to its end.
//
// An awaited task that ends without suspending hands back to its caller
// through a loop on the resuming thread (a trampoline), not through nested
// calls, so a loop of such awaits needs no stack in any build.
//
// Every suspension resumes the coroutine on the executor it runs on, so a
// coroutine on an actor is back on that actor after every `co_await` (and
// other work may have run on the actor meanwhile). `co_await hopTo(e)` moves
// the rest of the coroutine to another executor; when an awaited task ends
// on another executor than its caller's, the caller hops back to its own.
//
// Two faults of g++ 12 to write around: a lambda with captures written inside
// a `co_await` expression is destroyed twice (name it first, then pass it),
// and a bare `while (co_await x)` is miscompiled (bind the result to a name).
//
// Cancellation goes through `std::stop_token`: `isCancelled()`,
// `checkCancellation()` (throws `CancellationError`), and `onCancel(handler)`
// for a scope. The runtime's waits (sleeps, stream elements) throw or end
// when their task is cancelled.
#include <atomic>
#include <cassert>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/async/executor.h"
#include "core/foundation/scoped_local.h"

namespace tarnu {

class Actor;

// A wait that ended because its task was cancelled.
struct CancellationError : std::exception {
    const char* what() const noexcept override { return "task cancelled"; }
};

template <typename T>
class Task;

namespace detail {

// What a task carries. Awaited sub-calls share their caller's context; a
// child task has one of its own, cancelled with its parent's.
struct TaskContext {
    struct Forward {
        std::stop_source target;
        void operator()() const noexcept { target.request_stop(); }
    };

    std::stop_source stop;
    Locals locals;
    std::optional<std::stop_callback<Forward>> parentLink;
    std::atomic<bool> finished{false};

    static std::shared_ptr<TaskContext> root() { return std::make_shared<TaskContext>(); }
    static std::shared_ptr<TaskContext> childOf(const TaskContext& parent) {
        auto child = std::make_shared<TaskContext>();
        child->locals = parent.locals;
        child->parentLink.emplace(parent.stop.get_token(), Forward{child->stop});
        return child;
    }
};

struct PromiseBase {
    std::shared_ptr<TaskContext> context;
    std::shared_ptr<Executor> executor;
    std::coroutine_handle<> continuation;
    PromiseBase* caller = nullptr;
    bool ownsItself = false;  // started on its own: destroys its frame at the end
    std::shared_ptr<const void> actor;  // an actor's method: the actor, held until the frame goes
};

// The promise of the coroutine running on this thread now; null outside a
// task (and between a suspension and the next resumption).
inline PromiseBase*& currentPromise() {
    thread_local PromiseBase* current = nullptr;
    return current;
}

// Scoped values bound inside a task live in the task's context.
inline Locals* runningTaskLocals() {
    auto* p = currentPromise();
    return p ? &p->context->locals : nullptr;
}
inline const bool taskLocalsInstalled = [] {
    localsLookup().store(&runningTaskLocals, std::memory_order_release);
    return true;
}();

// Every resumption of a coroutine runs in a trampoline: an awaited task's
// start and its hand-back to its caller set the trampoline's next handle and
// return to it, so that a chain of awaits that never suspend runs in a loop
// instead of nesting a frame per hand-off (symmetric transfer is a tail call
// only where the compiler optimises). Trampolines nest: a wait that cannot
// suspend runs other work in a trampoline of its own.
struct Trampoline {
    std::coroutine_handle<> next;
};
inline Trampoline*& activeTrampoline() {
    thread_local Trampoline* active = nullptr;
    return active;
}
inline void resumeHere(std::coroutine_handle<> handle) {
    Trampoline here;
    Trampoline* outer = std::exchange(activeTrampoline(), &here);
    while (handle) {
        handle.resume();
        handle = std::exchange(here.next, {});
    }
    activeTrampoline() = outer;
}
// What `await_suspend` returns to go on with `handle`.
inline std::coroutine_handle<> handOff(std::coroutine_handle<> handle) {
    if (Trampoline* t = activeTrampoline(); t && !t->next) {
        t->next = handle;
        return std::noop_coroutine();
    }
    return handle;
}

inline void resumeOn(Executor& executor, std::coroutine_handle<> handle) {
    executor.post([handle] { resumeHere(handle); });
}

// One wake-up of a suspended coroutine, claimed once by whichever event
// comes first (the awaited thing, or cancellation). The coroutine resumes on
// its executor once the event has been claimed and its suspension is
// complete, whichever happens last.
struct Wake {
    Wake(std::coroutine_handle<> h, std::shared_ptr<Executor> e) : handle(h), executor(std::move(e)) {}

    // True for the first caller only.
    bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }
    // After a successful claim and after writing the outcome.
    void release() {
        if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) resumeOn(*executor, handle);
    }
    // At the end of `await_suspend`: true to stay suspended, false when the
    // event was already claimed and the coroutine goes on at once.
    bool armed() { return pending.fetch_sub(1, std::memory_order_acq_rel) != 1; }

    std::coroutine_handle<> handle;
    std::shared_ptr<Executor> executor;
    std::atomic<bool> claimed{false};
    std::atomic<int> pending{2};
    bool cancelled = false;  // written by the claimer before `release`
};

// A stop callback held by an awaiter. Awaiters are moved only before they
// suspend, when the slot is still empty.
template <typename C>
struct StopSlot {
    std::optional<std::stop_callback<C>> callback;
    StopSlot() = default;
    StopSlot(StopSlot&&) noexcept {}
    StopSlot& operator=(StopSlot&&) = delete;
    template <typename... A>
    void emplace(A&&... args) {
        callback.emplace(std::forward<A>(args)...);
    }
    void reset() { callback.reset(); }
};

// Keeps `currentPromise()` right across a suspension.
template <typename A>
struct Tracked {
    A inner;
    PromiseBase* promise;

    bool await_ready() { return inner.await_ready(); }
    template <typename P>
    decltype(auto) await_suspend(std::coroutine_handle<P> h) {
        currentPromise() = nullptr;
        return inner.await_suspend(h);
    }
    decltype(auto) await_resume() {
        currentPromise() = promise;
        return inner.await_resume();
    }
};

template <typename T>
struct TaskAwaiter;

template <typename T>
struct PromiseResult {
    std::variant<std::monostate, T, std::exception_ptr> result;
    template <typename U>
    void return_value(U&& value) {
        result.template emplace<1>(std::forward<U>(value));
    }
    T take() {
        if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
        return std::move(std::get<1>(result));
    }
};

template <>
struct PromiseResult<void> {
    std::exception_ptr error;
    bool hasError = false;
    void return_void() {}
    void take() {
        if (hasError) std::rethrow_exception(error);
    }
};

struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        PromiseBase& p = h.promise();
        currentPromise() = nullptr;
        if (p.ownsItself) {
            p.context->finished.store(true, std::memory_order_release);
            h.destroy();
            return std::noop_coroutine();
        }
        if (!p.continuation) return std::noop_coroutine();
        if (p.caller->executor == p.executor) return handOff(p.continuation);
        // Ended on another executor: the caller hops back to its own.
        resumeOn(*p.caller->executor, p.continuation);
        return std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

struct InitialAwaiter {
    PromiseBase* promise;
    bool await_ready() noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) noexcept {}
    void await_resume() noexcept { currentPromise() = promise; }
};

// Starts a task that owns itself on `executor` with `context`.
template <typename T>
void startOwned(Task<T>&& task, std::shared_ptr<TaskContext> context, std::shared_ptr<Executor> executor);

// The executor of the running task, else the shared pool.
inline std::shared_ptr<Executor> currentExecutorOrPool() {
    if (auto* p = currentPromise()) return p->executor;
    return ThreadPool::shared();
}

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::PromiseBase, detail::PromiseResult<T> {
        promise_type() = default;
        // A method of an actor (or a function whose first argument is one):
        // the call holds the actor. An actor that no `shared_ptr` owns yet
        // (or any more) is held by its owner alone. (Tested through a
        // pointer conversion: a lambda's closure, the first argument of a
        // lambda coroutine, is incomplete in its own body; g++ 12 deduces
        // `Self` as a reference.)
        template <typename Self, typename... A>
            requires std::is_convertible_v<std::remove_cvref_t<Self>*, const Actor*>
        explicit promise_type(Self& self, A&&...) {
            static_assert(requires { self.weak_from_this().lock(); },
                          "an actor derives std::enable_shared_from_this of its own class");
            actor = self.weak_from_this().lock();
        }
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        detail::InitialAwaiter initial_suspend() noexcept { return {this}; }
        detail::FinalAwaiter final_suspend() noexcept { return {}; }
        void unhandled_exception() {
            if constexpr (std::is_void_v<T>) {
                this->error = std::current_exception();
                this->hasError = true;
            } else {
                this->result.template emplace<2>(std::current_exception());
            }
        }
        template <typename U>
        auto await_transform(Task<U>&& task) {
            return detail::Tracked<detail::TaskAwaiter<U>>{{std::move(task)}, this};
        }
        template <typename A>
        auto await_transform(A&& awaiter) {
            return detail::Tracked<std::remove_cvref_t<A>>{std::forward<A>(awaiter), this};
        }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    Handle release() { return std::exchange(handle_, {}); }
    explicit operator bool() const { return static_cast<bool>(handle_); }

private:
    explicit Task(Handle h) : handle_(h) {}
    Handle handle_;
};

namespace detail {

template <typename T>
struct TaskAwaiter {
    Task<T> task;
    typename Task<T>::Handle child{};

    bool await_ready() { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) {
        child = task.release();  // destroyed in await_resume
        PromiseBase& parent = h.promise();
        auto& p = child.promise();
        p.context = parent.context;
        p.executor = parent.executor;
        p.continuation = h;
        p.caller = &parent;
        return handOff(child);
    }
    T await_resume() {
        struct Destroy {
            typename Task<T>::Handle h;
            ~Destroy() { h.destroy(); }
        } destroy{child};
        return child.promise().take();
    }
};

template <typename T>
void startOwned(Task<T>&& task, std::shared_ptr<TaskContext> context, std::shared_ptr<Executor> executor) {
    auto h = task.release();
    auto& p = h.promise();
    p.context = std::move(context);
    p.executor = std::move(executor);
    p.ownsItself = true;
    resumeOn(*p.executor, h);
}

}  // namespace detail

// Whether the running task has been cancelled (false outside a task).
inline bool isCancelled() {
    auto* p = detail::currentPromise();
    return p && p->context->stop.stop_requested();
}

inline void checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

// The stop token of the running task (one that never stops outside a task).
inline std::stop_token currentStopToken() {
    auto* p = detail::currentPromise();
    return p ? p->context->stop.get_token() : std::stop_token();
}

// Runs `handler` once, when the running task is cancelled while the returned
// object lives (at once if it already is).
[[nodiscard]] inline std::stop_callback<std::function<void()>> onCancel(std::function<void()> handler) {
    return std::stop_callback<std::function<void()>>(currentStopToken(), std::move(handler));
}

// A task started on its own.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskContext> context) : context_(std::move(context)) {}
    void cancel() const {
        if (context_) context_->stop.request_stop();
    }
    bool isCancelled() const { return context_ && context_->stop.stop_requested(); }
    bool isFinished() const { return context_ && context_->finished.load(std::memory_order_acquire); }

private:
    std::shared_ptr<detail::TaskContext> context_;
};

// Starts `task` as a task of its own on `executor` (absent: the running
// task's executor, else the shared pool). It inherits the running task's
// task-local values as they are now, not its cancellation; its result is
// dropped.
template <typename T>
TaskHandle detach(Task<T> task, std::shared_ptr<Executor> executor = nullptr) {
    auto context = detail::TaskContext::root();
    if (auto* p = detail::currentPromise()) context->locals = p->context->locals;
    detail::startOwned(std::move(task), context, executor ? std::move(executor) : detail::currentExecutorOrPool());
    return TaskHandle(context);
}

// Moves the rest of the awaiting coroutine onto `executor` (no hop when it
// already runs there).
struct HopTo {
    std::shared_ptr<Executor> target;
    bool await_ready() { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) {
        detail::PromiseBase& p = h.promise();
        if (p.executor == target) return false;
        p.executor = target;
        detail::resumeOn(*target, h);
        return true;
    }
    void await_resume() {}
};
inline HopTo hopTo(std::shared_ptr<Executor> executor) { return HopTo{std::move(executor)}; }

// Gives other work on the executor a turn.
struct YieldNow {
    bool await_ready() { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        detail::resumeOn(*h.promise().executor, h);
    }
    void await_resume() {}
};
inline YieldNow yieldNow() { return {}; }

namespace detail {

// An event that one coroutine waits for; fired once. The wait is not ended
// by cancellation.
class Signal {
public:
    void fire() {
        std::shared_ptr<Wake> waiter;
        {
            std::lock_guard guard(mutex_);
            if (fired_) return;
            fired_ = true;
            waiter = std::move(waiter_);
        }
        if (waiter && waiter->claim()) waiter->release();
    }
    bool hasFired() const {
        std::lock_guard guard(mutex_);
        return fired_;
    }

    struct Awaiter {
        Signal& signal;
        std::shared_ptr<Wake> wake;
        bool await_ready() { return signal.hasFired(); }
        template <typename P>
        bool await_suspend(std::coroutine_handle<P> h) {
            wake = std::make_shared<Wake>(h, h.promise().executor);
            {
                std::lock_guard guard(signal.mutex_);
                if (signal.fired_) return false;
                signal.waiter_ = wake;
            }
            return wake->armed();
        }
        void await_resume() {}
    };
    Awaiter wait() { return Awaiter{*this, nullptr}; }

private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    std::shared_ptr<Wake> waiter_;
};

}  // namespace detail

// Child tasks that inherit the cancellation of the task that made the group
// and the task-local values of the task that spawns them (as they are at the
// spawn), and that the group awaits. Make it inside a task. `wait()`
// rethrows the first error of a child once all have ended.
//
// A parent never outlives its group's children: leaving the group's scope
// with children still running (a `throw`, a `co_return` before `wait()`)
// cancels them and waits there until every one has ended, so a child may use
// the parent's locals to its end. A destructor cannot suspend, so the thread
// that leaves runs the waiting work of the executor it runs on meanwhile (the
// test executor's, the pool's, and on an actor the actor's own next calls, as
// if the parent had suspended there), and children on that executor go on;
// children elsewhere end on their own threads. A child that waits for
// something only the leaving thread could do after leaving keeps it waiting.
class TaskGroup {
public:
    TaskGroup() : state_(std::make_shared<State>()) {
        auto* p = detail::currentPromise();
        state_->context = p ? detail::TaskContext::childOf(*p->context) : detail::TaskContext::root();
        state_->executor = concurrentBase(detail::currentExecutorOrPool());
    }
    ~TaskGroup() {
        if (!state_->running()) return;
        cancelAll();
        awaitEndBlocking();
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `child` concurrently, on `executor` (absent: the executor of
    // the making task, or the one its actor runs on).
    template <typename T>
    void spawn(Task<T> child, std::shared_ptr<Executor> executor = nullptr) {
        state_->started();
        auto context = detail::TaskContext::childOf(*state_->context);
        if (auto* p = detail::currentPromise()) context->locals = p->context->locals;
        detail::startOwned(run(std::move(child), state_), std::move(context),
                           executor ? std::move(executor) : state_->executor);
    }

    void cancelAll() { state_->context->stop.request_stop(); }

    // Awaits every child started so far (and those they start meanwhile).
    Task<void> wait() { return waitAll(state_); }

private:
    struct State {
        std::shared_ptr<detail::TaskContext> context;
        std::shared_ptr<Executor> executor;
        std::mutex mutex;
        std::condition_variable idle;  // count reached 0
        int count = 0;
        std::exception_ptr error;
        std::shared_ptr<detail::Signal> allDone;

        void started() {
            std::lock_guard guard(mutex);
            ++count;
        }
        bool running() {
            std::lock_guard guard(mutex);
            return count > 0;
        }
        void ended(std::exception_ptr e) {
            std::shared_ptr<detail::Signal> fire;
            {
                std::lock_guard guard(mutex);
                if (e && !error) error = e;
                if (--count == 0) {
                    fire = std::move(allDone);
                    idle.notify_all();
                }
            }
            if (fire) fire->fire();
        }
    };

    // Blocks the leaving thread until no child runs, running the waiting
    // work of its executor meanwhile.
    void awaitEndBlocking() {
        using namespace std::chrono_literals;
        detail::PromiseBase* const leaving = detail::currentPromise();
        Executor* const here = detail::runningExecutor();
        while (state_->running()) {
            const bool ran = here && here->helpOnce();
            detail::currentPromise() = leaving;
            if (ran) continue;
            // Nothing to run here: children run elsewhere, or new work for
            // this executor comes from another thread; look again soon.
            std::unique_lock lock(state_->mutex);
            state_->idle.wait_for(lock, 1ms, [&] { return state_->count == 0; });
        }
    }

    template <typename T>
    static Task<void> run(Task<T> child, std::shared_ptr<State> state) {
        std::exception_ptr error;
        try {
            co_await std::move(child);
        } catch (...) {
            error = std::current_exception();
        }
        state->ended(error);
    }

    static Task<void> waitAll(std::shared_ptr<State> state) {
        for (;;) {
            std::shared_ptr<detail::Signal> signal;
            {
                std::lock_guard guard(state->mutex);
                if (state->count == 0) {
                    if (state->error) std::rethrow_exception(std::exchange(state->error, nullptr));
                    co_return;
                }
                if (!state->allDone) state->allDone = std::make_shared<detail::Signal>();
                signal = state->allDone;
            }
            co_await signal->wait();
        }
    }

    std::shared_ptr<State> state_;
};

// Runs `task` as a task of its own on `executor` and blocks the calling
// thread until it ends; for synchronous callers outside the runtime and for
// tests. Never call it from a task, nor with an executor that only the
// calling thread drives.
template <typename T>
T blockingWait(Task<T> task, std::shared_ptr<Executor> executor = nullptr) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        detail::PromiseResult<T> result;
    };
    auto shared = std::make_shared<Shared>();
    auto body = [](Task<T> inner, std::shared_ptr<Shared> s) -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                s->result.return_value(co_await std::move(inner));
            }
        } catch (...) {
            if constexpr (std::is_void_v<T>) {
                s->result.error = std::current_exception();
                s->result.hasError = true;
            } else {
                s->result.result.template emplace<2>(std::current_exception());
            }
        }
        std::lock_guard guard(s->mutex);
        s->done = true;
        s->cv.notify_all();
    };
    detach(body(std::move(task), shared), executor ? std::move(executor) : ThreadPool::shared());
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return shared->done; });
    return shared->result.take();
}

}  // namespace tarnu
