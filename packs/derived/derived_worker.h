#pragma once
// One running plug-in host holding the detector of one pack: its start (the
// ready frame and the module load within the start-up time), the memory
// watchdog that kills the host once its footprint passes the limit, the runs
// (the run and input frames, the detector's calls answered through the
// brokers under per-call time caps, per-run call counts and a reply budget),
// and dropping and retiring it.
//
// `start` and `perform` block the calling thread on the host's pipes; the
// runtime runs each on a thread of its own. `drop` may be called from any
// thread at any time: it kills the host and ends every wait of the running
// run at once. Every time reading and every scheduled item (the watchdog's
// samples, the call time-outs, the host's deadlines) goes through the
// timing's timer, so a test drives them all on one test clock.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/async/task_clock.h"
#include "core/findings/pack_identity.h"
#include "core/base/clock.h"
#include "core/sensors/sensor_event.h"
#include "helperkit/helper_process.h"
#include "helperkit/timer.h"
#include "packs/format/capability.h"
#include "packs/format/manifest_vocabulary.h"
#include "packs/runtime/broker_request.h"
#include "packs/runtime/derived_frames.h"

namespace tarnu {

// A timer whose items are due on a task clock (the test clock in tests),
// which it keeps.
class TaskClockTimer final : public Timer {
public:
    explicit TaskClockTimer(std::shared_ptr<TaskClock> clock) : clock_(std::move(clock)) {}
    std::uint64_t schedule(Instant due, std::function<void()> work) override {
        return clock_->schedule(due, [work = std::move(work)] { work(); });
    }
    void cancel(std::uint64_t token) override { clock_->cancel(token); }
    Instant now() const override { return clock_->now(); }

private:
    std::shared_ptr<TaskClock> clock_;
};

class DerivedWorker final : public std::enable_shared_from_this<DerivedWorker> {
    struct Private {};

public:
    // Which pack, under which consent, a worker was started for; a warm
    // worker serves only an equal authority.
    struct Authority {
        PackKey pack;
        std::string digest;
        std::uint64_t consentGeneration = 0;
        std::optional<ExecutionProfile> profile;
        bool operator==(const Authority&) const = default;
    };

    struct Timing {
        Duration startup;     // spawn, ready frame and load together
        Duration wall;        // a run's deadline without AI classification
        Duration wallWithAI;  // with it
        std::map<Capability::Kind, Duration> caps;  // one broker call of each kind
        Duration idle;                              // how long a warm worker may idle
        std::uint64_t footprint = 0;                // bytes
        Duration sample;                            // the watchdog's period
        std::int64_t replies = 0;                   // reply bytes one run may send
        // The shared timer when absent. Held, since a worker retired on a
        // thread of its own may still cancel its watchdog's sample there.
        std::shared_ptr<Timer> timer;

        Timer& clock() const { return timer ? *timer : Timer::shared(); }
        Instant now() const { return clock().now(); }
        // 2 s, 2.5 s, 6 s, {query 0.2 s, mint 0.05 s, classify 2 s}, 2 s,
        // 256 MiB, 20 ms, 1 MiB, the shared timer.
        static Timing standard();
    };

    struct StartFailure {
        std::string reason;  // "startup" or "footprint"
        bool operator==(const StartFailure&) const = default;
    };

    enum class Coverage { full, partial };

    struct Outcome {
        struct Findings {
            std::vector<DerivedFrames::HostFinding> findings;
            Coverage coverage = Coverage::full;
            bool operator==(const Findings&) const = default;
        };
        struct DidNotRun {
            std::string reason;
            bool operator==(const DidNotRun&) const = default;
        };
        struct Incomplete {  // never the worker's own; the runtime's
            std::string reason;
            bool operator==(const Incomplete&) const = default;
        };
        std::variant<Findings, DidNotRun, Incomplete> value;
        static Outcome didNotRun(std::string reason) { return {DidNotRun{std::move(reason)}}; }
        bool operator==(const Outcome&) const = default;
    };

    // What a run ends with: its outcome and the evidence tokens (32
    // lowercase hexadecimal digits each) the brokers minted and the detector
    // was given.
    struct Performed {
        Outcome outcome;
        std::set<std::string> minted;
    };

    // Spawns the host, waits for its ready frame and loads `module` with the
    // host functions `imports`, all within `timing.startup`. A failed start
    // leaves no process behind.
    static std::expected<std::shared_ptr<DerivedWorker>, StartFailure> start(const std::string& executable,
                                                                              std::string_view module,
                                                                              const std::vector<std::string>& imports,
                                                                              Authority authority, const Timing& timing);

    DerivedWorker(Private, Authority authority, std::shared_ptr<HelperProcess> helper, const Timing& timing);
    ~DerivedWorker();
    DerivedWorker(const DerivedWorker&) = delete;
    DerivedWorker& operator=(const DerivedWorker&) = delete;

    // One detector run; never two at once on one worker.
    Performed perform(std::string_view input, std::uint64_t token, const DerivedRun& run,
                      const std::set<Capability::Kind>& granted, const std::set<std::string>& queries,
                      const std::shared_ptr<PluginBrokers>& brokers, Instant deadline, const Timing& timing);

    // Kills the host; the running run ends with "dropped".
    void drop();
    // Kills the host and waits for it to exit; a second call does nothing.
    void retire();

    // The input frame of a run: the token, then the event's columns that
    // `never` does not name.
    static std::string input(const SensorEvent& event, std::uint64_t token, const std::set<ColumnID>& never);

    const Authority& authority() const { return authority_; }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    bool fired() const;
    bool isRunning() const { return helper_->isRunning(); }
    // Not finished, its host still runs, its watchdog has not fired.
    bool usable() const { return !finished() && isRunning() && !fired(); }
    pid_t pid() const { return helper_->pid(); }

private:
    class Watchdog;
    class Answer;

    bool load(std::string_view module, const std::vector<std::string>& imports);
    Outcome serve(std::string_view input, std::uint64_t token, const DerivedRun& run,
                  const std::set<Capability::Kind>& granted, const std::set<std::string>& queries,
                  const std::shared_ptr<PluginBrokers>& brokers, Instant deadline, const Timing& timing,
                  std::set<std::string>& minted);
    std::optional<StrictJSON::JSONValue> ask(const BrokerRequest& request, const DerivedRun& run,
                                             const std::shared_ptr<PluginBrokers>& brokers, Instant callDeadline,
                                             const Timing& timing);
    bool isDropped() const;

    const Authority authority_;
    const std::shared_ptr<Timer> timer_;  // outlives the helper and the watchdog, which use it
    const std::shared_ptr<HelperProcess> helper_;
    const std::shared_ptr<Watchdog> watchdog_;
    std::atomic<bool> finished_{false};
    mutable std::mutex inFlightLock_;
    std::shared_ptr<Answer> inFlight_;
    mutable std::mutex droppedLock_;
    bool dropped_ = false;
    std::mutex reapingLock_;
    bool reaping_ = false;
};

}  // namespace tarnu
