#pragma once
// Keeps the running pack guards in step with the pack store. For each store
// record it decides whether the pack should run, loads it, has the plug-in
// runtime admit its activation, builds its guard and installs it in the
// host; it stops guards whose pack changed, lost its consent or was
// withdrawn, parks packs that cannot run (retrying, expired, refused),
// retries transient failures after a growing delay, and turns off a pack
// whose guard struck out. It also loads the bundled packs.
//
// It is the only writer of the pack trust map: a pack's tier is recorded
// just before its guard is installed and removed first thing of every stop.
// It keeps nothing on disk; `attach` rebuilds the running set from the store.
// Operations on one key never overlap; different keys interleave.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/async/actor.h"
#include "core/async/continuation.h"
#include "core/async/task_clock.h"
#include "core/foundation/language.h"
#include "core/guard-notices/guard_protocols.h"
#include "packs/activation/pack_trust.h"
#include "packs/derived/pack_queries.h"
#include "packs/derived/plugin_runtime.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_limits.h"
#include "packs/store/pack_state.h"
#include "packs/trust/loaded_pack.h"

namespace tarnu {

class PackStore;

class PackOrchestrator final : public Actor, public std::enable_shared_from_this<PackOrchestrator> {
    struct Private {};

public:
    static constexpr std::array<Duration, 4> retryDelays = {std::chrono::seconds(5), std::chrono::seconds(30),
                                                            std::chrono::seconds(120), std::chrono::seconds(600)};
    static constexpr int attempts = 3;

    // What the orchestrator asks of the pack store; every call may suspend.
    class Store {
    public:
        virtual ~Store() = default;
        // The keys of every record.
        virtual Task<std::vector<PackKey>> keys() = 0;
        // The enabled, consented activation of the key, if any.
        virtual Task<std::optional<PackActivation>> activation(PackKey key) = 0;
        // Throws PackError.
        virtual Task<LoadedPack> load(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits) = 0;
        // The consent of the key's record; nothing without a record or consent.
        virtual Task<std::optional<PackState::Consent>> consent(PackKey key) = 0;
        // Throws PackError.
        virtual Task<void> setEnabled(PackKey key, bool enabled) = 0;
        // A leased copy of a bundled pack; nothing when the gate denies it.
        virtual std::optional<LoadedPack> leased(const LoadedPack& pack) = 0;
    };
    static std::shared_ptr<Store> storeOf(std::shared_ptr<PackStore> store);

    // Where pack guards run.
    class Host {
    public:
        virtual ~Host() = default;
        virtual Task<bool> install(std::shared_ptr<TarnuGuard> guard) = 0;
        virtual Task<bool> uninstall(GuardID guard) = 0;
    };

    struct Hosting {
        std::shared_ptr<Host> host;
        std::shared_ptr<SensorSubscriptions> registry;
        std::shared_ptr<PluginRuntime> runtime;
        // Per sensor, the folders inside which a pack may see its events.
        std::function<std::map<SensorID, std::set<CanonicalPath>>()> roots;
        std::function<bool(const PackKey&, const std::string& digest)> coSigned;
        std::function<bool(const CatalogID&)> expired;
        std::shared_ptr<PackQueries> queries;
    };

    struct Waiting {
        struct Refused {
            PackError error;
            bool operator==(const Refused& other) const { return error.description() == other.error.description(); }
        };
        struct Retrying {
            bool operator==(const Retrying&) const = default;
        };
        struct Expired {
            bool operator==(const Expired&) const = default;
        };
        std::variant<Refused, Retrying, Expired> value;
        bool operator==(const Waiting&) const = default;
    };

    struct Refusal {
        std::string pack;  // the folder's name
        PackError error;
    };
    struct Loaded {
        std::vector<LoadedPack> packs;
        std::vector<Refusal> refused;
    };

    struct Options {
        std::optional<std::filesystem::path> bundledDirectory;
        SemVer coreVersion;
        std::optional<std::map<std::string, std::string>> digests;  // the shipped bundled digests
        // The user's preferred languages, asked each time a guard is built:
        // its notices take the language they give.
        std::function<std::vector<std::string>()> preferred = [] { return ::tarnu::preferredLanguages(); };
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    };

    static std::shared_ptr<PackOrchestrator> make(std::shared_ptr<Store> store, Options options,
                                                  TaskClock& clock = TaskClock::continuous(),
                                                  std::shared_ptr<Executor> target = nullptr);
    // The form the product starts with: the shipped packs folder
    // (`BundledPacks::directory()`), the shipped core version (1.0.8) and
    // digest table, and the trust map the caller shares with the guard host.
    static std::shared_ptr<PackOrchestrator> make(std::shared_ptr<PackStore> store, std::shared_ptr<PackTrust> trust,
                                                  TaskClock& clock = TaskClock::continuous(),
                                                  std::shared_ptr<Executor> target = nullptr);
    PackOrchestrator(Private, std::shared_ptr<Store> store, Options options, TaskClock& clock,
                     std::shared_ptr<Executor> target, std::shared_ptr<PackTrust> trust = nullptr);
    // Cancels the retries still waiting, so that their timers end with it.
    ~PackOrchestrator() override;

    const PackTrust& trust() const { return *trust_; }
    const std::optional<std::filesystem::path>& bundledDirectory() const { return options_.bundledDirectory; }
    Task<std::unordered_map<PackKey, Waiting>> waiting();

    // The bundled packs, each leased from the store's gate when there is a
    // store, and the folders refused; never fails.
    Loaded loadBundled();

    // Takes the first hosting (only with a store) and reconciles everything.
    Task<void> attach(Hosting hosting);
    Task<void> reconcileAll();
    Task<void> reconcile(PackKey key);
    Task<void> withdraw(PackKey key);

    // A pack runs code when it has an execution profile or a capability
    // that runs rules.
    static bool runsCode(const PackManifest& manifest);

private:
    struct Running {
        PackActivation activation;
        bool coSigned = false;
        bool runsCode = false;
    };
    struct Retry {
        int attempt = 0;
        std::shared_ptr<bool> pending;  // set while its task waits; cleared to cancel
        TaskHandle timer;               // the waiting task, cancelled with the retry
    };

    Task<void> exclusively(PackKey key, std::function<Task<void>()> body);
    Task<void> reconcileOne(PackKey key);
    Task<void> stop(PackKey key);
    Task<void> withdrawOne(PackKey key);
    void retryLater(const PackKey& key, const std::string& reason);
    void dropRetry(const PackKey& key);
    Task<void> struckOut(PackKey key, std::string reason);
    static Task<void> retryAfter(std::weak_ptr<PackOrchestrator> weak, PackKey key, std::shared_ptr<bool> pending,
                                 Duration delay, TaskClock* clock);

    const std::shared_ptr<PackTrust> trust_;
    const std::shared_ptr<Store> store_;
    const Options options_;
    TaskClock& clock_;
    std::optional<Hosting> hosting_;
    std::unordered_map<PackKey, Running> running_;
    std::unordered_map<PackKey, Waiting> waiting_;
    std::unordered_map<PackKey, Retry> retries_;
    std::unordered_set<PackKey> busy_;
    std::unordered_map<PackKey, std::deque<Continuation<void>>> queued_;
};

}  // namespace tarnu
