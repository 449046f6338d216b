#include "rules/text/redaction.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"
#include "rules/engine/deadline_regex.h"

namespace tarnu {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// A value that is only shell variable references and colons shows no secret.
constexpr std::string_view kNotOnlyVariables =
    R"re((?!(?:"\$(?:[A-Za-z_]\w*|\{[A-Za-z_]\w*(?::-)?\})(?::\$(?:[A-Za-z_]\w*|\{[A-Za-z_]\w*(?::-)?\}))?"|\$(?:[A-Za-z_]\w*|\{[A-Za-z_]\w*(?::-)?\})|:)+(?:[\s;&|)}]|$)))re";
// One shell word.
constexpr std::string_view kShellValue = R"re((?:'[^'\n]*'|"[^"\n]*"|\$\{[^}\s]*\}|[^\s'";&|)}])+)re";
// One value after a key in JSON-like text.
constexpr std::string_view kJsonValue = R"re((?:\\"[^"\n]*?\\"|"(?:[^"\\\n]|\\.)*"|'[^'\n]*'|[^\s,}\]'"\\]+))re";

constexpr std::string_view kMaskedTemplate = "$1\u2039redacted\u203A";
constexpr std::string_view kMaskTemplate = "\u2039redacted\u203A";

struct Row {
    std::string pattern;
    std::string replacement;  // "$1" stands for capture group 1
    // When set, a match counts only where this pattern matched earlier on the same line, ending at or
    // before the match's start. It stands for a lazy "word … option" pattern, which would rescan the
    // rest of the line from every occurrence of the word: one pass over each keeps the row linear.
    std::string afterOnLine{};
};

std::string concat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (auto p : pieces) out += p;
    return out;
}

// The rows in order of application.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = [] {
        const std::string masked(kMaskedTemplate);
        const std::string mask(kMaskTemplate);
        return std::vector<Row>{
            // 1. User information of a link.
            {R"re((?i)\b([a-z][a-z0-9+.-]{1,15}://)[^\s/]*@)re", masked + "@"},
            // 2. User and password of a download tool (only a value holding a colon).
            {concat({R"re((?i)(\s(?:-u|--user)(?:=|[ \t]*)))re", kNotOnlyVariables, R"re((?=[^\s]*:))re",
                     kShellValue}),
             masked, R"re((?i)\bcurl\b)re"},
            // 3. Any command's user option; a numeric user and group pair stays.
            {concat({R"re((?i)((?:^|\s)(?:(?:-[a-z]*u|--user|--proxy-user)(?:=|[ \t]+)|-u)))re", kNotOnlyVariables,
                     R"re((?!\d+:\d+(?:[\s;&|)}]|$)))re", R"re((?=[^\s]*:))re", kShellValue}),
             masked},
            // 4. Password options of database and login tools.
            {concat({R"re((?i)(\b(?:sshpass|mysql(?:dump|admin)?|mariadb|(?:docker|podman|nerdctl)\s+login)\b[^\n|;&]*?\s-p[ \t]*))re",
                     kNotOnlyVariables, "(?![-\\s\u2039])", kShellValue}),
             masked},
            // 5.-7. Cookie headers: in single quotes, in double quotes, bare.
            {"(?i)('\\s*cookie\\s*:\\s*)(?!['\\s\u2039])[^'\\n]+", masked},
            {"(?i)(\"\\s*cookie\\s*:\\s*)(?![\"\\s\u2039])[^\"\\n]+", masked},
            {"(?i)(\\bcookie\\s*:\\s*)(?!['\"\\s\u2039])[^\\s'\";&|]+", masked},
            // 8. Authorization header: the scheme word stays, a lone variable reference stays.
            {concat({R"re((?i)(\bauthorization\s*:\s*(?:(?:bearer|basic|token|digest)\s+)?)(?!\$(?:[A-Za-z_]\w*|\{[A-Za-z_]\w*(?::-)?\})(?:["'\s;]|$)))re",
                     "(?!['\"\\s\u2039])", R"re((?!(?:bearer|basic|token|digest)\s)[^\s'"]+)re"}),
             masked},
            // 9. Bearer token.
            {"(?i)(\\bbearer\\s+)(?![$'\"\\s\u2039])[A-Za-z0-9._~+/=-]{8,}", masked},
            // 10. Quoted secret-named key in JSON-like text.
            {concat({R"re((?i)(["'][\w-]{0,40}(?:token|secret|passw(?:or)?d|pwd|pass(?:phrase)?|api[_-]?key|access[_-]?key|private[_-]?key)\\?["']\s*:\s*))re",
                     kNotOnlyVariables, "(?!\\s|\u2039)", kJsonValue}),
             masked},
            // 11. Secret-named assignment; a parameter-expansion default or a scheme word is no secret.
            {concat({R"re((?i)(\b(?:[\w-]{0,40}(?:token|secret|passw(?:or)?d|pwd|api[_-]?key|access[_-]?key|private[_-]?key|auth(?!or))[\w-]{0,40}|(?:[\w-]{0,40}[_-])?pass(?:phrase)?(?:[_-][\w-]{0,40})?)\s*[=:]\s*))re",
                     kNotOnlyVariables, R"re((?![-=?+][}'"\s]|[-=?+]$))re", "(?!\\s|\u2039)(?!",
                     R"re((?:bearer|basic|token|digest)\s)re", ")", kShellValue}),
             masked},
            // 12. Secret-named command-line option.
            {concat({R"re((?i)(\s--?(?:[\w-]{0,40}(?:token|secret|passw(?:or)?d|api[_-]?key|access[_-]?key|private[_-]?key)[\w-]{0,40}|pass(?:phrase)?|cookie)(?:=|[ \t]+)))re",
                     kNotOnlyVariables, "(?![-\\s\u2039])", kShellValue}),
             masked},
            // 13. Home folders become "~" where a path starts (text start, white
            // space, a quote, "=", ":", ",", or a shell operator or grouping:
            // "cat>/home/u/x", "(cd /home/u)", "a;/home/u/b"), never inside a
            // link's path.
            {R"re((?<![^\s"'=:,()<>|;&`])/(Users|home)/[^/\s]+)re", "~"},
            // 14. E-mail addresses.
            {R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)re", mask},
            // 15. A large cloud provider's long-term and temporary access-key identifiers.
            {R"re(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)re", mask},
            // 16. A code-hosting service's tokens (five token types).
            {R"re(\bgh[pousr]_[A-Za-z0-9]{30,}\b)re", mask},
            // 17. A team-chat service's tokens (five token types).
            {R"re(\bxox[abprs]-[A-Za-z0-9-]{10,})re", mask},
            // 18. Secret API keys of several AI and payment services.
            {R"re(\bsk-[A-Za-z0-9_-]{20,})re", mask},
            // 19. JSON Web Tokens in compact form.
            {R"re(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})re", mask},
            // 20. 256-bit hexadecimal values, with an optional 0x.
            {R"re(\b(0x)?[0-9a-fA-F]{64}\b)re", mask},
        };
    }();
    return table;
}

constexpr std::string_view kOpaquePattern = "[A-Za-z0-9+/_=-]{32,}";

icu::UnicodeString u16(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8Of(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The patterns see up to four times the shown length, so a secret cut at the
// display edge is still recognised whole; saturates for huge limits.
std::int64_t workingLength(std::int64_t maxLength) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / 4;
    return maxLength > largest ? std::numeric_limits<std::int64_t>::max() : 4 * maxLength;
}

// Cuts to `limit` characters: limit − 1 of them and "…".
std::string cutToCharacters(std::string text, std::int64_t limit) {
    if (unicode::characterCount(text).value <= limit) return text;
    text.resize(unicode::prefixBytes(text, Characters(limit - 1)));
    text += kEllipsis;
    return text;
}

// --- The opaque rule ---------------------------------------------------

enum ClassBits : unsigned { kDigit = 1, kLower = 2, kUpper = 4 };

int classOf(char16_t c) {
    if (c >= '0' && c <= '9') return 0;
    if (c >= 'a' && c <= 'z') return 1;
    if (c >= 'A' && c <= 'Z') return 2;
    return -1;
}

int classCount(std::u16string_view s) {
    unsigned bits = 0;
    for (char16_t c : s)
        if (const int k = classOf(c); k >= 0) bits |= 1u << k;
    return static_cast<int>(((bits >> 0) & 1u) + ((bits >> 1) & 1u) + ((bits >> 2) & 1u));
}

bool isAsciiLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char16_t c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

// Only ASCII letters, the last one lower case, no two capitals in a row.
bool isPlainWord(std::u16string_view s) {
    if (s.empty()) return false;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (!isAsciiLetter(s[k])) return false;
        if (k > 0 && classOf(s[k]) == 2 && classOf(s[k - 1]) == 2) return false;
    }
    return classOf(s.back()) == 1;
}

// Switches between classes over neighbouring classified pairs; none without pairs.
std::optional<double> switchRatio(std::u16string_view s) {
    int pairs = 0;
    int switches = 0;
    int previous = -1;
    for (char16_t c : s) {
        const int k = classOf(c);
        if (k >= 0 && previous >= 0) {
            ++pairs;
            if (k != previous) ++switches;
        }
        previous = k;
    }
    if (pairs == 0) return std::nullopt;
    return static_cast<double>(switches) / pairs;
}

bool isRandomLooking(std::u16string_view s) {
    if (s.size() < 3) return false;
    for (char16_t c : s)
        if (!isAsciiAlnum(c)) return false;
    if (classCount(s) < 2) return false;
    const auto ratio = switchRatio(s);
    return ratio && *ratio > 0.5;
}

bool isSecretSegment(std::u16string_view s) {
    const int classes = classCount(s);
    if (s.size() >= 32 && classes >= 2) return true;
    if (s.size() >= 10 && classes >= 2 && !isPlainWord(s)) {
        const auto ratio = switchRatio(s);
        if (ratio && *ratio >= 0.5) return true;
    }
    return s.find(u'+') != std::u16string_view::npos || (!s.empty() && s.back() == u'=');
}

// Host test: up to the first "/", split at "."; at least two non-empty
// labels of ASCII letters, digits and "-", the last beginning with a letter.
bool passesHostTest(std::u16string_view t) {
    const auto slash = t.find(u'/');
    const std::u16string_view host = t.substr(0, slash);
    int labels = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = host.find(u'.', start);
        const std::u16string_view label = host.substr(start, dot == std::u16string_view::npos ? host.npos : dot - start);
        if (label.empty()) return false;
        for (char16_t c : label)
            if (!isAsciiAlnum(c) && c != u'-') return false;
        ++labels;
        if (dot == std::u16string_view::npos) return labels >= 2 && isAsciiLetter(label.front());
        start = dot + 1;
    }
}

bool isWhitespace(char16_t c) { return u_isUWhiteSpace(c); }

// Whether the run at `start` of `t` stands inside a web address.
bool inLinkContext(std::u16string_view t, std::size_t start) {
    if (t.substr(start, 2) == u"//" && start > 0 && t[start - 1] == u':') return true;
    if (start == 0) return passesHostTest(t);
    std::size_t k = start;
    for (int walked = 0; walked < 2048; ++walked) {
        if (k == 0) return passesHostTest(t);
        --k;
        const char16_t c = t[k];
        if (c == u'?' || c == u'#') return false;
        if (isWhitespace(c) || c == u'"' || c == u'\'' || c == u'(' || c == u'<' || c == u'>' || c == u'`')
            return passesHostTest(t.substr(k + 1));
        if (c == u'/') {
            if (k == 0) return passesHostTest(t);
            if (k >= 2 && t[k - 1] == u'/' && t[k - 2] == u':') return true;
        }
    }
    return k == 0 && passesHostTest(t);
}

struct Rewritten {
    std::u16string text;
    std::optional<std::int64_t> inner;  // where a followed position inside the run lands
};

// Masks the secret-like segments of a run inside a link; `position` is a
// followed offset relative to the run start, if it lies inside the run.
Rewritten rewriteSegments(std::u16string_view run, std::optional<std::int64_t> position) {
    struct Segment {
        std::size_t start;
        std::size_t end;
    };
    std::vector<Segment> segments;
    for (std::size_t start = 0;;) {
        const auto slash = run.find(u'/', start);
        const std::size_t end = slash == std::u16string_view::npos ? run.size() : slash;
        segments.push_back({start, end});
        if (slash == std::u16string_view::npos) break;
        start = slash + 1;
    }
    const auto text = [&](const Segment& s) { return run.substr(s.start, s.end - s.start); };
    std::vector<bool> marked(segments.size());
    for (std::size_t k = 0; k < segments.size(); ++k) marked[k] = isSecretSegment(text(segments[k]));
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t k = 0; k < segments.size(); ++k) {
            if (marked[k] || !isRandomLooking(text(segments[k]))) continue;
            if ((k > 0 && marked[k - 1]) || (k + 1 < segments.size() && marked[k + 1])) {
                marked[k] = true;
                changed = true;
            }
        }
    }
    Rewritten out;
    const std::u16string maskUnits = unicode::utf16(Redaction::mask);
    for (std::size_t k = 0; k < segments.size();) {
        if (marked[k]) {
            std::size_t last = k;
            while (last + 1 < segments.size() && marked[last + 1]) ++last;
            const auto from = static_cast<std::int64_t>(segments[k].start);
            const auto to = static_cast<std::int64_t>(segments[last].end);
            if (position && *position >= from && *position < to) out.inner = static_cast<std::int64_t>(out.text.size());
            out.text += maskUnits;
            k = last + 1;
        } else {
            const auto from = static_cast<std::int64_t>(segments[k].start);
            if (position && *position >= from && *position < static_cast<std::int64_t>(segments[k].end))
                out.inner = static_cast<std::int64_t>(out.text.size()) + (*position - from);
            out.text += text(segments[k]);
            ++k;
        }
        if (k < segments.size()) {
            // The slash before segment k is copied.
            if (position && *position == static_cast<std::int64_t>(segments[k].start) - 1)
                out.inner = static_cast<std::int64_t>(out.text.size());
            out.text += u'/';
        }
    }
    return out;
}

}  // namespace

// --- Compiled patterns ---------------------------------------------------

class Redaction::Compiled {
public:
    Compiled() {
        const auto& table = rows();
        for (std::size_t k = 0; k < table.size(); ++k) {
            Entry entry;
            entry.pattern = compileBuiltinRegex(table[k].pattern, 0, "redaction row " + std::to_string(k + 1));
            entry.replacement = u16(table[k].replacement);
            entry.keepsGroup = table[k].replacement.starts_with("$1");
            entry.matcher = newMatcher(*entry.pattern);
            if (!table[k].afterOnLine.empty()) {
                entry.after = compileBuiltinRegex(table[k].afterOnLine, 0,
                                                  "redaction row " + std::to_string(k + 1) + " prefix");
                entry.afterMatcher = newMatcher(*entry.after);
            }
            patterns.push_back(std::move(entry));
        }
        opaque = compileBuiltinRegex(kOpaquePattern, 0, "redaction opaque rule");
        opaqueMatcher = newMatcher(*opaque);
    }

    // Applies every row and then the opaque rule; the caller holds `lock`.
    void apply(icu::UnicodeString& text, std::optional<std::int64_t>& offset) {
        for (auto& entry : patterns) applyRow(entry, text, offset);
        applyOpaque(text, offset);
    }

    std::mutex lock;

private:
    struct Entry {
        CompiledRegex pattern;
        icu::UnicodeString replacement;
        bool keepsGroup = false;
        std::unique_ptr<icu::RegexMatcher> matcher;
        CompiledRegex after{};
        std::unique_ptr<icu::RegexMatcher> afterMatcher{};
    };

    // Where the row's prefix pattern ends, in order, and where lines break: a match at `start` counts
    // when a prefix ends at or before it with no line break between.
    struct Prefixes {
        std::vector<std::int32_t> ends;
        std::vector<std::int32_t> breaks;

        static Prefixes of(icu::RegexMatcher& m, const icu::UnicodeString& text) {
            Prefixes out;
            UErrorCode status = U_ZERO_ERROR;
            m.reset(text);
            while (m.find(status) && U_SUCCESS(status)) out.ends.push_back(m.end(status));
            for (std::int32_t k = 0; k < text.length(); ++k)
                if (text.charAt(k) == u'\n') out.breaks.push_back(k);
            return out;
        }
        bool allows(std::int32_t start) const {
            const auto end = std::upper_bound(ends.begin(), ends.end(), start);
            if (end == ends.begin()) return false;
            const std::int32_t prefixEnd = *(end - 1);
            const auto lineBreak = std::lower_bound(breaks.begin(), breaks.end(), prefixEnd);
            return lineBreak == breaks.end() || *lineBreak >= start;
        }
    };

    static std::unique_ptr<icu::RegexMatcher> newMatcher(const icu::RegexPattern& pattern) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(status));
        if (U_FAILURE(status) || !m) std::abort();
        return m;
    }

    // Follows an offset through one pass. `d` is the length change made by
    // the matches before the current one.
    struct Follow {
        std::optional<std::int64_t> offset;
        std::optional<std::int64_t> moved;
        bool resolved = false;
        std::int64_t d = 0;

        // Returns whether the offset lies inside [start, end).
        bool inside(std::int64_t start, std::int64_t end) {
            if (!offset || resolved) return false;
            if (*offset < start) {
                moved = *offset + d;
                resolved = true;
                return false;
            }
            return *offset < end;
        }
        void land(std::int64_t position) {
            moved = position;
            resolved = true;
        }
        std::optional<std::int64_t> result() const {
            if (!offset) return std::nullopt;
            return resolved ? moved : std::optional<std::int64_t>(*offset + d);
        }
    };

    static void applyRow(Entry& entry, icu::UnicodeString& text, std::optional<std::int64_t>& offset) {
        UErrorCode status = U_ZERO_ERROR;
        icu::RegexMatcher& m = *entry.matcher;
        m.reset(text);
        icu::UnicodeString out;
        Follow follow;
        follow.offset = offset;
        std::int32_t last = 0;
        bool any = false;
        std::optional<Prefixes> prefixes;
        if (entry.afterMatcher) {
            prefixes = Prefixes::of(*entry.afterMatcher, text);
            if (prefixes->ends.empty()) return;
        }
        for (bool found = m.find(status); found && U_SUCCESS(status);) {
            const std::int32_t start = m.start(status);
            const std::int32_t end = m.end(status);
            if (prefixes && !prefixes->allows(start)) {
                found = start + 1 <= text.length() && m.find(start + 1, status);
                continue;
            }
            any = true;
            icu::UnicodeString group;
            if (m.groupCount() >= 1 && m.start(1, status) >= 0) group = m.group(1, status);
            icu::UnicodeString replacement = entry.replacement;
            replacement.findAndReplace(icu::UnicodeString(u"$1"), group);
            out.append(text, last, start - last);
            out.append(replacement);
            last = end;
            if (follow.inside(start, end)) {
                const std::int64_t inner = entry.keepsGroup ? std::min<std::int64_t>(*offset - start, group.length()) : 0;
                follow.land(start + follow.d + inner);
            }
            follow.d += replacement.length() - (end - start);
            found = m.find(status);
        }
        if (!any) return;
        out.append(text, last, text.length() - last);
        text = std::move(out);
        offset = follow.result();
    }

    void applyOpaque(icu::UnicodeString& text, std::optional<std::int64_t>& offset) {
        UErrorCode status = U_ZERO_ERROR;
        icu::RegexMatcher& m = *opaqueMatcher;
        m.reset(text);
        const std::u16string_view whole(text.getBuffer(), static_cast<std::size_t>(text.length()));
        const std::u16string maskUnits = unicode::utf16(Redaction::mask);
        icu::UnicodeString out;
        Follow follow;
        follow.offset = offset;
        std::int32_t last = 0;
        bool any = false;
        while (m.find(status) && U_SUCCESS(status)) {
            const std::int32_t start = m.start(status);
            const std::int32_t end = m.end(status);
            const std::u16string_view run = whole.substr(start, end - start);
            const bool insideRun = follow.inside(start, end);
            std::optional<std::int64_t> relative;
            if (insideRun) relative = *offset - start;
            std::u16string replacement;
            std::optional<std::int64_t> inner;
            if (inLinkContext(whole, static_cast<std::size_t>(start))) {
                Rewritten rewritten = rewriteSegments(run, relative);
                replacement = std::move(rewritten.text);
                inner = rewritten.inner;
            } else if (classCount(run) < 2) {
                replacement = std::u16string(run);
                inner = relative;
            } else {
                replacement = maskUnits;
                inner = 0;
            }
            if (replacement != run) any = true;
            out.append(text, last, start - last);
            out.append(icu::UnicodeString(false, replacement.data(), static_cast<int32_t>(replacement.size())));
            last = end;
            if (insideRun) follow.land(start + follow.d + inner.value_or(0));
            follow.d += static_cast<std::int64_t>(replacement.size()) - (end - start);
        }
        if (!any) return;
        out.append(text, last, text.length() - last);
        text = std::move(out);
        offset = follow.result();
    }

    std::vector<Entry> patterns;
    CompiledRegex opaque;
    std::unique_ptr<icu::RegexMatcher> opaqueMatcher;
};

namespace {

// SafeText::clean without a limit, following the scalar that starts at the
// UTF-16 position `offset` of the (repaired) input.
struct CleanedText {
    std::string text;
    std::optional<std::int64_t> offset;  // UTF-16 position in `text`
};

bool isSeparator(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isTrimmed(char32_t c) { return c < 0x80 ? c == ' ' : unicode::isWhitespaceOrNewline(c); }

CleanedText cleanFollowing(std::string_view input, std::int64_t offset) {
    const std::string text = unicode::repairUtf8(input);
    CleanedText out;
    bool inPiece = false;
    std::size_t keepBytes = 0;
    // Byte position of the followed scalar in out.text; npos while none.
    std::size_t trackedByte = std::string::npos;
    bool atEnd = false;
    std::int64_t units = 0;
    if (offset < 0) offset = -1;  // no scalar starts there
    for (std::size_t i = 0; i < text.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(text, i);
        const bool followed = units == offset;
        units += d.scalar > 0xFFFF ? 2 : 1;
        const std::string_view bytes = std::string_view(text).substr(i, d.length);
        i += d.length;
        const char32_t c = d.scalar;
        if (isSeparator(c)) {
            if (inPiece) {
                out.text.resize(keepBytes);
                if (trackedByte != std::string::npos && trackedByte >= keepBytes) trackedByte = std::string::npos;
                inPiece = false;
            }
            continue;
        }
        if (SafeText::isUnsafe(c)) continue;
        const bool blank = isTrimmed(c);
        if (!inPiece) {
            if (blank) continue;
            if (!out.text.empty()) out.text.push_back(' ');
            inPiece = true;
        }
        if (followed) trackedByte = out.text.size();
        out.text.append(bytes);
        if (!blank) keepBytes = out.text.size();
    }
    if (units == offset) atEnd = true;
    if (inPiece) {
        out.text.resize(keepBytes);
        if (trackedByte != std::string::npos && trackedByte >= keepBytes) trackedByte = std::string::npos;
    }
    if (atEnd) {
        out.offset = unicode::utf16Length(out.text).value;
    } else if (trackedByte != std::string::npos) {
        out.offset = unicode::utf16Length(std::string_view(out.text).substr(0, trackedByte)).value;
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// --- Redaction ------------------------------------------------------------

Redaction::Redaction(SecretLines secretLines)
    : secretLines_(std::move(secretLines)), compiled_(std::make_shared<Compiled>()) {}

std::set<std::int64_t> Redaction::hiddenLines(const std::vector<std::string>& lines) const {
    if (!secretLines_) return {};
    return secretLines_(lines);
}

std::string Redaction::text(std::string_view input, std::int64_t maxLength) const {
    icu::UnicodeString working = u16(SafeText::clean(input, workingLength(maxLength)));
    std::optional<std::int64_t> none;
    {
        std::lock_guard guard(compiled_->lock);
        compiled_->apply(working, none);
    }
    std::string result = utf8Of(working);
    if (!hiddenLines({result}).empty()) return std::string(mask);
    return cutToCharacters(std::move(result), maxLength);
}

Redaction::TrackedText Redaction::text(std::string_view input, std::int64_t maxLength,
                                       Utf16Units trackingUTF16Offset) const {
    CleanedText cleaned = cleanFollowing(input, trackingUTF16Offset.value);
    std::optional<std::int64_t> offset = cleaned.offset;
    const std::int64_t seen = workingLength(maxLength);
    if (unicode::characterCount(cleaned.text).value > seen) {
        cleaned.text.resize(unicode::prefixBytes(cleaned.text, Characters(seen - 1)));
        if (offset && *offset >= unicode::utf16Length(cleaned.text).value) offset.reset();
        cleaned.text += kEllipsis;
    }
    icu::UnicodeString working = u16(cleaned.text);
    {
        std::lock_guard guard(compiled_->lock);
        compiled_->apply(working, offset);
    }
    std::string result = utf8Of(working);
    if (!hiddenLines({result}).empty()) {
        return {std::string(mask), offset ? std::optional<Utf16Units>(Utf16Units(0)) : std::nullopt};
    }
    if (unicode::characterCount(result).value > maxLength) {
        result.resize(unicode::prefixBytes(result, Characters(maxLength - 1)));
        if (offset && *offset >= unicode::utf16Length(result).value) offset.reset();
        result += kEllipsis;
    }
    return {std::move(result), offset ? std::optional<Utf16Units>(Utf16Units(*offset)) : std::nullopt};
}

std::vector<std::string> Redaction::code(const std::vector<std::string>& lines) const {
    const std::size_t kept = std::min(lines.size(), static_cast<std::size_t>(maxCodeLines));
    std::vector<std::string> out;
    out.reserve(kept);
    bool inPrivateKey = false;
    for (std::size_t k = 0; k < kept; ++k) {
        std::string line;
        for (char32_t c : unicode::scalars(lines[k])) {
            if (c == '\t')
                line += "    ";
            else if (!SafeText::isUnsafe(c))
                unicode::appendUtf8(line, c);
        }
        const bool begins = contains(line, "-----BEGIN");
        const bool hide = inPrivateKey || (begins && contains(line, "PRIVATE KEY"));
        if (hide) {
            inPrivateKey = !contains(line, "-----END");
            out.emplace_back(mask);
            continue;
        }
        if (begins) inPrivateKey = false;
        // Work stays bounded on one long minified line: what lies beyond
        // four times the shown width can never be shown.
        icu::UnicodeString working = u16(cutToCharacters(std::move(line), 4 * maxCodeWidth));
        std::optional<std::int64_t> none;
        {
            std::lock_guard guard(compiled_->lock);
            compiled_->apply(working, none);
        }
        out.push_back(utf8Of(working));
    }
    for (std::int64_t index : hiddenLines(out))
        if (index >= 0 && index < static_cast<std::int64_t>(out.size())) out[static_cast<std::size_t>(index)] = mask;
    for (auto& line : out) line = cutToCharacters(std::move(line), maxCodeWidth);
    return out;
}

}  // namespace tarnu
