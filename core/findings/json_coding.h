#pragma once
// Shared pieces of the JSON coding of the finding model: the date strategy of
// the carrying document, and strict readers of single values.
//
// Errors are those of the JSON reader (nlohmann::json): a missing key is its
// out_of_range error, a value of the wrong type its type_error, and a value of
// the right type that cannot stand for the record (an unknown enumeration
// text, a risk of 4, a fractional count) a `corruptedValue` error of the same
// exception family. Callers catch `nlohmann::json::exception` and report
// `what()`.
//
// Header-only on purpose: the repository records that the finding facts carry
// use these without linking the findings library.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnu {

// A point in time of the wall clock (nanoseconds since 1970 on Linux).
using Date = std::chrono::system_clock::time_point;

// How a carrying document writes points in time: the persisted host state as
// seconds since 1970-01-01 00:00:00 UTC, every other document in the default
// form, seconds since 2001-01-01 00:00:00 UTC. Both are JSON numbers.
struct DateCoding {
    enum class Form { sinceReferenceDate, secondsSince1970 };
    Form form = Form::sinceReferenceDate;

    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr std::int64_t referenceDateOffset = 978'307'200;

    static constexpr DateCoding standard() { return DateCoding{Form::sinceReferenceDate}; }
    static constexpr DateCoding secondsSince1970() { return DateCoding{Form::secondsSince1970}; }

    std::int64_t offsetSeconds() const { return form == Form::secondsSince1970 ? 0 : referenceDateOffset; }

    // The number written for `date`: whole seconds and the nanoseconds added
    // apart, so the nearest double comes out.
    double seconds(Date date) const {
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
        std::int64_t whole = ns / 1'000'000'000;
        std::int64_t rest = ns % 1'000'000'000;
        if (rest < 0) {
            rest += 1'000'000'000;
            whole -= 1;
        }
        return static_cast<double>(whole - offsetSeconds()) + static_cast<double>(rest) / 1e9;
    }

    // The farthest a date read lies from 1970-01-01, in seconds (about 145
    // years): half of the ±292 years a Date holds, so that any two dates read,
    // a stored one and the current instant among them, can be subtracted.
    static constexpr double maxSecondsFrom1970 = 4.6e9;

    // The date of a number of seconds in this form; absent when it lies
    // farther than `maxSecondsFrom1970` from 1970 once the form's offset is
    // added.
    std::optional<Date> date(double value) const {
        if (!std::isfinite(value)) return std::nullopt;
        const double whole = std::floor(value);
        // Tested before the offset too, so the sum below stays exact.
        if (std::fabs(whole) > 2 * maxSecondsFrom1970) return std::nullopt;
        const double fraction = value - whole;
        const double since1970 = whole + static_cast<double>(offsetSeconds());
        if (since1970 < -maxSecondsFrom1970 || since1970 + fraction > maxSecondsFrom1970) return std::nullopt;
        std::int64_t ns = std::llround(fraction * 1e9);
        std::int64_t seconds = static_cast<std::int64_t>(since1970);
        return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(seconds) +
                                                               std::chrono::nanoseconds(ns)));
    }
};

namespace json_coding {

inline constexpr int kCorruptedValueId = 599;

template <typename Json>
[[noreturn]] void corruptedValue(const Json& at, const std::string& what) {
    throw nlohmann::json::other_error::create(kCorruptedValueId, "corrupted value: " + what, &at);
}

template <typename Json>
[[noreturn]] void typeMismatch(const Json& at, const char* expected) {
    throw nlohmann::json::type_error::create(302, std::string("type must be ") + expected + ", but is " + at.type_name(),
                                             &at);
}

template <typename Json>
void requireObject(const Json& value) {
    if (!value.is_object()) typeMismatch(value, "object");
}

// The case of a value with associated data written as a one-key object: the
// index in `names` of the one name the object holds. Holding none or several
// is the coder's "Invalid number of keys found" error; other keys are ignored.
template <typename Json, typename Names>
std::size_t caseIndex(const Json& json, const Names& names) {
    requireObject(json);
    std::size_t found = std::size(names);
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (json.contains(names[i])) {
            found = i;
            ++count;
        }
    if (count != 1) throw nlohmann::json::type_error::create(302, "Invalid number of keys found, expected one.", &json);
    return found;
}

template <typename Json>
std::string readString(const Json& value) {
    if (!value.is_string()) typeMismatch(value, "string");
    return value.template get<std::string>();
}

template <typename Json>
bool readBool(const Json& value) {
    if (!value.is_boolean()) typeMismatch(value, "boolean");
    return value.template get<bool>();
}

// A signed 64-bit integer: an integral JSON number in range (a whole-valued
// double such as 3.0 reads as 3); booleans are not numbers.
template <typename Json>
std::int64_t readInt(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            corruptedValue(value, "number " + value.dump() + " does not fit in a signed 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.template get<double>();
        if (std::floor(d) == d && d >= -9.223372036854775808e18 && d < 9.223372036854775808e18)
            return static_cast<std::int64_t>(d);
        corruptedValue(value, "number " + value.dump() + " is not an integer");
    }
    typeMismatch(value, "number");
}

template <typename Json>
double readDouble(const Json& value) {
    if (!value.is_number()) typeMismatch(value, "number");
    return value.template get<double>();
}

template <typename Json>
std::vector<std::string> readStringList(const Json& value) {
    if (!value.is_array()) typeMismatch(value, "array");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(readString(element));
    return out;
}

template <typename Json>
std::vector<std::int64_t> readIntList(const Json& value) {
    if (!value.is_array()) typeMismatch(value, "array");
    std::vector<std::int64_t> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(readInt(element));
    return out;
}

template <typename Json>
Date readDate(const Json& value, const DateCoding& coding) {
    const double seconds = readDouble(value);
    auto date = coding.date(seconds);
    if (!date) corruptedValue(value, "date " + value.dump() + " is out of range");
    return *date;
}

// The value under `key`: the reader's out_of_range error when it is missing.
template <typename Json>
const Json& required(const Json& object, const char* key) {
    return object.at(key);
}

// The value under `key`, or null when it is missing or null.
template <typename Json>
const Json* optional(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// A strict optional value: absent when missing or null, a reader's error
// when present with the wrong type.
template <typename Json, typename Read>
auto readOptional(const Json& object, const char* key, Read read) -> std::optional<decltype(read(object))> {
    if (const Json* value = optional(object, key)) return read(*value);
    return std::nullopt;
}

// A forgiving optional value: absent when missing, null or unreadable.
template <typename Json, typename Read>
auto readLenient(const Json& object, const char* key, Read read) -> std::optional<decltype(read(object))> {
    const Json* value = optional(object, key);
    if (!value) return std::nullopt;
    try {
        return read(*value);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace json_coding
}  // namespace tarnu
