#pragma once
// A faster engine under the ICU patterns of hot passes: the same pattern
// compiled a second time for PCRE2's 16-bit JIT, searching the same UTF-16
// text at the same positions. ICU stays the reference. A pattern gets a twin
// only when every construct it uses means the same in both engines (see
// jit_regex.cpp), and the twin searches only texts whose searched range is
// all ASCII, where the two engines' character classes, word boundaries and
// line ends agree; everything else is searched by ICU as before.
//
// The deadline bound to the running thread (RegexDeadline) stays in force:
// the twin searches start positions in slices and reads the clock between
// them, and a search the twin gives up on (its work or stack limits) goes on
// in ICU from where the twin stood.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "rules/engine/deadline_regex.h"

namespace tarnu {

// How an enumeration of matches ended.
enum class RegexSearchEnd {
    finished,  // the matches ran out: the range was searched to its end
    stopped,   // the body set stop
    deadline,  // the deadline passed before the end
    abandoned, // the engine gave up (ICU's backtracking stack or other failure)
};

class JitTwin;

// The JIT twin of `pattern`, built on first use and kept for the life of the
// process (keyed by the pattern text and flags), or null when the pattern
// has none.
std::shared_ptr<const JitTwin> jitTwinOf(const icu::RegexPattern& pattern);

// Whether every code unit of `range` of `text` (clamped) is ASCII.
bool isAsciiRange(const icu::UnicodeString& text, Utf16Range range);

// Runs `body` for every match of `pattern` in `range` of `text` (clamped),
// exactly as successive ICU find() calls over that region deliver them, on
// the JIT twin where there is one and the range is ASCII, on ICU otherwise.
// Under a deadline the search stops once it has passed.
RegexSearchEnd enumerateMatchesFast(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                    Utf16Range range, const RegexMatchBody& body);
// The same, for a caller that already knows whether the whole text is
// ASCII: with `asciiText` set the range is not read again to find out.
RegexSearchEnd enumerateMatchesFast(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                    Utf16Range range, const RegexMatchBody& body, bool asciiText);

// The same, for a pattern every match of which starts with one of the
// literal words `starts` (each beginning with an ASCII unit), searched over
// the whole text: where ICU searches (text outside ASCII), it tries only the
// positions where a start word begins, in the order its successive find()
// calls would reach them, instead of every position. Any other range or
// word list goes to the enumeration above.
RegexSearchEnd enumerateMatchesFast(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                    Utf16Range range, const RegexMatchBody& body, bool asciiText,
                                    const std::vector<std::u16string>& starts);

// The same enumeration on ICU alone, for comparison with the one above.
RegexSearchEnd enumerateMatchesOnIcu(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                     Utf16Range range, const RegexMatchBody& body);

}  // namespace tarnu
