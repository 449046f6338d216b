/*
 * Carries events from a source to its subscribers in two hops, a pump per sensor and a delivery
 * task per subscription, with a bounded queue before each. Registering a source creates the inbox
 * and pump; subscribing adds an entry to `live_`, which the pump's dispatch reads and from which
 * the source's roots are worked out. Ending a subscription first takes the entry out of `live_`
 * and then cancels its delivery, so nothing new is queued while the cancel waits. The registry's
 * maps are reached after `enter()`, while a delivery's phase has its own mutex.
 */
#include "core/sensors/sensor_registry.h"

#include <algorithm>
#include <utility>

namespace tarnu {

// ---- Delivery ----

std::shared_ptr<SensorRegistry::Delivery> SensorRegistry::Delivery::start(std::uint64_t token, SensorDeliver deliver,
                                                                          std::shared_ptr<Executor> executor) {
    auto made = AsyncStream<SensorEvent>::make(Buffering::keepingOldest(backlog));
    auto delivery = std::make_shared<Delivery>(token, made.producer);
    // The task gets its own reference to the delivery, so the phase and the mutex outlive the
    // registry's entry for as long as `run` needs them.
    delivery->task_ = detach(run(delivery, std::move(made.stream), std::move(deliver)), std::move(executor));
    return delivery;
}

Task<void> SensorRegistry::Delivery::run(std::shared_ptr<Delivery> self, AsyncStream<SensorEvent> queue,
                                         SensorDeliver deliver) {
    for (;;) {
        auto event = co_await queue.next();
        if (!event) break;
        {
            // Testing for `idle` and moving to `delivering` happen under one lock. A cancel
            // therefore comes either before the call and stops it, or after and sees that it has
            // to wait.
            std::lock_guard guard(self->lock_);
            if (self->state_.phase != Phase::idle) break;  // cancelled: the event is dropped
            self->state_.phase = Phase::delivering;
        }
        {
            // Bound for the length of the callback, so that a `cancel()` reached from inside it
            // finds its own token and does not wait for itself.
            auto bound = currentDelivery().bind(self->token_);
            try {
                co_await deliver(std::move(*event));
            } catch (...) {
                // A subscriber's failure ends only that call.
            }
        }
        std::optional<Continuation<void>> waiter;
        {
            std::lock_guard guard(self->lock_);
            // A cancel during the callback has already set `cancelled`, which must stay: going
            // back to `idle` would let the next queued event through.
            if (self->state_.phase == Phase::delivering) self->state_.phase = Phase::idle;
            waiter = std::exchange(self->state_.waiter, std::nullopt);
        }
        // Resumed after the lock is released, so the canceller does not continue under `lock_`.
        if (waiter) waiter->resume();
    }
}

void SensorRegistry::Delivery::stop() {
    queue_.finish();
    task_.cancel();
    std::lock_guard guard(lock_);
    state_.phase = Phase::cancelled;
}

Task<void> SensorRegistry::Delivery::cancel() {
    queue_.finish();
    task_.cancel();
    const bool fromOwnCallback = currentDelivery().get() == token_;
    // Setting the phase and storing the waiter are one step under the lock. If `run` could finish
    // its callback between them, it would find no waiter and the canceller would stay suspended.
    auto park = [this, fromOwnCallback](Continuation<void> resume) {
        std::unique_lock guard(lock_);
        const Phase old = std::exchange(state_.phase, Phase::cancelled);
        if (old == Phase::delivering && !fromOwnCallback) {
            state_.waiter.emplace(std::move(resume));
            return;
        }
        guard.unlock();
        resume.resume();
    };
    co_await withContinuation<void>(std::move(park));
}

SensorRegistry::Delivery::Phase SensorRegistry::Delivery::phase() const {
    std::lock_guard guard(lock_);
    return state_.phase;
}

// ---- Registry ----

const TaskLocal<std::uint64_t>& SensorRegistry::currentDelivery() {
    static const TaskLocal<std::uint64_t> local;
    return local;
}

SensorRegistry::SensorRegistry(std::shared_ptr<Executor> target)
    : Actor("tarnu.sensors.registry", target), base_(target ? std::move(target) : ThreadPool::shared()) {}

std::shared_ptr<SensorRegistry> SensorRegistry::make(std::shared_ptr<Executor> target) {
    return std::make_shared<SensorRegistry>(std::move(target));
}

SensorRegistry::~SensorRegistry() {
    for (auto& [sensor, pump] : pumps_) pump.cancel();
    for (auto& [sensor, inbox] : inboxes_) inbox.finish();
    // Live deliveries end too, so that no delivery task waits forever on a
    // queue nobody writes any more.
    for (auto& [sensor, entries] : live_)
        for (auto& [token, entry] : entries) entry.delivery->stop();
}

Task<void> SensorRegistry::register_(std::shared_ptr<SensorSource> source) {
    co_await enter();
    const SensorID id = source->id();
    // Checked before anything is stored, so a refused source leaves the first one's inbox and pump
    // as they were.
    if (sources_.contains(id)) throw SensorError::alreadyRegistered(id);
    sources_.emplace(id, std::move(source));
    auto made = AsyncStream<SensorEvent>::make(Buffering::keepingOldest(backlog));
    inboxes_.emplace(id, made.producer);
    // The pump gets a weak pointer, since a strong one would keep the registry alive through its
    // own task and the destructor would not run.
    pumps_.emplace(id, detach(pump(weak_from_this(), std::move(made.stream), id), base_));
}

Task<void> SensorRegistry::pump(std::weak_ptr<SensorRegistry> registry, AsyncStream<SensorEvent> inbox,
                                SensorID sensor) {
    for (;;) {
        auto event = co_await inbox.next();
        if (!event) break;
        if (event->sensor() != sensor) continue;
        auto strong = registry.lock();
        if (!strong) continue;
        // Waiting for the dispatch before taking the next event keeps a sensor's events in order.
        // The strong reference lasts for this one event.
        co_await strong->dispatch(std::move(*event));
    }
}

Task<void> SensorRegistry::dispatch(SensorEvent event) {
    co_await enter();
    const auto found = live_.find(event.sensor());
    if (found == live_.end()) co_return;
    for (const auto& [token, entry] : found->second) {
        const SensorScope& scope = entry.subscription.scope;
        if (!scope.admits(event.subject())) continue;
        entry.delivery->enqueue(event.projected(scope.columns));
    }
}

Task<Subscription> SensorRegistry::subscribe(SensorID sensor, SensorScope scope, SubscriberID subscriber,
                                             SensorDeliver deliver) {
    co_await enter();
    if (!sources_.contains(sensor)) throw SensorError::noSource(sensor);
    // The minimum itself is still accepted: after a revocation below 5, generation 4 is refused
    // and 5 may subscribe.
    if (const auto minimum = minimumGeneration_.find(subscriber.guardID.rawValue);
        minimum != minimumGeneration_.end() && subscriber.consentGeneration < minimum->second)
        throw SensorError::revoked(subscriber);
    // Taken after both checks, so refusals use up no number; the first token is 1.
    const std::uint64_t token = ++nextToken_;
    auto delivery = Delivery::start(token, std::move(deliver), base_);
    Subscription subscription{.sensor = sensor, .subscriber = subscriber, .scope = std::move(scope), .token = token};
    live_[sensor].emplace(token, Entry{.subscription = subscription, .delivery = std::move(delivery)});
    updateCollection(sensor);
    co_return subscription;
}

// Recomputes the union of roots from `live_`, so callers change `live_` first. No value means no
// subscription is left, while an empty set means there are subscriptions but none names a root.
// The source is called when this differs from what it was last told: with {a} and {b} live, a
// third subscriber to {a, b} causes no call.
void SensorRegistry::updateCollection(SensorID sensor) {
    const auto source = sources_.find(sensor);
    if (source == sources_.end()) return;
    std::optional<std::set<CanonicalPath>> roots;
    if (const auto entries = live_.find(sensor); entries != live_.end() && !entries->second.empty()) {
        roots.emplace();
        for (const auto& [token, entry] : entries->second)
            roots->insert(entry.subscription.scope.roots.begin(), entry.subscription.scope.roots.end());
    }
    const auto known = collecting_.find(sensor);
    const std::optional<std::set<CanonicalPath>> before =
        known == collecting_.end() ? std::nullopt : std::optional(known->second);
    if (roots == before) return;
    if (roots)
        collecting_[sensor] = *roots;
    else
        collecting_.erase(sensor);
    SensorEmit emit;
    if (const auto inbox = inboxes_.find(sensor); inbox != inboxes_.end()) {
        // The producer is captured by value, so the source may still call `emit` after the
        // registry is gone.
        emit = [producer = inbox->second](SensorEvent event) { producer.yield(std::move(event)); };
    } else {
        emit = [](SensorEvent) {};
    }
    source->second->collect(std::move(roots), std::move(emit));
}

std::optional<SensorRegistry::Entry> SensorRegistry::removeEntry(const Subscription& subscription) {
    const auto entries = live_.find(subscription.sensor);
    if (entries == live_.end()) return std::nullopt;
    const auto entry = entries->second.find(subscription.token);
    if (entry == entries->second.end()) return std::nullopt;
    Entry removed = std::move(entry->second);
    entries->second.erase(entry);
    if (entries->second.empty()) live_.erase(entries);
    updateCollection(subscription.sensor);
    return removed;
}

Task<void> SensorRegistry::unsubscribe(Subscription subscription) {
    co_await enter();
    auto removed = removeEntry(subscription);
    if (!removed) co_return;
    co_await removed->delivery->cancel();
}

Task<void> SensorRegistry::revoke(GuardID guard, std::uint64_t before) {
    co_await enter();
    // A new guard starts at 0, and the larger value wins: revoking below 5 and then below 3 leaves
    // 5.
    auto& minimum = minimumGeneration_[guard.rawValue];
    minimum = std::max(minimum, before);
    // Gathered first because `removeEntry` erases from the maps this loop walks.
    std::vector<Subscription> ending;
    for (const auto& [sensor, entries] : live_)
        for (const auto& [token, entry] : entries) {
            const SubscriberID& who = entry.subscription.subscriber;
            if (who.guardID == guard && who.consentGeneration < before) ending.push_back(entry.subscription);
        }
    // Every entry leaves `live_` before the first wait, so one slow callback does not let the
    // others go on receiving new events.
    std::vector<Entry> removed;
    for (const auto& subscription : ending)
        if (auto entry = removeEntry(subscription)) removed.push_back(std::move(*entry));
    for (auto& entry : removed) co_await entry.delivery->cancel();
}

Task<Coverage> SensorRegistry::coverage(SensorID sensor, SensorScope scope) {
    co_await enter();
    const auto found = sources_.find(sensor);
    if (found == sources_.end()) co_return Coverage::unavailable(CoverageGap::Reason::noSource);
    std::shared_ptr<SensorSource> source = found->second;
    // Roots in ascending order of their text (the set's own order: by bytes).
    std::vector<CoverageGap> gaps;
    for (const CanonicalPath& root : scope.roots) {
        // A root that now resolves to a different path counts as missing too, not just one that
        // fails to resolve.
        const auto real = CanonicalPath::real(root.path());
        if (!real || *real != root.path()) gaps.push_back(CoverageGap::make(root, CoverageGap::Reason::missing));
    }
    Coverage seen = co_await source->coverage(std::move(scope));
    co_return seen.adding(gaps);
}

}  // namespace tarnu
