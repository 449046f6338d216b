#pragma once
// Tab-separated tables of a pack (rules/NAME.tsv): UTF-8 text of lines
// separated by LF, no CR anywhere; "#" lines are comments and empty lines
// are skipped; every other line is one row of exactly the caller's number of
// fields separated by TAB. Fields are taken verbatim: no quoting or escaping,
// empty fields kept.
//
// The rows are held compactly: the bytes of every field once, plus one
// offset per field, so a table costs a few bytes per field above its text
// however short its fields are.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packs/format/pack_limits.h"

namespace tarnu {

class TSVTable {
public:
    // The rows of one table, in file order, each with `columns()` fields.
    class Rows {
    public:
        std::size_t size() const { return columns_ == 0 ? 0 : (ends_.size() / columns_); }
        bool empty() const { return ends_.empty(); }
        std::size_t columns() const { return columns_; }
        // Field `column` of row `row`; both must be in range.
        std::string_view field(std::size_t row, std::size_t column) const;
        // Row `row` as texts.
        std::vector<std::string> row(std::size_t row) const;
        // Every row as texts (a copy; for small tables and tests).
        std::vector<std::vector<std::string>> all() const;

    private:
        friend class TSVTable;
        std::size_t columns_ = 0;
        std::string text_;                 // every field's bytes, back to back
        std::vector<std::uint32_t> ends_;  // where each field ends in text_
    };

    // Reads a table whose rows must have exactly `columns` fields. `where` is
    // the file path as listed; line n is "<where>:<n>". Throws the first
    // PackError: malformedRule (CR byte, not UTF-8, control character, column
    // count), oversized (a line over tsvLineBytes, comments included),
    // tooMany (over tsvRows rows).
    static Rows rows(std::string_view bytes, std::int64_t columns, std::string_view where, const PackLimits& limits);
    static Rows rows(std::span<const std::uint8_t> bytes, std::int64_t columns, std::string_view where,
                     const PackLimits& limits);

    // A scalar in U+0000-U+0008, U+000A-U+001F or U+007F (TAB is allowed).
    static bool hasControl(std::string_view line);
};

}  // namespace tarnu
