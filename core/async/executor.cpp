#include "core/async/executor.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tarnu {
namespace detail {

Executor*& runningExecutor() {
    thread_local Executor* running = nullptr;
    return running;
}

}  // namespace detail

namespace {

// The pool whose worker the calling thread is.
const ThreadPool*& workerOf() {
    thread_local const ThreadPool* pool = nullptr;
    return pool;
}

// Set on a worker whose own job destroyed its pool: the worker leaves
// without touching the pool again.
bool& poolGone() {
    thread_local bool gone = false;
    return gone;
}

// A serial executor hands its thread back after this many jobs, so that one
// busy actor does not starve the others on the pool.
constexpr int drainBatch = 64;

}  // namespace

ThreadPool::ThreadPool(unsigned threads) {
    threads = std::max(threads, 1u);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

namespace detail {
bool onPoolThread() { return workerOf() != nullptr; }
}  // namespace detail

ThreadPool::~ThreadPool() {
    {
        std::lock_guard guard(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    const bool fromOwnWorker = isCurrent();
    for (auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // a thread cannot join itself; it ends once this returns
            continue;
        }
        t.join();
    }
    if (!fromOwnWorker) return;
    // The other workers are gone: what is still queued runs here.
    for (;;) {
        std::optional<Job> job;
        {
            std::lock_guard guard(mutex_);
            job = takeLocked();
        }
        if (!job) break;
        detail::RunningOn running(this);
        (*job)();
    }
    workerOf() = nullptr;
    poolGone() = true;
}

std::optional<Job> ThreadPool::takeLocked() {
    if (jobs_.empty()) return std::nullopt;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

bool ThreadPool::helpOnce() {
    if (!isCurrent()) return false;
    std::optional<Job> job;
    {
        std::lock_guard guard(mutex_);
        job = takeLocked();
    }
    if (!job) return false;
    detail::RunningOn running(this);
    (*job)();
    return true;
}

void ThreadPool::post(Job job) {
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool ThreadPool::isCurrent() const { return workerOf() == this; }

void ThreadPool::work() {
    workerOf() = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        {
            detail::RunningOn running(this);
            job();
            job = nullptr;  // captures may own what owns this pool's work
        }
        if (std::exchange(poolGone(), false)) return;  // the job ended the pool
        lock.lock();
    }
}

const std::shared_ptr<ThreadPool>& ThreadPool::shared() {
    // Never destroyed: detached work may still be queued when the process
    // ends, and its threads must not be joined from a static destructor.
    static auto* pool = new std::shared_ptr<ThreadPool>(
        std::make_shared<ThreadPool>(std::max(2u, std::thread::hardware_concurrency())));
    return *pool;
}

SerialExecutor::SerialExecutor(std::string label, std::shared_ptr<Executor> target)
    : label_(std::move(label)), target_(std::move(target)) {}

Executor& SerialExecutor::target() {
    // The shared pool is started on first use, so that an object that owns
    // an executor but never posts to it starts no thread.
    if (target_) return *target_;
    return *ThreadPool::shared();
}

std::shared_ptr<Executor> SerialExecutor::targetExecutor() const {
    if (target_) return target_;
    return ThreadPool::shared();
}

std::shared_ptr<Executor> concurrentBase(const std::shared_ptr<Executor>& executor) {
    if (auto* serial = dynamic_cast<SerialExecutor*>(executor.get())) return serial->targetExecutor();
    return executor;
}

std::shared_ptr<SerialExecutor> SerialExecutor::make(std::string label, std::shared_ptr<Executor> target) {
    return std::make_shared<SerialExecutor>(std::move(label), std::move(target));
}

void SerialExecutor::post(Job job) {
    bool schedule = false;
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
        schedule = !std::exchange(scheduled_, true);
    }
    if (schedule) target().post([self = shared_from_this()] { self->drain(); });
}

bool SerialExecutor::isCurrent() const { return detail::runningExecutor() == this; }

bool SerialExecutor::helpOnce() {
    Job job;
    {
        std::lock_guard guard(mutex_);
        if (!jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
    }
    if (job) {
        job();
        return true;
    }
    return target().helpOnce();
}

void SerialExecutor::drain() {
    detail::RunningOn running(this);
    for (int n = 0; n < drainBatch; ++n) {
        Job job;
        {
            std::lock_guard guard(mutex_);
            if (jobs_.empty()) {
                scheduled_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
    // More to do: give the thread back and come again.
    target().post([self = shared_from_this()] { self->drain(); });
}

void TestExecutor::post(Job job) {
    // Notified under the lock: the job may be all that keeps the test going,
    // and once it has run the test may destroy this executor, so the poster
    // must be done with it before the job can be taken.
    std::lock_guard guard(mutex_);
    jobs_.push_back(std::move(job));
    posted_.notify_all();
}

bool TestExecutor::isCurrent() const { return detail::runningExecutor() == this; }

bool TestExecutor::helpOnce() {
    std::unique_lock lock(mutex_);
    return runOne(lock);
}

bool TestExecutor::runOne(std::unique_lock<std::mutex>& lock) {
    if (jobs_.empty()) return false;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    {
        detail::RunningOn running(this);
        job();
        job = nullptr;
    }
    lock.lock();
    return true;
}

std::size_t TestExecutor::runUntilIdle() {
    std::size_t ran = 0;
    std::unique_lock lock(mutex_);
    while (runOne(lock)) ++ran;
    return ran;
}

bool TestExecutor::runUntil(const std::function<bool()>& done, Duration limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (runOne(lock)) {
        }
        lock.unlock();
        const bool finished = done();
        lock.lock();
        if (finished) return true;
        if (!posted_.wait_until(lock, until, [&] { return !jobs_.empty(); })) {
            lock.unlock();
            return done();
        }
    }
}

namespace MainExecutor {
namespace {
std::mutex& mainMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Executor>& injected() {
    static std::shared_ptr<Executor> e;
    return e;
}
}  // namespace

std::shared_ptr<Executor> get() {
    std::lock_guard guard(mainMutex());
    if (!injected()) injected() = SerialExecutor::make("main");
    return injected();
}

void set(std::shared_ptr<Executor> executor) {
    std::lock_guard guard(mainMutex());
    injected() = std::move(executor);
}

}  // namespace MainExecutor

}  // namespace tarnu
