#pragma once
// A map keyed by guard id has no object form in JSON: it is written as an
// array that alternates key and value (key, value, key, value, …) in the
// map's iteration order, and read back from that form (a later repeat of a
// key replaces the earlier value).
#include <map>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/foundation/ordered_document.h"
#include "core/guard/guard_id.h"

namespace tarnu::guard_id_map {

template <typename Value, typename Encode>
OrderedJson toJson(const std::map<GuardID, Value, GuardIDOrder>& map, Encode encode) {
    OrderedJson out = OrderedJson::array();
    for (const auto& [id, value] : map) {
        out.push_back(id.toJson());
        out.push_back(encode(value));
    }
    return out;
}

template <typename Value, typename Json, typename Decode>
std::map<GuardID, Value, GuardIDOrder> fromJson(const Json& json, Decode decode) {
    if (!json.is_array()) json_coding::typeMismatch(json, "array");
    if (json.size() % 2 != 0) json_coding::corruptedValue(json, "expected a value after the last guard id");
    std::map<GuardID, Value, GuardIDOrder> out;
    for (std::size_t i = 0; i < json.size(); i += 2) out.insert_or_assign(GuardID::fromJson(json[i]), decode(json[i + 1]));
    return out;
}

}  // namespace tarnu::guard_id_map
