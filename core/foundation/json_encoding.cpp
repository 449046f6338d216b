/*
 * Writes a JSON value as text with one fixed byte form, and converts clock times to and from
 * seconds since 2001. sorted starts an empty string and append walks the value recursively,
 * handing strings, keys and doubles to their own helpers. A helper that meets something without a
 * JSON form returns false, which passes up through each level until sorted drops the partial text.
 */
#include "core/foundation/json_encoding.h"

#include "core/base/base64.h"

#include <charconv>
#include <cmath>

#include "core/base/unicode.h"

namespace tarnu::JsonEncoding {

namespace {

using Json = nlohmann::json;

void appendBase64(std::string& out, const std::vector<std::uint8_t>& bytes) { out += Base64::encode(bytes); }

bool appendString(std::string& out, const std::string& text, Solidus solidus) {
    // Checked before anything is written, so the loop below can copy bytes from 0x20 up one at a
    // time without breaking a character.
    if (!unicode::isValidUtf8(text)) return false;
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += solidus == Solidus::bare ? "/" : "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[b >> 4]);
                    out.push_back(hex[b & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return true;
}

bool appendDouble(std::string& out, double v) {
    if (!std::isfinite(v)) return false;
    const double magnitude = std::fabs(v);
    // Zero is kept out, since its magnitude is below 1e-4 and it would otherwise be written as
    // 0e+00. The upper bound is 18014398509481984, so 1e16 is positional and 2e16 is exponential.
    const bool exponential = v != 0 && (magnitude < 1e-4 || magnitude > 0x1p54);
    char buffer[64];
    // Without a precision argument to_chars gives the shortest digits that read back exactly, and
    // it ignores the locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v,
                                      exponential ? std::chars_format::scientific : std::chars_format::fixed);
    if (result.ec != std::errc{}) return false;
    out.append(buffer, result.ptr);
    return true;
}

bool append(std::string& out, const Json& value, Solidus solidus) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; return true;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
        case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return true;
        // Read as unsigned, so that values above the largest int64 keep their digits.
        case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return true;
        case Json::value_t::number_float: return appendDouble(out, value.get<double>());
        case Json::value_t::string: return appendString(out, value.get_ref<const std::string&>(), solidus);
        case Json::value_t::binary:
            // The Base64 text skips appendString, so its "/" stays unescaped in both solidus
            // forms.
            out.push_back('"');
            appendBase64(out, value.get_binary());
            out.push_back('"');
            return true;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                if (!append(out, item, solidus)) return false;
            }
            out.push_back(']');
            return true;
        }
        case Json::value_t::object: {
            // nlohmann::json keeps its members in a std::map ordered by the
            // keys' bytes (compared as unsigned char), which is the order of
            // their scalar values for well-formed UTF-8.
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                if (!appendString(out, key, solidus)) return false;
                out.push_back(':');
                if (!append(out, item, solidus)) return false;
            }
            out.push_back('}');
            return true;
        }
        case Json::value_t::discarded: return false;
    }
    return false;
}

}  // namespace

std::optional<std::string> sorted(const nlohmann::json& value, Solidus solidus) {
    std::string out;
    if (!append(out, value, solidus)) return std::nullopt;
    return out;
}

double referenceDateSeconds(std::chrono::system_clock::time_point time) {
    // Subtracted in whole clock ticks before the change to double, so the reference date itself
    // gives exactly 0.
    const auto sinceReference = time.time_since_epoch() - std::chrono::seconds(referenceDateOffset);
    return std::chrono::duration<double>(sinceReference).count();
}

std::optional<std::chrono::system_clock::time_point> fromReferenceDateSeconds(double seconds) {
    using Tick = std::chrono::system_clock::duration;
    // The offset is taken off here because it is added back below, where the sum must not
    // overflow; the extra second leaves room for rounding. With nanosecond ticks the maximum is
    // about 9.22e9 seconds and the limit about 8.24e9.
    const double limit =
        std::chrono::duration<double>(Tick::max()).count() - static_cast<double>(referenceDateOffset) - 1;
    // NaN needs the isfinite test, as its comparison with the limit is false.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= limit) return std::nullopt;
    const auto ticks = std::chrono::round<Tick>(std::chrono::duration<double>(seconds));
    return std::chrono::system_clock::time_point(ticks + std::chrono::seconds(referenceDateOffset));
}

}  // namespace tarnu::JsonEncoding
