// The user's steps of `tarnu-probe host scenario`.
#include "tools/tarnu-probe/probe_host_scenario_decides.h"

#include <optional>

#include "core/findings/finding_kind.h"
#include "tools/tarnu-probe/probe.h"

namespace tarnu::probe::scenario {
namespace {

using Json = nlohmann::json;

// Checks the user's steps of a scenario and runs them against a host, printing a done line with
// the answer. isDecidesStep has to accept a step before runDecidesStep gets it, because the run
// indexes arguments and dereferences parsed values without testing them again. Steps that call the
// host's plain methods do so inside one isolated call; the others await a task the host returns.
// The latest paste intent lives in a static shared by the whole process: a step with true or false
// replaces it, and a step with "last" takes it up again.
std::optional<PasteToggleIntent>& lastIntent() {
    static std::optional<PasteToggleIntent> intent;
    return intent;
}

// A value that is not a text and a text that is no UUID give the same error. Used for the check
// and again at the run.
Uuid readID(const Json& v, const std::string& where) {
    const auto id = v.is_string() ? Uuid::parse(v.get<std::string>()) : std::nullopt;
    if (!id) throw UsageError(where + ": a notice id is a UUID text");
    return *id;
}

// The answer is an object where it carries a failure or an end time, and a plain text otherwise.
Json outcomeJson(const GuardDismissalOutcome& outcome) {
    if (const auto* failed = std::get_if<GuardDismissalOutcome::Failed>(&outcome.value))
        return {{"failed", toString(failed->failure)}};
    if (std::holds_alternative<GuardDismissalOutcome::NotApplicable>(outcome.value)) return "notApplicable";
    // Needs the Dismissed alternative, as std::get throws on another one; the two cases above have
    // returned by now.
    const auto& scope = std::get<GuardDismissalOutcome::Dismissed>(outcome.value).scope;
    const DateCoding dates = DateCoding::secondsSince1970();
    if (const auto* s = std::get_if<GuardDismissalScope::Session>(&scope.value)) return {{"session", dates.seconds(s->until)}};
    if (const auto* s = std::get_if<GuardDismissalScope::Saved>(&scope.value)) return {{"saved", dates.seconds(s->until)}};
    if (std::holds_alternative<GuardDismissalScope::UntilChanged>(scope.value)) return "untilChanged";
    // What remains after the three scopes above prints as "occurrence", so a new scope needs its
    // own test before this line.
    return "occurrence";
}

Json actionJson(const GuardActionOutcome& outcome) {
    return std::visit(
        [](const auto& o) -> Json {
            using O = std::decay_t<decltype(o)>;
            // The type test belongs inside if constexpr because `failure` is read from this
            // alternative, and the lambda is compiled once for each type.
            if constexpr (std::is_same_v<O, GuardActionOutcome::Failed>) return {{"failed", toString(o.failure)}};
            if constexpr (std::is_same_v<O, GuardActionOutcome::Done>) return "done";
            if constexpr (std::is_same_v<O, GuardActionOutcome::Dismissed>) return "dismissed";
            if constexpr (std::is_same_v<O, GuardActionOutcome::Trusted>) return "trusted";
            if constexpr (std::is_same_v<O, GuardActionOutcome::NoLongerPresent>) return "noLongerPresent";
            if constexpr (std::is_same_v<O, GuardActionOutcome::RequestDispatched>) return "requestDispatched";
            if constexpr (std::is_same_v<O, GuardActionOutcome::NotRunning>) return "notRunning";
            // Reached by an alternative that no test above names.
            return "notApplicable";
        },
        outcome.value);
}

const char* refusalName(GuardHost::HoldRefusal refusal) {
    switch (refusal) {
        case GuardHost::HoldRefusal::released: return "released";
        case GuardHost::HoldRefusal::retired: return "retired";
        case GuardHost::HoldRefusal::policy: return "policy";
    }
    // Reached just for a value outside the named refusals. With no default case, compilers that
    // check switches can point out a new enumerator.
    return "";
}

PasteToggleIntent intentOf(const Json& arg, const Uuid& host) {
    // A text of whatever content means the last intent; isDecidesStep has let through no text but
    // "last".
    if (arg.is_string()) {
        // Found at the run and not at the check, since the intent comes into being when an earlier
        // step runs.
        if (!lastIntent()) throw UsageError("no paste intent was made before \"last\"");
        return *lastIntent();
    }
    // Each true or false makes a new intent. After ["setPasteEnabled", true], acknowledging "last"
    // passes on that same intent, while acknowledging true makes another one and replaces it.
    lastIntent().emplace(host, arg.get<bool>());
    return *lastIntent();
}

}  // namespace

// Returns false for a step of another kind, so that the caller can try elsewhere, and throws on
// wrong arguments of its own steps.
bool isDecidesStep(const Json& s, const std::string& where, const ReadNotice& readNotice) {
    const std::string op = s[0].get<std::string>();
    // The size includes the step's name, so arity(3) stands for two arguments. It has to come
    // before an argument is indexed, because indexing a const JSON list past its end is undefined.
    const auto arity = [&](std::size_t n) {
        if (s.size() != n) throw UsageError(where + ": " + op + " takes " + std::to_string(n - 1) + " arguments");
    };
    const auto text = [&](std::size_t i) {
        if (!s[i].is_string()) throw UsageError(where + ": argument " + std::to_string(i) + " is a text");
    };
    if (op == "setEnabled") {
        arity(3);
        text(1);
        if (!s[2].is_boolean()) throw UsageError(where + ": setEnabled takes an id and true or false");
    } else if (op == "setPasteEnabled" || op == "acknowledgePasteIntent") {
        arity(2);
        // Comparing JSON with a text is allowed for each JSON type, so a number or null is refused
        // here without a type test.
        if (!s[1].is_boolean() && s[1] != "last") throw UsageError(where + ": " + op + " takes true, false or \"last\"");
    } else if (op == "recordHandled") {
        arity(4);
        text(1);
        text(2);
        if (!parseHandledChoice(s[1].get<std::string>())) throw UsageError(where + ": unknown choice");
        if (!parseFindingKind(s[2].get<std::string>())) throw UsageError(where + ": unknown finding kind");
        // The place may be null, but it has to be written: the step has four elements either way.
        if (!s[3].is_null()) text(3);
    } else if (op == "hold") {
        arity(2);
        // Called for the errors it throws; the notice is dropped and read again at the run.
        readNotice(s[1]);
    } else if (op == "dismiss" || op == "perform") {
        arity(3);
        text(1);
        if (!parseGuardAction(s[1].get<std::string>())) throw UsageError(where + ": unknown action");
        readNotice(s[2]);
    } else if (op == "heldCount" || op == "acknowledgeCheckupVisit") {
        arity(1);
    } else if (op == "release") {
        arity(2);
        readID(s[1], where);
    } else if (op == "resolve") {
        arity(2);
        if (!s[1].is_array()) throw UsageError(where + ": resolve takes a list of ids");
        for (const Json& id : s[1]) readID(id, where);
    } else if (op == "moved") {
        arity(3);
        text(1);
        text(2);
    } else if (op == "restore") {
        if (s.size() > 2) throw UsageError(where + ": restore takes at most a key");
        if (s.size() == 2) {
            text(1);
            // Tests the length as well as the digits: 32 bytes are 64 hex digits.
            if (!SymmetricKey::make(parseHex(s[1].get<std::string>(), "the tag key")))
                throw UsageError(where + ": the tag key needs 32 bytes");
        }
    } else {
        return false;
    }
    return true;
}

// The step's arguments are read before this function returns, so `step` and `readNotice` are not
// needed by the tasks it leaves running.
void runDecidesStep(const Json& step, const std::shared_ptr<GuardHost>& host,
                    const std::shared_ptr<HostStateStore>& store, const std::shared_ptr<Executor>& executor,
                    const ReadNotice& readNotice, std::function<std::int64_t()> ms) {
    const std::string op = step[0].get<std::string>();
    const auto done = [ms, op](Json value) { printJson({{"t", ms()}, {"done", op}, {"value", std::move(value)}}); };
    // Awaits the step first and reads the decisions afterwards, so the done line shows the state
    // the step left. Host and callback are parameters, not captures, so that the coroutine's frame
    // keeps them after this function has returned.
    const auto ended = [](std::function<void(Json)> done, std::shared_ptr<GuardHost> host,
                          Task<void> task) -> Task<void> {
        co_await std::move(task);
        auto read = host->isolated([](GuardHost& h) { return h.decisions(); });
        done(co_await std::move(read));
    };
    // Makes the change and takes the answer within one isolated call. The outer lambda may capture
    // by reference because it is used up before the return; the inner one owns `f` and a copy of
    // `done`.
    const auto sync = [&](std::function<Json(GuardHost&)> f) {
        detach(host->isolated([f = std::move(f), done](GuardHost& h) { done(f(h)); }), executor);
    };
    if (op == "setEnabled") {
        detach(ended(done, host, host->setEnabled(GuardID{step[1].get<std::string>()}, step[2].get<bool>())), executor);
    } else if (op == "setPasteEnabled") {
        detach(ended(done, host, host->setPasteEnabled(intentOf(step[1], host->pastePublicationID()))), executor);
    } else if (op == "acknowledgePasteIntent") {
        // Settled now and not inside the task, so "last" means the latest intent in the order of
        // the steps.
        const PasteToggleIntent intent = intentOf(step[1], host->pastePublicationID());
        sync([intent](GuardHost& h) {
            h.acknowledgePasteIntent(intent);
            return h.decisions();
        });
    } else if (op == "recordHandled") {
        const auto choice = *parseHandledChoice(step[1].get<std::string>());
        const auto kind = *parseFindingKind(step[2].get<std::string>());
        const std::optional<std::string> place =
            step[3].is_null() ? std::nullopt : std::optional<std::string>(step[3].get<std::string>());
        sync([=](GuardHost& h) {
            h.recordHandled(choice, kind, place);
            return h.decisions();
        });
    } else if (op == "hold") {
        const GuardNotice notice = readNotice(step[1]);
        sync([notice](GuardHost& h) {
            const auto refusal = h.hold(notice);
            // Null means that the host gave no refusal.
            return refusal ? Json(refusalName(*refusal)) : Json(nullptr);
        });
    } else if (op == "dismiss") {
        const GuardAction action = *parseGuardAction(step[1].get<std::string>());
        const GuardNotice notice = readNotice(step[2]);
        sync([action, notice](GuardHost& h) {
            return outcomeJson(h.dismissAcknowledged(notice, action, DismissalBinding::standard));
        });
    } else if (op == "perform") {
        const GuardAction action = *parseGuardAction(step[1].get<std::string>());
        // Prints the outcome of the action itself, where `ended` would print the host's decisions.
        const auto answered = [](std::function<void(Json)> done, Task<GuardActionOutcome> task) -> Task<void> {
            const GuardActionOutcome outcome = co_await std::move(task);
            done(actionJson(outcome));
        };
        detach(answered(done, host->performAcknowledged(action, readNotice(step[2]))), executor);
    } else if (op == "heldCount" || op == "acknowledgeCheckupVisit") {
        // Worked out beforehand so the task carries a flag instead of the step's name. Both steps
        // answer with the same snapshot type and differ in whether the visit is acknowledged.
        const bool acknowledges = op == "acknowledgeCheckupVisit";
        sync([acknowledges](GuardHost& h) {
            const AlertBudgetHeldCountSnapshot s =
                acknowledges ? h.acknowledgeCheckupVisit() : h.alertBudgetHeldCountSnapshot();
            return Json{{"count", s.count}, {"revision", s.revision}};
        });
    } else if (op == "release") {
        const Uuid id = readID(step[1], "release");
        sync([id](GuardHost& h) {
            h.release(id);
            return h.decisions();
        });
    } else if (op == "resolve") {
        // A set, so an ID listed twice is resolved once.
        std::unordered_set<Uuid> ids;
        for (const Json& id : step[1]) ids.insert(readID(id, "resolve"));
        sync([ids](GuardHost& h) {
            h.resolve(ids);
            return h.decisions();
        });
    } else if (op == "moved") {
        const FileMove move{step[1].get<std::string>(), step[2].get<std::string>()};
        sync([move](GuardHost& h) {
            h.moved(move);
            return h.decisions();
        });
    } else {
        // The last branch takes every name not handled above, which is "restore" once
        // isDecidesStep has passed the step. Without an argument the key stays unset and is handed
        // to the host that way.
        std::optional<SymmetricKey> key;
        if (step.size() == 2) key = SymmetricKey::make(parseHex(step[1].get<std::string>(), "the tag key"));
        detach(ended(done, host, host->restore(store, key)), executor);
    }
}

}  // namespace tarnu::probe::scenario
