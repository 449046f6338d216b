#pragma once
// The line starts of one text, indexed once: the number of lines, the line
// of an offset, the text of a line, the first overlong line, and short,
// display-safe excerpts around a line. Offsets count UTF-16 code units;
// display limits count characters (grapheme clusters). Lines are numbered
// from 1; a line includes its own line break (LF, CR or CR LF).
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/excerpt.h"
#include "core/base/text_units.h"

namespace tarnu {

class LineIndex {
public:
    static constexpr std::int64_t maxLines = 6;    // lines in one excerpt
    static constexpr std::int64_t maxChars = 160;  // characters in one displayed line

    // Indexes UTF-8 text (ill-formed bytes read as U+FFFD).
    explicit LineIndex(std::string_view utf8);
    // Indexes a UTF-16 text, shared and never copied.
    explicit LineIndex(std::shared_ptr<const std::u16string> utf16);

    const std::u16string& text() const { return *text_; }
    const std::vector<std::int64_t>& starts() const { return starts_; }

    // Number of lines, at least 1.
    std::int64_t count() const { return static_cast<std::int64_t>(starts_.size()); }

    // The line holding `offset`; offsets before the text give 1, past it the last line.
    std::int64_t line(Utf16Units offset) const;

    // Line `n` (1 ≤ n ≤ count(), which the caller keeps) without its trailing
    // carriage returns and line feeds.
    std::string raw(std::int64_t n) const;

    struct LongLine {
        std::int64_t number;
        Characters length;  // characters of raw(number)
        bool operator==(const LongLine&) const = default;
    };
    // The first line whose span, line break included, is longer than `limit`.
    std::optional<LongLine> firstLine(Utf16Units longerThan) const;

    // At most maxLines display-safe lines: one before the target, the target
    // and up to four after it. A column (1-based, UTF-16 units) shows the
    // target line as a window around that column.
    Excerpt excerpt(std::int64_t around, const std::set<std::int64_t>& highlighted,
                    std::optional<Utf16Units> column) const;

    // One line made display-safe and cut to maxChars characters.
    static std::string display(std::string_view line);
    // A display-safe window of a long line around a 1-based UTF-16 column.
    static std::string display(std::string_view line, Utf16Units column);

private:
    void build();
    std::int64_t spanEnd(std::int64_t n) const;

    std::shared_ptr<const std::u16string> text_;
    std::vector<std::int64_t> starts_;
};

}  // namespace tarnu
