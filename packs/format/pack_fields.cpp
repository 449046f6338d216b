/*
 * Reads typed values out of parsed JSON and turns each mismatch into a PackError that names the
 * field's path. The free functions check a single value for type and size or range; FieldReader
 * does the bookkeeping for one object. It notes each key that is asked for, and finish then
 * refuses any member nobody asked for. A caller therefore has to ask for all the keys it knows,
 * optional ones included, before calling finish.
 */
#include "packs/format/pack_fields.h"

namespace tarnu {

using StrictJSON::JSONValue;

namespace PackFields {

std::string join(std::string_view path, std::string_view key) {
    // At the top level there is no path, so the key stands alone without a leading dot; otherwise
    // "rules" and "id" give "rules.id".
    if (path.empty()) return std::string(key);
    std::string out;
    out.reserve(path.size() + 1 + key.size());
    out.append(path).append(".").append(key);
    return out;
}

// Positions count from zero: "files" and 2 give "files[2]".
std::string element(std::string_view path, std::size_t position) {
    return std::string(path) + "[" + std::to_string(position) + "]";
}

namespace {

[[noreturn]] void tooMany(std::string_view path, std::size_t count, std::int64_t max) {
    throw PackError(PackError::Code::tooMany, std::string(path), std::to_string(count) + " > " + std::to_string(max));
}

// The limit itself is allowed: with max 64, 64 entries pass and 65 do not. A negative max refuses
// even an empty collection, and testing it first keeps the unsigned cast from turning it into a
// huge limit.
bool over(std::size_t count, std::int64_t max) { return max < 0 || count > static_cast<std::uint64_t>(max); }

}  // namespace

std::span<const JSONValue> array(const JSONValue& value, std::string_view path, std::int64_t max) {
    // The type is checked before the size, so a value of the wrong kind is reported as wrongType,
    // not tooMany.
    if (!value.isArray()) throw PackError(PackError::Code::wrongType, std::string(path), "expected an array");
    if (over(value.size(), max)) tooMany(path, value.size(), max);
    return value.elements();
}

std::span<const JSONValue::Member> members(const JSONValue& value, std::string_view path, std::int64_t max) {
    if (!value.isObject()) throw PackError(PackError::Code::wrongType, std::string(path), "expected an object");
    if (over(value.size(), max)) tooMany(path, value.size(), max);
    return value.members();
}

std::vector<std::string> strings(const JSONValue& value, std::string_view path, std::int64_t max) {
    // Applies the limit before any memory is reserved for the result.
    const auto elements = array(value, path, max);
    std::vector<std::string> out;
    out.reserve(elements.size());
    // The first element that is not a string ends the whole read, and its error carries the
    // position, such as "names[3]".
    for (std::size_t i = 0; i < elements.size(); ++i) out.push_back(string(elements[i], element(path, i)));
    return out;
}

std::int64_t integer(const JSONValue& value, std::string_view path, std::int64_t lo, std::int64_t hi) {
    const auto number = value.asInteger();
    // Both ends are inclusive. A value that is no integer and one out of range get the same error,
    // whose detail shows the range, such as "expected an integer in 0...10".
    if (!number || *number < lo || *number > hi)
        throw PackError(PackError::Code::wrongType, std::string(path),
                        "expected an integer in " + std::to_string(lo) + "..." + std::to_string(hi));
    return *number;
}

std::string string(const JSONValue& value, std::string_view path) {
    const auto text = value.asString();
    if (!text) throw PackError(PackError::Code::wrongType, std::string(path), "expected a string");
    return std::string(*text);
}

}  // namespace PackFields

FieldReader::FieldReader(const JSONValue& value, std::string path) : object_(value), path_(std::move(path)) {
    // Uses path_ because the parameter was moved into it above.
    if (!value.isObject()) throw PackError(PackError::Code::wrongType, path_, "expected an object");
}

const JSONValue* FieldReader::value(std::string_view key) {
    // Noted before the lookup, so asking is what counts, whether or not the key is present. An
    // absent key gives null, which lets callers treat it as optional.
    read_.insert(key);
    return object_.find(key);
}

const JSONValue& FieldReader::required(std::string_view key) {
    const JSONValue* found = value(key);
    // The path already names the missing key, so the detail is left empty.
    if (found == nullptr) throw PackError(PackError::Code::missingKey, pathOf(key), "");
    return *found;
}

void FieldReader::finish() const {
    // Stops at the first member that was never asked for, in the order the object lists them, so
    // one call reports one unknown key.
    for (const auto& member : object_.members())
        if (!read_.contains(member.key())) throw PackError(PackError::Code::unknownKey, pathOf(member.key()), "");
}

}  // namespace tarnu
