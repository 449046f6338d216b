#pragma once
// One sensor row: the sensor it comes from, the path it is about (if any),
// its column values and when the observed thing happened.
//
// Values are bounded when an event is made: a code that is not a code word
// drops its column, a text is cleaned for display and cut to `maxText`
// characters. No event ever carries an invalid code or an over-long text.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "core/base/canonical_path.h"
#include "core/sensors/column_id.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_value.h"

namespace tarnu {

using SensorColumnMap = std::map<ColumnID, SensorValue>;

class SensorEvent {
public:
    // Characters (grapheme clusters) a text value keeps, the "…" counted in.
    static constexpr std::int64_t maxText = 200;
    // Bytes a code word may have.
    static constexpr std::size_t maxCodeBytes = 64;

    // The only way to make an event with new values: the columns are
    // cleaned, the other fields stored as given.
    SensorEvent(SensorID sensor, std::optional<CanonicalPath> subject, const SensorColumnMap& columns,
                std::chrono::system_clock::time_point at);

    // 1 to 64 bytes, each one of a-z, 0-9, "-", "." or "_".
    static bool isCode(std::string_view text);

    SensorID sensor() const { return sensor_; }
    const std::optional<CanonicalPath>& subject() const { return subject_; }
    const SensorColumnMap& columns() const { return columns_; }
    std::chrono::system_clock::time_point at() const { return at_; }

    // The same event with only the columns named in `keep`; values are not
    // cleaned again.
    SensorEvent projected(const std::set<ColumnID>& keep) const;

    bool operator==(const SensorEvent&) const = default;

private:
    SensorEvent() = default;

    SensorID sensor_ = SensorID::fileSettled;
    std::optional<CanonicalPath> subject_;
    SensorColumnMap columns_;
    std::chrono::system_clock::time_point at_{};
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::SensorEvent> {
    std::size_t operator()(const tarnu::SensorEvent& e) const noexcept;
};
