#pragma once
// Byte-exact JSON writing for documents whose bytes are fixed (sealed bodies
// whose tag covers them, records compared as bytes), and the date form of
// those documents.
//
// `JsonEncoding::sorted` writes a JSON value in one fixed form:
// - compact: no whitespace anywhere;
// - the keys of every object in ascending order of their Unicode scalar
//   values, which is the byte order of their UTF-8 (the order of
//   `nlohmann::json`'s own object map);
// - strings: `"` as \", `\` as \\, "/" as \/, the controls U+0008, U+000C,
//   U+000A, U+000D, U+0009 as \b \f \n \r \t, every other control below
//   U+0020 as \u00xx with lowercase hex digits; everything else, non-ASCII
//   included, as raw UTF-8;
// - integers as integers; floating-point numbers in the shortest digits that
//   read back as the same double, without a trailing ".0" (1.0 is "1"), in
//   positional form unless the magnitude is below 1e-4 or above 2^54, then as
//   d.ddde±XX (at least two exponent digits), as in 1e+20 or 1.5e-05;
// - byte data (binary values) as standard Base64 text with padding.
// The `Solidus::bare` form differs in one point only: "/" is written as it
// is, never escaped (the form of the guard host's tags, whose messages hold
// file URLs).
// It fails (no value) for a string that is not well-formed UTF-8, for NaN and
// the infinities, and for a discarded value.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnu::JsonEncoding {

enum class Solidus { escaped, bare };

std::optional<std::string> sorted(const nlohmann::json& value, Solidus solidus = Solidus::escaped);

// Seconds between 1970-01-01 and 2001-01-01 00:00:00 UTC.
inline constexpr std::int64_t referenceDateOffset = 978'307'200;

// A point in time as seconds since 2001-01-01 00:00:00 UTC, as a double.
double referenceDateSeconds(std::chrono::system_clock::time_point time);

// The point in time of seconds since 2001-01-01 00:00:00 UTC, to the
// nearest representable tick of the system clock; no value for NaN, the
// infinities and values outside the clock's range.
std::optional<std::chrono::system_clock::time_point> fromReferenceDateSeconds(double seconds);

}  // namespace tarnu::JsonEncoding
