#pragma once
// The name of a sensor column: 1 to 40 bytes, each a lowercase ASCII letter,
// a digit or "_". Every ColumnID holds a valid name, so pack manifests, host
// tables and producers that agree on a name agree on the bytes.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

class ColumnID {
public:
    static constexpr std::size_t maxBytes = 40;

    static bool isValid(std::string_view name);
    // Absent for an invalid name.
    static std::optional<ColumnID> make(std::string_view rawValue);

    const std::string& rawValue() const { return rawValue_; }
    const std::string& description() const { return rawValue_; }

    // A single string.
    OrderedJson toJson() const { return rawValue_; }
    // A string holding a valid name; an invalid name fails as a corrupted
    // value whose message ends in "not a column id".
    static ColumnID fromJson(const OrderedJson& json);
    static ColumnID fromJson(const nlohmann::json& json);

    bool operator==(const ColumnID&) const = default;
    // Byte order of the names.
    auto operator<=>(const ColumnID&) const = default;

private:
    explicit ColumnID(std::string rawValue) : rawValue_(std::move(rawValue)) {}
    std::string rawValue_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::ColumnID> {
    std::size_t operator()(const tarnu::ColumnID& id) const noexcept { return std::hash<std::string>{}(id.rawValue()); }
};
