#pragma once
// A deadline bound for the extent of a scope on the running thread. It stands
// in for a task-local value in the short-lived programs, where one analysis
// runs per thread. Each `Tag` is a deadline of its own. A binding takes the
// earlier of its deadline and the one in force; the clock of the outermost
// binding stays in force, so tests can bind a ManualClock.
#include <algorithm>
#include <optional>

#include "core/foundation/clock.h"

namespace tarnu {

template <typename Tag>
class ThreadDeadline {
    struct State {
        std::optional<Instant> deadline;
        const Clock* clock = nullptr;
    };
    static State& state() {
        thread_local State s;
        return s;
    }

public:
    static std::optional<Instant> current() { return state().deadline; }
    // The clock bound with the deadline in force (null when none is).
    static const Clock* clock() { return state().clock; }
    // False with no deadline; otherwise whether its clock is at or after it.
    static bool hasPassed() {
        const State& s = state();
        return s.deadline && s.clock->now() >= *s.deadline;
    }

    class Scoped {
    public:
        // An absent `deadline` leaves the binding in force unchanged.
        explicit Scoped(std::optional<Instant> deadline, const Clock& clock = Clock::system()) : saved_(state()) {
            if (!deadline) return;
            State& s = state();
            if (!s.deadline) {
                s = State{deadline, &clock};
            } else {
                s.deadline = std::min(*s.deadline, *deadline);
            }
        }
        ~Scoped() { state() = saved_; }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        typename ThreadDeadline::State saved_;
    };
};

}  // namespace tarnu
