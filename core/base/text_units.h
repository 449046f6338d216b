#pragma once
// Distinct types for the four ways text is counted, so that a count in one
// unit never silently crosses a seam as a count in another:
//   Characters  extended grapheme clusters
//   Scalars     Unicode code points
//   Utf16Units  UTF-16 code units (regex positions, columns)
//   Bytes       UTF-8 bytes (budgets, file sizes)
#include <compare>
#include <cstdint>
#include <functional>
#include <ostream>

namespace tarnu {

template <typename Tag>
struct TextQuantity {
    std::int64_t value = 0;

    constexpr TextQuantity() = default;
    constexpr explicit TextQuantity(std::int64_t v) : value(v) {}

    constexpr auto operator<=>(const TextQuantity&) const = default;
    constexpr TextQuantity operator+(TextQuantity o) const { return TextQuantity(value + o.value); }
    constexpr TextQuantity operator-(TextQuantity o) const { return TextQuantity(value - o.value); }
    constexpr TextQuantity& operator+=(TextQuantity o) { value += o.value; return *this; }
    constexpr TextQuantity& operator-=(TextQuantity o) { value -= o.value; return *this; }
};

struct CharactersTag {};
struct ScalarsTag {};
struct Utf16UnitsTag {};
struct BytesTag {};

using Characters = TextQuantity<CharactersTag>;
using Scalars = TextQuantity<ScalarsTag>;
using Utf16Units = TextQuantity<Utf16UnitsTag>;
using Bytes = TextQuantity<BytesTag>;

template <typename Tag>
std::ostream& operator<<(std::ostream& os, TextQuantity<Tag> q) {
    return os << q.value;
}

}  // namespace tarnu

template <typename Tag>
struct std::hash<tarnu::TextQuantity<Tag>> {
    std::size_t operator()(const tarnu::TextQuantity<Tag>& q) const noexcept {
        return std::hash<std::int64_t>{}(q.value);
    }
};
