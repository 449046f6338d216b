/*
 * Records where each line of a UTF-16 text starts and answers every later query from that table.
 * Both constructors set the text first and then call build(), which the other index methods rely
 * on. An excerpt picks a range of line numbers, takes each line out as UTF-8 through raw() and
 * passes it to display(), which blanks controls, cleans and cuts. With a column, the target line
 * is first narrowed to a window that is widened to whole characters.
 */
#include "rules/text/line_index.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Cuts a text of more than `limit` characters to limit − 1 characters and "…".
std::string cutToCharacters(std::string text, std::int64_t limit) {
    if (unicode::characterCount(text).value <= limit) return text;
    // One character is given up for the ellipsis, so 200 characters at a limit of 160 become 159
    // plus "…".
    text.resize(unicode::prefixBytes(text, Characters(limit - 1)));
    text += kEllipsis;
    return text;
}

// The grapheme boundaries at or before `start` and at or after `end` of a
// UTF-16 text, so a window cuts no character.
std::pair<std::int32_t, std::int32_t> widenedToCharacters(const std::u16string& text, std::int32_t start,
                                                          std::int32_t end) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the window stays as asked and may then split a character.
    if (U_FAILURE(status) || !it) return {start, end};
    // This constructor aliases the buffer instead of copying it, so `text` must stay alive and
    // unchanged while the iterator is in use.
    const icu::UnicodeString u(false, text.data(), static_cast<int32_t>(text.size()));
    it->setText(u);
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    // The two ends of the text need no lookup, so the iterator is asked only about positions
    // strictly inside. A position within a character moves outwards: the start left, the end
    // right.
    const std::int32_t widenedStart = start <= 0 ? 0 : (it->isBoundary(start) ? start : it->preceding(start));
    std::int32_t widenedEnd = end >= length ? length : (it->isBoundary(end) ? end : it->following(end));
    if (widenedEnd == icu::BreakIterator::DONE) widenedEnd = length;
    return {std::max(widenedStart, 0), widenedEnd};
}

}  // namespace

LineIndex::LineIndex(std::string_view utf8)
    : text_(std::make_shared<const std::u16string>(unicode::utf16(utf8))) {
    build();
}

// A null pointer is replaced by an empty text, so text_ can be dereferenced everywhere without a
// check.
LineIndex::LineIndex(std::shared_ptr<const std::u16string> utf16)
    : text_(utf16 ? std::move(utf16) : std::make_shared<const std::u16string>()) {
    build();
}

void LineIndex::build() {
    const std::u16string& t = *text_;
    const auto length = static_cast<std::int64_t>(t.size());
    starts_ = {0};
    for (std::int64_t i = 0; i < length; ++i) {
        if (t[i] == u'\n') {
            starts_.push_back(i + 1);
        } else if (t[i] == u'\r') {
            // CR LF is one break: in "ab\ncd\r\nef" the CR at 5 steps on to the LF at 6, and the
            // next line starts at 7.
            if (i + 1 < length && t[i + 1] == u'\n') ++i;
            starts_.push_back(i + 1);
        }
    }
    // A final line break opens no empty last line.
    if (starts_.size() > 1 && starts_.back() == length) starts_.pop_back();
}

// Exclusive end of line `n`, its break included. The vector counts from 0, so starts_[n] is the
// start of line n + 1; the last line has no successor and ends with the text.
std::int64_t LineIndex::spanEnd(std::int64_t n) const {
    return n < count() ? starts_[n] : static_cast<std::int64_t>(text_->size());
}

std::int64_t LineIndex::line(Utf16Units offset) const {
    if (starts_.size() == 1) return 1;
    // The number of starts at or before the offset is the line number: with starts 0, 3 and 7,
    // offset 6 gives 2. A negative offset gives 0, which is raised to 1.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset.value);
    const auto position = after - starts_.begin();
    return position == 0 ? 1 : position;
}

std::string LineIndex::raw(std::int64_t n) const {
    const std::int64_t start = starts_[n - 1];
    std::int64_t end = spanEnd(n);
    const std::u16string& t = *text_;
    while (end > start && (t[end - 1] == u'\n' || t[end - 1] == u'\r')) --end;
    return unicode::fromUtf16(std::u16string_view(t).substr(start, end - start));
}

std::optional<LineIndex::LongLine> LineIndex::firstLine(Utf16Units longerThan) const {
    for (std::int64_t n = 1; n <= count(); ++n) {
        // Spans are compared by subtraction alone; only the line that is found gets converted and
        // its characters counted.
        if (spanEnd(n) - starts_[n - 1] > longerThan.value) return LongLine{n, unicode::characterCount(raw(n))};
    }
    return std::nullopt;
}

Excerpt LineIndex::excerpt(std::int64_t around, const std::set<std::int64_t>& highlighted,
                           std::optional<Utf16Units> column) const {
    const std::int64_t target = std::min(std::max<std::int64_t>(around, 1), count());
    const std::int64_t first = std::max<std::int64_t>(target - 1, 1);
    const std::int64_t last = std::min(first + maxLines - 1, count());
    Excerpt result;
    result.firstLine = first;
    for (std::int64_t n = first; n <= last; ++n) {
        if (column && n == target)
            result.lines.push_back(display(raw(n), *column));
        else
            result.lines.push_back(display(raw(n)));
    }
    // The set iterates in ascending order, so the kept numbers come out sorted.
    for (std::int64_t h : highlighted)
        if (h >= first && h <= last) result.highlighted.push_back(h);
    return result;
}

std::string LineIndex::display(std::string_view line) {
    std::string spaced;
    spaced.reserve(line.size());
    for (char32_t c : unicode::scalars(line)) {
        // Blanking comes before cleaning, so a tab or line break inside the line leaves space
        // behind and indentation becomes plain spaces.
        if (c == '\t')
            spaced += "  ";
        else if (c <= 0x20 || (c >= 0x7F && c <= 0x9F))
            spaced += ' ';
        else
            unicode::appendUtf8(spaced, c);
    }
    // Cleaning would trim the indentation, so it is set aside and put back afterwards. When the
    // line is all blanks, npos makes the whole line indentation and leaves the rest empty.
    const auto indentEnd = spaced.find_first_not_of(' ');
    const std::string_view indentation = std::string_view(spaced).substr(0, indentEnd);
    const std::string rest =
        indentEnd == std::string::npos ? std::string() : SafeText::clean(spaced.substr(indentEnd), SafeText::noLimit);
    return cutToCharacters(std::string(indentation) + rest, maxChars);
}

std::string LineIndex::display(std::string_view line, Utf16Units column) {
    const std::u16string units = unicode::utf16(line);
    const auto length = static_cast<std::int64_t>(units.size());
    if (length < 161) return display(line);
    // 158 units leave room for an ellipsis on each side within 160.
    constexpr std::int64_t window = 158;
    const std::int64_t c = column.value;
    std::int64_t start = 0;
    // Columns up to 118 keep the window at the line's start. Later ones start it at column − 53,
    // held back so that it still ends within the line: of 300 units, column 150 starts at 97, and
    // column 200 at min(147, 142) = 142.
    if (c + 40 >= 159) start = std::max<std::int64_t>(std::min(c - 53, length - window), 0);
    const auto [from, to] = widenedToCharacters(units, static_cast<std::int32_t>(start),
                                                static_cast<std::int32_t>(start + window));
    std::string out;
    if (from > 0) out += kEllipsis;
    out += display(unicode::fromUtf16(std::u16string_view(units).substr(from, to - from)));
    if (to < length) out += kEllipsis;
    return out;
}

}  // namespace tarnu
