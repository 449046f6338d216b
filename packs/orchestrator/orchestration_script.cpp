#include "packs/orchestrator/orchestration_script.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "core/async/executor.h"
#include "packs/bundled/bundled_packs.h"
#include "packs/derived/plugin_guard.h"
#include "packs/orchestrator/pack_orchestrator.h"
#include <thread>
#include "platform/log.h"

namespace tarnu::OrchestrationScript {

namespace {

using nlohmann::json;

// Every loaded pack gets this manifest whatever its key, so its id doesn't follow the record.
constexpr std::string_view manifestText = R"({"apiVersion":2,"id":"x.y","version":"1.0.0","minCoreVersion":"1.0.0",
"catalogVersion":2,"license":"MIT","files":[],"capabilities":[],"sensors":[],"tables":[],"queries":[],
"rules":["r"],"actions":["dismiss"],"maxRisk":"medium","strings":[]})";

struct Record {
    PackKey key;
    // Answers for successive loads, each "ok" or an error code. The last one repeats, and an empty
    // list means every load succeeds.
    std::vector<std::string> loads;
    // Counts all loads and may run past the list; load() clamps it.
    std::size_t next = 0;
    // Changed by the cosign step and read by the hosting callback, both under the store's mutex.
    bool coSigned = false;
    bool enabled = true;
};

// Collects the result lines. now must be set before the first add(), because calling an empty
// std::function throws.
struct Events {
    std::mutex mutex;
    std::vector<json> lines;
    std::function<std::int64_t()> now;
    void add(json line) {
        std::lock_guard lock(mutex);
        // Stamped under the lock, so the time is read in the same order as the lines are appended.
        line["t"] = now();
        lines.push_back(std::move(line));
    }
};

// Splits at the first slash only: "a/b/c" gives catalog "a" and leaves "b/c" for PackID to judge.
// Each failure throws invalid_argument with the text.
PackKey readKey(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) throw std::invalid_argument("a key is CATALOG/PACK: " + text);
    const auto catalog = CatalogID::make(text.substr(0, slash));
    const auto pack = PackID::make(text.substr(slash + 1));
    if (!catalog || !pack) throw std::invalid_argument("not a pack key: " + text);
    const auto key = PackKey::make(*catalog, *pack);
    if (!key) throw std::invalid_argument("not a pack key: " + text);
    return *key;
}

// Serves the scripted records to the orchestrator. Its coroutines take the mutex but don't await
// while holding it; an await there could resume on another thread, which must not unlock a
// std::mutex it didn't lock.
class Store final : public PackOrchestrator::Store {
public:
    std::mutex mutex;
    std::vector<Record> records;

    // Callers hold the mutex while using the pointer. It points into the vector, so adding a
    // record would invalidate it.
    Record* find(const PackKey& key) {
        for (auto& r : records)
            if (r.key == key) return &r;
        return nullptr;
    }
    // activation() and load() both build their activation here, so they agree for a given key. The
    // digest of 64 "d" is also the pack's digest in load(); change both together.
    static PackActivation activationOf(const Record& r) {
        Uuid id;
        id.bytes[15] = 1;
        return PackActivation{r.key, std::string(64, 'd'), 1, id};
    }
    Task<std::vector<PackKey>> keys() override {
        std::lock_guard lock(mutex);
        std::vector<PackKey> out;
        for (const auto& r : records) out.push_back(r.key);
        co_return out;
    }
    Task<std::optional<PackActivation>> activation(PackKey key) override {
        std::lock_guard lock(mutex);
        const Record* r = find(key);
        // A disabled record answers like an unknown one.
        if (!r || !r->enabled) co_return std::nullopt;
        co_return activationOf(*r);
    }
    Task<LoadedPack> load(PackKey key, SemVer, bool coSigned, PackLimits) override {
        std::unique_lock lock(mutex);
        Record* r = find(key);
        if (!r) throw PackError(PackError::Code::invalidValue, key.description(), "no record");
        // With two answers, loads 0, 1, 2 and 3 use indexes 0, 1, 1 and 1. Emptiness is tested
        // first because size() - 1 would wrap round on an empty list.
        const std::string answer = r->loads.empty() ? "ok" : r->loads[std::min(r->next, r->loads.size() - 1)];
        // Advanced before the throw, so a failed load uses up its answer and a retry gets the next
        // one.
        ++r->next;
        if (answer != "ok") {
            // Dereferenced without a test because run() accepts only "ok" and codes that parse.
            const auto code = parsePackErrorCode(answer);
            throw PackError(*code, key.description(), "scripted");
        }
        // The tier follows the coSigned argument the caller passes, not the record's own flag.
        LoadedPack pack{.key = key,
                        .tier = coSigned ? TrustTier::trusted : TrustTier::untrusted,
                        .directory = "/packs/" + key.description(),
                        .pack = ValidatedPack{.manifest = PackManifest::decode(manifestText, PackLimits::standard()),
                                              .digest = std::string(64, 'd'),
                                              .contributions = {},
                                              .strings = {},
                                              .derivedRegex = {},
                                              .detector = {},
                                              .sealed = {},
                                              .querySQL = {},
                                              .baseline = {}},
                        .activation = activationOf(*r)};
        co_return pack;
    }
    Task<std::optional<PackState::Consent>> consent(PackKey key) override {
        std::lock_guard lock(mutex);
        if (!find(key)) co_return std::nullopt;
        co_return PackState::Consent{.generation = 1, .fingerprint = "f", .sensors = {}, .tier = TrustTier::untrusted};
    }
    Task<void> setEnabled(PackKey key, bool enabled) override {
        std::lock_guard lock(mutex);
        // An unknown key is ignored. For a known one, the change shows in the next call to
        // activation().
        if (Record* r = find(key)) r->enabled = enabled;
        co_return;
    }
    std::optional<LoadedPack> leased(const LoadedPack& pack) override { return pack; }
};

// Runs no plugin: run() ends incomplete and checkup() reports that it did not run, for the reason
// the strike step sets. Only admit() varies, by the script's "runtime" value.
class Runtime final : public PluginRuntime {
public:
    bool admits = true;
    std::string strikeReason = "scripted";
    Task<PluginRunResult> run(LoadedPack, SensorEvent, std::uint64_t) override {
        co_return PluginRunResult{PluginRunResult::Incomplete{"scripted"}};
    }
    Task<PluginRunResult> checkup(LoadedPack, std::uint64_t) override {
        co_return PluginRunResult{PluginRunResult::DidNotRun{strikeReason}};
    }
    Task<bool> admit(PackActivation) override { co_return admits; }
    Task<void> drop(PackActivation) override { co_return; }
};

// Keeps the installed guards under their "C/P" key, where the strike step looks them up. It holds
// a reference to Events, which must outlive it.
class Host final : public PackOrchestrator::Host {
public:
    explicit Host(Events& events, std::function<void()> noteTrust) : events_(events), noteTrust_(std::move(noteTrust)) {}
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<TarnuGuard>> guards;

    Task<bool> install(std::shared_ptr<TarnuGuard> guard) override {
        // Called before the event is added, so log lines and trust changes that came before the
        // install are listed ahead of it.
        noteTrust_();
        const std::string key = keyOf(guard->id());
        {
            std::lock_guard lock(mutex);
            guards[key] = guard;
        }
        events_.add({{"call", "install"}, {"key", key}});
        co_return true;
    }
    Task<bool> uninstall(GuardID id) override {
        noteTrust_();
        const std::string key = keyOf(id);
        {
            std::lock_guard lock(mutex);
            guards.erase(key);
        }
        events_.add({{"call", "uninstall"}, {"key", key}});
        co_return true;
    }

private:
    // "plugin.C.P" back to "C/P": the catalog holds no dot.
    static std::string keyOf(const GuardID& id) {
        // Drops the prefix by length without comparing it, so the id has to begin with "plugin.".
        // For "plugin.acme.tool.x" the rest is "acme.tool.x", and only its first dot becomes a
        // slash: "acme/tool.x".
        std::string rest = id.rawValue.substr(std::string_view("plugin.").size());
        const auto dot = rest.find('.');
        return dot == std::string::npos ? rest : rest.substr(0, dot) + "/" + rest.substr(dot + 1);
    }
    Events& events_;
    std::function<void()> noteTrust_;
};

// How long a strike step waits for the strike-out of a guard that struck out.
constexpr std::chrono::seconds strikeOutWait{30};

// Runs the task on the executor until it ended, helping the clock's timers
// that are due.
void drive(const std::shared_ptr<TestExecutor>& executor, Task<void> task) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The lambda captures nothing and takes everything as parameters, which are copied or moved
    // into the coroutine's frame. Captures would live in the lambda object instead, which is gone
    // once this function returns.
    auto body = [](Task<void> inner, std::shared_ptr<std::atomic<bool>> flag) -> Task<void> {
        // An exception ends the task but is dropped, so callers of drive() don't learn of it. The
        // flag must still be set afterwards, or the loop below would not end.
        try {
            co_await std::move(inner);
        } catch (...) {
        }
        *flag = true;
    };
    detach(body(std::move(task), done), executor);
    while (!*done) {
        // When nothing was ready to run, yield so that other threads can move the task on.
        if (executor->runUntilIdle() == 0) std::this_thread::yield();
    }
    // One more pass for work the task queued just before it ended.
    executor->runUntilIdle();
}

}  // namespace

// Throws invalid_argument for a script it can't use, and lets the JSON library's own exceptions
// through for missing or mistyped fields. Either way the lines gathered so far are lost.
std::vector<json> run(const json& script) {
    if (!script.is_object() || !script.contains("records") || !script["records"].is_array())
        throw std::invalid_argument("the script needs \"records\"");
    auto store = std::make_shared<Store>();
    for (const auto& r : script["records"]) {
        Record record{.key = readKey(r.at("key").get<std::string>()), .loads = {}};
        if (r.contains("load"))
            for (const auto& a : r["load"]) {
                const std::string answer = a.get<std::string>();
                // Rejected here, before any step runs, because load() relies on each answer being
                // usable.
                if (answer != "ok" && !parsePackErrorCode(answer))
                    throw std::invalid_argument("a load answer is \"ok\" or an error code: " + answer);
                record.loads.push_back(answer);
            }
        record.coSigned = r.value("coSigned", false);
        store->records.push_back(std::move(record));
    }
    auto runtime = std::make_shared<Runtime>();
    // Any value but "refuse" admits, and so does leaving it out.
    runtime->admits = script.value("runtime", std::string("admit")) != "refuse";

    TestClock clock;
    const Instant start = clock.now();
    Events events;
    // Refers to the local clock and start, so it can only be called while run() is active.
    events.now = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count(); };
    log::Capture capture;
    // How many captured entries have been handled. Each flush starts there, so no entry is
    // reported twice; entries of other categories are counted but not reported.
    std::size_t logged = 0;
    auto flushLog = [&] {
        const auto entries = capture.entries();
        for (; logged < entries.size(); ++logged)
            if (entries[logged].category == "packs") events.add({{"log", entries[logged].message}});
    };

    auto executor = std::make_shared<TestExecutor>();
    auto orchestrator = PackOrchestrator::make(store, PackOrchestrator::Options{.bundledDirectory = std::nullopt, .coreVersion = BundledPacks::coreVersion(), .digests = std::nullopt},
                                               clock, executor);
    std::map<std::string, bool> trusted;
    std::mutex trustMutex;
    // Adds a line for each pack whose trust differs from the last look. The mutex also covers
    // logged, since both host calls and the step loop come through here. It dereferences the
    // orchestrator, so it must not run after the reset at the end.
    auto noteTrust = [&] {
        std::lock_guard lock(trustMutex);
        flushLog();
        // The vector and its keys stay as set up once the steps begin. A step that adds records
        // would need the store's mutex here too.
        for (const auto& r : store->records) {
            const bool now = orchestrator->trust().isTrusted(r.key);
            const std::string key = r.key.description();
            // A key not seen before starts as false, so an untrusted pack gives no line until it
            // first becomes trusted.
            if (trusted[key] != now) {
                trusted[key] = now;
                events.add({{"key", key}, {"trusted", now}});
            }
        }
    };
    auto host = std::make_shared<Host>(events, noteTrust);

    PackOrchestrator::Hosting hosting{
        .host = host,
        .registry = nullptr,
        .runtime = runtime,
        .roots = [] { return std::map<SensorID, std::set<CanonicalPath>>{}; },
        .coSigned =
            [store](const PackKey& key, const std::string&) {
                // Looked up at each call, so a cosign step counts from the next time the
                // orchestrator asks.
                std::lock_guard lock(store->mutex);
                const Record* r = store->find(key);
                return r && r->coSigned;
            },
        .expired = [](const CatalogID&) { return false; },
        .queries = nullptr,
    };
    bool attached = false;
    for (const auto& step : script.value("steps", json::array())) {
        if (!step.is_array() || step.empty() || !step[0].is_string())
            throw std::invalid_argument("a step is [NAME, ...]");
        const std::string name = step[0].get<std::string>();
        if (name == "reconcile") {
            // The first reconcile attaches the hosting, and later ones reconcile all packs. Steps
            // placed before it act on an orchestrator with no host attached.
            if (!attached) {
                attached = true;
                drive(executor, orchestrator->attach(hosting));
            } else {
                drive(executor, orchestrator->reconcileAll());
            }
        } else if (name == "advance") {
            const auto ms = step.at(1).get<std::int64_t>();
            // Timer by timer, so that each retry runs at its own instant.
            const Instant until = clock.now() + std::chrono::milliseconds(ms);
            while (clock.now() < until) {
                // Moves at most 100 ms at a time: 250 ms goes as 100, 100 and 50, with due work
                // run and trust noted after each. A change first seen by that noteTrust call is
                // stamped with the end of its slice.
                const Duration step1 = std::min<Duration>(std::chrono::milliseconds(100), until - clock.now());
                clock.advance(step1);
                executor->runUntilIdle();
                noteTrust();
            }
        } else if (name == "withdraw") {
            drive(executor, orchestrator->withdraw(readKey(step.at(1).get<std::string>())));
        } else if (name == "cosign") {
            const PackKey key = readKey(step.at(1).get<std::string>());
            std::lock_guard lock(store->mutex);
            // Only the record changes; the orchestrator isn't told, so a later step has to make it
            // ask again.
            if (Record* r = store->find(key)) r->coSigned = step.at(2).get<bool>();
        } else if (name == "strike") {
            const PackKey key = readKey(step.at(1).get<std::string>());
            runtime->strikeReason = step.at(2).get<std::string>();
            std::shared_ptr<TarnuGuard> guard;
            {
                // The guard is copied out and the lock released before the checkups. A strike-out
                // may lead to uninstall(), which takes this mutex and could run on this very
                // thread.
                std::lock_guard lock(host->mutex);
                const auto it = host->guards.find(key.description());
                if (it != host->guards.end()) guard = it->second;
            }
            // The optional fourth element sets the number of checkups, by default as many as a
            // guard's maximum strikes. A smaller number shows a guard that stays in place.
            const std::size_t checkups =
                step.size() > 3 ? step.at(3).get<std::size_t>() : std::size_t{PluginGuard::maxStrikes};
            // Null both when no guard is installed under the key and when it is of another type.
            // The step then adds no "waiting" line.
            const auto plugin = std::dynamic_pointer_cast<PluginGuard>(guard);
            if (plugin) {
                for (std::size_t i = 0; i < checkups; ++i) blockingWait(plugin->checkup());
                // The strike-out runs as a task of its own; wait for its end,
                // for a while, and only when the guard struck out.
                std::string disabled = "no strike-out";
                // Real time, not the test clock, which stands still during this loop. If the time
                // runs out, the line says "no strike-out", just as it does for a guard that did
                // not strike out.
                const auto until = std::chrono::steady_clock::now() + strikeOutWait;
                while (blockingWait(plugin->isStruckOut()) && std::chrono::steady_clock::now() < until) {
                    executor->runUntilIdle();
                    // A fresh map for each round, shared with the coroutine that fills it. If
                    // waiting() throws, drive() drops the exception, the map stays empty and the
                    // loop tries again.
                    auto waiting = std::make_shared<std::unordered_map<PackKey, PackOrchestrator::Waiting>>();
                    auto read = [](std::shared_ptr<PackOrchestrator> o,
                                   std::shared_ptr<std::unordered_map<PackKey, PackOrchestrator::Waiting>> out)
                        -> Task<void> { *out = co_await o->waiting(); };
                    drive(executor, read(orchestrator, waiting));
                    const auto it = waiting->find(key);
                    if (it != waiting->end())
                        if (const auto* r = std::get_if<PackOrchestrator::Waiting::Refused>(&it->second.value);
                            r && r->error.code() == PackError::Code::disabled) {
                            disabled = r->error.description();
                            break;
                        }
                    std::this_thread::yield();
                }
                noteTrust();  // the strikes' log lines come first
                events.add({{"waiting", disabled}});
            }
        } else if (name == "timers") {
            events.add({{"timers", clock.pendingTimers()}});
        } else {
            throw std::invalid_argument("unknown step " + name);
        }
        // Picks up log lines and trust changes the step caused without a host call.
        noteTrust();
    }
    // The last look at trust and logs, taken while the orchestrator still exists. Log lines
    // written during the teardown below are not reported.
    noteTrust();
    // The orchestrator goes with its retries cancelled; their ends run here,
    // on the executor they wait on.
    orchestrator.reset();
    executor->runUntilIdle();
    // The line appears only when timers remain, so its absence means that none were pending after
    // the teardown.
    if (const std::size_t left = clock.pendingTimers()) events.add({{"timersLeft", left}});
    std::lock_guard lock(events.mutex);
    // Copies the lines while the lock is still held.
    return events.lines;
}

}  // namespace tarnu::OrchestrationScript
