#pragma once
// Unstructured tasks that inherit the task-local values of the task that
// starts them, but not its cancellation: the read, collection and timer tasks
// of the incident check, which outlive the wait that started them when they
// lose their race, and are cancelled only through their handles.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/task.h"

namespace tarnu::incident {

// The task-local values of the running task (none outside a task).
inline detail::Locals currentLocals() {
    auto* p = detail::currentPromise();
    return p ? p->context->locals : detail::Locals();
}

// The executor on which the running task's children run.
inline std::shared_ptr<Executor> childExecutor() { return concurrentBase(detail::currentExecutorOrPool()); }

template <typename T>
TaskHandle startInheriting(Task<T> task, detail::Locals locals, std::shared_ptr<Executor> executor) {
    auto context = detail::TaskContext::root();
    context->locals = std::move(locals);
    detail::startOwned(std::move(task), context, std::move(executor));
    return TaskHandle(context);
}

// Results that child tasks hand to their parent in the order they finish;
// taking one waits (not ended by cancellation) until one is there.
template <typename T>
class FinishInbox {
public:
    void push(T value) {
        std::shared_ptr<detail::Signal> fire;
        {
            std::lock_guard guard(mutex_);
            items_.push_back(std::move(value));
            fire = std::move(waiting_);
        }
        if (fire) fire->fire();
    }

    Task<T> take() {
        for (;;) {
            std::shared_ptr<detail::Signal> signal;
            {
                std::lock_guard guard(mutex_);
                if (!items_.empty()) {
                    T value = std::move(items_.front());
                    items_.pop_front();
                    co_return value;
                }
                waiting_ = std::make_shared<detail::Signal>();
                signal = waiting_;
            }
            co_await signal->wait();
        }
    }

private:
    std::mutex mutex_;
    std::deque<T> items_;
    std::shared_ptr<detail::Signal> waiting_;
};

}  // namespace tarnu::incident
