/*
 * Drives a detector in a separate host process over framed messages. Starting spawns the host,
 * arms a memory watchdog and loads the module; a run then writes its opening frames and loops,
 * reading a message, putting the detector's call to the brokers and writing the reply, until the
 * detector is done or a rule ends the run. Broker work happens on the thread pool while the run's
 * thread blocks on a shared answer, which the broker, a time-out or a drop may resolve. A killed
 * host shows up in the loop only as a failed read or write, so the causes are kept as flags and
 * consulted afterwards.
 */
#include "packs/derived/derived_worker.h"

#include <chrono>
#include <condition_variable>

#include "core/async/executor.h"
#include "core/async/task.h"
#include "helperkit/frame_codec.h"
#include "helperkit/sandbox_launcher.h"
#include "packs/derived/query_broker.h"

namespace tarnu {
namespace {

double secondsOf(Duration d) { return std::chrono::duration<double>(d).count(); }

// Holds for empty text too, so the caller checks the length first.
bool isLowerHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The token of a mint answer: an object with the one member "token", a
// string of 32 lowercase hexadecimal digits.
std::optional<std::string> mintedToken(const StrictJSON::JSONValue& answer) {
    // Extra members, upper-case digits or a length other than 32 all give nullopt, and `serve`
    // then treats the mint as having no answer.
    if (!answer.isObject() || answer.members().size() != 1) return std::nullopt;
    const auto& member = answer.members()[0];
    if (member.key() != "token") return std::nullopt;
    const auto text = member.value().asString();
    if (!text || text->size() != 32 || !isLowerHex(*text)) return std::nullopt;
    return std::string(*text);
}

}  // namespace

// Samples the host's footprint on the timer: at once, then every period.
// Above the limit it kills the host, once, and stops; it also stops when the
// footprint can no longer be read (the host is gone) or when cancelled.
class DerivedWorker::Watchdog final : public std::enable_shared_from_this<Watchdog> {
public:
    Watchdog(std::shared_ptr<HelperProcess> helper, std::uint64_t limit, Duration sample, std::shared_ptr<Timer> kept,
             Timer& timer)
        : helper_(std::move(helper)), kill_(helper_->killer()), limit_(limit), sample_(sample), kept_(std::move(kept)),
          timer_(timer) {}

    // Kept out of the constructor because `weak_from_this` is empty until a shared_ptr owns the
    // object, and the sample would then do nothing.
    void begin() { arm(timer_.now()); }

    bool fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }

    void cancel() {
        // `tick` kills under this same mutex, so once `cancel` returns the watchdog can no longer
        // signal the host. `retire` relies on that before it reaps the process.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (token_) timer_.cancel(*token_);
        token_.reset();
    }

private:
    void arm(Instant due) {
        // Held across `schedule` so that a sample due at once on another thread cannot clear
        // `token_` before it is stored. The weak pointer lets the watchdog be destroyed while a
        // sample is pending.
        std::lock_guard lock(mutex_);
        if (cancelled_ || fired_) return;
        token_ = timer_.schedule(due, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick();
        });
    }

    void tick() {
        // Read before locking, so `cancel` and `fired` do not wait for the measurement.
        const std::optional<std::uint64_t> footprint = helper_->footprint();
        {
            std::lock_guard lock(mutex_);
            token_.reset();
            if (cancelled_ || !footprint) return;
            // The limit itself is allowed: at 268435456 bytes the host lives, one byte more kills
            // it. Flag and kill share one lock, so a run that sees the host exit and then asks
            // `fired` gets true.
            if (*footprint > limit_) {
                fired_ = true;
                kill_();
                return;
            }
        }
        // Done after the lock is released, since `arm` takes it again; a cancel in between is
        // caught there. The period counts from the end of this sample, so slow readings do not
        // pile up.
        arm(timer_.now() + sample_);
    }

    const std::shared_ptr<HelperProcess> helper_;
    const std::function<bool()> kill_;
    const std::uint64_t limit_;
    const Duration sample_;
    // Null when the shared timer is used; otherwise it keeps alive the timer that `timer_` refers
    // to.
    const std::shared_ptr<Timer> kept_;
    Timer& timer_;
    mutable std::mutex mutex_;
    bool fired_ = false;
    bool cancelled_ = false;
    std::optional<std::uint64_t> token_;
};

// One broker call's answer: the first resolution wins (the broker's, the
// call's time-out or a drop).
class DerivedWorker::Answer {
public:
    void resolve(std::optional<StrictJSON::JSONValue> value, bool answered) {
        {
            std::lock_guard lock(mutex_);
            // A broker may finish after the time-out has already resolved the call; its value is
            // then thrown away.
            if (done_) return;
            stored_ = std::move(value);
            answered_ = answered;
            done_ = true;
        }
        ready_.notify_all();
    }

    // The value and whether the broker gave it.
    std::pair<std::optional<StrictJSON::JSONValue>, bool> wait() {
        std::unique_lock lock(mutex_);
        // The predicate also covers a resolution that came before the wait began.
        ready_.wait(lock, [&] { return done_; });
        return {stored_, answered_};
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<StrictJSON::JSONValue> stored_;
    bool answered_ = false;
    bool done_ = false;
};

namespace {

// The parameters are taken by value because the detached task can outlive the `ask` that started
// it.
Task<void> askBrokers(std::shared_ptr<PluginBrokers> brokers, BrokerRequest request, DerivedRun run,
                      std::function<void(std::optional<StrictJSON::JSONValue>)> resolve) {
    std::optional<StrictJSON::JSONValue> value;
    try {
        auto pending = brokers->answer(std::move(request), std::move(run));
        value = co_await std::move(pending);
    } catch (...) {
        // A broker failure becomes an absent value and is still resolved, so the run goes on at
        // once instead of sitting out the call's cap.
        value.reset();
    }
    resolve(std::move(value));
}

}  // namespace

DerivedWorker::Timing DerivedWorker::Timing::standard() {
    return Timing{.startup = seconds(2),
                  .wall = milliseconds(2500),
                  .wallWithAI = seconds(6),
                  .caps = {{Capability::Kind::query, milliseconds(200)},
                           {Capability::Kind::evidenceMint, milliseconds(50)},
                           {Capability::Kind::aiClassify, seconds(2)}},
                  .idle = seconds(2),
                  .footprint = 268'435'456,
                  .sample = milliseconds(20),
                  .replies = 1'048'576,
                  .timer = nullptr};
}

DerivedWorker::DerivedWorker(Private, Authority authority, std::shared_ptr<HelperProcess> helper, const Timing& timing)
    : authority_(std::move(authority)), timer_(timing.timer), helper_(std::move(helper)),
      watchdog_(std::make_shared<Watchdog>(helper_, timing.footprint, timing.sample, timing.timer, timing.clock())) {}

DerivedWorker::~DerivedWorker() {
    // One nobody retired still leaves no host behind; the reaper collects it.
    if (!finished()) {
        watchdog_->cancel();
        helper_->kill();
    }
}

bool DerivedWorker::fired() const { return watchdog_->fired(); }

bool DerivedWorker::isDropped() const {
    std::lock_guard lock(droppedLock_);
    return dropped_;
}

std::expected<std::shared_ptr<DerivedWorker>, DerivedWorker::StartFailure> DerivedWorker::start(
    const std::string& executable, std::string_view module, const std::vector<std::string>& imports,
    Authority authority, const Timing& timing) {
    const Instant t0 = timing.now();
    auto helper = SandboxLauncher::start(executable, {}, secondsOf(timing.startup), HelperQoS::utility, {},
                                         timing.clock());
    if (!helper) return std::unexpected(StartFailure{"startup"});
    auto worker = std::make_shared<DerivedWorker>(Private{}, std::move(authority), std::move(helper), timing);
    // Watching starts before the load, so memory the module takes while loading counts as well.
    worker->watchdog_->begin();

    bool loaded = false;
    // Spawn and load share one budget: if the spawn used 1.5 s of 2 s, the load gets 0.5 s.
    const Duration remaining = timing.startup - (timing.now() - t0);
    if (remaining > Duration::zero()) {
        const std::optional<bool> done = worker->helper_->deadline(
            secondsOf(remaining), [&]() -> std::optional<bool> { return worker->load(module, imports); });
        // The clock is read again because a load can succeed just past the limit; finishing
        // exactly on it still counts.
        loaded = done && *done && timing.now() - t0 <= timing.startup;
    }
    // Read once, so the decision and the reported reason agree. A kill by the watchdog also makes
    // the load fail, which is why footprint takes precedence over startup.
    const bool fired = worker->fired();
    if (loaded && !fired) return worker;
    worker->retire();
    return std::unexpected(StartFailure{fired ? "footprint" : "startup"});
}

bool DerivedWorker::load(std::string_view module, const std::vector<std::string>& imports) {
    if (!FrameCodec::write(DerivedFrames::load(imports), *helper_, DerivedFrames::loadCap)) return false;
    if (!FrameCodec::write(module, *helper_, DerivedFrames::moduleCap)) return false;
    const auto reply = FrameCodec::read(*helper_, DerivedFrames::loadReplyCap);
    return reply && *reply && DerivedFrames::isLoaded(**reply);
}

DerivedWorker::Performed DerivedWorker::perform(std::string_view input, std::uint64_t token, const DerivedRun& run,
                                                const std::set<Capability::Kind>& granted,
                                                const std::set<std::string>& queries,
                                                const std::shared_ptr<PluginBrokers>& brokers, Instant deadline,
                                                const Timing& timing) {
    Performed performed{Outcome::didNotRun("exited"), {}};
    const Duration remaining = std::max(deadline - timing.now(), Duration::zero());
    // `minted` is filled by reference, so tokens minted before a run fails still reach the caller.
    const std::optional<Outcome> served = helper_->deadline(secondsOf(remaining), [&]() -> std::optional<Outcome> {
        return serve(input, token, run, granted, queries, brokers, deadline, timing, performed.minted);
    });
    performed.outcome = served ? *served : Outcome::didNotRun("wall");
    // A kill by the watchdog or by `drop` reaches `serve` as a failed read or write, reported as
    // exited, so the flags decide the real reason. They override findings too, with footprint
    // ahead of dropped. The clock turns only an exited outcome into wall; a trap or protocol
    // reason stands.
    if (fired()) {
        performed.outcome = Outcome::didNotRun("footprint");
    } else if (isDropped()) {
        performed.outcome = Outcome::didNotRun("dropped");
    } else if (timing.now() >= deadline && performed.outcome == Outcome::didNotRun("exited")) {
        performed.outcome = Outcome::didNotRun("wall");
    }
    return performed;
}

DerivedWorker::Outcome DerivedWorker::serve(std::string_view input, std::uint64_t token, const DerivedRun& run,
                                            const std::set<Capability::Kind>& granted,
                                            const std::set<std::string>& queries,
                                            const std::shared_ptr<PluginBrokers>& brokers, Instant deadline,
                                            const Timing& timing, std::set<std::string>& minted) {
    std::map<Capability::Kind, int> calls;
    std::int64_t replied = 0;
    bool unanswered = false;
    const auto exited = [] { return Outcome::didNotRun("exited"); };

    if (!FrameCodec::write(DerivedFrames::run(token), *helper_, DerivedFrames::runCap) ||
        !FrameCodec::write(input, *helper_, DerivedFrames::inputCap))
        return exited();
    auto frame = FrameCodec::read(*helper_, DerivedFrames::messageCap);
    while (true) {
        if (!frame || !*frame) return exited();
        // A frame read at the deadline or later is discarded, even one that carries findings.
        if (timing.now() >= deadline) return Outcome::didNotRun("wall");
        const std::optional<DerivedFrames::Message> message = DerivedFrames::message(**frame);
        if (!message) return Outcome::didNotRun("protocol");
        if (const auto* trap = std::get_if<DerivedFrames::Message::Trap>(&message->value))
            return Outcome::didNotRun("trap: " + trap->word);
        // Coverage is partial if either the flag in the message or the one kept by this loop is
        // set.
        if (const auto* done = std::get_if<DerivedFrames::Message::Done>(&message->value))
            return Outcome{Outcome::Findings{done->findings,
                                             done->unanswered || unanswered ? Coverage::partial : Coverage::full}};

        // Trap and Done have returned above, so a Call is expected here; std::get would throw for
        // another alternative.
        const auto& call = std::get<DerivedFrames::Message::Call>(message->value);
        // The token ties a call to this run; a call bearing another one ends the run.
        if (call.token != token) return Outcome::didNotRun("protocol");
        const Capability::Kind needed = neededCapability(call.request);
        // Counted before the check, so an allowance of 3 lets the third call through and ends the
        // run on the fourth. A kind without an entry has no allowance at all.
        const int count = ++calls[needed];
        if (!granted.contains(needed)) return Outcome::didNotRun("protocol");
        const auto allowance = DerivedFrames::callsPerRun().find(needed);
        if (allowance == DerivedFrames::callsPerRun().end() || count > allowance->second)
            return Outcome::didNotRun("protocol");

        const auto* query = std::get_if<BrokerRequest::Query>(&call.request.value);
        std::optional<StrictJSON::JSONValue> kept;
        // A query outside `queries` is no protocol error: the brokers are not asked, the reply
        // carries no value, and the findings end up partial.
        if (!query || queries.contains(query->id)) {
            const Instant now = timing.now();
            const auto cap = timing.caps.find(needed);
            // The call gets its own cap or what the run has left, whichever is shorter: a query
            // with a 0.2 s cap, made 2.4 s into a 2.5 s run, gets 0.1 s. A kind without a cap is
            // due at once, so `ask` returns nothing.
            const Instant callDeadline = std::min(cap == timing.caps.end() ? now : now + cap->second, deadline);
            std::optional<StrictJSON::JSONValue> answer = ask(call.request, run, brokers, callDeadline, timing);
            if (isDropped()) return Outcome::didNotRun("dropped");
            if (timing.now() >= deadline) return Outcome::didNotRun("wall");
            if (answer && std::holds_alternative<BrokerRequest::Mint>(call.request.value)) {
                // An answer that is not a proper token is withheld, so the detector never receives
                // a mint answer that `minted` lacks.
                if (auto minting = mintedToken(*answer)) {
                    minted.insert(std::move(*minting));
                } else {
                    answer.reset();
                }
            }
            kept = std::move(answer);
        }
        std::string reply = DerivedFrames::answer(kept);
        // An answer too long for its frame went out as null: it counts as absent.
        if (kept && reply == DerivedFrames::answer(std::nullopt) && !kept->isNull()) kept.reset();
        // Only queries set this flag: one that was refused, timed out, too long, or not full and
        // fresh makes the run partial, while a missing mint or classification does not.
        if (query && !(kept && QueryBroker::isFullAndFresh(kept))) unanswered = true;
        replied += static_cast<std::int64_t>(reply.size());
        // The sum covers the whole run and is checked before the write, so the reply that breaks
        // the budget is not sent. With the standard budget 1048576 bytes pass and one more ends
        // the run.
        if (replied > timing.replies) return Outcome::didNotRun("trap: replies");
        if (!FrameCodec::write(reply, *helper_, DerivedFrames::answerCap)) return exited();
        frame = FrameCodec::read(*helper_, DerivedFrames::messageCap);
    }
}

std::optional<StrictJSON::JSONValue> DerivedWorker::ask(const BrokerRequest& request, const DerivedRun& run,
                                                        const std::shared_ptr<PluginBrokers>& brokers,
                                                        Instant callDeadline, const Timing& timing) {
    // With no time left the brokers are not called at all.
    if (callDeadline - timing.now() <= Duration::zero()) return std::nullopt;
    auto answer = std::make_shared<Answer>();
    {
        // Published before `isDropped` is read, while `drop` sets its flag before it reads
        // `inFlight_`. So either this call sees the flag or `drop` finds the answer to resolve;
        // the other order could leave the wait running until the cap.
        std::lock_guard lock(inFlightLock_);
        inFlight_ = answer;
    }
    const auto clear = [&] {
        std::lock_guard lock(inFlightLock_);
        inFlight_.reset();
    };
    if (isDropped()) {
        clear();
        return std::nullopt;
    }
    const TaskHandle task = detach(askBrokers(brokers, request, run,
                                              [answer](std::optional<StrictJSON::JSONValue> value) {
                                                  answer->resolve(std::move(value), true);
                                              }),
                                   ThreadPool::shared());
    // Broker task and time-out each share ownership of the answer, so either may still resolve it
    // after `ask` has returned.
    const std::uint64_t timeout =
        timing.clock().schedule(callDeadline, [answer] { answer->resolve(std::nullopt, false); });
    auto [value, answered] = answer->wait();
    timing.clock().cancel(timeout);
    std::optional<StrictJSON::JSONValue> result;
    // The clock is checked as well, so a broker answer that beat a late time-out but missed the
    // call's deadline is not used.
    if (!answered || isDropped() || timing.now() > callDeadline) {
        task.cancel();
    } else {
        result = std::move(value);
    }
    clear();
    return result;
}

void DerivedWorker::drop() {
    {
        // The flag goes up before the kill, so by the time the failing read or write ends the run,
        // `perform` sees the drop.
        std::lock_guard lock(droppedLock_);
        dropped_ = true;
    }
    {
        std::lock_guard lock(reapingLock_);
        // Once `retire` has begun reaping, the process may be gone and its id reused, so no
        // further kill is sent.
        if (!reaping_) helper_->kill();
    }
    std::shared_ptr<Answer> waiting;
    {
        std::lock_guard lock(inFlightLock_);
        // Copied under the lock and resolved outside it, so the woken `ask` can take the lock to
        // clear the slot without waiting for this thread.
        waiting = inFlight_;
    }
    if (waiting) waiting->resolve(std::nullopt, false);
}

void DerivedWorker::retire() {
    // The first caller does the work; a later one returns at once, even while the first still
    // waits for the exit.
    if (finished_.exchange(true, std::memory_order_acq_rel)) return;
    watchdog_->cancel();
    {
        std::lock_guard lock(reapingLock_);
        reaping_ = true;
        helper_->kill();
    }
    // Done outside the lock, so a `drop` on another thread is not held up until the host exits.
    helper_->finish();
}

std::string DerivedWorker::input(const SensorEvent& event, std::uint64_t token, const std::set<ColumnID>& never) {
    std::map<ColumnID, SensorValue> columns;
    // A column in `never` is left out of the frame altogether, not sent with an empty value.
    for (const auto& [id, value] : event.columns())
        if (!never.contains(id)) columns.emplace(id, value);
    return DerivedFrames::input(token, event.sensor(), columns);
}

}  // namespace tarnu
