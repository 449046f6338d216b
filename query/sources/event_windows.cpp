/*
 * Keeps the latest events of a sensor for each guard and turns them into table rows on request.
 * `EventWindows` finds the window by guard text and hands the call on; the window subscribes at
 * the registry, and events come back through `deliverTo` and `receive`. The work on shared members
 * starts after `co_await enter()`, yet a later await of the registry or a window can let another
 * call in. So a start notes its epoch before such awaits and installs its subscription or window
 * only if the epoch still stands.
 */
#include "query/sources/event_windows.h"

#include <algorithm>
#include <chrono>

namespace tarnu {

std::shared_ptr<EventWindow> EventWindow::make(int capacity, double maxAge, TaskClock& clock,
                                               std::shared_ptr<Executor> target) {
    return std::make_shared<EventWindow>(Private{}, capacity, maxAge, clock, std::move(target));
}

// The lower bound matters to `receive`, which takes `head_` modulo the capacity: 0 and -5 both
// become 1, and 20,000 becomes 10,000.
EventWindow::EventWindow(Private, int capacity, double maxAge, TaskClock& clock, std::shared_ptr<Executor> target)
    : Actor("tarnu.query.event-window", std::move(target)), capacity_(std::clamp(capacity, 1, maxCapacity)),
      maxAge_(maxAge), clock_(clock) {}

// Nothing is awaited here, so other calls see the members either all set or all cleared. The
// caller ends the returned subscription afterwards. A start still waiting in `subscribe` has
// stored nothing yet, so there is no old one to return, and that start ends its own.
std::pair<std::uint64_t, std::optional<EventWindow::Held>> EventWindow::detach() {
    ++epoch_;
    std::optional<Held> old;
    if (subscription_ && registry_) old = Held{*subscription_, registry_};
    subscription_.reset();
    registry_.reset();
    scope_.reset();
    events_.clear();
    // Must go back to 0 with the clearing: the refill appends from slot 0, and `rows` reads the
    // slots below `head_`.
    head_ = 0;
    return {epoch_, std::move(old)};
}

// Window, epoch and event are parameters by value, so the task owns them; `held` keeps the window
// alive until `receive` has ended.
Task<void> EventWindow::deliverTo(std::weak_ptr<EventWindow> window, std::uint64_t epoch, SensorEvent event) {
    if (auto held = window.lock()) co_await held->receive(std::move(event), epoch);
}

Task<void> EventWindow::receive(SensorEvent event, std::uint64_t epoch) {
    co_await enter();
    // The second test drops events that arrive after this epoch began but before `start` has
    // stored its subscription.
    if (epoch != epoch_ || !subscription_) co_return;
    Entry entry{std::move(event), clock_.now()};
    // With capacity 3, A, B and C fill slots 0 to 2 while `head_` stays 0. D then overwrites slot
    // 0 and `head_` becomes 1, the slot of B, now the oldest.
    if (events_.size() < static_cast<std::size_t>(capacity_)) {
        events_.push_back(std::move(entry));
    } else {
        events_[head_] = std::move(entry);
        head_ = (head_ + 1) % static_cast<std::size_t>(capacity_);
    }
}

Task<void> EventWindow::start(TableSpec table, std::shared_ptr<SensorRegistry> registry, SensorScope scope,
                              SubscriberID subscriber, std::uint64_t grantScope) {
    return start(std::move(table), SensorSubscriptions::of(std::move(registry)), std::move(scope),
                 std::move(subscriber), grantScope);
}

Task<void> EventWindow::start(TableSpec table, std::shared_ptr<SensorSubscriptions> registry, SensorScope scope,
                              SubscriberID subscriber, std::uint64_t grantScope) {
    co_await enter();
    auto [epoch, old] = detach();
    if (old) co_await old->registry->unsubscribe(old->subscription);
    SensorDeliver deliver = [window = weak_from_this(), epoch](SensorEvent event) {
        return deliverTo(window, epoch, std::move(event));
    };
    const Subscription subscription = co_await registry->subscribe(table.sensor(), scope, subscriber, deliver);
    // A later start or stop owns the members now, so this start ends the subscription it just got
    // and leaves them alone. `registry` is moved from only after this point.
    if (epoch_ != epoch) {
        co_await registry->unsubscribe(subscription);
        co_return;
    }
    subscription_ = subscription;
    registry_ = std::move(registry);
    scope_ = std::move(scope);
    grantScope_ = grantScope;
}

Task<void> EventWindow::stop() {
    co_await enter();
    auto [epoch, old] = detach();
    (void)epoch;
    if (old) co_await old->registry->unsubscribe(old->subscription);
}

Task<TableRows> EventWindow::rows(const TableSpec& tableRef, const SubscriberID& subscriberRef) {
    // The arguments are references, so what is needed of them is copied before the first await.
    const SensorID sensor = tableRef.sensor();
    const SubscriberID subscriber = subscriberRef;
    co_await enter();
    if (!registry_ || !scope_ || !subscription_ || sensor != subscription_->sensor ||
        !(subscriber == subscription_->subscriber))
        co_return TableRows::notRunning();
    const std::uint64_t epoch = epoch_;
    // A stop during the await below resets the members; these copies keep the registry and the
    // scope usable.
    const auto registry = registry_;
    const SensorScope scope = *scope_;
    const Coverage coverage = co_await registry->coverage(sensor, scope);
    // No await follows, so the ring stays unchanged while it is read. Events that arrived during
    // the coverage call are included, since a delivery does not raise the epoch.
    if (epoch_ != epoch) co_return TableRows::notRunning();

    // Age is measured on the system clock because `at()` is a system time; `clock_` only stamps
    // arrivals. An event exactly at the cutoff is kept.
    const auto cutoff = std::chrono::system_clock::now() -
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::duration<double>(maxAge_));
    std::vector<TableRow> rows;
    rows.reserve(events_.size());
    const auto keep = [&](const Entry& e) {
        if (e.event.at() >= cutoff) rows.push_back(TableRows::row(e.event.columns()));
    };
    // Arrival order: from the oldest at `head_` to the end, then the rest.
    for (std::size_t i = head_; i < events_.size(); ++i) keep(events_[i]);
    // Adds nothing until the ring has wrapped. With capacity 3 after D, the first loop gives B and
    // C and this one gives D.
    for (std::size_t i = 0; i < head_; ++i) keep(events_[i]);
    std::optional<std::chrono::system_clock::time_point> asOf;
    std::optional<Instant> stamp;
    if (!events_.empty()) {
        // The last to arrive sits just before `head_`: for size 3 and head 1, (1 + 3 - 1) % 3 = 0.
        // It dates the answer even if its own row was too old to keep.
        const Entry& newest = events_[(head_ + events_.size() - 1) % events_.size()];
        asOf = newest.event.at();
        stamp = newest.arrived;
    }
    co_return TableRows(std::move(rows), coverage, asOf, stamp, scope.columns, grantScope_, false, std::nullopt,
                        coverage);
}

std::shared_ptr<EventWindows> EventWindows::make(int capacity, double maxAge, TaskClock& clock,
                                                 std::shared_ptr<Executor> target) {
    return std::make_shared<EventWindows>(Private{}, capacity, maxAge, clock, std::move(target));
}

EventWindows::EventWindows(Private, int capacity, double maxAge, TaskClock& clock, std::shared_ptr<Executor> target)
    : Actor("tarnu.query.event-windows", target), capacity_(capacity), maxAge_(maxAge), clock_(clock),
      target_(std::move(target)) {}

Task<void> EventWindows::start(TableSpec table, std::shared_ptr<SensorRegistry> registry, SensorScope scope,
                               SubscriberID subscriber, std::uint64_t grantScope) {
    return start(std::move(table), SensorSubscriptions::of(std::move(registry)), std::move(scope),
                 std::move(subscriber), grantScope);
}

Task<void> EventWindows::start(TableSpec table, std::shared_ptr<SensorSubscriptions> registry, SensorScope scope,
                               SubscriberID subscriber, std::uint64_t grantScope) {
    co_await enter();
    const std::string guard = subscriber.guardID.rawValue;
    const std::uint64_t epoch = ++epochs_[guard];
    // Taken out of the map before the await, so a row request meanwhile finds no window.
    if (auto old = windows_.extract(guard)) co_await old.mapped()->stop();
    auto window = EventWindow::make(capacity_, maxAge_, clock_, target_);
    // The window is not in the map yet; if this throws, the guard is left without one.
    co_await window->start(std::move(table), std::move(registry), std::move(scope), std::move(subscriber),
                           grantScope);
    if (epochs_[guard] != epoch) {
        co_await window->stop();
        co_return;
    }
    // `emplace` would leave an existing entry in place, so any entry is taken out first.
    auto displaced = windows_.extract(guard);
    windows_.emplace(guard, std::move(window));
    if (displaced) co_await displaced.mapped()->stop();
}

Task<void> EventWindows::stop(GuardID guard) {
    co_await enter();
    // Raised even when the guard has no window, because a start still under way has not put its
    // window in the map and learns of the stop only from this.
    ++epochs_[guard.rawValue];
    if (auto old = windows_.extract(guard.rawValue)) co_await old.mapped()->stop();
}

Task<TableRows> EventWindows::rows(const TableSpec& tableRef, const SubscriberID& subscriberRef) {
    const TableSpec table = tableRef;
    const SubscriberID subscriber = subscriberRef;
    co_await enter();
    const auto found = windows_.find(subscriber.guardID.rawValue);
    if (found == windows_.end()) co_return TableRows::notRunning();
    // The copied pointer keeps the window alive if a stop removes it from the map during the
    // await.
    const auto window = found->second;
    co_return co_await window->rows(table, subscriber);
}

}  // namespace tarnu
