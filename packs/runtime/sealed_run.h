#pragma once
// What every runner of pack code shares: the stop signal that a run raises
// to tell the worker running pack code in a helper to stop (`terminate`,
// then `kill`), and the one first-come, first-served lane of the process
// that all pack code holds while it runs, so pack code never runs twice at
// the same moment.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/async/actor.h"
#include "core/async/continuation.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/base/clock.h"
#include "core/base/uuid.h"
#include "ledger/reservations.h"

namespace tarnu {

class SealedLedger;
class SealedSnapshot;

// A sealed run: a pack's sealed code judging one snapshot of a settled file,
// charged to the sealed ledger first, its one verdict byte released at a
// fixed time after the charge. The nested stop signal and lane are shared by
// every runner of pack code; the run itself is built in packs/sealed, which
// defines its members.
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

    // One frame a worker sends before the snapshot: its payload and the
    // largest payload allowed in it.
    struct Frame {
        std::string bytes;
        std::int64_t cap = 0;
        bool operator==(const Frame&) const = default;
    };

    // The pack's sealed code: the snapshot's bytes, the deadline of its
    // answer and the run's stop signal give the raw output, or nothing. Safe
    // to call from any thread.
    using Worker = std::function<std::optional<std::string>(std::string_view bytes, Instant deadline,
                                                            std::shared_ptr<Abort> abort)>;

    struct Timing {
        Duration compute;  // the worker's deadline after the charge
        Duration release;  // when the verdict is released after the charge
        Duration grace;    // from terminate to kill
        bool operator==(const Timing&) const = default;
        static Timing standard() { return {milliseconds(800), milliseconds(1000), milliseconds(200)}; }
    };

    struct Outcome {
        struct Symbol {
            std::uint8_t value = 0;  // 0 to 15
            bool operator==(const Symbol&) const = default;
        };
        struct NotAdmitted {
            bool operator==(const NotAdmitted&) const = default;
        };
        std::variant<Symbol, NotAdmitted> value;
        static Outcome symbol(std::uint8_t b) { return {Symbol{b}}; }
        static Outcome notAdmitted() { return {NotAdmitted{}}; }
        bool operator==(const Outcome&) const = default;
    };

    // The verdict of a run whose sealed code did not judge.
    static constexpr std::uint8_t didNotRun = 1;

    // One byte below 16 is that byte; anything else is `didNotRun`.
    static std::uint8_t verdict(const std::optional<std::string>& output);

    // Where the worker's answer meets the release: either it arrived before
    // the close (in time or not) or it is late, never both.
    class Answer {
    public:
        void record(std::optional<std::string> output, bool inTime);
        // Closes the answer and gives the verdict; whether the worker had
        // arrived by then.
        std::pair<std::uint8_t, bool> close();
        bool arrivedOrLate() const;

    private:
        mutable std::mutex lock_;
        std::optional<std::string> output_;
        bool inTime_ = false;
        bool arrived_ = false;
        bool closed_ = false;
        bool late_ = false;
    };

    // The worker calls alive in the process, at most `cap`; a call keeps its
    // slot until the worker returns.
    class LiveWorkers {
    public:
        static constexpr int standardCap = 2;
        explicit LiveWorkers(int cap = standardCap) : cap_(cap) {}
        static const std::shared_ptr<LiveWorkers>& shared();

        // Takes a slot, or refuses; the first refusal of this object writes
        // one fault message.
        bool admit();
        void giveBack();
        int count() const;

    private:
        const int cap_;
        mutable std::mutex countLock_;
        int count_ = 0;
        std::mutex refusedLock_;
        bool refused_ = false;
    };

    // What a run runs on; the process's own unless a test gives its own.
    struct Environment {
        TaskClock* clock = nullptr;                // the continuous clock when absent
        std::shared_ptr<Lane> lane;                // the shared lane when absent
        std::shared_ptr<LiveWorkers> liveWorkers;  // the shared slots when absent
    };

    SealedRun(std::shared_ptr<SealedLedger> ledger, PublisherID publisher, Worker worker);
    SealedRun(std::shared_ptr<SealedLedger> ledger, PublisherID publisher, Worker worker, Environment environment);

    // Charges the ledger, runs the worker and answers the verdict at
    // `timing.release` after the charge, or `notAdmitted` when the ledger
    // refused. Never fails.
    Task<Outcome> run(SealedSnapshot snapshot) const;

    std::shared_ptr<SealedLedger> ledger;
    PublisherID publisher;
    Timing timing;
    Worker worker;
    Environment environment;
};

}  // namespace tarnu
