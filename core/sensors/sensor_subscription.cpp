/*
 * Gives subscribers and subscription errors their text, and hashes subscribers and subscriptions
 * field by field.
 */
#include "core/sensors/sensor_subscription.h"

#include "core/findings/hash_mix.h"

namespace tarnu {

std::string SubscriberID::description() const {
    return guardID.rawValue + "#" + std::to_string(consentGeneration);
}

const char* SensorError::what() const noexcept {
    // The numbers follow the order of the variant's alternatives, so reordering those changes the
    // names returned here.
    switch (value.index()) {
        case 0: return "noSource";
        case 1: return "alreadyRegistered";
        default: return "revoked";
    }
}

}  // namespace tarnu

std::size_t std::hash<tarnu::SubscriberID>::operator()(const tarnu::SubscriberID& s) const noexcept {
    return tarnu::HashMix().of(s.guardID).of(s.consentGeneration).value();
}

// Mixes the same four fields that equality compares, so equal subscriptions hash alike.
std::size_t std::hash<tarnu::Subscription>::operator()(const tarnu::Subscription& s) const noexcept {
    return tarnu::HashMix().of(s.sensor).of(s.subscriber).of(s.scope).of(s.token).value();
}
