// The checkup steps of `tarnu-probe host scenario` and the guards whose
// checkup the script gives.
#include "tools/tarnu-probe/probe_host_scenario_checkup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/base/uuid.h"
#include "tools/tarnu-probe/probe.h"
#include "tools/tarnu-probe/probe_host_scenario.h"

namespace tarnu::probe::scenario {
namespace {

using Json = nlohmann::json;

// Turns the "checkup" part of a guard's JSON into a timed script, plays it back on the test clock
// through a wrapping guard, and launches the steps that ask a host for checkups and rechecks. A
// step passes through isCheckupStep first; runCheckupStep relies on that check and dereferences
// parsed values without testing them again. Launched steps run as detached tasks and share the
// `running` map: launching files a handle under the step's index, finishing erases it, and a
// cancel step looks it up there. Results, events and recheck attempts are flattened to JSON before
// printing.
struct Report {
    std::int64_t ms = 0;
    std::int64_t done = 0;
    std::optional<std::int64_t> of{};
    CheckupProgress::Unit unit = CheckupProgress::Unit::files;
};

// The defaults are the script of an empty "checkup" object: an empty result due at 0 ms, no
// progress reports, and a recheck that is complete with no rules versions.
struct Script {
    std::int64_t ms = 0;
    CheckupResult result{};
    std::vector<Report> reports{};
    bool folders = false;
    // Counted from the recheck call, independent of `ms`, which times the checkup.
    std::int64_t recheckMs = 0;
    RepoProjectCheck recheck{{}, RepoProjectCheck::Outcome::complete(), std::nullopt, std::nullopt};
};

std::int64_t wholeNumber(const Json& v, const std::string& what) {
    // The type test comes first, so get runs on integers alone; 3.0 is a float to the JSON library
    // and is refused. An unsigned value too big for int64, such as 2^63, turns negative in the
    // conversion and is refused by the second test.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0) throw UsageError(what + " is a whole number, not below 0");
    return v.get<std::int64_t>();
}

// Checks the JSON type and nothing more: whether a guard with this ID exists is not looked at.
GuardID guardID(const Json& v, const std::string& what) {
    if (!v.is_string()) throw UsageError(what + " is a guard id");
    return GuardID{v.get<std::string>()};
}

// Keeps the order and the duplicates of the list, which matters to "order"; a single element that
// is not a text fails the whole list.
std::vector<GuardID> guardIDs(const Json& v, const std::string& what) {
    if (!v.is_array()) throw UsageError(what + " is a list of guard ids");
    std::vector<GuardID> out;
    for (const Json& id : v) out.push_back(guardID(id, what));
    return out;
}

// Each element goes to the caller's `notice` reader, so an error it throws ends the reading of the
// script.
std::vector<GuardNotice> notices(const Json& v, const std::function<GuardNotice(const Json&)>& notice) {
    if (!v.is_array()) throw UsageError("\"notices\" is a list of notices");
    std::vector<GuardNotice> out;
    for (const Json& n : v) out.push_back(notice(n));
    return out;
}

// Overwrites the defaults of Script key by key, so an absent key keeps its default. Keys that are
// not looked up here are ignored without an error.
Script readScript(const Json& spec, const std::function<GuardNotice(const Json&)>& notice) {
    if (!spec.is_object()) throw UsageError("a guard's \"checkup\" is an object");
    Script s;
    if (spec.contains("ms")) s.ms = wholeNumber(spec["ms"], "the checkup's \"ms\"");
    if (spec.contains("result")) {
        const Json& r = spec["result"];
        if (!r.is_object()) throw UsageError("the checkup's \"result\" is an object");
        if (r.contains("checked")) s.result.checked = wholeNumber(r["checked"], "\"checked\"");
        if (r.contains("skipped")) s.result.skipped = wholeNumber(r["skipped"], "\"skipped\"");
        if (r.contains("incomplete")) s.result.incomplete = r["incomplete"].get<bool>();
        if (r.contains("partly"))
            for (const GuardID& id : guardIDs(r["partly"], "\"partly\"")) s.result.partly.insert(id);
    }
    // "notices" stands beside "result" in the script but ends up inside the result, so it works
    // with or without a "result" object.
    if (spec.contains("notices")) s.result.notices = notices(spec["notices"], notice);
    if (spec.contains("reports")) {
        if (!spec["reports"].is_array()) throw UsageError("\"reports\" is a list of [MS, DONE, OF, UNIT]");
        for (const Json& r : spec["reports"]) {
            // The total has to be written even when it is unknown: [500, 3, null, "files"] becomes
            // ms 500, done 3, no `of`, unit files, while a list of three is refused.
            if (!r.is_array() || r.size() != 4) throw UsageError("a report is [MS, DONE, OF, UNIT]");
            Report report{wholeNumber(r[0], "a report's ms"), wholeNumber(r[1], "a report's done")};
            if (!r[2].is_null()) report.of = wholeNumber(r[2], "a report's of");
            // A unit that is not a text and a text that is no known unit both become nullopt, and
            // so get the same error.
            const auto unit = r[3].is_string() ? parseCheckupUnit(r[3].get<std::string>()) : std::nullopt;
            if (!unit) throw UsageError("a report's unit is files, extensions, apps, repos, configs, profiles or checks");
            report.unit = *unit;
            s.reports.push_back(report);
        }
        // The playback walks the list once, so the reports must be in time order. The sort is
        // stable to keep reports of the same instant as written: with times 200, 100 (A), 100 (B),
        // the order is A, B, 200.
        std::stable_sort(s.reports.begin(), s.reports.end(), [](const Report& a, const Report& b) { return a.ms < b.ms; });
    }
    if (spec.contains("folders")) s.folders = spec["folders"].get<bool>();
    if (spec.contains("recheck")) {
        const Json& r = spec["recheck"];
        if (!r.is_object()) throw UsageError("the checkup's \"recheck\" is an object");
        if (r.contains("ms")) s.recheckMs = wholeNumber(r["ms"], "the recheck's \"ms\"");
        // An absent outcome counts as "complete", so a recheck can give just its time or its
        // notices.
        const std::string outcome = r.value("outcome", std::string("complete"));
        if (outcome == "complete") {
            s.recheck.outcome = RepoProjectCheck::Outcome::complete();
        } else if (outcome == "unreadable") {
            s.recheck.outcome = RepoProjectCheck::Outcome::unreadable();
        } else if (outcome == "incomplete:timeBudget") {
            s.recheck.outcome = RepoProjectCheck::Outcome::incomplete(RepoProjectAttempt::Incomplete::timeBudget);
        } else if (outcome == "incomplete:skipped") {
            s.recheck.outcome = RepoProjectCheck::Outcome::incomplete(RepoProjectAttempt::Incomplete::skipped);
        } else {
            // Two reasons for an incomplete recheck can be scripted; another one, such as
            // "incomplete:cancelled", ends here as well.
            throw UsageError("the recheck's outcome is complete, unreadable, incomplete:timeBudget or incomplete:skipped");
        }
        if (r.contains("notices")) s.recheck.notices = notices(r["notices"], notice);
        // Both versions are optional and stay unset when absent, which differs from giving 0.
        if (r.contains("rulesVersion")) s.recheck.rulesVersion = static_cast<int>(wholeNumber(r["rulesVersion"], "\"rulesVersion\""));
        if (r.contains("currentRulesVersion"))
            s.recheck.currentRulesVersion = static_cast<int>(wholeNumber(r["currentRulesVersion"], "\"currentRulesVersion\""));
    }
    return s;
}

// The scripted checkup over the guard that `readGuard` made, which starts
// and stops it; as a folder-checking guard when `Base` is one.
template <typename Base>
class CheckupScriptGuard final : public Base, public RepoProjectRechecking {
public:
    CheckupScriptGuard(std::shared_ptr<TarnuGuard> started, Script script, TestClock& clock)
        : started_(std::move(started)), script_(std::move(script)), clock_(clock) {}
    // Identity, requirements, start, stop and actions are passed on to the wrapped guard, so the
    // host meets it under the same ID as without a script.
    const GuardID& id() const override { return started_->id(); }
    std::vector<GuardRequirement> requirements() const override { return started_->requirements(); }
    Task<void> start(std::shared_ptr<GuardSink> sink) override { co_await started_->start(std::move(sink)); }
    Task<void> stop() override { co_await started_->stop(); }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction action, const GuardNotice& notice) override {
        co_return co_await started_->handleAcknowledged(action, notice);
    }
    Task<void> turnedOff() override { co_await started_->turnedOff(); }
    // Replays the script from its beginning on each call; nothing in the guard is changed by a
    // run.
    Task<CheckupResult> checkup() override {
        auto run = scripted();
        co_return co_await std::move(run);
    }
    // Overrides the folder checkup when `Base` has one (so it cannot be
    // marked as overriding for every `Base`).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
    // The chosen labels are not looked at: a folder checkup plays the same reports and gives the
    // same result as a full one.
    Task<CheckupResult> checkup(std::set<CheckupLocationLabel>) {
        auto run = scripted();
        co_return co_await std::move(run);
    }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    // Answers alike for whichever project is asked about, since the URL is unused. The time runs
    // from this call, not from the guard's start.
    Task<RepoProjectCheck> recheckProject(FileURL) override {
        co_await sleepFor(clock_, std::chrono::milliseconds(script_.recheckMs));
        co_return script_.recheck;
    }
    Task<void> recheckPresented(GuardNotice) override { co_return; }

private:
    // Reports at their instants from the start, then the result at "ms"; a
    // cancelled run ends the sleep with an error the host takes as an
    // incomplete checkup.
    Task<CheckupResult> scripted() {
        // One starting instant serves for all the waits, so the times in the script are offsets
        // from the start and do not add up. Reports at 100 and 250 with "ms" 400 mean waits of
        // 100, 150 and 150 ms.
        const Instant begin = clock_.now();
        // Fetched once for the whole run. It can be empty, in which case the run still waits out
        // the report times but reports nothing.
        const auto report = CheckupProgress::report();
        for (const Report& r : script_.reports) {
            co_await sleepUntil(clock_, begin + std::chrono::milliseconds(r.ms));
            if (report) (*report)(r.done, r.of, r.unit, std::nullopt);
        }
        // Comes after the loop, so the result is not given before the last report: with "ms" 100
        // and a report at 300, it comes at 300.
        co_await sleepUntil(clock_, begin + std::chrono::milliseconds(script_.ms));
        co_return script_.result;
    }

    std::shared_ptr<TarnuGuard> started_;
    Script script_;
    // Held by reference, so the clock must outlive this guard and a run of it that is still
    // sleeping.
    TestClock& clock_;
};

// Takes the order from orderedSet instead of the set's own iteration, so the printed list does not
// hang on how the set stores its members.
Json sortedIDs(const CheckupResult::GuardSet& ids) {
    Json out = Json::array();
    for (const GuardID& id : GuardID::orderedSet(ids)) out.push_back(id.rawValue);
    return out;
}

Json summary(const CheckupResult& r) {
    // Starts as an explicit array because a default Json prints as null; with no notices the line
    // shows []. The objects below start explicitly for the same reason.
    Json noticeIDs = Json::array();
    for (const GuardNotice& n : r.notices) noticeIDs.push_back(n.id.text());
    Json notRun = Json::object();
    // Keeps just the "state" field of what stateFields gives, whereas the notRun event in
    // eventFields merges in all of its fields.
    for (const auto& [id, state] : r.notRun) notRun[id.rawValue] = stateFields(state)["state"];
    Json cut = Json::object();
    for (const auto& [id, c] : r.cut) cut[id.rawValue] = std::string(toString(c));
    return {{"notices", noticeIDs},      {"checked", r.checked},         {"skipped", r.skipped},
            {"incomplete", r.incomplete}, {"partly", sortedIDs(r.partly)}, {"notRun", notRun},
            {"stopped", sortedIDs(r.stopped)}, {"cut", cut},              {"alertHistoryReset", r.alertHistoryReset}};
}

// Gives the fields without the time, which eventPrinter puts in front. Notices appear by their ID
// alone.
Json eventFields(const CheckupEvent& event) {
    return std::visit(
        [](const auto& e) -> Json {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, CheckupEvent::Began>) {
                Json guards = Json::array();
                for (const GuardID& id : e.guards) guards.push_back(id.rawValue);
                Json held = Json::array();
                for (const GuardNotice& n : e.held) held.push_back(n.id.text());
                return {{"event", "began"}, {"guards", guards}, {"held", held}};
            } else if constexpr (std::is_same_v<E, CheckupEvent::Progress>) {
                // A total that is not known prints as null, so the "of" key is present in each
                // progress line.
                return {{"event", "progress"}, {"guard", e.guard.rawValue}, {"done", e.done},
                        {"of", e.of ? Json(*e.of) : Json()}, {"unit", std::string(toString(e.unit))}};
            } else if constexpr (std::is_same_v<E, CheckupEvent::Found>) {
                return {{"event", "found"}, {"guard", e.guard.rawValue}, {"notice", e.notice.id.text()}};
            } else if constexpr (std::is_same_v<E, CheckupEvent::Finished>) {
                return {{"event", "finished"}, {"guard", e.guard.rawValue}, {"result", summary(e.result)}};
            } else if constexpr (std::is_same_v<E, CheckupEvent::NotRun>) {
                Json out = {{"event", "notRun"}, {"guard", e.guard.rawValue}};
                // Merged last, so a state field with the name "event" or "guard" would replace the
                // one set above.
                out.update(stateFields(e.state));
                return out;
            } else if constexpr (std::is_same_v<E, CheckupEvent::Started>) {
                return {{"event", "started"}, {"guard", e.guard.rawValue}};
            } else {
                // Takes whatever alternative the branches above do not name. A new event type with
                // a `guard` would compile and print as "stopped", so it needs its own branch.
                return {{"event", "stopped"}, {"guard", e.guard.rawValue}};
            }
        },
        event.value);
}

// Gives the outcome as one text, with the reason in brackets where there is one.
std::string outcomeText(const RepoProjectAttempt::Outcome& outcome) {
    using A = RepoProjectAttempt;
    return std::visit(
        [](const auto& o) -> std::string {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, A::Complete>) {
                // The enumerator's numeric value is the index, so the names must stay in the order
                // of the enumerators: value 2 prints "complete(dismissedOnly)". Adding or moving
                // an enumerator means changing this list too; the same holds for the three lists
                // below.
                constexpr const char* names[] = {"positive", "clean", "dismissedOnly", "changed"};
                return std::string("complete(") + names[static_cast<int>(o)] + ")";
            } else if constexpr (std::is_same_v<O, A::Incomplete>) {
                constexpr const char* names[] = {"timeBudget", "cancelled", "skipped"};
                return std::string("incomplete(") + names[static_cast<int>(o)] + ")";
            } else if constexpr (std::is_same_v<O, A::Unreadable>) {
                constexpr const char* names[] = {"other", "driveNotConnected"};
                return std::string("unreadable(") + names[static_cast<int>(o)] + ")";
            } else if constexpr (std::is_same_v<O, A::Refusal>) {
                constexpr const char* names[] = {"notOwnFullHold", "guardUnavailable"};
                return std::string("refused(") + names[static_cast<int>(o)] + ")";
            } else {
                // Stands for an alternative that has no branch above, and carries no reason.
                return "missing";
            }
        },
        outcome.value);
}

// Removed notices and the successor print by ID, but fresh ones by risk (as a number) and kind. A
// missing root or successor prints as null.
Json attemptFields(const RepoProjectAttempt& a) {
    Json removed = Json::array();
    for (const Uuid& id : a.removed()) removed.push_back(id.text());
    Json fresh = Json::array();
    for (const GuardNotice& n : a.fresh()) fresh.push_back({{"risk", static_cast<int>(n.risk)}, {"kind", std::string(toString(n.kind))}});
    return {{"outcome", outcomeText(a.outcome())},
            {"root", a.root() ? Json(a.root()->path()) : Json()},
            {"removed", removed},
            {"successor", a.successor() ? Json(a.successor()->text()) : Json()},
            {"fresh", fresh}};
}

// The result is a reference, either into `step`, which must then outlive it, or to the static
// empty object. That object is static because a reference to a local one would dangle.
const Json& labels(const Json& step) {
    static const Json none = Json::object();
    return step.size() > 1 ? step[1] : none;
}

// Must pass before the labels are read by name. The size and the type are tested first, since the
// loop needs an object.
void checkLabels(const Json& step, const std::string& where, std::initializer_list<const char*> allowed) {
    if (step.size() > 2) throw UsageError(where + ": " + step[0].get<std::string>() + " takes one object of labels");
    const Json& given = labels(step);
    if (!given.is_object()) throw UsageError(where + ": the labels are an object");
    // Refusing unknown keys keeps a misspelt label from running with a default: ["cancel", {"stp":
    // 3}] is an error, not a cancel of the latest step.
    for (const auto& [key, value] : given.items())
        if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }) == allowed.end())
            throw UsageError(where + ": " + step[0].get<std::string>() + " has no label \"" + key + "\"");
}

// Without "events": true the result is an empty function, so no event lines are printed.
GuardHost::CheckupEvents eventPrinter(const Json& given, std::function<std::int64_t()> ms) {
    if (!given.value("events", false)) return {};
    // Captures `ms` by value because the callback is called after this function has returned; the
    // time is read when the event arrives.
    return [ms](const CheckupEvent& e) {
        Json line = {{"t", ms()}};
        line.update(eventFields(e));
        printJson(line);
    };
}

// An absent "order" and an empty list come out the same.
std::vector<GuardID> order(const Json& given) {
    return given.contains("order") ? guardIDs(given["order"], "\"order\"") : std::vector<GuardID>{};
}

// Duplicates collapse into one. The named vector is needed because both iterators have to come
// from the same list.
std::unordered_set<GuardID> idSet(const Json& v, const std::string& what) {
    const auto ids = guardIDs(v, what);
    return {ids.begin(), ids.end()};
}

}  // namespace

// `notice` is used during this call alone, but `clock` is kept by reference in the returned guard.
// A faulty script throws here, before a guard is made.
std::shared_ptr<TarnuGuard> withCheckup(const Json& spec, std::shared_ptr<TarnuGuard> started, TestClock& clock,
                                        const std::function<GuardNotice(const Json&)>& notice) {
    if (!spec.is_object() || !spec.contains("checkup")) return started;
    Script script = readScript(spec["checkup"], notice);
    // The base class is what makes the guard a folder-checking one, so the choice has to fall
    // here, at construction, and cannot change later.
    if (script.folders)
        return std::make_shared<CheckupScriptGuard<FolderScopedCheckup>>(std::move(started), std::move(script), clock);
    return std::make_shared<CheckupScriptGuard<TarnuGuard>>(std::move(started), std::move(script), clock);
}

// False means the step is of another kind and was not checked; faulty arguments of a checkup step
// throw instead. The caller must have made sure that step[0] exists and is a text.
bool isCheckupStep(const Json& step, const std::string& where) {
    const std::string op = step[0].get<std::string>();
    if (op == "checkup") {
        checkLabels(step, where, {"only", "order", "events"});
        const Json& given = labels(step);
        // A text is accepted as a single ID, so just the other forms have to pass as a list. The
        // parsed IDs are dropped here and read again at the run.
        if (given.contains("only") && !given["only"].is_string()) guardIDs(given["only"], where + " \"only\"");
        if (given.contains("order")) guardIDs(given["order"], where + " \"order\"");
    } else if (op == "firstCheckup") {
        checkLabels(step, where, {"allowed", "order", "events"});
        guardIDs(labels(step).value("allowed", Json::array()), where + " \"allowed\"");
    } else if (op == "folderCheckup") {
        checkLabels(step, where, {"only", "folders", "events"});
        // A missing "only" becomes null and fails as a guard ID, which makes the label required
        // here, unlike in "checkup".
        guardID(labels(step).value("only", Json()), where + " \"only\"");
        const Json folders = labels(step).value("folders", Json::array());
        if (!folders.is_array()) throw UsageError(where + ": \"folders\" is a list of labels");
        // Each label has to parse, because runCheckupStep dereferences the parsed value without a
        // test.
        for (const Json& f : folders)
            if (!f.is_string() || !parseCheckupLocationLabel(f.get<std::string>()))
                throw UsageError(where + ": unknown folder label " + f.dump());
    } else if (op == "recheck") {
        checkLabels(step, where, {"notice", "occurrence"});
        for (const char* key : {"notice", "occurrence"}) {
            const Json v = labels(step).value(key, Json());
            // An occurrence may be absent or null; a notice may not, and falls through to the UUID
            // test.
            if (std::string(key) == "occurrence" && v.is_null()) continue;
            if (!v.is_string() || !Uuid::parse(v.get<std::string>()))
                throw UsageError(where + ": \"" + key + "\" is a UUID");
        }
    } else if (op == "cancel") {
        checkLabels(step, where, {"step"});
        // Checks the form of the number alone. Whether that step is still running shows at the
        // run.
        if (labels(step).contains("step")) wholeNumber(labels(step)["step"], where + " \"step\"");
    } else {
        return false;
    }
    return true;
}

void runCheckupStep(const Json& step, std::size_t index, const std::shared_ptr<GuardHost>& host,
                    const std::shared_ptr<Executor>& executor, std::function<std::int64_t()> ms,
                    std::map<std::size_t, TaskHandle>& running) {
    const std::string op = step[0].get<std::string>();
    const Json& given = labels(step);
    // Answered at once and without a task, so a cancel step does not enter `running` and cannot be
    // cancelled itself.
    if (op == "cancel") {
        auto target = running.end();
        if (given.contains("step")) {
            target = running.find(given["step"].get<std::size_t>());
        } else if (!running.empty()) {
            // The map is ordered by step index, so its last entry is the latest step still
            // running. With steps 2 and 5 running, a plain cancel takes 5, {"step": 2} takes 2,
            // and {"step": 4} finds nothing.
            target = std::prev(running.end());
        }
        const bool found = target != running.end();
        // Leaves the entry in the map; erasing it is the work of `finished`.
        if (found) target->second.cancel();
        // The value tells whether a step was found to cancel, not that it has already ended.
        printJson({{"t", ms()}, {"done", op}, {"value", found}});
        return;
    }
    // Holds the map by reference, so `running` must outlive the tasks launched here; the rest is
    // copied because it is used after this function returns.
    const auto finished = [&running, index, ms, op](Json value) {
        running.erase(index);
        printJson({{"t", ms()}, {"done", op}, {"value", std::move(value)}});
    };
    // Takes what it needs as parameters and captures nothing: parameters are kept in the
    // coroutine's frame, while captures would live in this local lambda, which is gone once the
    // function returns.
    const auto answered = [](std::function<void(Json)> done, Task<CheckupResult> task) -> Task<void> {
        const CheckupResult result = co_await std::move(task);
        done(summary(result));
    };
    const auto events = eventPrinter(given, ms);
    TaskHandle handle;
    if (op == "checkup") {
        // No "only", one ID and a list are three different calls. The optional is spelled out so
        // that the overload for a single guard is chosen, empty or filled; a list goes to the one
        // that takes a set.
        if (!given.contains("only")) {
            handle = detach(answered(finished, host->checkup(std::optional<GuardID>{}, order(given), events)), executor);
        } else if (given["only"].is_string()) {
            handle = detach(answered(finished, host->checkup(std::optional<GuardID>{guardID(given["only"], "only")},
                                                             order(given), events)),
                            executor);
        } else {
            handle = detach(answered(finished, host->checkup(idSet(given["only"], "only"), order(given), events)),
                            executor);
        }
    } else if (op == "firstCheckup") {
        handle = detach(answered(finished, host->firstCheckup(idSet(given.value("allowed", Json::array()), "allowed"),
                                                              order(given), events)),
                        executor);
    } else if (op == "folderCheckup") {
        // A set, so a label given twice counts once; with no "folders" it stays empty.
        std::set<CheckupLocationLabel> folders;
        for (const Json& f : given.value("folders", Json::array()))
            folders.insert(*parseCheckupLocationLabel(f.get<std::string>()));
        handle = detach(answered(finished, host->checkup(guardID(given["only"], "only"), std::move(folders), events)),
                        executor);
    } else {
        const Uuid notice = *Uuid::parse(given["notice"].get<std::string>());
        std::optional<GuardNoticeOccurrence> occurrence;
        // Null is treated like an absent occurrence, in line with what isCheckupStep lets through.
        if (given.contains("occurrence") && given["occurrence"].is_string())
            occurrence = GuardNoticeOccurrence{Uuid::parse(given["occurrence"].get<std::string>())};
        // Does for a recheck what `answered` does for a checkup, again with parameters in place of
        // captures.
        const auto attempted = [](std::function<void(Json)> done, Task<RepoProjectAttempt> task) -> Task<void> {
            const RepoProjectAttempt attempt = co_await std::move(task);
            done(attemptFields(attempt));
        };
        handle = detach(attempted(finished, host->recheckRepoProject({notice, occurrence})), executor);
    }
    // The key is the step's index, the number a later cancel names. An older entry under the same
    // index would be replaced.
    running.insert_or_assign(index, handle);
}

}  // namespace tarnu::probe::scenario
