#pragma once
// The source of a host table whose rows are recent events of one sensor.
//
// An `EventWindow` is one subscriber's window: the registry pushes the
// sensor's events within the subscriber's scope into a ring of fixed
// capacity (a full ring overwrites its oldest event), and a request for
// rows hands out those no older than the window's maximum age, oldest
// first, with the coverage the registry reports for the scope.
// `EventWindows` keeps one window per guard, made at its start and dropped
// at its stop. Both raise an epoch at every start and stop, so deliveries,
// starts and row requests overtaken while they awaited are thrown away; a
// delivery holds its window weakly and never keeps it alive.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/actor.h"
#include "core/async/task_clock.h"
#include "core/sensors/sensor_registry.h"
#include "query/model/table_rows.h"
#include "query/sources/sensor_subscriptions.h"

namespace tarnu {

class EventWindow final : public Actor, public TableSource, public std::enable_shared_from_this<EventWindow> {
    struct Private {};

public:
    static constexpr int maxCapacity = 10'000;

    // `capacity` is clamped to 1 ... 10,000; `maxAge` in seconds. The clock
    // stamps each event's arrival.
    static std::shared_ptr<EventWindow> make(int capacity, double maxAge, TaskClock& clock = TaskClock::continuous(),
                                             std::shared_ptr<Executor> target = nullptr);
    EventWindow(Private, int capacity, double maxAge, TaskClock& clock, std::shared_ptr<Executor> target);

    int capacity() const { return capacity_; }
    double maxAge() const { return maxAge_; }

    // Empties the ring and subscribes anew; the registry's refusal is thrown
    // unchanged and leaves the window stopped.
    Task<void> start(TableSpec table, std::shared_ptr<SensorSubscriptions> registry, SensorScope scope,
                     SubscriberID subscriber, std::uint64_t grantScope);
    Task<void> start(TableSpec table, std::shared_ptr<SensorRegistry> registry, SensorScope scope,
                     SubscriberID subscriber, std::uint64_t grantScope);
    // Empties the ring at once and ends the subscription; never fails.
    Task<void> stop();
    Task<TableRows> rows(const TableSpec& table, const SubscriberID& subscriber) override;

private:
    struct Entry {
        SensorEvent event;
        Instant arrived;
    };
    struct Held {
        Subscription subscription;
        std::shared_ptr<SensorSubscriptions> registry;
    };

    static Task<void> deliverTo(std::weak_ptr<EventWindow> window, std::uint64_t epoch, SensorEvent event);
    Task<void> receive(SensorEvent event, std::uint64_t epoch);
    // Raises the epoch, forgets the subscription and empties the ring;
    // answers the new epoch and what was subscribed.
    std::pair<std::uint64_t, std::optional<Held>> detach();

    const int capacity_;
    const double maxAge_;
    TaskClock& clock_;
    std::vector<Entry> events_;
    std::size_t head_ = 0;  // once full: the oldest entry
    std::optional<Subscription> subscription_;
    std::shared_ptr<SensorSubscriptions> registry_;
    std::optional<SensorScope> scope_;
    std::uint64_t grantScope_ = 0;
    std::uint64_t epoch_ = 0;
};

class EventWindows final : public Actor, public TableSource, public std::enable_shared_from_this<EventWindows> {
    struct Private {};

public:
    // Every window of a guard gets `capacity` (clamped by the window) and
    // `maxAge` seconds; windows run on `target` as the windows do.
    static std::shared_ptr<EventWindows> make(int capacity, double maxAge, TaskClock& clock = TaskClock::continuous(),
                                              std::shared_ptr<Executor> target = nullptr);
    EventWindows(Private, int capacity, double maxAge, TaskClock& clock, std::shared_ptr<Executor> target);

    int capacity() const { return capacity_; }
    double maxAge() const { return maxAge_; }

    // A new window for the subscriber's guard, its old one stopped first.
    // The registry's refusal is thrown unchanged and leaves the guard
    // without a window.
    Task<void> start(TableSpec table, std::shared_ptr<SensorSubscriptions> registry, SensorScope scope,
                     SubscriberID subscriber, std::uint64_t grantScope);
    Task<void> start(TableSpec table, std::shared_ptr<SensorRegistry> registry, SensorScope scope,
                     SubscriberID subscriber, std::uint64_t grantScope);
    Task<void> stop(GuardID guard);
    Task<TableRows> rows(const TableSpec& table, const SubscriberID& subscriber) override;

private:
    const int capacity_;
    const double maxAge_;
    TaskClock& clock_;
    const std::shared_ptr<Executor> target_;
    std::map<std::string, std::shared_ptr<EventWindow>> windows_;  // by guard id text
    std::map<std::string, std::uint64_t> epochs_;                  // by guard id text; never removed
};

}  // namespace tarnu
