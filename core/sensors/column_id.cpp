/*
 * Admits column names by a byte check and reads them from JSON. Both JSON overloads share one
 * template that goes through make, so a decoded name obeys the same rule.
 */
#include "core/foundation/ordered_document.h"
#include "core/sensors/column_id.h"

#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

template <typename Json>
ColumnID decode(const Json& json) {
    const std::string raw = json_coding::readString(json);
    if (auto id = ColumnID::make(raw)) return *id;
    json_coding::corruptedValue(json, "not a column id");
}

}  // namespace

bool ColumnID::isValid(std::string_view name) {
    if (name.empty() || name.size() > maxBytes) return false;
    // Plain byte ranges also refuse the bytes of non-ASCII UTF-8 characters, whether char is
    // signed or not.
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::optional<ColumnID> ColumnID::make(std::string_view rawValue) {
    if (!isValid(rawValue)) return std::nullopt;
    return ColumnID(std::string(rawValue));
}

ColumnID ColumnID::fromJson(const OrderedJson& json) { return decode(json); }
ColumnID ColumnID::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu
