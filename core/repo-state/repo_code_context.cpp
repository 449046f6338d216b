/*
 * Rebuilds raw source lines, marks and highlights into a bounded excerpt for display, and gives
 * the result JSON, equality and hash. `make`, `within` and both `fromJson` overloads end in
 * `Rebuild::run`, which checks the input, picks a focus line, takes a window around it, trims that
 * to the byte limit and then filters marks and highlights against the text that is left. Inside
 * the rebuild lines are 0-based indexes; outside they are file line numbers, and `indexOf`
 * converts. Equality and hash both compare lines by NFC and must change together.
 */
#include "core/repo-state/repo_code_context.h"

#include <algorithm>
#include <map>
#include <span>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

using Mark = RepoCodeContext::Mark;

// These four are letters (Lo) by general category, so the Cc and Cf test in `withoutInvisibles`
// would let them through.
bool isHangulFiller(char32_t s) { return s == 0x115F || s == 0x1160 || s == 0x3164 || s == 0xFFA0; }

// A line as it may be shown: its first 160 characters, without invisible
// scalars, cut to 4096 bytes.
std::string cleanedLine(std::string_view line) {
    // The 160 are counted before anything is removed, so an invisible character that stands alone
    // uses up a place. Cutting first also keeps the cleaning work small for a very long line.
    const std::size_t head = unicode::prefixBytes(line, Characters(RepoCodeContext::maxLineCharacters));
    // One character can carry many combining marks, so 160 characters alone do not bound the
    // bytes.
    return RepoCodeContext::prefix(RepoCodeContext::withoutInvisibles(line.substr(0, head)),
                                   Bytes(RepoCodeContext::maxLineBytes));
}

Bytes bytesOf(std::string_view text) { return Bytes(static_cast<std::int64_t>(text.size())); }

// The rebuild over the parts of a context; see `RepoCodeContext::make`.
class Rebuild {
public:
    // Holds references to the caller's data, so the object must not outlive it; `make` uses it
    // within one expression. Capping the view here gives the focus search and the final filter the
    // same marks.
    Rebuild(const Excerpt& excerpt, const std::vector<Mark>& marks, const std::vector<std::int64_t>& starts)
        : excerpt_(excerpt),
          marks_(marks.data(), std::min<std::size_t>(marks.size(), RepoCodeContext::maxMarks)),
          starts_(starts) {}

    std::optional<RepoCodeContext> run(Bytes limit) {
        const auto& lines = excerpt_.lines;
        if (limit < Bytes(1) || excerpt_.firstLine < 1 || lines.empty()) return std::nullopt;
        const auto count = static_cast<std::int64_t>(lines.size());
        // The last line's number must be representable.
        if (count - 1 > INT64_MAX - excerpt_.firstLine) return std::nullopt;
        if (!starts_.empty()) {
            // `startOf` and the slice at the end index this list by line without a bounds check,
            // so it needs one entry per input line.
            if (starts_.size() != lines.size()) return std::nullopt;
            if (std::any_of(starts_.begin(), starts_.end(), [](std::int64_t c) { return c < 1; })) return std::nullopt;
        }

        const std::int64_t f = focusIndex();
        const std::int64_t size = std::min<std::int64_t>(count, RepoCodeContext::maxLines);
        // Centres the window on the focus, then pushes it back inside the lines. With 10 lines and
        // f = 8, size is 5 and 8 - 2 = 6 is clamped to 5, giving indexes 5 to 9; with f = 0, -2
        // becomes 0. The focus is inside the window either way.
        std::int64_t first = std::clamp<std::int64_t>(f - size / 2, 0, count - size);
        std::int64_t last = first + size - 1;

        std::vector<std::string> shown;  // shown[i - first]
        Bytes total(0);
        for (std::int64_t i = first; i <= last; ++i) {
            shown.push_back(cleaned(i));
            total += bytesOf(shown.back());
        }
        // Drop the end line farther from the focus (the last one on a tie)
        // until the lines fit; a lone line is cut to the limit.
        while (total > limit) {
            if (last > first) {
                // With first 0, last 2 and f 1 the distances are equal and the back goes. If f is
                // `first` the back is farther, and if f is `last` the front is, so the focus line
                // itself is never dropped.
                if (last - f < f - first) {
                    total -= bytesOf(shown.front());
                    shown.erase(shown.begin());
                    ++first;
                } else {
                    total -= bytesOf(shown.back());
                    shown.pop_back();
                    --last;
                }
            } else {
                // Leaves an empty string when the first character alone is larger than the limit;
                // the check below then makes the result absent.
                shown.front() = RepoCodeContext::prefix(shown.front(), limit);
                break;
            }
        }
        if (std::all_of(shown.begin(), shown.end(), [](const std::string& l) { return l.empty(); })) {
            return std::nullopt;
        }

        // Marks count columns in the raw text, so a removed character would shift them onto the
        // wrong units. Comparing with the raw line also catches the cut of a lone line to the byte
        // limit, which comes after the focus search has asked `isClean`.
        const auto unchanged = [&](std::optional<std::int64_t> index) {
            return index && *index >= first && *index <= last && shown[*index - first] == lines[*index];
        };
        RepoCodeContext out;
        out.excerpt.firstLine = excerpt_.firstLine + first;
        for (const Mark& m : marks_) {
            const auto index = indexOf(m.line);
            if (unchanged(index) && RepoCodeContext::markFits(m.column, m.length, shown[*index - first], startOf(*index))) {
                out.marks.push_back(m);
            }
        }
        for (std::int64_t h : excerpt_.highlighted) {
            if (unchanged(indexOf(h))) out.excerpt.highlighted.push_back(h);
        }
        // `std::unique` removes only neighbouring duplicates, so the sort comes first: 3, 3, 2
        // becomes 2, 3, 3 and then 2, 3.
        std::sort(out.excerpt.highlighted.begin(), out.excerpt.highlighted.end());
        out.excerpt.highlighted.erase(std::unique(out.excerpt.highlighted.begin(), out.excerpt.highlighted.end()),
                                      out.excerpt.highlighted.end());
        if (!starts_.empty()) out.lineStartColumns.assign(starts_.begin() + first, starts_.begin() + last + 1);
        // `unchanged` reads `shown` by reference, so the lines may be moved out only after marks
        // and highlights are filtered.
        out.excerpt.lines = std::move(shown);
        return out;
    }

private:
    std::optional<std::int64_t> indexOf(std::int64_t lineNumber) const {
        if (lineNumber < excerpt_.firstLine) return std::nullopt;
        const std::int64_t index = lineNumber - excerpt_.firstLine;
        if (index >= static_cast<std::int64_t>(excerpt_.lines.size())) return std::nullopt;
        return index;
    }

    std::int64_t startOf(std::int64_t index) const { return starts_.empty() ? 1 : starts_[index]; }

    // Cleaning is bounded per line, and each line is cleaned at most once.
    const std::string& cleaned(std::int64_t index) {
        // Many marks may lie on one line, and the focus search asks about each. The returned
        // reference survives later insertions, because `std::map` does not move its entries.
        auto it = cleaned_.find(index);
        if (it == cleaned_.end()) it = cleaned_.emplace(index, cleanedLine(excerpt_.lines[index])).first;
        return it->second;
    }

    bool isClean(std::int64_t index) { return cleaned(index) == excerpt_.lines[index]; }

    // The line of the first mark that lies on a clean line and fits it; else
    // the first highlighted line in range; else the first line.
    std::int64_t focusIndex() {
        for (const Mark& m : marks_) {
            const auto index = indexOf(m.line);
            if (index && isClean(*index) &&
                RepoCodeContext::markFits(m.column, m.length, excerpt_.lines[*index], startOf(*index))) {
                return *index;
            }
        }
        for (std::int64_t h : excerpt_.highlighted) {
            if (const auto index = indexOf(h)) return *index;
        }
        return 0;
    }

    const Excerpt& excerpt_;
    std::span<const Mark> marks_;
    const std::vector<std::int64_t>& starts_;
    std::map<std::int64_t, std::string> cleaned_;
};

template <typename Json>
std::vector<Mark> readMarks(const Json& json) {
    std::vector<Mark> marks;
    const Json* value = json_coding::optional(json, "marks");
    if (!value || !value->is_array()) return marks;
    std::size_t looked = 0;
    for (const Json& element : *value) {
        // Elements are counted before they are judged, so malformed ones use up the 800 too.
        if (looked++ == static_cast<std::size_t>(RepoCodeContext::maxMarks)) break;
        if (!element.is_object()) continue;
        const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
            const auto it = element.find(key);
            if (it == element.end() || !it->is_number_integer()) return std::nullopt;
            return it->template get<std::int64_t>();
        };
        const auto line = integer("line"), column = integer("column"), length = integer("length");
        if (line && column && length) marks.push_back(Mark{.line = *line, .column = *column, .length = *length});
    }
    return marks;
}

template <typename Json>
RepoCodeContext decode(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    const Json& e = required(json, "excerpt");
    requireObject(e);
    Excerpt excerpt{.firstLine = readInt(required(e, "firstLine")),
                    .lines = readStringList(required(e, "lines")),
                    .highlighted = readIntList(required(e, "highlighted"))};
    std::vector<std::int64_t> starts;
    if (const Json* value = optional(json, "lineStartColumns"); value && !value->is_null()) starts = readIntList(*value);
    auto context = RepoCodeContext::make(excerpt, readMarks(json), starts);
    if (!context) corruptedValue(json, "Invalid repo context");
    return std::move(*context);
}

}  // namespace

std::optional<RepoCodeContext> RepoCodeContext::make(const Excerpt& excerpt, const std::vector<Mark>& marks,
                                                     const std::vector<std::int64_t>& lineStartColumns,
                                                     Bytes maxBytes) {
    return Rebuild(excerpt, marks, lineStartColumns).run(maxBytes);
}

// The budget is passed by value as the limit, and the returned lines never exceed it, so the
// subtraction cannot take it below zero.
std::optional<RepoCodeContext> RepoCodeContext::within(Bytes& budget) const {
    auto rebuilt = make(excerpt, marks, lineStartColumns, budget);
    if (!rebuilt) return std::nullopt;
    for (const auto& line : rebuilt->excerpt.lines) budget -= bytesOf(line);
    return rebuilt;
}

std::string RepoCodeContext::withoutInvisibles(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [scalar, length] = unicode::decodeAt(text, i);
        i += length;
        const auto category = unicode::generalCategory(scalar);
        // U+200D is itself Cf; it is excepted because it joins emoji into one character, which
        // would fall apart without it. Cc includes the tab, so a line holding one comes out
        // changed.
        const bool invisible =
            (scalar != 0x200D && (category == unicode::GeneralCategory::Cc || category == unicode::GeneralCategory::Cf)) ||
            isHangulFiller(scalar);
        if (!invisible) unicode::appendUtf8(out, scalar);
    }
    return out;
}

std::string RepoCodeContext::prefix(std::string_view text, Bytes maxBytes) {
    if (bytesOf(text) <= maxBytes) return std::string(text);
    std::size_t end = 0;
    for (std::string_view character : unicode::characters(text)) {
        // The character's end as a byte offset, which relies on the views pointing into `text`.
        // With a limit of 2, an e with a combining accent (3 bytes) does not fit, and the result
        // is empty rather than a bare e.
        const std::size_t next = static_cast<std::size_t>(character.data() - text.data()) + character.size();
        if (static_cast<std::int64_t>(next) > maxBytes.value) break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

bool RepoCodeContext::markFits(std::int64_t column, std::int64_t length, std::string_view line,
                               std::int64_t startColumn) {
    if (column < startColumn || length < 1) return false;
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(column, startColumn, &offset)) return false;
    const std::int64_t units = unicode::utf16Length(line).value;
    // Compares with the room left instead of adding, so a length of INT64_MAX is refused without
    // overflow and `end` is at most `units`.
    if (offset > units || length > units - offset) return false;
    const std::int64_t end = offset + length;
    // The loop sees only where characters end, so offset 0 has to count as a boundary from the
    // outset.
    bool startOnBoundary = offset == 0, endOnBoundary = false;
    std::int64_t position = 0;
    for (std::string_view character : unicode::characters(line)) {
        // For a, a two-unit emoji and z, position runs 1, 3, 4. Offset 1 with length 2 ends at 3
        // and fits; with length 1 it ends at 2, which is stepped over.
        position += unicode::utf16Length(character).value;
        if (position == offset) startOnBoundary = true;
        if (position == end) endOnBoundary = true;
        if (position >= end) break;
    }
    return startOnBoundary && endOnBoundary;
}

OrderedJson RepoCodeContext::toJson() const {
    OrderedJson out = OrderedJson::object();
    OrderedJson e = OrderedJson::object();
    e["firstLine"] = excerpt.firstLine;
    e["lines"] = excerpt.lines;
    e["highlighted"] = excerpt.highlighted;
    out["excerpt"] = std::move(e);
    out["marks"] = OrderedJson::array();
    for (const Mark& m : marks) {
        OrderedJson mark = OrderedJson::object();
        mark["line"] = m.line;
        mark["column"] = m.column;
        mark["length"] = m.length;
        out["marks"].push_back(std::move(mark));
    }
    out["lineStartColumns"] = lineStartColumns;
    return out;
}

RepoCodeContext RepoCodeContext::fromJson(const OrderedJson& json) { return decode(json); }
RepoCodeContext RepoCodeContext::fromJson(const nlohmann::json& json) { return decode(json); }

bool RepoCodeContext::operator==(const RepoCodeContext& o) const {
    const auto sameLines = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
            return x == y || unicode::nfc(x) == unicode::nfc(y);
        });
    };
    return excerpt.firstLine == o.excerpt.firstLine && sameLines(excerpt.lines, o.excerpt.lines) &&
           excerpt.highlighted == o.excerpt.highlighted && marks == o.marks && lineStartColumns == o.lineStartColumns;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::RepoCodeContext>::operator()(const tarnu::RepoCodeContext& c) const {
    tarnu::HashMix mix;
    // Each list's size goes in before its elements, so the same numbers divided differently
    // between the lists feed a different sequence.
    mix.of(c.excerpt.firstLine).of(c.excerpt.lines.size());
    for (const auto& line : c.excerpt.lines) mix.of(tarnu::unicode::nfc(line));
    mix.of(c.excerpt.highlighted.size());
    for (auto h : c.excerpt.highlighted) mix.of(h);
    mix.of(c.marks.size());
    for (const auto& m : c.marks) mix.of(m.line).of(m.column).of(m.length);
    mix.of(c.lineStartColumns.size());
    for (auto s : c.lineStartColumns) mix.of(s);
    return mix.value();
}
