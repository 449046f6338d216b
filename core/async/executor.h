#pragma once
// Executors: where the runtime's work runs.
//
// - `ThreadPool` is the shared set of worker threads (`ThreadPool::shared()`).
// - `SerialExecutor` runs its work one piece at a time, in order, on another
//   executor (the shared pool unless told otherwise): the executor of one
//   actor.
// - `TestExecutor` runs its work on the test's own thread when the test says
//   (`runUntilIdle()`), so a test decides every interleaving.
// - `MainExecutor` is the injectable main executor: the desktop application's
//   main thread where there is one, a serial executor on the pool by default,
//   a `TestExecutor` in tests.
//
// Executors are shared by ownership: every task keeps the executor it runs on
// alive.
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <exception>
#include <type_traits>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"

namespace tarnu {

using Job = std::move_only_function<void()>;

namespace detail {

// A programming error of a runtime user: fatal in debug builds, ignored in
// release builds (where the call has no effect).
inline void misuse(const char* what) {
#ifndef NDEBUG
    std::fprintf(stderr, "core/async misuse: %s\n", what);
    std::abort();
#else
    (void)what;
#endif
}

// Whether the calling thread is a worker of a `ThreadPool`.
bool onPoolThread();

}  // namespace detail

class Executor {
public:
    virtual ~Executor() = default;
    // Runs `job` later, never inside the call. Any thread.
    virtual void post(Job job) = 0;
    // Whether the calling thread is running work of this executor now.
    virtual bool isCurrent() const = 0;
    // For a wait that cannot suspend, on a thread that runs this executor's
    // work now: runs one piece of the executor's waiting work right here and
    // answers true, or answers false when none waits (or this executor
    // cannot be driven from here).
    virtual bool helpOnce() { return false; }
};

class ThreadPool final : public Executor {
public:
    explicit ThreadPool(unsigned threads);
    // Runs what was posted, then joins its threads. Run by one of its own
    // jobs (whose captures or task held the pool last), it runs what is left
    // on that thread and lets that thread end on its own.
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(Job job) override;
    bool isCurrent() const override;
    bool helpOnce() override;

    // The process's pool: one thread per processor, at least two. It lives
    // until the process ends.
    static const std::shared_ptr<ThreadPool>& shared();

private:
    void work();
    // Takes the next job, under the lock.
    std::optional<Job> takeLocked();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

class SerialExecutor final : public Executor, public std::enable_shared_from_this<SerialExecutor> {
public:
    // `target` absent: the shared pool.
    static std::shared_ptr<SerialExecutor> make(std::string label, std::shared_ptr<Executor> target = nullptr);

    void post(Job job) override;
    bool isCurrent() const override;
    // Its own next job first (the caller holds this executor: the job runs
    // as if the caller had suspended), else what it runs on.
    bool helpOnce() override;
    const std::string& label() const { return label_; }
    // What this executor runs on.
    std::shared_ptr<Executor> targetExecutor() const;

    // Runs `fn` on this executor and waits for it, for synchronous callers
    // outside the runtime: plain threads (a program's main thread, a test).
    // Called from this executor's own work, it runs `fn` at once. Never call
    // it from a pool thread (a task, another actor): as many blocked callers
    // as the pool has threads would leave nothing to run `fn`; a task awaits
    // the owner's task form instead (fatal in debug builds). Nor call it on
    // a thread that drives an executor this one needs (a `TestExecutor`).
    template <typename F>
    auto runSync(F fn) -> decltype(fn());

    SerialExecutor(std::string label, std::shared_ptr<Executor> target);

private:
    void drain();
    Executor& target();

    std::string label_;
    std::shared_ptr<Executor> target_;
    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool scheduled_ = false;
};

class TestExecutor final : public Executor {
public:
    void post(Job job) override;
    bool isCurrent() const override;
    bool helpOnce() override;

    // Runs posted work on the calling thread until none is left; answers how
    // many jobs ran.
    std::size_t runUntilIdle();
    // Runs posted work, waiting for more from other threads, until `done`
    // answers true or `limit` of real time passes (for work that the kernel
    // delivers); answers `done()`.
    bool runUntil(const std::function<bool()>& done, Duration limit);

private:
    bool runOne(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Job> jobs_;
};

namespace MainExecutor {
// The main executor; the default is a serial executor on the shared pool.
std::shared_ptr<Executor> get();
// Injects the main executor (the application at start-up, tests); absent
// restores the default.
void set(std::shared_ptr<Executor> executor);
}  // namespace MainExecutor

// Where child tasks of work on `executor` run: the executor an actor runs
// on for an actor's serial executor (children are not part of the actor),
// else `executor` itself.
std::shared_ptr<Executor> concurrentBase(const std::shared_ptr<Executor>& executor);

namespace detail {
// The executor whose work the calling thread is running now (null outside).
Executor*& runningExecutor();
// Marks the calling thread as running `executor`'s work for its extent.
class RunningOn {
public:
    explicit RunningOn(Executor* executor) : saved_(runningExecutor()) { runningExecutor() = executor; }
    ~RunningOn() { runningExecutor() = saved_; }
    RunningOn(const RunningOn&) = delete;
    RunningOn& operator=(const RunningOn&) = delete;

private:
    Executor* saved_;
};
}  // namespace detail

template <typename F>
auto SerialExecutor::runSync(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (isCurrent()) return fn();
    if (detail::onPoolThread()) detail::misuse("SerialExecutor::runSync from a pool thread: await the task form");
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        post([&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard guard(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        post([&] {
            try {
                result.emplace(fn());
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard guard(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace tarnu
