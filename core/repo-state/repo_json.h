#pragma once
// Reading helpers shared by the repository records.
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

#include "core/findings/json_coding.h"

namespace tarnu::repo_json {

// The corrupted-value error of a record's own rule, naming the key at which
// it was raised: "corrupted value: <message> (at \"<key>\")". Without a key
// the message stands alone.
template <typename Json>
[[noreturn]] void corruptedAt(const Json& at, std::string_view key, std::string_view message) {
    std::string text(message);
    if (!key.empty()) text += " (at \"" + std::string(key) + "\")";
    json_coding::corruptedValue(at, text);
}

// A value of either JSON flavour as the unordered form the record readers
// take; a copy only when it is not that form already.
inline const nlohmann::json& unordered(const nlohmann::json& value) { return value; }
inline nlohmann::json unordered(const OrderedJson& value) { return nlohmann::json(value); }

}  // namespace tarnu::repo_json
