#pragma once
// Byte-regex rule files of a pack: UTF-8 lines "rule<TAB>pattern", "#"
// comments and empty lines skipped. Each pattern is held to a narrow dialect
// before any helper compiles it: printable ASCII with hexadecimal escapes for
// other bytes, no capturing or named groups, no look-around, no Unicode
// classes, counted repetition up to 1000, nesting bounded by the limits,
// balanced groups and classes, and never a pattern that can match the empty
// string (it would fire on every view).
//
// Every refusal is a PackError with code malformedRule, except the pattern
// length (oversized). The checks are linear in the pattern and compile
// nothing.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packs/format/pack_limits.h"

namespace tarnu {

struct RegexRule {
    std::string rule;     // everything before the line's first TAB (not judged here)
    std::string pattern;  // everything after it

    // The rules of a file in line order. `where` is the file's pack-relative
    // path; a line's place is "<where>:<line>", lines counted from 1 over
    // every piece between line feeds. Throws the first PackError.
    static std::vector<RegexRule> parse(std::string_view bytes, std::string_view where, const PackLimits& limits);
    static std::vector<RegexRule> parse(std::span<const std::uint8_t> bytes, std::string_view where,
                                        const PackLimits& limits);

    // Checks one pattern; `where` is the place every refusal names. Offsets
    // in details are byte indices from 0.
    static void checkPattern(std::string_view pattern, std::string_view where, const PackLimits& limits);

    bool operator==(const RegexRule&) const = default;
};

}  // namespace tarnu
