/*
 * Cleans column values once, when an event is made from new ones; a projection then copies them as
 * they are. The hash reads the same fields that equality compares.
 */
#include "core/sensors/sensor_event.h"

#include "core/findings/hash_mix.h"
#include "core/foundation/safe_text.h"

namespace tarnu {

SensorEvent::SensorEvent(SensorID sensor, std::optional<CanonicalPath> subject, const SensorColumnMap& columns,
                         std::chrono::system_clock::time_point at)
    : sensor_(sensor), subject_(std::move(subject)), at_(at) {
    for (const auto& [id, value] : columns) {
        if (const auto* code = std::get_if<SensorValue::Code>(&value.value)) {
            // The source map is already in key order, so hinting at the end makes each insertion
            // constant time on average. An invalid code is skipped without an error.
            if (isCode(code->value)) columns_.emplace_hint(columns_.end(), id, value);
        } else if (const auto* text = std::get_if<SensorValue::Text>(&value.value)) {
            columns_.emplace_hint(columns_.end(), id, SensorValue::text(SafeText::clean(text->value, maxText)));
        } else {
            columns_.emplace_hint(columns_.end(), id, value);
        }
    }
}

bool SensorEvent::isCode(std::string_view text) {
    if (text.empty() || text.size() > maxCodeBytes) return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

SensorEvent SensorEvent::projected(const std::set<ColumnID>& keep) const {
    // Starting from the private default constructor avoids the cleaning done by the public one.
    SensorEvent out;
    out.sensor_ = sensor_;
    out.subject_ = subject_;
    out.at_ = at_;
    for (const auto& [id, value] : columns_)
        if (keep.contains(id)) out.columns_.emplace_hint(out.columns_.end(), id, value);
    return out;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::SensorEvent>::operator()(const tarnu::SensorEvent& e) const noexcept {
    tarnu::HashMix h;
    h.of(e.sensor());
    // A fixed number stands in for an absent subject.
    h.add(e.subject() ? std::hash<tarnu::CanonicalPath>{}(*e.subject()) : 0x51ed27U);
    h.add(e.columns().size());
    // Map order makes this sequence the same for equal events, however their columns were
    // inserted.
    for (const auto& [id, value] : e.columns()) h.of(id).of(value);
    h.add(static_cast<std::size_t>(e.at().time_since_epoch().count()));
    return h.value();
}
