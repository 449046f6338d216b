#pragma once
// Task-local values: a value bound for a scope, seen by everything the
// binding task runs in that scope and by the child tasks it starts there,
// never by another task, whatever thread either resumes on.
//
// Outside a task (a plain thread of a short-lived program, a synchronous
// caller) the same binding holds for the calling thread instead, so code
// that reads a task-local value works for both kinds of caller. The
// mechanism lives in core/foundation (`ScopedLocal`), so that code below
// the runtime can bind values that tasks carry.
//
//     inline const TaskLocal<Instant> deadline;
//     auto bound = deadline.bind(clock.now() + 2s);   // until `bound` ends
//     if (auto d = deadline.get()) ...
#include "core/async/task.h"
#include "core/foundation/scoped_local.h"

namespace tarnu {

template <typename T>
using TaskLocal = ScopedLocal<T>;

}  // namespace tarnu
