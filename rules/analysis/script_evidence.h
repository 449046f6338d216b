#pragma once
// What a script finding shows: a short detail of the hit, an excerpt of a
// few lines around it and bounded notice evidence, built so that no secret
// the script holds reaches the screen. The hit line is cleaned, redacted
// and cut around the hit; a context line that looks like a secret is shown
// as the mask as a whole; a script that holds a private key shows the hit
// line alone.
//
// Offsets count UTF-16 units of the script text; line numbers count from 1.
// Pure apart from the lazily built patterns and redactor; any thread.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/findings/excerpt.h"
#include "core/findings/notice_evidence.h"
#include "core/base/text_units.h"
#include "rules/text/line_index.h"

namespace tarnu::ScriptEvidence {

struct Shown {
    std::optional<std::string> detail;  // compact form of the marked hit text
    Excerpt excerpt;
    NoticeEvidence evidence;  // already bounded

    bool operator==(const Shown&) const = default;
};

// The evidence of a hit at `offset` of `length` units in the indexed text,
// with the given line numbers highlighted where they are shown.
Shown shown(const LineIndex& lines, Utf16Units offset, Utf16Units length, const std::set<std::int64_t>& highlighted);

// The hit line as shown. Exposed for tests; `shown` is the entry.
struct HitLine {
    struct Mark {
        std::int64_t column = 0;
        std::int64_t length = 0;
        bool operator==(const Mark&) const = default;
    };
    std::string text;                   // cleaned, redacted, cut; "…" at the end when cut there
    std::int64_t start = 1;             // 1-based column at which `text` begins
    std::optional<Mark> mark;           // the hit inside the line, same columns as `start`
    std::optional<std::string> detail;  // compact form of the marked text
    bool cut = false;                   // the line is not shown whole

    bool operator==(const HitLine&) const = default;
};
HitLine hitLine(const LineIndex& lines, std::int64_t line, Utf16Units offset, Utf16Units length);

// A line of the window other than the hit line, as shown.
std::string contextLine(std::string_view raw);

// Whether a quote is left open at the end of `text`.
bool hasOpenQuote(std::u16string_view text);
// Whether the text holds a credential address that the strict pattern
// (no whitespace, quotes or backslashes in the user part) does not cover.
bool hidesCredentialURL(std::u16string_view text);

}  // namespace tarnu::ScriptEvidence
