#pragma once
// A snapshot of a sensor's current rows for the query layer's state tables:
// the rows, how much they cover, the time they describe, when the snapshot
// was taken, and which columns they fill and fill completely. A source that
// can give one is a StateSensor.
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "core/async/task.h"
#include "core/base/clock.h"
#include "core/sensors/column_id.h"
#include "core/sensors/coverage.h"
#include "core/sensors/sensor_event.h"
#include "core/sensors/sensor_scope.h"
#include "core/sensors/sensor_source.h"

namespace tarnu {

class SensorState {
public:
    // Stores the fields as given, except that when both column sets are
    // stated, `complete` keeps only the columns that are also in `filled`.
    SensorState(std::vector<SensorEvent> rows, Coverage coverage, std::chrono::system_clock::time_point asOf,
                Instant stamp, std::optional<std::set<ColumnID>> filled, std::optional<std::set<ColumnID>> complete);

    const std::vector<SensorEvent>& rows() const { return rows_; }
    const Coverage& coverage() const { return coverage_; }
    std::chrono::system_clock::time_point asOf() const { return asOf_; }
    Instant stamp() const { return stamp_; }
    const std::optional<std::set<ColumnID>>& filled() const { return filled_; }
    const std::optional<std::set<ColumnID>>& complete() const { return complete_; }

    // The coverage narrowed to `scope` without path detail, with one rootless
    // `unreadable` gap added when the columns known to be complete
    // (`complete`, else `filled`) miss one the scope asks for.
    Coverage coverage(const SensorScope& scope) const;
    // The coverage narrowed to `scope` without path detail; no column check.
    Coverage rootCoverage(const SensorScope& scope) const;

private:
    std::vector<SensorEvent> rows_;
    Coverage coverage_;
    std::chrono::system_clock::time_point asOf_;
    Instant stamp_;
    std::optional<std::set<ColumnID>> filled_;
    std::optional<std::set<ColumnID>> complete_;
};

// A source that can also give a snapshot of its rows; absent when it has
// none to give. The host implements it; the engine only calls it.
class StateSensor : public SensorSource {
public:
    virtual Task<std::optional<SensorState>> currentState() = 0;
};

}  // namespace tarnu
