/*
 * Passes pushed events to the current collector, filtered by the roots it asked for. collect sets
 * or clears the roots and the emit function together under the lock, and publish and wants read
 * that state under the same lock. Coverage is separate and replaced whole by update.
 */
#include "core/sensors/push_sensor.h"

#include <utility>

#include "core/sensors/sensor_registry.h"

namespace tarnu {

void PushSensor::collect(std::optional<std::set<CanonicalPath>> roots, SensorEmit emit) {
    SensorEmit released;  // the old emit function goes outside the lock
    std::lock_guard guard(lock_);
    const bool collecting = roots.has_value();
    state_.roots = std::move(roots);
    released = std::exchange(state_.emit, collecting ? std::move(emit) : nullptr);
}

Task<Coverage> PushSensor::coverage(SensorScope scope) {
    // The guard lives inside the lambda, so the lock is released before within runs.
    Coverage stored = [&] {
        std::lock_guard guard(lock_);
        return state_.coverage;
    }();
    co_return stored.within(scope);
}

void PushSensor::update(Coverage coverage) {
    std::lock_guard guard(lock_);
    state_.coverage = std::move(coverage);
}

bool PushSensor::isCollecting() const {
    std::lock_guard guard(lock_);
    return state_.roots.has_value();
}

bool PushSensor::admits(const std::set<CanonicalPath>& roots, const std::optional<CanonicalPath>& subject) {
    // An event without a subject passes under any roots.
    return !subject || liesUnderAny(*subject, roots);
}

bool PushSensor::wants(const std::optional<CanonicalPath>& subject) const {
    std::lock_guard guard(lock_);
    return state_.roots && admits(*state_.roots, subject);
}

void PushSensor::publish(std::optional<CanonicalPath> subject, std::chrono::system_clock::time_point at,
                         const ColumnBuilder& columns) {
    std::optional<std::set<CanonicalPath>> roots;
    SensorEmit emit;
    {
        // Copies let columns and emit run without the lock. An event past this point can still
        // reach an emit function that collect has since replaced.
        std::lock_guard guard(lock_);
        roots = state_.roots;
        emit = state_.emit;
    }
    if (!emit || !roots) return;
    if (!admits(*roots, subject)) return;
    emit(SensorEvent(id_, std::move(subject), columns(), at));
}

Task<void> NativeSensors::register_(std::shared_ptr<SensorRegistry> registry) const {
    for (const auto& sensor : all()) co_await registry->register_(sensor);
}

}  // namespace tarnu
