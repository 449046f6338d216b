/*
 * Answers table rows from a sensor's current state, read at each request and cut to the scope the
 * guard was started with. `start` subscribes at the registry and stores a binding for the guard,
 * `stop` takes it away, and `rows` needs a binding whose subscriber matches in full. Every
 * accepted start and every stop raises the guard's epoch; `start` and `rows` compare epochs after
 * their awaits, so work that was overtaken is not installed or handed out.
 */
#include "query/sources/state_table.h"

#include <algorithm>
#include <vector>

namespace tarnu {

namespace {

// For a guard that is bound while its sensor has no state: unlike the plain
// `TableRows::notRunning()`, the answer carries the binding's grant scope.
TableRows notRunningWith(std::uint64_t grantScope) {
    const Coverage off = Coverage::unavailable(CoverageGap::Reason::notRunning);
    return TableRows({}, off, std::nullopt, std::nullopt, std::nullopt, grantScope, false, std::nullopt, off);
}

// The registry only keeps the books of who reads the sensor; the table reads
// the state on demand and keeps no events.
Task<void> ignore(SensorEvent) { co_return; }

}  // namespace

std::shared_ptr<StateTable> StateTable::make(std::shared_ptr<StateSensor> sensor,
                                             std::shared_ptr<SensorRegistry> registry,
                                             std::optional<Duration> staleAfter, TaskClock& clock,
                                             std::shared_ptr<Executor> target) {
    return make(std::move(sensor), SensorSubscriptions::of(std::move(registry)), staleAfter, clock,
                std::move(target));
}

std::shared_ptr<StateTable> StateTable::make(std::shared_ptr<StateSensor> sensor,
                                             std::shared_ptr<SensorSubscriptions> registry,
                                             std::optional<Duration> staleAfter, TaskClock& clock,
                                             std::shared_ptr<Executor> target) {
    return std::make_shared<StateTable>(Private{}, std::move(sensor), std::move(registry), staleAfter, clock,
                                        std::move(target));
}

StateTable::StateTable(Private, std::shared_ptr<StateSensor> sensor, std::shared_ptr<SensorSubscriptions> registry,
                       std::optional<Duration> staleAfter, TaskClock& clock, std::shared_ptr<Executor> target)
    : Actor("tarnu.query.state-table", std::move(target)), sensor_(std::move(sensor)),
      registry_(std::move(registry)), staleAfter_(staleAfter), clock_(clock) {}

// A guard not seen before starts from 0, so its first epoch is 1.
std::uint64_t StateTable::nextEpoch(const GuardID& guard) { return ++epochs_[guard.rawValue]; }

Task<void> StateTable::start(TableSpec table, SensorScope scope, SubscriberID subscriber, std::uint64_t grantScope) {
    co_await enter();
    // Thrown before the epoch is raised or the old binding removed, so a table of the wrong sensor
    // leaves a running binding as it was.
    if (table.sensor() != sensor_->id()) throw SensorError::noSource(table.sensor());
    const std::string guard = subscriber.guardID.rawValue;
    const std::uint64_t epoch = nextEpoch(subscriber.guardID);
    // The binding leaves the map before the await. If `subscribe` below then throws, the guard
    // stays without one.
    if (auto old = bindings_.extract(guard)) co_await registry_->unsubscribe(old.mapped().subscription);
    SensorDeliver deliver = ignore;
    const Subscription subscription = co_await registry_->subscribe(sensor_->id(), scope, subscriber, deliver);
    if (epochs_[guard] != epoch) {
        // A later start or stop came in meanwhile: it decides.
        co_await registry_->unsubscribe(subscription);
        co_return;
    }
    // `emplace` does not replace an existing entry, so any binding is taken out first and its
    // subscription ended once the new one is in place.
    auto displaced = bindings_.extract(guard);
    bindings_.emplace(guard, Binding{.subscription = subscription,
                                     .scope = std::move(scope),
                                     .grantScope = grantScope,
                                     .epoch = epoch});
    if (displaced) co_await registry_->unsubscribe(displaced.mapped().subscription);
}

Task<void> StateTable::stop(GuardID guard) {
    co_await enter();
    // Needed even without a binding: a start waiting in `subscribe` sees the changed epoch and
    // ends its own subscription.
    nextEpoch(guard);
    if (auto old = bindings_.extract(guard.rawValue)) co_await registry_->unsubscribe(old.mapped().subscription);
}

Task<TableRows> StateTable::rows(const TableSpec& tableRef, const SubscriberID& subscriberRef) {
    const SensorID sensor = tableRef.sensor();
    const SubscriberID subscriber = subscriberRef;
    co_await enter();
    if (sensor != sensor_->id()) co_return TableRows::notRunning();
    const auto found = bindings_.find(subscriber.guardID.rawValue);
    if (found == bindings_.end() || !(found->second.subscription.subscriber == subscriber))
        co_return TableRows::notRunning();
    // A copy, because a start or stop during the await below can remove the map entry.
    const Binding binding = found->second;

    const std::optional<SensorState> state = co_await sensor_->currentState();
    const auto now = bindings_.find(subscriber.guardID.rawValue);
    // Looked up afresh, since the earlier iterator may no longer be valid. A restart in the
    // meantime leaves a binding with another epoch, and this request must not answer with the old
    // scope.
    if (now == bindings_.end() || now->second.epoch != binding.epoch) co_return TableRows::notRunning();
    if (!state) co_return notRunningWith(binding.grantScope);

    const SensorScope& scope = binding.scope;
    // Each root is resolved again at request time; one that no longer resolves, or resolves to a
    // different path, becomes a gap in both coverages below.
    std::vector<CoverageGap> missing;
    for (const CanonicalPath& root : scope.roots) {  // ascending by path
        const auto again = CanonicalPath::make(root.path());
        if (!again || !(*again == root)) missing.push_back(CoverageGap::make(root, CoverageGap::Reason::missing));
    }
    std::vector<TableRow> rows;
    for (const SensorEvent& event : state->rows())
        if (scope.admits(event.subject())) rows.push_back(TableRows::row(event.projected(scope.columns).columns()));

    // Narrows the scope's columns to those the state filled, if it says so. With scope {a, b, c}
    // and filled {a, b}, the rows report {a, b}.
    std::set<ColumnID> columns = scope.columns;
    if (state->filled())
        std::erase_if(columns, [&](const ColumnID& c) { return !state->filled()->contains(c); });
    // Stays empty if the state makes no statement, which differs from an empty set. With columns
    // {a, b} and complete {a, c}, the result is {a}.
    std::optional<std::set<ColumnID>> complete;
    if (state->complete()) {
        complete.emplace();
        for (const ColumnID& c : columns)
            if (state->complete()->contains(c)) complete->insert(c);
    }
    // Without a limit nothing is stale. With a limit of 30 seconds, a state aged exactly 30 is not
    // stale, one aged 31 is.
    const bool stale = staleAfter_ && clock_.now() - state->stamp() > *staleAfter_;
    co_return TableRows(std::move(rows), state->coverage(scope).adding(missing), state->asOf(), state->stamp(),
                        std::move(columns), binding.grantScope, stale, std::move(complete),
                        state->rootCoverage(scope).adding(missing));
}

}  // namespace tarnu
