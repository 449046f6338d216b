#pragma once
// Regular-expression searches that stop on their own once a deadline bound to
// the running thread has passed. With no deadline bound they are the plain
// searches: no progress reports, no counter, no clock reads.
//
// Patterns are ICU regular expressions over UTF-16 text; every position and
// length here counts UTF-16 code units.
#include <cstdint>
#include <expected>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/base/clock.h"
#include "core/foundation/thread_deadline.h"
#include "core/base/text_units.h"

namespace tarnu {

// A location and a length in UTF-16 code units.
struct Utf16Range {
    Utf16Units location;
    Utf16Units length;

    constexpr Utf16Units end() const { return location + length; }
    bool operator==(const Utf16Range&) const = default;
};

// One match: its overall range and the range of each capture group
// (index 0 is the whole match; a group that took no part is absent).
struct RegexMatch {
    Utf16Range range;
    std::vector<std::optional<Utf16Range>> groups;

    std::optional<Utf16Range> group(std::size_t index) const {
        return index < groups.size() ? groups[index] : std::nullopt;
    }
    bool operator==(const RegexMatch&) const = default;
};

// The clock reads of one search under a deadline, for ICU's find-progress and
// match callbacks (pass the object as their context): every call back
// advances the counter, and every 16th one, starting with the first, compares
// the clock with the deadline; once it has passed the search is told to stop.
struct RegexDeadlineProgress {
    const Clock* clock;
    Instant deadline;
    std::uint64_t counter = 0;
    bool stop = false;

    void tick();
    static UBool U_CALLCONV onFind(const void* context, int64_t);
    static UBool U_CALLCONV onMatch(const void* context, int32_t);
};

// The match the matcher stands on: its range and the range of each group.
RegexMatch regexMatchOf(icu::RegexMatcher& matcher);

using CompiledRegex = std::shared_ptr<const icu::RegexPattern>;

// Compiles a UTF-8 pattern text with the given ICU flags (UREGEX_*); the error
// text names the ICU status and the offset of the fault.
std::expected<CompiledRegex, std::string> compileRegex(std::string_view pattern, std::uint32_t flags);

// Compiles a built-in pattern; a failure is a defect of the program and stops
// it with a message naming `source`.
CompiledRegex compileBuiltinRegex(std::string_view pattern, std::uint32_t flags, std::string_view source);

// A built-in pattern that is compiled on its first use rather than when it
// is declared: building an expression (above all a case-insensitive one)
// costs more than most searches, and a paste check tries few of its
// patterns. Copies share one compilation. Like compileBuiltinRegex, a
// pattern that does not compile stops the program, at its first use.
class LazyRegex {
public:
    LazyRegex() = default;
    LazyRegex(std::string_view pattern, std::uint32_t flags, std::string source);

    // The compiled pattern, compiled now if this is its first use; null only
    // for a default-constructed object.
    const icu::RegexPattern* get() const { return compiled().get(); }
    const icu::RegexPattern& operator*() const { return *get(); }
    const icu::RegexPattern* operator->() const { return get(); }
    const CompiledRegex& compiled() const;

    // Whether the pattern has been compiled yet.
    bool isCompiled() const;
    // The pattern text (UTF-8) and flags as given, without compiling.
    std::string_view text() const;
    std::uint32_t flags() const;

    // Copies of one object are equal; two objects built apart are not.
    bool operator==(const LazyRegex& other) const { return state_ == other.state_; }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }

private:
    struct State {
        std::string text;
        std::uint32_t flags = 0;
        std::string source;
        mutable std::mutex lock;
        mutable std::atomic<bool> ready = false;
        mutable CompiledRegex compiled;
    };
    std::shared_ptr<const State> state_;
};

// A pattern text that matches exactly `word` (every ASCII character other
// than a letter or digit is escaped).
std::string escapeRegex(std::string_view word);

// The regular-expression deadline of the running thread. Short-lived
// programs run one analysis per thread, so a scoped thread-local binding
// carries it; the clock travels with the binding so tests can use a
// ManualClock.
struct RegexDeadlineTag {};

class RegexDeadline {
public:
    // The deadline in force, if any.
    static std::optional<Instant> current();
    // False with no deadline; otherwise whether the clock is at or after it.
    static bool hasPassed();

    // Binds the earlier of `deadline` and the one in force for the life of
    // the object; an absent `deadline` leaves the binding unchanged. The
    // clock of an outer binding stays in force.
    using ScopedDeadline = ThreadDeadline<RegexDeadlineTag>::Scoped;
};

// The body of an enumeration: the match and a stop flag it may set.
using RegexMatchBody = std::function<void(const RegexMatch& match, bool& stop)>;

// Runs `body` for every match of `pattern` in `range` of `text`, in text
// order, until the body sets stop, the matches end or the deadline passes.
// `range` is clamped to the text. False when the search was cut before the
// body stopped it or the matches ended: the deadline passed, or the engine
// gave up (its backtracking stack or time limits), so that the rest of the
// range was never searched.
bool enumerateMatchesBeforeDeadline(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                    Utf16Range range, const RegexMatchBody& body);
std::optional<RegexMatch> firstMatchBeforeDeadline(const icu::RegexPattern& pattern,
                                                   const icu::UnicodeString& text, Utf16Range range);

// The first match, and whether the search was cut without one: a cut search
// never reads as "no match".
struct FirstRegexMatch {
    std::optional<RegexMatch> match{};
    bool cut = false;
};
FirstRegexMatch searchFirstBeforeDeadline(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                          Utf16Range range);
std::vector<RegexMatch> matchesBeforeDeadline(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                              Utf16Range range);

// The whole of a UTF-16 text as a range.
inline Utf16Range wholeRange(const icu::UnicodeString& text) {
    return Utf16Range{Utf16Units(0), Utf16Units(text.length())};
}

}  // namespace tarnu
