#pragma once
// Runs a synchronous job of the repository guard as a task of its own on
// another executor and hands its answer back to the awaiting caller: scans
// and file-system probes never run on the guard's serial executor. The job
// ends on its own even when the caller is cancelled meanwhile.
#include <memory>
#include <type_traits>
#include <utility>

#include "core/async/executor.h"
#include "core/async/task.h"
#include "repogate/guard/pending_answer.h"

namespace tarnu::repo_guard {

template <typename F>
Task<std::invoke_result_t<F&>> callJob(F job) {
    co_return job();
}

// `job` must hold copies of everything it reads.
template <typename F>
Task<std::invoke_result_t<F&>> offActor(std::shared_ptr<Executor> executor, F job) {
    using R = std::invoke_result_t<F&>;
    Task<R> task = callJob(std::move(job));
    const std::shared_ptr<PendingAnswer<R>> pending = PendingAnswer<R>::start(std::move(task), std::move(executor));
    Task<R> answer = pending->value();
    R value = co_await std::move(answer);
    co_return value;
}

}  // namespace tarnu::repo_guard
