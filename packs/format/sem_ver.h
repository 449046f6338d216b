#pragma once
// A pack's version and the engine version it needs: three numbers read from
// "MAJOR.MINOR.PATCH", each 1 to 5 decimal digits without a leading zero
// (so at most 99,999). Ordered by major, then minor, then patch.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu {

struct SemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    // Nothing unless the text is exactly three such pieces joined by ".".
    static std::optional<SemVer> make(std::string_view text);

    // "1.2.3".
    std::string description() const;

    auto operator<=>(const SemVer&) const = default;
    bool operator==(const SemVer&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::SemVer> {
    std::size_t operator()(const tarnu::SemVer& v) const noexcept;
};
