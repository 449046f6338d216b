#pragma once
// One rendered value of a piece of evidence.
//
// JSON: an object with one member named after the case; its value is an
// object holding the payload under "_0" ({} for `empty`). Reading needs
// exactly one known case member and ignores any other member.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

struct EvidenceCell {
    struct Flag {
        bool value = false;
        bool operator==(const Flag&) const = default;
    };
    struct Number {
        std::int64_t value = 0;
        bool operator==(const Number&) const = default;
    };
    struct Code {  // a code word, shown unchanged
        std::string value;
        bool operator==(const Code&) const = default;
    };
    struct Text {  // already cleaned and shortened by its producer
        std::string value;
        bool operator==(const Text&) const = default;
    };
    struct Empty {
        bool operator==(const Empty&) const = default;
    };

    // Declaration order; hashing numbers the cases 0 to 4 in it.
    std::variant<Flag, Number, Code, Text, Empty> value;

    static EvidenceCell flag(bool v) { return {Flag{v}}; }
    static EvidenceCell number(std::int64_t v) { return {Number{v}}; }
    static EvidenceCell code(std::string v) { return {Code{std::move(v)}}; }
    static EvidenceCell text(std::string v) { return {Text{std::move(v)}}; }
    static EvidenceCell empty() { return {Empty{}}; }

    OrderedJson toJson() const;
    static EvidenceCell fromJson(const OrderedJson& json);
    static EvidenceCell fromJson(const nlohmann::json& json);

    bool operator==(const EvidenceCell&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::EvidenceCell> {
    std::size_t operator()(const tarnu::EvidenceCell& c) const noexcept;
};
