#pragma once
// What every runner of pack code shares: the stop signal that a run raises
// to tell the worker running pack code in a helper to stop (`terminate`,
// then `kill`), and the one first-come, first-served lane of the process
// that all pack code holds while it runs, so pack code never runs twice at
// the same moment.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/async/actor.h"
#include "core/async/continuation.h"
#include "core/async/task.h"
#include "core/foundation/uuid.h"

namespace tarnu {

struct SealedRun {
    // Ordered by case order: `terminate` below `kill`.
    enum class Stop : std::uint8_t { terminate, kill };

    // One per run, shared by the run and its worker. The level only rises;
    // a handler is always called outside the lock, so it may take other
    // locks, kill a process or raise again; it is given the levels in order,
    // each at most once, however raises and a new handler race.
    class Abort {
    public:
        using Handler = std::function<void(Stop)>;

        static std::shared_ptr<Abort> make() { return std::make_shared<Abort>(); }

        // Installs `handler` in place of a previous one; a level already
        // raised reaches the new handler at once.
        void on(Handler handler);
        // Raises the level to `stop`; a raise that does not increase it does
        // nothing.
        void raise(Stop stop);
        std::optional<Stop> level() const;

    private:
        void deliver(std::unique_lock<std::mutex>& guard);

        mutable std::mutex lock_;
        std::optional<Stop> level_;
        Handler handler_;
        std::optional<Stop> delivered_;  // the highest level the current handler was given
        bool delivering_ = false;
    };

    // The lane. Waiters are handed the lane one by one in arrival order; a
    // leaving holder passes it straight to the first waiter, so no newcomer
    // takes it in between.
    class Lane final : public Actor, public std::enable_shared_from_this<Lane> {
    public:
        // The process's lane, made on first use on the shared pool.
        static const std::shared_ptr<Lane>& shared();
        // A lane of its own (tests drive one on their executor).
        static std::shared_ptr<Lane> make(std::shared_ptr<Executor> target = nullptr);
        explicit Lane(std::shared_ptr<Executor> target);

        // Takes the lane, waiting for it while it is busy.
        Task<void> enter();
        // Takes the lane unless the calling task is or becomes cancelled
        // first: true when the caller now holds it.
        Task<bool> enterUnlessCancelled();
        Task<void> leave();
        // Ends the wait of the waiter `id` with false; nothing when it was
        // already handed the lane.
        Task<void> cancel(Uuid id);

        // For tests: whether the lane is held and how many wait for it.
        Task<bool> isBusy();
        Task<std::size_t> waitingCount();

    private:
        struct Waiter {
            Uuid id;
            Continuation<bool> entered;
        };

        static Uuid freshID();

        bool busy_ = false;
        std::deque<Waiter> waiting_;
    };
};

}  // namespace tarnu
