#pragma once
// Enumerations without raw values are written as an object with exactly one
// member named after the case, holding an object of the case's payload.
// Reading collects the members whose names are case names (other members are
// ignored) and needs exactly one of them.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"

namespace tarnu::one_case_object {

inline constexpr const char* kInvalidKeyCount = "Invalid number of keys found, expected one.";

// The position in `names` of the one member that names a case, and that
// member's value, which must be an object. Throws the reader's type mismatch
// otherwise.
template <typename Json, std::size_t N>
std::pair<std::size_t, const Json*> read(const Json& json, const std::array<std::string_view, N>& names) {
    json_coding::requireObject(json);
    std::optional<std::size_t> found;
    const Json* payload = nullptr;
    for (auto it = json.begin(); it != json.end(); ++it) {
        for (std::size_t i = 0; i < N; ++i) {
            if (it.key() != names[i]) continue;
            if (found) throw nlohmann::json::type_error::create(302, kInvalidKeyCount, &json);
            found = i;
            payload = &*it;
        }
    }
    if (!found) throw nlohmann::json::type_error::create(302, kInvalidKeyCount, &json);
    json_coding::requireObject(*payload);
    return {*found, payload};
}

}  // namespace tarnu::one_case_object
