#pragma once
// Values bound for a scope: seen by everything the binder runs in that scope
// and by nothing else. Outside the task runtime a binding belongs to the
// calling thread; inside a task of core/async it belongs to the task (which
// hands it on to the child tasks it starts there), whatever thread the task
// resumes on. The runtime installs the lookup of the running task's
// bindings; code down here needs nothing of it.
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace tarnu {

namespace detail {

// One binding; immutable, shared by whoever inherited it.
struct LocalNode {
    const void* key;
    std::shared_ptr<const void> value;
    std::shared_ptr<const LocalNode> next;
};
using Locals = std::shared_ptr<const LocalNode>;

// The running task's bindings, or null outside a task.
using LocalsLookup = Locals* (*)();
inline std::atomic<LocalsLookup>& localsLookup() {
    static std::atomic<LocalsLookup> lookup{nullptr};
    return lookup;
}
inline Locals& threadLocals() {
    thread_local Locals locals;
    return locals;
}
// Where the caller's bindings live: its task's, else its thread's.
inline Locals& localsHere() {
    if (const LocalsLookup lookup = localsLookup().load(std::memory_order_acquire))
        if (Locals* task = lookup()) return *task;
    return threadLocals();
}

}  // namespace detail

template <typename T>
class ScopedLocal {
public:
    ScopedLocal() = default;
    ScopedLocal(const ScopedLocal&) = delete;
    ScopedLocal& operator=(const ScopedLocal&) = delete;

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
        // No binding at all.
        Binding() noexcept : slot_(nullptr) {}
        Binding(Binding&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)), saved_(std::move(other.saved_)) {}
        Binding& operator=(Binding&&) = delete;
        ~Binding() {
            if (slot_) *slot_ = std::move(saved_);
        }

    private:
        friend class ScopedLocal;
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
