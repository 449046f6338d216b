#pragma once
// Who subscribes to a sensor and the handle of a subscription, and the
// errors of registering and subscribing.
//
// A subscriber is a guard under one generation of the user's consent;
// revoking consent below a generation ends the older subscriptions.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <variant>

#include "core/guard/guard_id.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_scope.h"

namespace tarnu {

struct SubscriberID {
    GuardID guardID;
    std::uint64_t consentGeneration = 0;

    // The guard id's text, "#", the generation in decimal: "repo#7".
    std::string description() const;

    bool operator==(const SubscriberID&) const = default;
};

// Made only by the registry; the subscriber keeps it to unsubscribe.
struct Subscription {
    SensorID sensor = SensorID::fileSettled;
    SubscriberID subscriber;
    SensorScope scope;
    std::uint64_t token = 0;  // unique within one registry

    bool operator==(const Subscription&) const = default;
};

// Thrown by registering a source and by subscribing; it carries no message
// text (`what()` is only the case name).
struct SensorError : std::exception {
    struct NoSource {  // no source is registered for the sensor
        SensorID sensor;
        bool operator==(const NoSource&) const = default;
    };
    struct AlreadyRegistered {  // the sensor already has a source
        SensorID sensor;
        bool operator==(const AlreadyRegistered&) const = default;
    };
    struct Revoked {  // the subscriber's consent generation is revoked
        SubscriberID subscriber;
        bool operator==(const Revoked&) const = default;
    };

    std::variant<NoSource, AlreadyRegistered, Revoked> value;

    explicit SensorError(std::variant<NoSource, AlreadyRegistered, Revoked> v) : value(std::move(v)) {}
    static SensorError noSource(SensorID id) { return SensorError(NoSource{id}); }
    static SensorError alreadyRegistered(SensorID id) { return SensorError(AlreadyRegistered{id}); }
    static SensorError revoked(SubscriberID id) { return SensorError(Revoked{std::move(id)}); }

    const char* what() const noexcept override;

    bool operator==(const SensorError& other) const { return value == other.value; }
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::SubscriberID> {
    std::size_t operator()(const tarnu::SubscriberID& s) const noexcept;
};
template <>
struct std::hash<tarnu::Subscription> {
    std::size_t operator()(const tarnu::Subscription& s) const noexcept;
};
