// The start steps of `tarnu-probe host scenario` and the guards they start.
#include <utility>
#include <vector>

#include "core/async/continuation.h"
#include "tools/tarnu-probe/probe.h"
#include "tools/tarnu-probe/probe_host_scenario.h"

namespace tarnu::probe::scenario {
namespace {

using Json = nlohmann::json;

// Plays the start-related steps of a scenario against a guard host, with guards whose starts and
// stops follow a script on the test clock. A step goes first through isStartStep, which checks its
// shape and says whether it belongs here, and then through runStartStep, which reads the same
// fields without checking them again. Each step is detached on the executor and prints a "done"
// line once its task has finished, so steps can overlap. Guards made by readGuard keep references
// to the shared clock and the holder of hung starts, so both must outlive them.
struct Behaviour {
    enum class Start { on, needsPermission, failed, deferred, hang };
    Start start = Start::on;
    std::string text{};
    std::int64_t readyMs = 0;
    std::int64_t startMs = 0;
    std::int64_t stopMs = 0;
};

// Carries the scripted text as the exception's message. It owns the string, so the pointer from
// what() is valid as long as the exception object is.
struct FailedStart : std::exception {
    explicit FailedStart(std::string text) : text(std::move(text)) {}
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

class ScriptedGuard final : public TarnuGuard {
public:
    ScriptedGuard(GuardID id, Behaviour behaviour, TestClock& clock, HungStarts& hung)
        : id_(std::move(id)), behaviour_(std::move(behaviour)), clock_(clock), hung_(hung) {}
    const GuardID& id() const override { return id_; }
    // Nothing is announced up front, even for a needsPermission guard; its requirement shows up
    // only in the error that start throws.
    std::vector<GuardRequirement> requirements() const override { return {}; }

    Task<void> start(std::shared_ptr<GuardSink>) override {
        // The delay comes before the outcome is chosen, so it also postpones a failure, a deferral
        // or a hang. With startMs 200 and "failed:x", the error is thrown after 200 ms of the test
        // clock.
        if (behaviour_.startMs > 0) co_await sleepFor(clock_, std::chrono::milliseconds(behaviour_.startMs));
        switch (behaviour_.start) {
            case Behaviour::Start::on: co_return;
            case Behaviour::Start::needsPermission:
                throw GuardStartError::needsPermission(GuardRequirement::pasteboardRead());
            case Behaviour::Start::failed: throw FailedStart(behaviour_.text);
            case Behaviour::Start::deferred: {
                // Only the first start is deferred. With readyMs 500, the first call throws, the
                // readiness task handed over with the error yields true 500 ms after it begins,
                // and the next call to start returns normally.
                if (deferredOnce_) co_return;
                deferredOnce_ = true;
                // The clock pointer and the delay are copied out so that the closure does not
                // capture this and can be used without the guard.
                TestClock* clock = &clock_;
                const std::int64_t readyMs = behaviour_.readyMs;
                throw GuardStartDeferred([clock, readyMs]() -> Task<bool> { return readyAfter(clock, readyMs); });
            }
            case Behaviour::Start::hang: {
                // Resumed only when the run ends.
                auto keep = [this](Continuation<void> c) { hung_.hold(std::move(c)); };
                co_await withContinuation<void>(std::move(keep));
                co_return;
            }
        }
    }
    Task<void> stop() override {
        if (behaviour_.stopMs > 0) co_await sleepFor(clock_, std::chrono::milliseconds(behaviour_.stopMs));
    }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction, const GuardNotice&) override {
        co_return GuardActionOutcome{};
    }

private:
    // A static coroutine with by-value parameters: they live in its own frame, so the task does
    // not depend on the guard or on the closure that made it.
    static Task<bool> readyAfter(TestClock* clock, std::int64_t ms) {
        co_await sleepFor(*clock, std::chrono::milliseconds(ms));
        co_return true;
    }

    GuardID id_;
    Behaviour behaviour_;
    TestClock& clock_;
    HungStarts& hung_;
    // Set by the first deferred start and not reset by stop, so a guard started again after a stop
    // is not deferred a second time.
    bool deferredOnce_ = false;
};

std::string text(const Json& v, const std::string& what) {
    if (!v.is_string()) throw UsageError(what + " must be a string");
    return v.get<std::string>();
}

// An absent key means 0, that is no delay. The key is looked up with contains first because
// operator[] on a const object must not be given a missing key. Only JSON integers pass: 1500 is
// taken, while 1500.0 and -1 are refused.
std::int64_t milliseconds(const Json& spec, const char* key) {
    if (!spec.contains(key)) return 0;
    const Json& v = spec[key];
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0)
        throw UsageError(std::string("\"") + key + "\" is a whole number of milliseconds, not below 0");
    return v.get<std::int64_t>();
}

// Both bounds count the operation name in step[0], so the message subtracts one. For retryPending
// with bounds 1 and 2, a step of three elements is refused with "takes 0 or 1 arguments". The
// wording fits ranges that are at most one apart.
void arity(const Json& step, const std::string& where, std::size_t least, std::size_t most) {
    if (step.size() < least || step.size() > most)
        throw UsageError(where + ": " + step[0].get<std::string>() + " takes " + std::to_string(least - 1) +
                         (least == most ? "" : " or " + std::to_string(most - 1)) + " arguments");
}

}  // namespace

// A bare string is shorthand for a guard with that id which starts at once. An object must have
// "id", and may set "start" and the three delays; anything malformed throws UsageError before a
// guard is made.
std::shared_ptr<TarnuGuard> readGuard(const Json& spec, TestClock& clock, HungStarts& hung) {
    if (spec.is_string())
        return std::make_shared<ScriptedGuard>(GuardID{spec.get<std::string>()}, Behaviour{}, clock, hung);
    if (!spec.is_object() || !spec.contains("id")) throw UsageError("a guard is an id or an object with \"id\"");
    Behaviour b;
    const std::string start = spec.contains("start") ? text(spec["start"], "a guard's \"start\"") : "on";
    if (start == "on") {
        b.start = Behaviour::Start::on;
    } else if (start == "needsPermission") {
        b.start = Behaviour::Start::needsPermission;
    } else if (start.starts_with("failed:")) {
        b.start = Behaviour::Start::failed;
        // 7 is the length of "failed:", so "failed:disk full" leaves "disk full", and "failed:"
        // alone leaves an empty text.
        b.text = start.substr(7);
    } else if (start == "deferred") {
        b.start = Behaviour::Start::deferred;
    } else if (start == "hang") {
        b.start = Behaviour::Start::hang;
    } else {
        throw UsageError("a guard's \"start\" is on, needsPermission, failed:TEXT, deferred or hang");
    }
    // The delays are read whatever the start mode is, so a bad readyMs is refused even for a guard
    // that is never deferred.
    b.readyMs = milliseconds(spec, "readyMs");
    b.startMs = milliseconds(spec, "startMs");
    b.stopMs = milliseconds(spec, "stopMs");
    return std::make_shared<ScriptedGuard>(GuardID{text(spec["id"], "a guard's id")}, std::move(b), clock, hung);
}

// Returns false for an operation that is not handled here, and throws UsageError for one that is
// but has the wrong arguments. The step must already be a non-empty array that begins with a
// string, since step[0] is read unchecked.
bool isStartStep(const Json& step, const std::string& where) {
    const std::string op = step[0].get<std::string>();
    if (op == "startEnabled" || op == "stopAll" || op == "halt") {
        arity(step, where, 1, 1);
    } else if (op == "retryPending") {
        arity(step, where, 1, 2);
        // Called only for its check; the returned string is dropped.
        if (step.size() == 2) text(step[1], where + " guard id");
    } else if (op == "start" || op == "restartIfOn" || op == "uninstall") {
        arity(step, where, 2, 2);
        text(step[1], where + " guard id");
    } else if (op == "install") {
        arity(step, where, 2, 2);
        // Looks only at the outer shape. The guard's own fields are checked by readGuard when the
        // step runs, so an unknown "start" value throws from runStartStep and not from here.
        if (!step[1].is_string() && !(step[1].is_object() && step[1].contains("id")))
            throw UsageError(where + ": install takes a guard");
    } else {
        return false;
    }
    return true;
}

void runStartStep(const Json& step, const std::shared_ptr<GuardHost>& host, TestClock& clock, HungStarts& hung,
                  const std::shared_ptr<Executor>& executor, std::function<std::int64_t()> ms) {
    const std::string op = step[0].get<std::string>();
    // Evaluated only in the branches that need an id, because step[1] does not exist for steps
    // such as startEnabled. It refers to step, so it must not be kept past this call.
    const auto id = [&] { return GuardID{step[1].get<std::string>()}; };
    // Copies ms and op, since it is called after this function has returned. The time is read at
    // that moment, so "t" is when the task finished and not when the step was issued.
    const auto done = [ms, op](Json value) { printJson({{"t", ms()}, {"done", op}, {"value", std::move(value)}}); };
    // A coroutine lambda must not capture here: the lambda object is gone when this function
    // returns, while the coroutine may still be suspended. The callback and the task are passed by
    // value so that the coroutine frame owns them.
    const auto ended = [](std::function<void(Json)> done, Task<void> task) -> Task<void> {
        co_await std::move(task);
        done(nullptr);
    };
    // The counterpart of ended for tasks with a result: "value" is then true or false, where ended
    // prints null.
    const auto answered = [](std::function<void(Json)> done, Task<bool> task) -> Task<void> {
        const bool value = co_await std::move(task);
        done(value);
    };
    if (op == "startEnabled") {
        detach(ended(done, host->startEnabled()), executor);
    } else if (op == "start") {
        detach(ended(done, host->start(id())), executor);
    } else if (op == "restartIfOn") {
        detach(ended(done, host->restartIfOn(id())), executor);
    } else if (op == "retryPending") {
        detach(ended(done, step.size() == 2 ? host->retryPending(id()) : host->retryPending()), executor);
    } else if (op == "install") {
        detach(answered(done, host->install(readGuard(step[1], clock, hung))), executor);
    } else if (op == "uninstall") {
        detach(answered(done, host->uninstall(id())), executor);
    } else {
        detach(ended(done, host->stopAll()), executor);
    }
}

Json stateFields(const GuardState& state) {
    return std::visit(
        [](const auto& s) -> Json {
            using S = std::decay_t<decltype(s)>;
            // Each state needs its own line in this chain. A type that matches none would run off
            // the end of the lambda without returning a value.
            if constexpr (std::is_same_v<S, GuardState::On>) return {{"state", "on"}};
            if constexpr (std::is_same_v<S, GuardState::Off>) return {{"state", "off"}};
            if constexpr (std::is_same_v<S, GuardState::Deferred>) return {{"state", "deferred"}};
            if constexpr (std::is_same_v<S, GuardState::NeedsPermission>) return {{"state", "needsPermission"}};
            if constexpr (std::is_same_v<S, GuardState::Failed>) return {{"state", "failed"}, {"text", s.reason}};
        },
        state.value);
}

}  // namespace tarnu::probe::scenario
