// tarnu-probe host scenario [--home H] < script.json: a guard host on the
// test clock, driven step by step.
//
// The script: {"now": seconds since 1970 (default 1800000000), "home": H,
// "store": "sealed" | "memory" | {"kind": …, "refusals": n, "key": hex},
// "settings": guard settings or "defaults", "guards": [guard, …], "steps": [step, …]}.
// Steps are arrays: ["file", "external" | "community", NOTICE], ["save"],
// ["expire"], ["advance", MS], ["dump"], the start steps and guards of
// probe_host_scenario.h, ["raise", GUARD, NOTICE, LANE] with the
// script's "app" answers of probe_host_scenario_admission.h, and the user's
// steps of probe_host_scenario_decides.h, the after-checkup steps of
// probe_host_scenario_after.h, and the checkup steps and guards of
// probe_host_scenario_checkup.h. A notice is the notice
// JSON of `guard notice` of which only guardID, kind, risk and subject are
// required: a missing id is numbered from the step, the title is empty, no
// actions, `createdAt` the scenario's present, empty facts, no AI influence.
// A community notice's pack is its guard's pack id ("plugin.C.P").
//
// Steps run on the host one after the other in one turn; the host's tasks,
// its publication included, run at each "advance" (one millisecond of the
// clock at a time) and "dump" and at the end. A start step runs as a task
// of its own and prints its done line when it ends. Output, one JSON line each: a callback {"t":MS,"call":NAME}, a log
// line {"t":MS,"log":TEXT}, an ended step {"t":MS,"done":OP,"value":…}, a
// dump {"t":MS,"dump":{property: …, "saves": n, "refused": n}}. A script
// that does not read exits 2 before any step runs. After the last step the
// run stops what it started (the steps still running, every guard, the
// starts that hang), printing nothing of it, so no task outlives the run.
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_state_store.h"
#include "core/host/host_state_dates.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "tools/tarnu-probe/probe.h"
#include "tools/tarnu-probe/probe_host_scenario.h"
#include "tools/tarnu-probe/probe_host_scenario_admission.h"
#include "tools/tarnu-probe/probe_host_scenario_after.h"
#include "tools/tarnu-probe/probe_host_scenario_checkup.h"
#include "tools/tarnu-probe/probe_host_scenario_decides.h"

namespace tarnu::probe {
namespace {

using Json = nlohmann::json;

class ScenarioSettings final : public GuardSettingsStore {
public:
    explicit ScenarioSettings(GuardSettings settings) : settings_(std::move(settings)) {}
    GuardSettings load() override { return settings_; }
    bool save(const GuardSettings& settings) override {
        settings_ = settings;
        return true;
    }

private:
    GuardSettings settings_;
};

// The scenario's store: refuses its first `refusals` writes, counts the
// others, and hands them to the real store; an acknowledged write answers
// the real store's outcome.
class CountingStore final : public HostStateStore {
public:
    CountingStore(std::shared_ptr<HostStateStore> inner, int refusals)
        : inner_(std::move(inner)), refusals_(refusals) {}
    bool savedStateUnavailableWithoutKey() const override { return inner_->savedStateUnavailableWithoutKey(); }
    HostStateLoad load() const override { return inner_->load(); }
    bool save(const HostState& state) const override {
        return saveAcknowledged(state) != HostStateWriteOutcome::failed;
    }
    HostStateWriteOutcome saveAcknowledged(const HostState& state) const override {
        if (refusals_ > 0) {
            --refusals_;
            ++refused;
            return HostStateWriteOutcome::failed;
        }
        const HostStateWriteOutcome outcome = inner_->saveAcknowledged(state);
        if (outcome == HostStateWriteOutcome::failed) {
            ++refused;
        } else {
            ++saves;
        }
        return outcome;
    }
    mutable int saves = 0;
    mutable int refused = 0;

private:
    std::shared_ptr<HostStateStore> inner_;
    mutable int refusals_;
};

// How long of the scenario's clock the run's end waits for the host to stop.
constexpr int stopWaitMs = 60'000;

struct Step {
    std::string op;
    std::optional<GuardNotice> notice{};
    std::optional<PackKey> pack{};  // a community filing's
    std::int64_t ms = 0;
    Json start{};  // a start step as written
    Json raise{};  // a raise step as written
    Json decides{};  // a user's step as written
    Json checkup{};  // a checkup step as written
    std::size_t index = 0;
};

std::string requireText(const Json& v, const std::string& what) {
    if (!v.is_string()) throw UsageError(what + " must be a string");
    return v.get<std::string>();
}

Uuid numberedID(std::size_t step) {
    Uuid id;
    id.bytes[6] = 0x40;  // version 4, variant 1, as an issued id would be
    id.bytes[8] = 0x80;
    for (int i = 0; i < 6; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(step >> (8 * i));
    return id;
}

GuardNotice readNotice(const Json& given, std::size_t step, Date now) {
    if (!given.is_object()) throw UsageError("step " + std::to_string(step) + ": a notice is an object");
    for (const char* key : {"guardID", "kind", "risk", "subject"})
        if (!given.contains(key)) throw UsageError("step " + std::to_string(step) + ": the notice needs " + key);
    Json full = given;
    const DateCoding dates = hostStateDateCoding();
    if (!full.contains("id")) full["id"] = numberedID(step).text();
    if (!full.contains("title")) full["title"] = "";
    if (!full.contains("actions")) full["actions"] = Json::array();
    if (!full.contains("createdAt")) full["createdAt"] = dates.seconds(now);
    if (!full.contains("facts")) full["facts"] = Json::object();
    if (!full.contains("ai")) full["ai"] = {{"none", Json::object()}};
    if (!full.contains("reviewed")) full["reviewed"] = false;
    try {
        return GuardNotice::fromJson(full, dates);
    } catch (const std::exception& e) {
        throw UsageError("step " + std::to_string(step) + ": " + e.what());
    }
}

Task<void> sleepOnClock(TestClock& clock, Duration d) { co_await sleepFor(clock, d); }

std::vector<Step> readSteps(const Json& steps, Date now) {
    if (!steps.is_array()) throw UsageError("\"steps\" must be an array");
    std::vector<Step> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Json& s = steps[i];
        const std::string where = "step " + std::to_string(i);
        if (!s.is_array() || s.empty()) throw UsageError(where + ": a step is a non-empty array");
        Step step{.op = requireText(s[0], where)};
        const auto arity = [&](std::size_t n) {
            if (s.size() != n) throw UsageError(where + ": " + step.op + " takes " + std::to_string(n - 1) + " arguments");
        };
        if (step.op == "file") {
            arity(3);
            const std::string lane = requireText(s[1], where + " lane");
            step.notice = readNotice(s[2], i, now);
            if (lane == "community") {
                step.pack = step.notice->guardID.packKey();
                if (!step.pack) throw UsageError(where + ": a community notice needs a pack guard id");
            } else if (lane != "external") {
                throw UsageError(where + ": the lane is \"external\" or \"community\"");
            }
        } else if (step.op == "advance") {
            arity(2);
            if (!s[1].is_number_integer() || s[1].get<std::int64_t>() < 0)
                throw UsageError(where + ": advance takes milliseconds, a whole number not below 0");
            step.ms = s[1].get<std::int64_t>();
        } else if (step.op == "save" || step.op == "expire" || step.op == "dump") {
            arity(1);
        } else if (step.op == "raise") {
            scenario::checkRaiseStep(s, where);
            step.raise = s;
            step.notice = readNotice(s[2], i, now);
        } else if (scenario::isDecidesStep(s, where, [&](const Json& n) { return readNotice(n, i, now); })) {
            step.decides = s;
        } else if (scenario::isAfterStep(s, where, [&](const Json& n) { return readNotice(n, i, now); })) {
            step.decides = s;
        } else if (scenario::isCheckupStep(s, where)) {
            step.checkup = s;
        } else if (scenario::isStartStep(s, where)) {
            step.start = s;
        } else {
            throw UsageError(where + ": unknown step " + step.op);
        }
        step.index = i;
        out.push_back(std::move(step));
    }
    return out;
}

std::shared_ptr<CountingStore> readStore(const Json& script, const std::optional<std::string>& home) {
    if (!script.contains("store")) return nullptr;
    const Json& given = script["store"];
    Json storeSpec = given.is_string() ? Json{{"kind", given}} : given;
    if (!storeSpec.is_object()) throw UsageError("\"store\" is a kind or an object");
    const std::string kind = requireText(storeSpec.value("kind", Json()), "the store's kind");
    const Json refusals = storeSpec.value("refusals", Json(0));
    if (!refusals.is_number_integer() || refusals.get<std::int64_t>() < 0 || refusals.get<std::int64_t>() > 1000)
        throw UsageError("\"refusals\" is a whole number from 0 to 1000");
    std::shared_ptr<HostStateStore> inner;
    if (kind == "memory") {
        inner = std::make_shared<MemoryHostStateStore>();
    } else if (kind == "sealed") {
        if (!home) throw UsageError("a sealed store needs a home (\"home\" or --home)");
        std::string keyBytes(SymmetricKey::size, '\0');
        for (std::size_t i = 0; i < keyBytes.size(); ++i) keyBytes[i] = static_cast<char>(i + 1);
        if (storeSpec.contains("key")) keyBytes = parseHex(requireText(storeSpec["key"], "the store's key"), "the store's key");
        const auto key = SymmetricKey::make(keyBytes);
        if (!key) throw UsageError("the store's key needs 32 bytes");
        auto defaults = std::make_shared<MemoryUserDefaults>();
        inner = std::make_shared<SealedHostStateStore>(SealedHostStateStore::defaultURL(*home), *key,
                                                       SavedOnceMark::userDefaults("tarnu.saved-once", defaults));
    } else {
        throw UsageError("the store is \"memory\" or \"sealed\"");
    }
    return std::make_shared<CountingStore>(std::move(inner), static_cast<int>(refusals.get<std::int64_t>()));
}

int runScenario(const Json& script, std::optional<std::string> homeOption) {
    if (!script.is_object()) throw UsageError("the script is an object");
    const Json nowValue = script.value("now", Json(1'800'000'000));
    if (!nowValue.is_number()) throw UsageError("\"now\" is seconds since 1970");
    const auto start = hostStateDateCoding().date(nowValue.get<double>());
    if (!start) throw UsageError("\"now\" is out of range");
    std::optional<std::string> home = std::move(homeOption);
    if (!home && script.contains("home")) home = requireText(script["home"], "\"home\"");
    GuardSettings settings;
    // "defaults": the user-defaults settings store of the application's
    // domain in the home folder.
    const bool userDefaults = script.contains("settings") && script["settings"] == "defaults";
    if (userDefaults && !home) throw UsageError("\"settings\": \"defaults\" needs a home");
    if (script.contains("settings") && !userDefaults) {
        try {
            settings = GuardSettings::fromJson(script["settings"]);
        } catch (const std::exception& e) {
            throw UsageError(std::string("\"settings\": ") + e.what());
        }
    }
    if (script.contains("guards") && !script["guards"].is_array()) throw UsageError("\"guards\" is a list of guards");
    const auto store = readStore(script, home);
    const std::vector<Step> steps = readSteps(script.value("steps", Json::array()), *start);

    auto executor = std::make_shared<TestExecutor>();
    MainExecutor::set(executor);
    TestClock clock;
    scenario::HungStarts hung;
    std::vector<std::shared_ptr<TarnuGuard>> guards;
    const auto sinks = std::make_shared<scenario::Sinks>();
    std::size_t guardNotices = 0;  // numbered after the steps
    const auto guardNotice = [&](const Json& n) { return readNotice(n, steps.size() + guardNotices++, *start); };
    for (const Json& guard : script.value("guards", Json::array()))
        guards.push_back(scenario::withCheckup(
            guard, scenario::keepingSink(scenario::readGuard(guard, clock, hung), sinks), clock, guardNotice));
    const Instant origin = clock.now();
    const auto ms = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - origin).count(); };
    const auto now = [&] { return *start + std::chrono::duration_cast<Date::duration>(clock.now() - origin); };
    log::Capture capture;
    std::size_t logged = 0;
    const auto flushLog = [&] {
        const auto entries = capture.entries();
        for (; logged < entries.size(); ++logged) printJson({{"t", ms()}, {"log", entries[logged].message}});
    };
    const auto call = [&](const char* name) {
        flushLog();
        printJson({{"t", ms()}, {"call", name}});
    };

    GuardHost::Parameters p;
    p.guards = std::move(guards);
    std::optional<FileUserDefaults> defaults;
    if (userDefaults) {
        defaults.emplace(FileUserDefaults::application(*home));
        p.store = std::make_shared<UserDefaultsGuardSettingsStore>(*defaults);
    } else {
        p.store = std::make_shared<ScenarioSettings>(settings);
    }
    p.digestChanged = [&] { call("digestChanged"); };
    p.presentNotice = [&](const GuardNotice&) { call("presentNotice"); };
    p.noticeRecounted = [&](const GuardNotice&) { call("noticeRecounted"); };
    p.stateChanged = [&](const GuardID& id, const GuardState& state) {
        flushLog();
        Json line = {{"t", ms()}, {"call", "stateChanged"}, {"guard", id.rawValue}};
        line.update(scenario::stateFields(state));
        printJson(line);
    };
    p.checkStatusChanged = [&](const PastePublication& publication) {
        flushLog();
        Json line = {{"t", ms()}, {"call", "checkStatusChanged"}, {"generation", publication.generation()},
                     {"revision", publication.revision()}, {"enabled", publication.enabled()}};
        line["activeRun"] = publication.activeRun() ? Json(*publication.activeRun()) : Json();
        line.update(scenario::stateFields(publication.state()));
        printJson(line);
    };
    p.seedsStatusChanged = [&](const std::optional<GuardCheckStatus>&) { call("seedsStatusChanged"); };
    p.communityShown = [&](const PackKey& key, bool shown) {
        flushLog();
        printJson({{"t", ms()}, {"call", "communityShown"}, {"pack", GuardID::plugin(key).rawValue}, {"shown", shown}});
    };
    // The admission's callbacks, presentNotice and noticeRecounted among
    // them, name their arguments.
    scenario::admissionCallbacks(p, script.value("app", Json::object()), [&](Json fields) {
        flushLog();
        Json out = {{"t", ms()}};
        out.update(fields);
        printJson(out);
    });
    p.packStartDrainClock = &clock;
    p.extensionStartWait = [&clock](Duration d) { return sleepOnClock(clock, d); };
    p.now = now;
    p.communityLane = std::make_shared<MemoryCommunityLaneStore>();
    p.executor = executor;
    p.continuousClock = &clock;
    p.home = home.value_or("");
    auto host = GuardHost::make(std::move(p));
    if (store) detach(host->isolated([store](GuardHost& h) { h.attachStateStore(store); }), executor);
    executor->runUntilIdle();

    const auto drain = [&] {
        executor->runUntilIdle();
        flushLog();
    };
    // The steps since the last drain, run in one turn on the host: what
    // they start (the publication among it) runs at the next drain.
    std::vector<const Step*> batch;
    std::map<std::size_t, TaskHandle> running;  // the checkup steps still running
    const auto runBatch = [&] {
        if (batch.empty()) return;
        detach(host->isolated([&, turn = std::move(batch)](GuardHost& h) {
            for (const Step* step : turn) {
                if (step->op == "file") {
                    if (step->pack) {
                        h.fileCommunity(*step->notice, *step->pack);
                    } else {
                        h.fileExternal(*step->notice);
                    }
                } else if (step->op == "save") {
                    h.saveState();
                } else if (step->op == "expire") {
                    h.expire();
                }
                flushLog();
                printJson({{"t", ms()}, {"done", step->op}, {"value", nullptr}});
            }
        }), executor);
        batch.clear();
        drain();
    };
    for (const Step& step : steps) {
        if (step.op == "advance") {
            runBatch();
            drain();
            for (std::int64_t i = 0; i < step.ms; ++i) {
                clock.advance(std::chrono::milliseconds(1));
                drain();
            }
            printJson({{"t", ms()}, {"done", step.op}, {"value", nullptr}});
        } else if (step.op == "dump") {
            runBatch();
            drain();
            Json value;
            detach(host->isolated([&value](GuardHost& h) { value = h.bookkeeping(); }), executor);
            drain();
            value["saves"] = store ? store->saves : 0;
            value["refused"] = store ? store->refused : 0;
            printJson({{"t", ms()}, {"dump", value}});
        } else if (!step.raise.is_null()) {
            runBatch();
            scenario::runRaiseStep(step.raise, *step.notice, host, sinks, executor, ms);
            drain();
        } else if (!step.decides.is_null()) {
            runBatch();
            const std::size_t index = step.index;
            const scenario::ReadNotice read = [&, index](const Json& n) { return readNotice(n, index, *start); };
            if (scenario::isAfterStep(step.decides, "", read))
                scenario::runAfterStep(step.decides, host, executor, read, ms, now);
            else
                scenario::runDecidesStep(step.decides, host, store, executor, read, ms);
            drain();
        } else if (!step.checkup.is_null()) {
            runBatch();
            scenario::runCheckupStep(step.checkup, step.index, host, executor, ms, running);
            drain();
        } else if (!step.start.is_null()) {
            runBatch();
            scenario::runStartStep(step.start, host, clock, hung, executor, ms);
            drain();
        } else {
            batch.push_back(&step);
        }
    }
    runBatch();
    drain();
    {
        // What the scenario started ends before the run does; its callbacks
        // and done lines meanwhile are no part of the output.
        const OutputDiscarded quiet;
        for (const auto& [index, task] : running) task.cancel();
        bool stopped = false;
        const auto stop = [](Task<void> all, bool& done) -> Task<void> {
            co_await std::move(all);
            done = true;
        };
        detach(stop(host->stopAll(), stopped), executor);
        executor->runUntilIdle();
        // The stop waits a few seconds at most for starts in flight.
        for (int i = 0; !stopped && i < stopWaitMs; ++i) {
            clock.advance(std::chrono::milliseconds(1));
            executor->runUntilIdle();
        }
        hung.release();
        executor->runUntilIdle();
        sinks->clear();
        host.reset();
        executor->runUntilIdle();
    }
    MainExecutor::set(nullptr);
    return 0;
}

const Command scenarioCommand{"host", "scenario", "[--home H] < script.json", [](Args& args) {
    const auto home = args.option("--home");
    args.done();
    Json script;
    try {
        script = readJsonInput();
    } catch (const std::exception& e) {
        throw UsageError(std::string("the script is no JSON: ") + e.what());
    }
    return runScenario(script, home);
}};

}  // namespace
}  // namespace tarnu::probe
