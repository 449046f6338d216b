#pragma once
// The strict readers of pack JSON, shared by the decoders of the pack format.
// Every refusal is a PackError at the field path of the value: top-level keys
// bare, members as parent "." key, elements as parent "[" position "]".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "packs/format/json_value.h"
#include "packs/format/pack_error.h"

namespace tarnu {

namespace PackFields {

std::string join(std::string_view path, std::string_view key);
std::string element(std::string_view path, std::size_t position);

// wrongType "expected an array"; then tooMany "<count> > <max>".
std::span<const StrictJSON::JSONValue> array(const StrictJSON::JSONValue& value, std::string_view path,
                                             std::int64_t max);
// wrongType "expected an object"; then tooMany "<count> > <max>".
std::span<const StrictJSON::JSONValue::Member> members(const StrictJSON::JSONValue& value, std::string_view path,
                                                       std::int64_t max);
// As `array`; then each element not a string: wrongType "expected a string".
std::vector<std::string> strings(const StrictJSON::JSONValue& value, std::string_view path, std::int64_t max);
// An integer in lo...hi, else wrongType "expected an integer in <lo>...<hi>".
std::int64_t integer(const StrictJSON::JSONValue& value, std::string_view path, std::int64_t lo, std::int64_t hi);
// wrongType "expected a string".
std::string string(const StrictJSON::JSONValue& value, std::string_view path);

}  // namespace PackFields

// A reader over one JSON object that remembers which keys were asked for, so
// that `finish` can refuse the first member nobody read.
class FieldReader {
public:
    // wrongType at the path, "expected an object", unless `value` is one.
    FieldReader(const StrictJSON::JSONValue& value, std::string path);

    const std::string& path() const { return path_; }
    std::string pathOf(std::string_view key) const { return PackFields::join(path_, key); }

    // The first member with the key, or null; the key counts as read. Keys
    // are kept as views: pass texts that outlive the reader.
    const StrictJSON::JSONValue* value(std::string_view key);
    // As `value`, but an absent key refuses with missingKey at its path.
    const StrictJSON::JSONValue& required(std::string_view key);
    // unknownKey at the first member (document order) whose key was not read.
    void finish() const;

private:
    const StrictJSON::JSONValue& object_;
    std::string path_;
    std::unordered_set<std::string_view> read_;
};

}  // namespace tarnu
