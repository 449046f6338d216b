/*
 * Builds the excerpt of a script that is shown for a hit, with text that may be secret masked.
 * shown picks the lines around the hit, sends the hit's own line through hitLine and the others
 * through contextLine, and gathers start columns and a mark as evidence. hitLine narrows a long
 * line to a window, cleans and redacts it while moving the hit's offsets along, then cuts it for
 * display. Where it can't place the hit or judge the text, the line becomes a bare mask. Offsets
 * are UTF-16 units from 0, columns start at 1.
 */
#include "rules/analysis/script_evidence.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"
#include "rules/analysis/script_analyzer.h"
#include "rules/engine/deadline_regex.h"
#include "rules/text/redaction.h"

namespace tarnu::ScriptEvidence {

namespace {

using ScriptAnalyzer::eachMatch;
using ScriptAnalyzer::firstMatch;

// A context line above this many UTF-16 units is masked whole; one of exactly 1000 is still
// examined.
constexpr std::int64_t kLongContextLine = 1000;
// A hit line above this length is narrowed to a window around the hit before it is redacted.
constexpr std::int64_t kLongHitLine = 2048;
constexpr std::int64_t kHitWindow = 600;
// Works with kHeadLimit: a hit that starts at offset 100 or earlier is shown within the first 109
// units, so at least 9 units from its start on are visible if the line is that long.
constexpr std::int64_t kHeadLength = 109;
constexpr std::int64_t kHeadLimit = 101;
constexpr std::int64_t kAroundHit = 60;
constexpr std::int64_t kWindowLines = 6;
constexpr char16_t kEllipsis = u'\u2026';

CompiledRegex builtin(std::string_view pattern, std::uint32_t flags = 0) {
    return compileBuiltinRegex(pattern, flags, "script evidence");
}

// Apart from pin, the words also match inside longer ones, so keyboard masks a line too.
const icu::RegexPattern& secretWords() {
    static const CompiledRegex p = builtin(
        R"re(token|secret|pass|pwd|auth|credential|key|bearer|cookie|mnemonic|seed|phrase|\bpin\b|jwt|wallet)re",
        UREGEX_CASE_INSENSITIVE);
    return *p;
}
// Each number needs a comma after it, so a list without a trailing comma matches from nine numbers
// on.
const icu::RegexPattern& numberRun() {
    static const CompiledRegex p = builtin(R"re((\d{1,3}\s*,\s*){8,})re");
    return *p;
}
// Each word needs a separator after it, so twelve words match even with nothing after the last.
const icu::RegexPattern& wordRun() {
    static const CompiledRegex p = builtin(R"re((\b[a-z]{3,8}\b[\s,"']+){11,})re");
    return *p;
}
// An escape can spell a word that the other tests don't see in the raw text.
const icu::RegexPattern& escapes() {
    static const CompiledRegex p =
        builtin(R"re(\\(u[0-9A-Fa-f{]|U[0-9A-Fa-f]{8}|x[0-9A-Fa-f]{2}|[0-7]{3})|&#[xX]?[0-9A-Fa-f]+;)re");
    return *p;
}
// Lets spaces, quotes and backslashes stand before the @, which strictCredentialURL refuses;
// hidesCredentialURL compares the two counts.
const icu::RegexPattern& credentialURL() {
    static const CompiledRegex p = builtin(R"re([a-z][a-z0-9+.-]{1,15}://[^/]*@)re", UREGEX_CASE_INSENSITIVE);
    return *p;
}
const icu::RegexPattern& strictCredentialURL() {
    static const CompiledRegex p =
        builtin(R"re([a-z][a-z0-9+.-]{1,15}://[^\s/'"\\]*@)re", UREGEX_CASE_INSENSITIVE);
    return *p;
}
const Redaction& redaction() {
    static const Redaction r{nullptr};
    return r;
}

// The static keeps the converted mask alive for the returned views.
std::u16string_view maskText() {
    static const std::u16string m = unicode::utf16(Redaction::mask);
    return m;
}

icu::UnicodeString view(std::u16string_view s) {
    // Read-only alias; the caller keeps `s` alive.
    return icu::UnicodeString(false, s.data(), static_cast<int32_t>(s.size()));
}

bool found(const icu::RegexPattern& p, std::u16string_view s) {
    const icu::UnicodeString u = view(s);
    return firstMatch(p, u, wholeRange(u)).has_value();
}

std::int64_t count(const icu::RegexPattern& p, std::u16string_view s) {
    const icu::UnicodeString u = view(s);
    std::int64_t n = 0;
    eachMatch(p, u, wholeRange(u), [&](const RegexMatch&, bool&) { ++n; });
    return n;
}

// Undoes only escaped slashes and colons, which is enough for the URL patterns to find :// where
// the script has :\/\/.
std::u16string unescaped(std::u16string_view s) {
    static const std::pair<std::u16string_view, std::u16string_view> table[] = {
        {u"\\/", u"/"},     {u"\\u002f", u"/"}, {u"\\u002F", u"/"}, {u"\\x2f", u"/"}, {u"\\x2F", u"/"},
        {u"\\u003a", u":"}, {u"\\u003A", u":"}, {u"\\x3a", u":"},   {u"\\x3A", u":"},
    };
    std::u16string out(s);
    for (const auto& [from, to] : table) {
        std::size_t at = 0;
        while ((at = out.find(from, at)) != std::u16string::npos) {
            out.replace(at, from.size(), to);
            // Moves past the inserted text, so the same table entry does not read it again.
            at += to.size();
        }
    }
    return out;
}

bool isTokenUnit(char16_t c) {
    // Both halves of a surrogate pair count as token units, so trimming to a token's edge doesn't
    // stop between them.
    if (U16_IS_SURROGATE(c)) return true;
    if (c == u'+' || c == u'/' || c == u'_' || c == u'=' || c == u'.' || c == u'-') return true;
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::u16string u16(std::string_view s) { return unicode::utf16(s); }
std::string u8(std::u16string_view s) { return unicode::fromUtf16(s); }
std::int64_t len16(std::string_view s) { return unicode::utf16Length(s).value; }

struct Cleaned {
    std::u16string text;
    // Offsets of the hit in text, the end never before the start.
    std::int64_t start;
    std::int64_t end;
};

// Tabs as four spaces, unsafe scalars dropped, then redacted; the hit's start
// and end follow the text. None when an offset splits a scalar or the start
// lands where the redaction removed text.
std::optional<Cleaned> cleanHitText(std::u16string_view window, std::int64_t start, std::int64_t end) {
    std::u16string cleaned;
    std::optional<std::int64_t> movedStart;
    std::optional<std::int64_t> movedEnd;
    const auto length = static_cast<std::int64_t>(window.size());
    std::int64_t i = 0;
    while (i < length) {
        // Offsets are noted only where a scalar starts, before it is added. One that points
        // between two surrogates is never met and stays empty. With a tab in front, a hit at 1
        // moves to 4.
        if (i == start) movedStart = static_cast<std::int64_t>(cleaned.size());
        if (i == end) movedEnd = static_cast<std::int64_t>(cleaned.size());
        char32_t scalar = window[i];
        std::int64_t units = 1;
        if (U16_IS_LEAD(window[i]) && i + 1 < length && U16_IS_TRAIL(window[i + 1])) {
            scalar = U16_GET_SUPPLEMENTARY(window[i], window[i + 1]);
            units = 2;
        }
        if (scalar == U'\t') {
            cleaned += u"    ";
        } else if (!SafeText::isUnsafe(scalar)) {
            cleaned.append(window.substr(i, units));
        }
        i += units;
    }
    // The loop ends before i reaches length, so an offset at the very end is placed here.
    if (start == length) movedStart = static_cast<std::int64_t>(cleaned.size());
    if (end == length) movedEnd = static_cast<std::int64_t>(cleaned.size());
    if (!movedStart || !movedEnd) return std::nullopt;

    const std::string cleanedUtf8 = u8(cleaned);
    const std::int64_t maxLength = 10 * static_cast<std::int64_t>(cleaned.size()) + 1;
    // One call maps one offset, so the text is redacted twice; only the text of the first result
    // is used.
    const auto first = redaction().text(cleanedUtf8, maxLength, Utf16Units(*movedStart));
    const auto second = redaction().text(cleanedUtf8, maxLength, Utf16Units(*movedEnd));

    std::int64_t whitespace = 0;
    while (whitespace < static_cast<std::int64_t>(cleaned.size())) {
        char32_t scalar = cleaned[whitespace];
        std::int64_t units = 1;
        if (U16_IS_LEAD(cleaned[whitespace]) && whitespace + 1 < static_cast<std::int64_t>(cleaned.size()) &&
            U16_IS_TRAIL(cleaned[whitespace + 1])) {
            scalar = U16_GET_SUPPLEMENTARY(cleaned[whitespace], cleaned[whitespace + 1]);
            units = 2;
        }
        if (!unicode::isWhitespaceOrNewline(scalar)) break;
        whitespace += units;
    }
    // The leading whitespace is put back in front of the redacted text, and redacted offsets are
    // counted from behind it: with 4 spaces, a redacted offset of 10 becomes 14.
    Cleaned out{.text = cleaned.substr(0, whitespace) + u16(first.text), .start = 0, .end = 0};
    // The leading whitespace is kept unchanged, so an offset inside it stands as it is.
    if (*movedStart < whitespace) {
        out.start = *movedStart;
    } else {
        if (!first.utf16Offset) return std::nullopt;
        out.start = whitespace + first.utf16Offset->value;
    }
    if (*movedEnd < whitespace) {
        out.end = *movedEnd;
    } else {
        // An end without a place in the redacted text extends the hit to the end of that text.
        out.end = whitespace + (second.utf16Offset ? second.utf16Offset->value : len16(first.text));
    }
    // The two offsets were mapped separately, so their order is enforced here. Equal offsets mean
    // that the hit has no length left.
    out.end = std::max(out.start, out.end);
    return out;
}

struct DisplayCut {
    std::u16string text;
    std::int64_t startColumn;
};

// The part [from, to) of a cleaned hit line, never cutting a mask or a
// composed character, with "…" when it ends before the text does.
DisplayCut displayCut(std::u16string_view text, std::int64_t from, std::int64_t to) {
    const auto length = static_cast<std::int64_t>(text.size());
    from = std::clamp<std::int64_t>(from, 0, length);
    std::int64_t end = std::clamp<std::int64_t>(to, from, length);
    const std::u16string_view mask = maskText();
    for (std::size_t at = text.find(mask); at != std::u16string_view::npos; at = text.find(mask, at + mask.size())) {
        const auto s = static_cast<std::int64_t>(at);
        const auto e = s + static_cast<std::int64_t>(mask.size());
        // An edge that falls inside a mask is moved outward, so the piece grows and the mask stays
        // whole.
        if (from > s && from < e) from = s;
        if (end > s && end < e) end = e;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the edges stay where the mask step left them.
    if (U_SUCCESS(status) && it) {
        const icu::UnicodeString u = view(text);
        it->setText(u);
        if (from > 0 && from < length && !it->isBoundary(static_cast<int32_t>(from)))
            from = std::max<std::int32_t>(0, it->preceding(static_cast<int32_t>(from)));
        if (end > 0 && end < length && !it->isBoundary(static_cast<int32_t>(end))) {
            // Asks for the first boundary after end - 1. As end itself is none, the result lies
            // beyond it and the piece grows again.
            const int32_t next = it->following(static_cast<int32_t>(end - 1));
            end = next == icu::BreakIterator::DONE ? length : next;
        }
    }
    DisplayCut cut{.text = std::u16string(text.substr(from, end - from)), .startColumn = from + 1};
    if (end < length) cut.text += kEllipsis;
    return cut;
}

// Shows nothing of the line: there is no detail and no mark, and cut tells that text is missing.
HitLine unshowable() {
    return HitLine{.text = std::string(Redaction::mask), .start = 1, .mark = std::nullopt, .detail = std::nullopt,
                   .cut = true};
}

bool containsIgnoringAsciiCase(std::u16string_view text, std::u16string_view word) {
    if (word.size() > text.size()) return false;
    // Folds only A to Z; other letters must match exactly.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && lower(text[i + k]) == lower(word[k])) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// One such marker anywhere in the script is enough; shown then leaves out the context lines.
bool isSensitive(std::u16string_view text) {
    return text.find(u"Private-Lines:") != std::u16string_view::npos ||
           containsIgnoringAsciiCase(text, u"PRIVATE KEY");
}

// The raw line `n` (without its trailing CR and LF) and its start offset.
std::pair<std::u16string_view, std::int64_t> rawLine(const LineIndex& lines, std::int64_t n) {
    const std::u16string& text = lines.text();
    const std::int64_t start = lines.starts()[n - 1];
    // n counts from 1, so starts()[n] is the start of the next line; the last line ends with the
    // text.
    std::int64_t end = n < lines.count() ? lines.starts()[n] : static_cast<std::int64_t>(text.size());
    while (end > start && (text[end - 1] == u'\n' || text[end - 1] == u'\r')) --end;
    return {std::u16string_view(text).substr(start, end - start), start};
}

}  // namespace

// Tracks quotes as the shell does: a backslash hides the next unit except inside single quotes,
// and the other kind of quote has no meaning inside an open one. So "it's" is closed and gives
// false.
bool hasOpenQuote(std::u16string_view text) {
    char16_t open = 0;  // 0: no quote open
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\\' && open != u'\'') {
            ++i;
            continue;
        }
        if (open == 0) {
            if (c == u'\'' || c == u'"') open = c;
        } else if (c == open) {
            open = 0;
        }
    }
    return open != 0;
}

// True when the loose pattern finds more URLs with credentials than the strict one. A space in the
// password gives 1 loose and 0 strict, so true; a plain user and password give 1 and 1, so false.
bool hidesCredentialURL(std::u16string_view text) {
    std::int64_t loose = count(credentialURL(), text);
    // The strict count stays on the raw text, so a URL whose slashes are escaped counts 1 to 0.
    if (text.find(u'\\') != std::u16string_view::npos) loose = std::max(loose, count(credentialURL(), unescaped(text)));
    return count(strictCredentialURL(), text) < loose;
}

// Masks the line as a whole, since it holds no hit that must stay visible. Any URL with
// credentials is enough here, while hitLine leaves the plain form to the redaction.
std::string contextLine(std::string_view raw) {
    const std::u16string line = u16(raw);
    if (static_cast<std::int64_t>(line.size()) > kLongContextLine) return std::string(Redaction::mask);
    if (found(secretWords(), line) || found(numberRun(), line) || found(wordRun(), line) || found(escapes(), line))
        return std::string(Redaction::mask);
    if (found(credentialURL(), line)) return std::string(Redaction::mask);
    if (line.find(u'\\') != std::u16string::npos && found(credentialURL(), unescaped(line)))
        return std::string(Redaction::mask);
    const std::vector<std::string> shownLines = redaction().code({std::string(raw)});
    // An empty result still gives a line, so the excerpt keeps one entry for each line number.
    return shownLines.empty() ? std::string() : shownLines.front();
}

HitLine hitLine(const LineIndex& lines, std::int64_t n, Utf16Units offset, Utf16Units length) {
    const auto [line, lineStart] = rawLine(lines, n);
    const auto lineLength = static_cast<std::int64_t>(line.size());
    // Clamped to this line, so a hit that runs over several lines ends where this one does.
    const std::int64_t hitStart = std::clamp<std::int64_t>(offset.value - lineStart, 0, lineLength);
    const std::int64_t hitEnd = std::clamp<std::int64_t>(offset.value + length.value - lineStart, hitStart, lineLength);

    std::int64_t from = 0;
    std::int64_t to = lineLength;
    if (lineLength > kLongHitLine) {
        // For a hit from 3000 to 3010 in a line of 5000 units the window starts out as 2400 to
        // 3610.
        from = std::max<std::int64_t>(0, hitStart - kHitWindow);
        to = std::min(lineLength, std::max(hitEnd, hitStart + 1) + kHitWindow);
        // Both edges move inward past a token they would split, so the window doesn't show the
        // redaction a mere fragment. They stop at the hit.
        if (from > 0)
            while (from < hitStart && isTokenUnit(line[from - 1]) && isTokenUnit(line[from])) ++from;
        if (to < lineLength)
            while (to > hitEnd && isTokenUnit(line[to]) && isTokenUnit(line[to - 1])) --to;
    }
    // A quote is still open before the window, so the window begins inside a string whose start
    // the redaction would not see.
    if (from > 0 && hasOpenQuote(line.substr(0, from))) return unshowable();
    const std::u16string_view window = line.substr(from, to - from);
    if (hidesCredentialURL(window)) return unshowable();
    const auto cleaned = cleanHitText(window, hitStart - from, hitEnd - from);
    if (!cleaned) return unshowable();

    const std::int64_t g = cleaned->start;
    const auto cleanedLength = static_cast<std::int64_t>(cleaned->text.size());
    // A hit at 250 in a longer text is shown from 190 to 310, before masks and composed characters
    // move the edges.
    const DisplayCut cut = g < kHeadLimit ? displayCut(cleaned->text, 0, kHeadLength)
                                          : displayCut(cleaned->text, g - kAroundHit, std::min(g + kAroundHit, cleanedLength));
    HitLine out;
    out.text = u8(cut.text);

    std::int64_t d = 0;
    if (cleaned->end > g) {
        d = cleaned->end - g;
    } else if (length.value > 0 && std::u16string_view(cleaned->text).substr(std::min(g, cleanedLength)).starts_with(maskText())) {
        // The hit has collapsed at a place where a mask now stands, so detail and mark cover the
        // mask. The min above keeps substr from throwing when g lies past the end.
        d = static_cast<std::int64_t>(maskText().size());
    }
    if (d >= 1) out.detail = ScriptAnalyzer::snippet(u8(std::u16string_view(cleaned->text).substr(g, d)));

    // Shifts the columns by one if the window left out the line's beginning. The start is then
    // above 1 even when the piece begins with the window's first unit, which shown relies on to
    // report start columns.
    const std::int64_t c = from > 0 ? 1 : 0;
    out.start = cut.startColumn + c;
    const bool ellipsis = !cut.text.empty() && cut.text.back() == kEllipsis;
    // The end of the visible text as an offset in the cleaned text, without the ellipsis: start
    // column 191 and 121 units with an ellipsis give 310.
    const std::int64_t visibleEnd = cut.startColumn + static_cast<std::int64_t>(cut.text.size()) - 1 - (ellipsis ? 1 : 0);
    // A hit of 100 units at 250 with a visible end of 310 gets a mark of 60.
    const std::int64_t markLength = std::min(visibleEnd - g, d);
    if (markLength >= 1) out.mark = HitLine::Mark{.column = g + 1 + c, .length = markLength};
    // False only when the line is shown from end to end; redaction alone does not set it.
    out.cut = !(from == 0 && to == lineLength && cut.startColumn == 1 && !ellipsis);
    return out;
}

Shown shown(const LineIndex& lines, Utf16Units offset, Utf16Units length, const std::set<std::int64_t>& highlighted) {
    const std::int64_t m = lines.line(offset);
    const bool sensitive = isSensitive(lines.text());
    const std::int64_t first = sensitive ? m : std::max<std::int64_t>(m - 1, 1);
    const std::int64_t last = sensitive ? m : std::min(first + kWindowLines - 1, lines.count());

    const HitLine hit = hitLine(lines, m, offset, length);
    Excerpt excerpt{.firstLine = first, .lines = {}, .highlighted = {}};
    std::vector<std::int64_t> starts;
    for (std::int64_t n = first; n <= last; ++n) {
        if (n == m) {
            excerpt.lines.push_back(hit.text);
            starts.push_back(hit.start);
        } else {
            excerpt.lines.push_back(contextLine(lines.raw(n)));
            starts.push_back(1);
        }
    }
    const auto shownCount = static_cast<std::int64_t>(excerpt.lines.size());
    // Line numbers outside the excerpt are dropped; the set gives the others in ascending order.
    for (std::int64_t h : highlighted)
        if (h >= first && h < first + shownCount) excerpt.highlighted.push_back(h);

    NoticeEvidence evidence;
    // A copy, because the excerpt itself is moved into the result below.
    evidence.excerpt = excerpt;
    // Start columns are given only if some line starts past column 1, and then for each line of
    // the excerpt.
    if (std::any_of(starts.begin(), starts.end(), [](std::int64_t s) { return s > 1; }))
        evidence.lineStartColumns = starts;
    if (hit.mark)
        evidence.marks.push_back(NoticeEvidence::Mark{.line = m, .column = hit.mark->column, .length = hit.mark->length});
    // A sensitive script counts as cut even when its hit line is whole, because only that line is
    // shown.
    evidence.cut = sensitive || hit.cut;
    return Shown{.detail = hit.detail, .excerpt = std::move(excerpt), .evidence = evidence.bounded()};
}

}  // namespace tarnu::ScriptEvidence
