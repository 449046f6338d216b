/*
 * Hands the table sources' calls on to a shared `SensorRegistry` and returns the registry's own
 * tasks, with no checks or state added on the way.
 */
#include "query/sources/sensor_subscriptions.h"

namespace tarnu {

namespace {

class RegistrySubscriptions final : public SensorSubscriptions {
public:
    explicit RegistrySubscriptions(std::shared_ptr<SensorRegistry> registry) : registry_(std::move(registry)) {}
    Task<Subscription> subscribe(SensorID sensor, SensorScope scope, SubscriberID subscriber,
                                 SensorDeliver deliver) override {
        return registry_->subscribe(sensor, std::move(scope), std::move(subscriber), std::move(deliver));
    }
    Task<void> unsubscribe(Subscription subscription) override {
        return registry_->unsubscribe(std::move(subscription));
    }
    Task<Coverage> coverage(SensorID sensor, SensorScope scope) override {
        return registry_->coverage(sensor, std::move(scope));
    }

private:
    std::shared_ptr<SensorRegistry> registry_;
};

}  // namespace

// Each call makes a new adapter that shares ownership of the registry. A subscription made through
// one adapter can be ended through another over the same registry, since both only forward.
std::shared_ptr<SensorSubscriptions> SensorSubscriptions::of(std::shared_ptr<SensorRegistry> registry) {
    return std::make_shared<RegistrySubscriptions>(std::move(registry));
}

}  // namespace tarnu
