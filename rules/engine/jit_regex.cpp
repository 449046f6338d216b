#include "rules/engine/jit_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnu {

using Deadline = ThreadDeadline<RegexDeadlineTag>;

// One pattern compiled for the JIT, with what its searches share.
class JitTwin {
public:
    JitTwin(pcre2_code_16* code, std::uint32_t groups, std::uint32_t lookBehind, bool startAnchor)
        : code_(code), groups_(groups), lookBehind_(lookBehind), startAnchor_(startAnchor) {}
    ~JitTwin() { pcre2_code_free_16(code_); }
    JitTwin(const JitTwin&) = delete;
    JitTwin& operator=(const JitTwin&) = delete;

    pcre2_code_16* code() const { return code_; }
    std::uint32_t groups() const { return groups_; }
    // The most code units a look-behind reads before its position.
    std::uint32_t lookBehind() const { return lookBehind_; }
    // Whether the pattern holds a `^` outside multi-line mode.
    bool startAnchor() const { return startAnchor_; }

private:
    pcre2_code_16* code_;
    std::uint32_t groups_;
    std::uint32_t lookBehind_;
    bool startAnchor_;
};

namespace {

// Start positions one twin search may try before the clock is read again.
constexpr PCRE2_SIZE kSlice = 4096;
// The work one twin search may do before it gives up and ICU goes on.
constexpr std::uint32_t kMatchLimit = 2'000'000;

bool isAsciiLetterOrDigit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The pattern text for PCRE2 that means what `pattern` means to ICU over
// ASCII text, or nothing when the pattern uses a construct whose meaning the
// engines do not share (or that this translation does not know).
//
// Kept: literals, escaped punctuation, \n \r \t \f, \d \D \s \S \w \W \b \B
// (over ASCII both engines use the same sets, and ICU's skipping of combining
// marks at a word boundary never applies), one-digit back references,
// groups (plain, non-capturing, atomic, look-ahead and look-behind), classes
// without nesting or set operations, quantifiers greedy, lazy and
// possessive, alternation, `.`, and `^` and `$`.
// Rewritten: in multi-line mode `^` and `$` become explicit assertions over
// ICU's line ends (a carriage return and line feed are one end; `^` holds at
// the start of the region and nowhere at its end after a line end, `$` at
// its end and before every line end).
// Refused: every other escape (properties, \Q, \x, \u, \N, \A, \Z, \z, \G,
// \h, \v, \R, \X ...), named groups and inline flags, POSIX classes, nested
// classes and set operations, non-ASCII pattern text, and `$` outside
// multi-line mode.
struct Translation {
    std::u16string text;
    bool startAnchor = false;
};

std::optional<Translation> translate(std::u16string_view p, bool multiline) {
    Translation result;
    std::u16string& out = result.text;
    // The kinds of the open groups: whether each is a look-behind.
    std::vector<bool> groups;
    const auto inLookBehind = [&] { return std::find(groups.begin(), groups.end(), true) != groups.end(); };
    out.reserve(p.size() + 16);
    bool inClass = false;
    std::size_t classStart = 0;  // index just past "[" or "[^"
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char16_t c = p[i];
        if (c >= 0x80) return std::nullopt;
        if (c == u'\\') {
            if (i + 1 >= p.size()) return std::nullopt;
            const char16_t e = p[++i];
            if (e >= 0x80) return std::nullopt;
            const bool classEscape = e == u'd' || e == u'D' || e == u's' || e == u'S' || e == u'w' || e == u'W' ||
                                     e == u'n' || e == u'r' || e == u't' || e == u'f';
            bool allowed = classEscape || !isAsciiLetterOrDigit(e);
            if (!inClass && (e == u'b' || e == u'B') && !inLookBehind()) allowed = true;
            if (!inClass && e >= u'1' && e <= u'9' && !(i + 1 < p.size() && p[i + 1] >= u'0' && p[i + 1] <= u'9'))
                allowed = true;
            if (e < 0x21) allowed = false;  // an escaped space or control character
            if (!allowed) return std::nullopt;
            out.push_back(c);
            out.push_back(e);
            continue;
        }
        if (inClass) {
            if (c == u'[') return std::nullopt;  // a nested set in ICU
            if (c == u']') {
                if (i == classStart) return std::nullopt;  // "[]" and "[^]" differ
                inClass = false;
            } else if ((c == u'&' || c == u'-') && i + 1 < p.size() && p[i + 1] == c) {
                return std::nullopt;  // ICU's set intersection and difference
            }
            out.push_back(c);
            continue;
        }
        switch (c) {
            case u'[':
                inClass = true;
                out.push_back(c);
                if (i + 1 < p.size() && p[i + 1] == u'^') {
                    out.push_back(u'^');
                    ++i;
                }
                classStart = i + 1;
                if (classStart < p.size() && p[classStart] == u':') return std::nullopt;  // POSIX-like sets
                break;
            case u')':
                if (groups.empty()) return std::nullopt;
                groups.pop_back();
                out.push_back(c);
                break;
            case u'(':
                out.push_back(c);
                groups.push_back(false);
                if (i + 1 < p.size() && p[i + 1] == u'?') {
                    const std::u16string_view rest = p.substr(i + 2);
                    std::size_t take = 0;
                    if (rest.starts_with(u":") || rest.starts_with(u"=") || rest.starts_with(u"!") ||
                        rest.starts_with(u">")) {
                        take = 1;
                    } else if (rest.starts_with(u"<=") || rest.starts_with(u"<!")) {
                        take = 2;
                        groups.back() = true;
                    } else {
                        return std::nullopt;
                    }
                    out.append(p.substr(i + 1, take + 1));
                    i += take + 1;
                }
                break;
            case u'{':
                if (i + 1 < p.size() && p[i + 1] == u',') return std::nullopt;
                out.push_back(c);
                break;
            case u'^':
                // Inside a look-behind ICU's anchors and boundaries read the
                // text before a region in their own way.
                if (inLookBehind()) return std::nullopt;
                if (multiline) {
                    out += u"(?:(?<![\\s\\S])|(?<=[\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}])(?=[\\s\\S])|(?<=\\r)(?=[^\\n]))";
                } else {
                    out.push_back(c);
                    result.startAnchor = true;
                }
                break;
            case u'$':
                if (!multiline || inLookBehind()) return std::nullopt;
                out += u"(?:(?![\\s\\S])|(?=[\\x{0B}\\x{0C}\\r\\x{85}\\x{2028}\\x{2029}])|(?<!\\r)(?=\\n))";
                break;
            case u'#':
            case u' ':
                out.push_back(c);
                break;
            default:
                out.push_back(c);
                break;
        }
    }
    if (inClass || !groups.empty()) return std::nullopt;
    return result;
}

std::shared_ptr<const JitTwin> buildTwin(const icu::RegexPattern& pattern) {
    const std::uint32_t flags = pattern.flags();
    constexpr std::uint32_t known = UREGEX_MULTILINE | UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL;
    if ((flags & ~known) != 0) return nullptr;
    const icu::UnicodeString source = pattern.pattern();
    const auto text = translate(std::u16string_view(source.getBuffer(), static_cast<std::size_t>(source.length())),
                                (flags & UREGEX_MULTILINE) != 0);
    if (!text) return nullptr;
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_USE_OFFSET_LIMIT | PCRE2_NO_UTF_CHECK;
    if (flags & UREGEX_MULTILINE) options |= PCRE2_MULTILINE;
    if (flags & UREGEX_CASE_INSENSITIVE) options |= PCRE2_CASELESS;
    if (flags & UREGEX_DOTALL) options |= PCRE2_DOTALL;
    pcre2_compile_context_16* context = pcre2_compile_context_create_16(nullptr);
    if (!context) return nullptr;
    // `.` stops at every line end ICU knows.
    pcre2_set_newline_16(context, PCRE2_NEWLINE_ANY);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code_16* code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(text->text.data()), text->text.size(), options,
                                           &error, &offset, context);
    pcre2_compile_context_free_16(context);
    if (!code) return nullptr;
    std::uint32_t groups = 0;
    std::uint32_t lookBehind = 0;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE) != 0 ||
        pcre2_pattern_info_16(code, PCRE2_INFO_CAPTURECOUNT, &groups) != 0 ||
        pcre2_pattern_info_16(code, PCRE2_INFO_MAXLOOKBEHIND, &lookBehind) != 0 || U_FAILURE(status) || !matcher ||
        static_cast<std::uint32_t>(matcher->groupCount()) != groups) {
        pcre2_code_free_16(code);
        return nullptr;
    }
    return std::make_shared<const JitTwin>(code, groups, lookBehind, text->startAnchor);
}

struct CacheEntry {
    icu::UnicodeString text;
    std::uint32_t flags = 0;
    std::shared_ptr<const JitTwin> twin;
};

// What one thread's twin searches reuse: a match context with the work
// limit and a JIT stack, and match data of the widest pattern so far.
struct ThreadScratch {
    pcre2_match_context_16* context = nullptr;
    pcre2_jit_stack_16* stack = nullptr;
    pcre2_match_data_16* data = nullptr;
    std::uint32_t pairs = 0;

    ThreadScratch() {
        context = pcre2_match_context_create_16(nullptr);
        stack = pcre2_jit_stack_create_16(32 * 1024, 1024 * 1024, nullptr);
        if (context) {
            pcre2_set_match_limit_16(context, kMatchLimit);
            if (stack) pcre2_jit_stack_assign_16(context, nullptr, stack);
        }
    }
    ~ThreadScratch() {
        if (data) pcre2_match_data_free_16(data);
        if (stack) pcre2_jit_stack_free_16(stack);
        if (context) pcre2_match_context_free_16(context);
    }
    bool ready() const { return context != nullptr; }
    pcre2_match_data_16* dataFor(std::uint32_t groups) {
        if (!data || pairs < groups + 1) {
            if (data) pcre2_match_data_free_16(data);
            pairs = groups + 1;
            data = pcre2_match_data_create_16(pairs, nullptr);
        }
        return data;
    }
};

// The ICU enumeration over [start, end) of `text`, its first find at `from`.
RegexSearchEnd icuEnumerate(const icu::RegexPattern& pattern, const icu::UnicodeString& text, std::int64_t start,
                            std::int64_t end, std::int64_t from, const RegexMatchBody& body) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return RegexSearchEnd::abandoned;
    matcher->region(start, end, from, status);
    if (U_FAILURE(status)) return RegexSearchEnd::abandoned;
    const std::optional<Instant> deadline = Deadline::current();
    RegexDeadlineProgress progress{.clock = Deadline::clock(), .deadline = deadline.value_or(Instant{})};
    if (deadline) {
        matcher->setFindProgressCallback(RegexDeadlineProgress::onFind, &progress, status);
        matcher->setMatchCallback(RegexDeadlineProgress::onMatch, &progress, status);
        if (U_FAILURE(status)) return RegexSearchEnd::abandoned;
    }
    bool stop = false;
    while (matcher->find(status)) {
        // A match delivered in the call back that finds the deadline passed
        // still reaches the body.
        body(regexMatchOf(*matcher), stop);
        if (stop) return RegexSearchEnd::stopped;
        if (deadline) {
            progress.tick();
            if (progress.stop) return RegexSearchEnd::deadline;
        }
    }
    if (progress.stop) return RegexSearchEnd::deadline;
    if (U_FAILURE(status)) return RegexSearchEnd::abandoned;
    return RegexSearchEnd::finished;
}

bool isIcuLineEnd(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Whether the twin answers as ICU over the non-empty region [start, end):
// the region and what a look-behind reads before it are ASCII, and where
// the region starts inside the text, the unit before it ends a line, so
// that a word boundary or a line start at the region's start reads the
// same whether the engine looks before it (the twin) or not (ICU); a `^`
// outside multi-line mode needs the region to start the text.
bool twinCanSearch(const JitTwin& twin, const icu::UnicodeString& text, std::int64_t start, std::int64_t end,
                   bool asciiText) {
    if (start > 0) {
        const char16_t before = text.charAt(static_cast<int32_t>(start - 1));
        if (twin.startAnchor() || !isIcuLineEnd(before)) return false;
        // Between a carriage return and its line feed ICU's `^` holds at the
        // region's start and nowhere else.
        if (before == u'\r' && text.charAt(static_cast<int32_t>(start)) == u'\n') return false;
    }
    if (asciiText) return true;
    const std::int64_t from = std::max<std::int64_t>(0, start - static_cast<std::int64_t>(twin.lookBehind()) - 1);
    return isAsciiRange(text, Utf16Range{Utf16Units(from), Utf16Units(end - from)});
}

}  // namespace

std::shared_ptr<const JitTwin> jitTwinOf(const icu::RegexPattern& pattern) {
    static std::mutex lock;
    static std::unordered_map<const icu::RegexPattern*, CacheEntry> byPattern;
    static std::unordered_map<std::u16string, std::shared_ptr<const JitTwin>> byText;
    const icu::UnicodeString text = pattern.pattern();
    const std::uint32_t flags = pattern.flags();
    std::lock_guard guard(lock);
    if (const auto found = byPattern.find(&pattern);
        found != byPattern.end() && found->second.flags == flags && found->second.text == text) {
        return found->second.twin;
    }
    // A pattern object at an address seen before, or a new one: the twin of
    // its text and flags, compiled once for every object that holds them.
    std::u16string key(1, static_cast<char16_t>(flags & 0xFFFF));
    key.push_back(static_cast<char16_t>(flags >> 16));
    key.append(text.getBuffer(), static_cast<std::size_t>(text.length()));
    auto [slot, added] = byText.try_emplace(std::move(key));
    if (added) slot->second = buildTwin(pattern);
    byPattern[&pattern] = CacheEntry{.text = text, .flags = flags, .twin = slot->second};
    return slot->second;
}

bool isAsciiRange(const icu::UnicodeString& text, Utf16Range range) {
    const std::int64_t length = text.length();
    const std::int64_t start = std::clamp<std::int64_t>(range.location.value, 0, length);
    const std::int64_t end = std::clamp<std::int64_t>(range.end().value, start, length);
    const char16_t* units = text.getBuffer();
    if (!units) return end == start;
    // Blocks are or-ed together without an early exit, so that the loop
    // runs as vector code.
    constexpr std::int64_t block = 256;
    for (std::int64_t i = start; i < end; i += block) {
        const std::int64_t stop = std::min(end, i + block);
        char16_t all = 0;
        for (std::int64_t k = i; k < stop; ++k) all = static_cast<char16_t>(all | units[k]);
        if (all >= 0x80) return false;
    }
    return true;
}

RegexSearchEnd enumerateMatchesOnIcu(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                     Utf16Range range, const RegexMatchBody& body) {
    const std::int64_t length = text.length();
    const std::int64_t start = std::clamp<std::int64_t>(range.location.value, 0, length);
    const std::int64_t end = std::clamp<std::int64_t>(range.end().value, start, length);
    return icuEnumerate(pattern, text, start, end, start, body);
}

RegexSearchEnd enumerateMatchesFast(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                    Utf16Range range, const RegexMatchBody& body) {
    return enumerateMatchesFast(pattern, text, range, body, false);
}

RegexSearchEnd enumerateMatchesFast(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                    Utf16Range range, const RegexMatchBody& body, bool asciiText) {
    const std::int64_t length = text.length();
    const std::int64_t start = std::clamp<std::int64_t>(range.location.value, 0, length);
    const std::int64_t end = std::clamp<std::int64_t>(range.end().value, start, length);
    const std::shared_ptr<const JitTwin> twin = start < end ? jitTwinOf(pattern) : nullptr;
    if (!twin || !twinCanSearch(*twin, text, start, end, asciiText)) return icuEnumerate(pattern, text, start, end, start, body);
    thread_local ThreadScratch scratch;
    if (!scratch.ready()) return icuEnumerate(pattern, text, start, end, start, body);
    pcre2_match_data_16* data = scratch.dataFor(twin->groups());
    if (!data) return icuEnumerate(pattern, text, start, end, start, body);

    // The subject ends where the region does: ICU's opaque bounds let
    // nothing after it be seen. Its look-behinds do read the text before the
    // region, and so do the twin's.
    const auto* subject = reinterpret_cast<PCRE2_SPTR16>(text.getBuffer());
    const auto size = static_cast<PCRE2_SIZE>(end);
    const std::optional<Instant> deadline = Deadline::current();
    const Clock* clock = deadline ? Deadline::clock() : nullptr;
    auto position = static_cast<PCRE2_SIZE>(start);
    RegexMatch match;
    bool stop = false;
    while (position <= size) {
        if (deadline && clock->now() >= *deadline) return RegexSearchEnd::deadline;
        const PCRE2_SIZE limit = std::min(size, position + kSlice);
        pcre2_set_offset_limit_16(scratch.context, limit);
        const int rc = pcre2_match_16(twin->code(), subject, size, position, PCRE2_NO_UTF_CHECK, data, scratch.context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (limit >= size) return RegexSearchEnd::finished;
            position = limit + 1;
            continue;
        }
        if (rc < 0) {
            // Out of work or stack: ICU searches on from here.
            return icuEnumerate(pattern, text, start, end, static_cast<std::int64_t>(position), body);
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer_16(data);
        const std::uint32_t pairs = pcre2_get_ovector_count_16(data);
        match.groups.assign(twin->groups() + 1, std::nullopt);
        for (std::uint32_t g = 0; g <= twin->groups(); ++g) {
            if (g >= pairs || static_cast<int>(g) >= rc || ovector[2 * g] == PCRE2_UNSET) continue;
            match.groups[g] = Utf16Range{Utf16Units(static_cast<std::int64_t>(ovector[2 * g])),
                                         Utf16Units(static_cast<std::int64_t>(ovector[2 * g + 1] - ovector[2 * g]))};
        }
        match.range = match.groups[0].value_or(Utf16Range{});
        const PCRE2_SIZE matchStart = ovector[0];
        const PCRE2_SIZE matchEnd = ovector[1];
        body(match, stop);
        if (stop) return RegexSearchEnd::stopped;
        // After an empty match ICU's next find starts one unit on (the text
        // is ASCII, so one unit is one code point).
        if (matchEnd == matchStart) {
            if (matchEnd >= size) return RegexSearchEnd::finished;
            position = matchEnd + 1;
        } else {
            position = matchEnd;
        }
    }
    return RegexSearchEnd::finished;
}

RegexSearchEnd enumerateMatchesFast(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                    Utf16Range range, const RegexMatchBody& body, bool asciiText,
                                    const std::vector<std::u16string>& starts) {
    const std::int64_t length = text.length();
    const bool whole = range.location.value <= 0 && range.end().value >= length;
    const bool asciiWords = std::all_of(starts.begin(), starts.end(),
                                        [](const std::u16string& w) { return !w.empty() && w.front() < 128; });
    if (starts.empty() || !asciiWords || !whole || length == 0 || asciiText || isAsciiRange(text, range))
        return enumerateMatchesFast(pattern, text, range, body, asciiText);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return RegexSearchEnd::abandoned;
    const std::optional<Instant> deadline = Deadline::current();
    RegexDeadlineProgress progress{.clock = Deadline::clock(), .deadline = deadline.value_or(Instant{})};
    if (deadline) {
        matcher->setMatchCallback(RegexDeadlineProgress::onMatch, &progress, status);
        if (U_FAILURE(status)) return RegexSearchEnd::abandoned;
    }
    const std::u16string_view units(text.getBuffer(), static_cast<std::size_t>(length));
    // The first units of the start words, to pass over every other unit in
    // one look.
    std::array<bool, 128> first{};
    for (const std::u16string& word : starts) first[word.front()] = true;
    const auto nextStart = [&](std::size_t from) {
        for (std::size_t i = from; i < units.size(); ++i) {
            if (units[i] >= 128 || !first[units[i]]) continue;
            for (const std::u16string& word : starts)
                if (units.substr(i).starts_with(word)) return i;
        }
        return std::u16string_view::npos;
    };
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = nextStart(from);
        if (at == std::u16string_view::npos) return RegexSearchEnd::finished;
        if (deadline) {
            progress.tick();
            if (progress.stop) return RegexSearchEnd::deadline;
        }
        // A match attempt at one position over the whole text, as find()
        // makes at each position it tries.
        const bool matched = matcher->lookingAt(static_cast<std::int64_t>(at), status);
        if (progress.stop) return RegexSearchEnd::deadline;
        if (U_FAILURE(status)) return RegexSearchEnd::abandoned;
        if (matched) {
            bool stop = false;
            body(regexMatchOf(*matcher), stop);
            if (stop) return RegexSearchEnd::stopped;
            const auto end = static_cast<std::size_t>(matcher->end64(status));
            // After an empty match find() moves on by one code point; a
            // start word begins with a unit that is a whole code point.
            from = end > at ? end : at + 1;
        } else {
            from = at + 1;
        }
    }
}

}  // namespace tarnu
