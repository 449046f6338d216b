#pragma once
// The strict JSON reader for JSON that a pack or a pack's plug-in host
// supplies. It accepts the JSON grammar and nothing beyond it, and refuses
// what the grammar leaves open: duplicate keys in one object (compared after
// NFC), nesting deeper than the caller's limit, numbers whose text is longer
// than 32 bytes or whose value is not finite, lone UTF-16 surrogates in
// escapes, bytes that are not valid UTF-8, and anything after the value.
//
// One pass over the bytes with an explicit stack (no recursion); duplicate
// keys are found through a keyed hash table; memory stays in proportion to
// the input. The reader keeps no state between calls.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "packs/format/json_value.h"

namespace tarnu::StrictJSON {

struct Failure {
    // 0-based byte offset where the refusal was found.
    std::int64_t offset = 0;
    // One of the fixed reasons ("unexpected end", "duplicate key \"a\"", ...).
    std::string reason;

    // "JSON at byte <offset>: <reason>".
    std::string description() const;

    bool operator==(const Failure&) const = default;
};

// The top-level value, or the first refusal. `maxDepth` N allows N levels of
// containers; 0 admits only a scalar.
std::expected<JSONValue, Failure> parse(std::string_view bytes, std::int64_t maxDepth);
std::expected<JSONValue, Failure> parse(std::span<const std::uint8_t> bytes, std::int64_t maxDepth);

}  // namespace tarnu::StrictJSON
