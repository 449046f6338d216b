#pragma once
// The one link between the queries packs declare and live data: a table
// source for every host table some sensor can feed (a state table over a
// state sensor, or event windows over a sensor's events), the column grants
// of every pack guard, and the query runner over both.
//
// Binding a pack guard works out the tables and columns its declared
// queries use, publishes a grant of the consented ones and starts the
// tables for the guard within its roots; the tables it no longer uses stop
// serving it. Withdrawing removes the grant and stops every table for it.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/base/canonical_path.h"
#include "core/sensors/sensor_registry.h"
#include "core/sensors/sensor_state.h"
#include "core/sensors/sensor_subscription.h"
#include "packs/trust/loaded_pack.h"
#include "query/session/query_grants.h"
#include "query/session/query_runner.h"
#include "query/sources/event_windows.h"
#include "query/sources/sensor_subscriptions.h"
#include "query/sources/state_table.h"

namespace tarnu {

class PackQueries {
    struct Private {};

public:
    static constexpr int eventCapacity = 10000;
    static constexpr double eventMaxAge = 86400.0;

    using Source = std::variant<std::shared_ptr<StateTable>, std::shared_ptr<EventWindows>>;

    struct StateSource {
        std::shared_ptr<StateSensor> sensor;
        std::optional<Duration> staleAfter;  // absent: never stale
    };

    // Nothing is started. A table whose sensor has a state source reads that
    // (the first one listed); else one whose sensor is among `events` keeps
    // windows of its events; else it has no source and is never bound.
    static std::shared_ptr<PackQueries> make(std::shared_ptr<SensorSubscriptions> registry,
                                             const std::vector<SensorID>& events,
                                             const std::vector<StateSource>& state,
                                             std::optional<std::string> executable,
                                             const std::filesystem::path& parent,
                                             TaskClock& clock = TaskClock::continuous(),
                                             std::shared_ptr<Executor> target = nullptr);
    static std::shared_ptr<PackQueries> make(std::shared_ptr<SensorRegistry> registry,
                                             const std::vector<SensorID>& events,
                                             const std::vector<StateSource>& state,
                                             std::optional<std::string> executable,
                                             const std::filesystem::path& parent,
                                             TaskClock& clock = TaskClock::continuous(),
                                             std::shared_ptr<Executor> target = nullptr);

    PackQueries(Private, std::shared_ptr<QueryGrants> grants, std::shared_ptr<SensorSubscriptions> registry,
                std::map<std::string, Source> sources, std::shared_ptr<QueryRunner> runner);

    const std::shared_ptr<QueryRunner>& runner() const { return runner_; }
    const std::shared_ptr<QueryGrants>& grants() const { return grants_; }
    const std::map<std::string, Source>& sources() const { return sources_; }

    // The names of the host tables bound for the pack: those its queries
    // read that have a source. A pack that cannot query (no `query`
    // capability, no declared query, or one that cannot become a
    // specification) has its grant withdrawn and binds nothing. Throws the
    // grants' or a source's error unchanged, and std::invalid_argument,
    // binding nothing, when the subscriber is not the pack's own guard.
    Task<std::set<std::string>> bind(LoadedPack pack, SubscriberID subscriber,
                                     std::map<SensorID, std::set<CanonicalPath>> roots);

    // Withdraws the guard's grant and stops every source for it.
    Task<void> withdraw(GuardID guard);

private:
    struct Binding {
        std::string table;
        Source source;
        TableSpec spec;
        SensorScope scope;
    };

    static Task<void> start(std::vector<Binding> bindings, std::map<std::string, Source> sources,
                            std::shared_ptr<SensorSubscriptions> registry, SubscriberID subscriber,
                            std::set<std::string> bound, std::uint64_t grantScope);
    static Task<void> stopAll(std::map<std::string, Source> sources, GuardID guard);
    static Task<void> stop(const Source& source, GuardID guard);

    const std::shared_ptr<QueryGrants> grants_;
    const std::shared_ptr<SensorSubscriptions> registry_;
    const std::map<std::string, Source> sources_;
    const std::shared_ptr<QueryRunner> runner_;
};

}  // namespace tarnu
