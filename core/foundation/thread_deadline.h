#pragma once
// A deadline bound for the extent of a scope: to the running task when the
// caller runs in one (core/async; its child tasks inherit it), else to the
// running thread, as in the short-lived programs, where one analysis runs
// per thread. Each `Tag` is a deadline of its own. A binding takes the
// earlier of its deadline and the one in force; the clock of the outermost
// binding stays in force, so tests can bind a ManualClock.
#include <algorithm>
#include <optional>

#include "core/base/clock.h"
#include "core/foundation/scoped_local.h"

namespace tarnu {

template <typename Tag>
class ThreadDeadline {
    struct State {
        std::optional<Instant> deadline;
        const Clock* clock = nullptr;
    };
    static const ScopedLocal<State>& local() {
        static const ScopedLocal<State> l;
        return l;
    }
    static State state() { return local().get().value_or(State{}); }

public:
    static std::optional<Instant> current() { return state().deadline; }
    // The clock bound with the deadline in force (null when none is).
    static const Clock* clock() { return state().clock; }
    // False with no deadline; otherwise whether its clock is at or after it.
    static bool hasPassed() {
        const State s = state();
        return s.deadline && s.clock->now() >= *s.deadline;
    }

    class Scoped {
    public:
        // An absent `deadline` leaves the binding in force unchanged.
        explicit Scoped(std::optional<Instant> deadline, const Clock& clock = Clock::system())
            : binding_(bind(deadline, clock)) {}
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        using Binding = typename ScopedLocal<State>::Binding;
        static Binding bind(std::optional<Instant> deadline, const Clock& clock) {
            if (!deadline) return Binding();
            State s = state();
            if (!s.deadline) {
                s = State{deadline, &clock};
            } else {
                s.deadline = std::min(*s.deadline, *deadline);
            }
            return local().bind(s);
        }
        Binding binding_;
    };
};

}  // namespace tarnu
