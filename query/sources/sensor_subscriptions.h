#pragma once
// What the sensor-fed table sources ask of the sensor registry: subscribing
// a scope, ending a subscription, and the coverage of a scope. The registry
// answers for itself through `of`; tests put a stand-in in its place.
#include <memory>

#include "core/async/task.h"
#include "core/sensors/coverage.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_registry.h"
#include "core/sensors/sensor_scope.h"
#include "core/sensors/sensor_subscription.h"

namespace tarnu {

class SensorSubscriptions {
public:
    virtual ~SensorSubscriptions() = default;
    // Throws the registry's `SensorError` (no source, revoked consent).
    virtual Task<Subscription> subscribe(SensorID sensor, SensorScope scope, SubscriberID subscriber,
                                         SensorDeliver deliver) = 0;
    // Returns once the subscription is gone and no delivery to it runs.
    virtual Task<void> unsubscribe(Subscription subscription) = 0;
    virtual Task<Coverage> coverage(SensorID sensor, SensorScope scope) = 0;

    // The registry's own operations.
    static std::shared_ptr<SensorSubscriptions> of(std::shared_ptr<SensorRegistry> registry);
};

}  // namespace tarnu
