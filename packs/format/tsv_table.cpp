/*
 * Splits tab-separated text into fields, stored as one joined string and a list of end offsets,
 * and reads them back by row and column. rows() first checks the whole input, then walks it line
 * by line and throws at the first refusal, so no partial table is returned. Each accepted line
 * adds exactly `columns` offsets, and the index arithmetic in field() depends on that.
 */
#include "packs/format/tsv_table.h"

#include <algorithm>
#include <cstdlib>

#include "packs/format/pack_error.h"
#include "packs/format/pack_text.h"

namespace tarnu {
namespace {

using Code = PackError::Code;

[[noreturn]] void refuse(Code code, std::string where, std::string detail) {
    throw PackError(code, std::move(where), std::move(detail));
}

}  // namespace

std::string_view TSVTable::Rows::field(std::size_t row, std::size_t column) const {
    const std::size_t index = row * columns_ + column;
    // The column needs its own check: with 3 columns, row 0 column 3 would give index 3, the first
    // field of row 1.
    if (column >= columns_ || index >= ends_.size()) std::abort();
    const std::size_t start = index == 0 ? 0 : ends_[index - 1];
    // The view points into text_, so it lasts only as long as this Rows stays alive and unchanged;
    // row() returns copies.
    return std::string_view(text_).substr(start, ends_[index] - start);
}

std::vector<std::string> TSVTable::Rows::row(std::size_t row) const {
    std::vector<std::string> out;
    out.reserve(columns_);
    for (std::size_t c = 0; c < columns_; ++c) out.emplace_back(field(row, c));
    return out;
}

std::vector<std::vector<std::string>> TSVTable::Rows::all() const {
    std::vector<std::vector<std::string>> out;
    out.reserve(size());
    for (std::size_t r = 0; r < size(); ++r) out.push_back(row(r));
    return out;
}

bool TSVTable::hasControl(std::string_view line) {
    return std::ranges::any_of(line, [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the <= 0x08 test,
        // refusing all non-ASCII text.
        const auto b = static_cast<unsigned char>(c);
        return (b <= 0x08) || (b >= 0x0A && b <= 0x1F) || b == 0x7F;
    });
}

TSVTable::Rows TSVTable::rows(std::string_view bytes, std::int64_t columns, std::string_view where,
                              const PackLimits& limits) {
    if (const std::size_t cr = bytes.find('\r'); cr != std::string_view::npos) {
        const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cr), '\n');
        refuse(Code::malformedRule, std::string(where) + ":" + std::to_string(line), "CR byte; lines end with LF only");
    }
    if (!PackText::isValidUTF8(bytes)) refuse(Code::malformedRule, std::string(where), "not UTF-8");
    // Field offsets are 32-bit; no table under the pack caps comes near.
    if (bytes.size() > UINT32_MAX)
        refuse(Code::oversized, std::string(where), std::to_string(bytes.size()) + " > " + std::to_string(UINT32_MAX));
    Rows rows;
    // With zero or fewer columns every data line is refused below, as a line has at least one
    // field.
    rows.columns_ = columns > 0 ? static_cast<std::size_t>(columns) : 0;
    std::int64_t count = 0;
    std::size_t start = 0;
    for (std::int64_t number = 1;; ++number) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        const std::string_view line = bytes.substr(start, end - start);
        const auto place = [&] { return std::string(where) + ":" + std::to_string(number); };
        // Comes before the comment test, so long comments are refused too.
        if (static_cast<std::int64_t>(line.size()) > limits.tsvLineBytes)
            refuse(Code::oversized, place(), "line over " + std::to_string(limits.tsvLineBytes) + " bytes");
        if (!line.empty() && line[0] != '#') {
            if (hasControl(line)) refuse(Code::malformedRule, place(), "control character");
            const auto fields = static_cast<std::int64_t>(std::ranges::count(line, '\t')) + 1;
            if (fields != columns)
                refuse(Code::malformedRule, place(),
                       std::to_string(fields) + " columns, expected " + std::to_string(columns));
            // Tested before the row is added, so exactly tsvRows rows still pass.
            if (count >= limits.tsvRows)
                refuse(Code::tooMany, place(), "over " + std::to_string(limits.tsvRows) + " rows");
            std::size_t fieldStart = 0;
            // "a\t\tb" appends "a", "" and "b", giving ends 1, 1, 2; the repeated end is the empty
            // field.
            while (true) {
                const std::size_t tab = std::min(line.find('\t', fieldStart), line.size());
                rows.text_.append(line.substr(fieldStart, tab - fieldStart));
                rows.ends_.push_back(static_cast<std::uint32_t>(rows.text_.size()));
                if (tab == line.size()) break;
                fieldStart = tab + 1;
            }
            ++count;
        }
        // After a final LF the loop runs once more on an empty line, which is skipped.
        if (end == bytes.size()) break;
        start = end + 1;
    }
    return rows;
}

TSVTable::Rows TSVTable::rows(std::span<const std::uint8_t> bytes, std::int64_t columns, std::string_view where,
                              const PackLimits& limits) {
    return rows(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), columns, where, limits);
}

}  // namespace tarnu
