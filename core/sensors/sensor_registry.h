#pragma once
// The registry that connects sensor sources to subscribers.
//
// Each sensor has at most one source. Subscribers (pack guards, the query
// layer) subscribe to one sensor with a scope under a subscriber id. The
// registry tells each source the union of its subscribers' roots, pumps the
// source's events from a per-sensor inbox to a per-subscription queue
// (filtered by subject, cut to the subscriber's columns) and delivers each
// subscriber's events on a task of its own, one at a time, in order. Both
// queues hold `backlog` events and drop the newest when full; no hop ever
// waits for a subscriber.
//
// Revoking a guard's consent below a generation ends that guard's older
// subscriptions and refuses new ones under older generations.
//
// Each call holds the registry until it returns (as every actor's calls do),
// so its owner may let it go while an unsubscribe or a revocation still
// waits for a running callback.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/async/actor.h"
#include "core/async/async_stream.h"
#include "core/async/continuation.h"
#include "core/async/task.h"
#include "core/async/task_local.h"
#include "core/base/canonical_path.h"
#include "core/guard/guard_id.h"
#include "core/sensors/coverage.h"
#include "core/sensors/sensor_event.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_scope.h"
#include "core/sensors/sensor_source.h"
#include "core/sensors/sensor_subscription.h"

namespace tarnu {

// A subscriber's callback: takes one event; called from the subscription's
// own delivery task, never twice at once.
using SensorDeliver = std::function<Task<void>(SensorEvent)>;

class SensorRegistry final : public Actor, public std::enable_shared_from_this<SensorRegistry> {
public:
    // Capacity of every inbox and of every subscription queue.
    static constexpr std::size_t backlog = 1024;

    // One subscription's deliveries: its queue, its task and its phase.
    class Delivery {
    public:
        enum class Phase { idle, delivering, cancelled };
        struct State {
            Phase phase = Phase::idle;
            std::optional<Continuation<void>> waiter;  // a suspended canceller
        };

        // Makes the queue and starts the delivery task on `executor`.
        static std::shared_ptr<Delivery> start(std::uint64_t token, SensorDeliver deliver,
                                               std::shared_ptr<Executor> executor);

        std::uint64_t token() const { return token_; }
        // Writes one event; never waits, drops it when the queue is full or
        // finished.
        void enqueue(SensorEvent event) const { queue_.yield(std::move(event)); }
        // Ends the deliveries: returns once no call of the callback runs,
        // except when called from inside the callback itself, which returns
        // at once. The callback is never called again.
        Task<void> cancel();
        // The part of `cancel()` that never waits (registry teardown).
        void stop();
        Phase phase() const;

        Delivery(std::uint64_t token, AsyncStream<SensorEvent>::Producer queue)
            : token_(token), queue_(std::move(queue)) {}

    private:
        static Task<void> run(std::shared_ptr<Delivery> self, AsyncStream<SensorEvent> queue, SensorDeliver deliver);

        const std::uint64_t token_;
        mutable std::mutex lock_;  // held only for a few steps, never across a call
        State state_;
        AsyncStream<SensorEvent>::Producer queue_;
        TaskHandle task_;
    };

    struct Entry {
        Subscription subscription;
        std::shared_ptr<Delivery> delivery;
    };

    // While a delivery task calls its subscriber: that delivery's token.
    static const TaskLocal<std::uint64_t>& currentDelivery();

    // `target` absent: the shared pool. Pumps and delivery tasks run there
    // too.
    static std::shared_ptr<SensorRegistry> make(std::shared_ptr<Executor> target = nullptr);
    ~SensorRegistry() override;

    // Throws `SensorError::alreadyRegistered` when the sensor has a source.
    Task<void> register_(std::shared_ptr<SensorSource> source);
    // Throws `SensorError::noSource` (checked first) or `SensorError::revoked`.
    Task<Subscription> subscribe(SensorID sensor, SensorScope scope, SubscriberID subscriber, SensorDeliver deliver);
    // Returns once the subscription is gone and no delivery to it runs.
    Task<void> unsubscribe(Subscription subscription);
    // Ends the guard's subscriptions with a generation below `before`.
    Task<void> revoke(GuardID guard, std::uint64_t before);
    // What the sensor's source covers of `scope`, with a `missing` gap for
    // every root that no longer resolves to itself.
    Task<Coverage> coverage(SensorID sensor, SensorScope scope);

    explicit SensorRegistry(std::shared_ptr<Executor> target);

private:
    static Task<void> pump(std::weak_ptr<SensorRegistry> registry, AsyncStream<SensorEvent> inbox, SensorID sensor);
    Task<void> dispatch(SensorEvent event);
    void updateCollection(SensorID sensor);
    std::optional<Entry> removeEntry(const Subscription& subscription);

    std::map<SensorID, std::shared_ptr<SensorSource>> sources_;
    std::map<SensorID, AsyncStream<SensorEvent>::Producer> inboxes_;
    std::map<SensorID, TaskHandle> pumps_;
    std::map<SensorID, std::map<std::uint64_t, Entry>> live_;
    std::map<SensorID, std::set<CanonicalPath>> collecting_;
    std::map<std::string, std::uint64_t> minimumGeneration_;  // by guard id text
    std::uint64_t nextToken_ = 0;
    std::shared_ptr<Executor> base_;  // where pumps and deliveries run
};

}  // namespace tarnu
