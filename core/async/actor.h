#pragma once
// Actors: objects whose state is touched by one piece of work at a time.
//
// An actor of the design becomes a C++ class that derives from `Actor` and
// is held by `std::shared_ptr`. Each of its asynchronous methods returns a
// `Task` and starts with `co_await enter();`, which moves the caller's
// coroutine onto the actor's serial executor (no hop when it is already
// there). From then on the method owns the actor's state until its next
// `co_await`: every `co_await` is a suspension point after which other calls
// may have run on the actor, so the method reads again what it relies on,
// exactly as the design's "re-read after every suspension" says. Nothing is
// locked: no mutex guards actor state. When the method ends, its caller hops
// back to its own executor.
//
// An actor derives `std::enable_shared_from_this` of its own class. A call
// of one of its method coroutines holds the actor from the call until the
// call ends, so a caller may start a call and let its own reference go
// (`detach(counter->add(1, clock)); counter.reset();`): the actor goes once
// its last call has ended.
//
// Timers and detached tasks of an actor that run for its whole life hold it
// weakly (`weak_from_this()`, in a static coroutine), so that they never keep
// it alive; they stop when it is gone.
//
//     class Counter final : public Actor, public std::enable_shared_from_this<Counter> {
//     public:
//         Counter() : Actor("tarnu.counter") {}
//         Task<int> add(int n, TaskClock& clock) {
//             co_await enter();
//             const int before = value_;
//             co_await sleepFor(clock, std::chrono::seconds(1));  // others may run here
//             value_ += n;              // read value_ again: `before` may be stale
//             co_return value_ - before;
//         }
//     private:
//         int value_ = 0;             // touched only on the actor
//     };
//
// A synchronous method that must not interleave at all (it never suspends)
// can run its body with `executor()->runSync(...)` for callers outside the
// runtime (plain threads); tasks call its task form, which hops onto the
// actor and runs the same body.
#include <memory>
#include <string>

#include "core/async/executor.h"
#include "core/async/task.h"

namespace tarnu {

class Actor {
public:
    // `target` absent: the shared pool.
    explicit Actor(std::string label, std::shared_ptr<Executor> target = nullptr)
        : executor_(SerialExecutor::make(std::move(label), std::move(target))) {}
    virtual ~Actor() = default;
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    const std::shared_ptr<SerialExecutor>& executor() const { return executor_; }
    // Whether the calling thread runs this actor's work now.
    bool isIsolated() const { return executor_->isCurrent(); }

protected:
    HopTo enter() const { return hopTo(executor_); }

private:
    std::shared_ptr<SerialExecutor> executor_;
};

}  // namespace tarnu
