#pragma once
// Task-local values: a value bound for a scope, seen by everything the
// binding task runs in that scope and by the child tasks it starts there,
// never by another task, whatever thread either resumes on.
//
// Outside a task (a plain thread of a short-lived program, a synchronous
// caller) the same binding holds for the calling thread instead, so code
// that reads a task-local value works for both kinds of caller.
//
//     inline const TaskLocal<Instant> deadline;
//     auto bound = deadline.bind(clock.now() + 2s);   // until `bound` ends
//     if (auto d = deadline.get()) ...
#include <memory>
#include <optional>
#include <utility>

#include "core/async/task.h"

namespace tarnu {

namespace detail {
inline Locals& threadLocals() {
    thread_local Locals locals;
    return locals;
}
// Where the caller's bindings live: its task's context, else its thread.
inline Locals& localsHere() {
    if (auto* p = currentPromise()) return p->context->locals;
    return threadLocals();
}
}  // namespace detail

template <typename T>
class TaskLocal {
public:
    TaskLocal() = default;
    TaskLocal(const TaskLocal&) = delete;
    TaskLocal& operator=(const TaskLocal&) = delete;

    // The innermost binding in force for the caller, absent when none is.
    std::optional<T> get() const {
        for (const detail::LocalNode* n = detail::localsHere().get(); n; n = n->next.get())
            if (n->key == this) return *static_cast<const T*>(n->value.get());
        return std::nullopt;
    }

    // Ends the binding when it goes; end bindings in the reverse order of
    // their making (as scopes do).
    class [[nodiscard]] Binding {
    public:
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;
        ~Binding() {
            if (slot_) *slot_ = std::move(saved_);
        }

    private:
        friend class TaskLocal;
        Binding(detail::Locals* slot, detail::Locals saved) : slot_(slot), saved_(std::move(saved)) {}
        detail::Locals* slot_;
        detail::Locals saved_;
    };

    Binding bind(T value) const {
        detail::Locals& slot = detail::localsHere();
        detail::Locals saved = slot;
        slot = std::make_shared<const detail::LocalNode>(
            detail::LocalNode{this, std::make_shared<const T>(std::move(value)), saved});
        return Binding(&slot, std::move(saved));
    }
};

}  // namespace tarnu
