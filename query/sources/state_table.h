#pragma once
// The source of a host table whose rows are the current state of one
// sensor. It keeps no rows: each request asks the sensor for a fresh state
// and cuts it to what the asking subscriber was started with (its roots and
// columns), with the state's coverage, times and staleness.
//
// A guard is started with the scope it was granted and stopped when it is
// withdrawn; it has at most one binding, and a second start replaces the
// first. Every start and stop takes a new epoch for its guard, so that work
// overtaken while it awaited the registry or the sensor is thrown away:
// whatever the interleaving, the latest start or stop decides.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async/actor.h"
#include "core/async/task_clock.h"
#include "core/sensors/sensor_registry.h"
#include "core/sensors/sensor_state.h"
#include "query/model/table_rows.h"
#include "query/sources/sensor_subscriptions.h"

namespace tarnu {

class StateTable final : public Actor, public TableSource, public std::enable_shared_from_this<StateTable> {
    struct Private {};

public:
    // One started guard.
    struct Binding {
        Subscription subscription;
        SensorScope scope;
        std::uint64_t grantScope = 0;  // echoed as the rows' scope
        std::uint64_t epoch = 0;       // of the start that made it
    };

    // `staleAfter` absent: never stale. The clock measures the age of a
    // state's stamp; `target` is where the table's work runs (the shared
    // pool when absent).
    static std::shared_ptr<StateTable> make(std::shared_ptr<StateSensor> sensor,
                                            std::shared_ptr<SensorRegistry> registry,
                                            std::optional<Duration> staleAfter,
                                            TaskClock& clock = TaskClock::continuous(),
                                            std::shared_ptr<Executor> target = nullptr);
    static std::shared_ptr<StateTable> make(std::shared_ptr<StateSensor> sensor,
                                            std::shared_ptr<SensorSubscriptions> registry,
                                            std::optional<Duration> staleAfter,
                                            TaskClock& clock = TaskClock::continuous(),
                                            std::shared_ptr<Executor> target = nullptr);

    StateTable(Private, std::shared_ptr<StateSensor> sensor, std::shared_ptr<SensorSubscriptions> registry,
               std::optional<Duration> staleAfter, TaskClock& clock, std::shared_ptr<Executor> target);

    const std::shared_ptr<StateSensor>& sensor() const { return sensor_; }

    // Binds the subscriber's guard. Throws `SensorError::noSource` with the
    // table's sensor when that is not this table's sensor (nothing changes),
    // and the registry's refusal unchanged (the guard is then unbound).
    Task<void> start(TableSpec table, SensorScope scope, SubscriberID subscriber, std::uint64_t grantScope);
    // Unbinds the guard; never fails.
    Task<void> stop(GuardID guard);
    // Never fails: the not-running answer whenever the subscriber is not
    // bound as asked, or its binding changed while the state was read.
    Task<TableRows> rows(const TableSpec& table, const SubscriberID& subscriber) override;

private:
    std::uint64_t nextEpoch(const GuardID& guard);

    const std::shared_ptr<StateSensor> sensor_;
    const std::shared_ptr<SensorSubscriptions> registry_;
    const std::optional<Duration> staleAfter_;
    TaskClock& clock_;
    std::map<std::string, Binding> bindings_;     // by guard id text
    std::map<std::string, std::uint64_t> epochs_;  // by guard id text; never removed
};

}  // namespace tarnu
