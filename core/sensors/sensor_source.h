#pragma once
// What feeds one sensor. The registry tells a source which roots to collect
// and gives it an emit function; the source reports every event through it
// and answers, when asked, how much of a scope it sees.
#include <functional>
#include <optional>
#include <set>

#include "core/async/task.h"
#include "core/base/canonical_path.h"
#include "core/sensors/coverage.h"
#include "core/sensors/sensor_event.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_scope.h"

namespace tarnu {

// Takes one event; callable from any thread, never blocks.
using SensorEmit = std::function<void(SensorEvent)>;

// Sources have identity: they are held by reference, never copied.
class SensorSource {
public:
    virtual ~SensorSource() = default;
    SensorSource() = default;
    SensorSource(const SensorSource&) = delete;
    SensorSource& operator=(const SensorSource&) = delete;

    // The sensor this source feeds.
    virtual SensorID id() const = 0;
    // Start collecting for `roots` and report through `emit`; with no roots
    // (nothing), stop and forget the emit function. Called synchronously on
    // the registry's executor.
    virtual void collect(std::optional<std::set<CanonicalPath>> roots, SensorEmit emit) = 0;
    // How much of `scope` the source currently sees.
    virtual Task<Coverage> coverage(SensorScope scope) = 0;
};

}  // namespace tarnu
