#pragma once
// Where the query layer's blocking helper work runs: serial executors on a
// pool of threads of their own, so that waiting on a helper never holds a
// thread of the shared task pool.
#include <memory>
#include <string>

#include "core/async/executor.h"

namespace tarnu::QueryLanes {

// The pool of threads that carry the query layer's serial queues; it lives
// until the process ends.
const std::shared_ptr<ThreadPool>& pool();

// A new serial queue on that pool.
std::shared_ptr<SerialExecutor> make(std::string label);

}  // namespace tarnu::QueryLanes
