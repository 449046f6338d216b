#pragma once
// A serial queue: one thread that runs the tasks given to it one at a time,
// in order, and delayed tasks once their instant of the given clock has come.
//
// A stopgap for the long-lived services of the paste guard until they run on
// the engine's task runtime. Timers follow the injected clock: tests drive it
// with a ManualClock, call `clockMoved()` after moving it and
// `waitUntilIdle()` to let everything due run, so nothing sleeps for real.
//
// Destroying the queue drops the tasks that have not run. The queue may be
// destroyed from one of its own tasks.
#include <functional>
#include <memory>
#include <string>

#include "core/foundation/clock.h"

namespace tarnu {

class SerialQueue {
public:
    SerialQueue(std::string label, const Clock& clock);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task);
    // Runs `task` once `delay` of the clock has passed.
    void asyncAfter(Duration delay, std::function<void()> task);

    // Tells the queue that its clock moved (a manual clock in tests).
    void clockMoved();
    // Waits until no task is ready, none is due and none is running. Never
    // call it from a task of this queue.
    void waitUntilIdle();

    const std::string& label() const { return label_; }
    const Clock& clock() const { return clock_; }
    bool isCurrent() const;

    struct State;

private:
    std::string label_;
    const Clock& clock_;
    std::shared_ptr<State> state_;
};

}  // namespace tarnu
