/*
 * Compiles ICU patterns, at once or on first use, and searches a clamped range of UTF-16 text with
 * them. The searches all go through enumerateMatchesBeforeDeadline, which picks up the deadline
 * bound to the running thread and, if there is one, hangs a RegexDeadlineProgress on the matcher
 * so that ICU itself can be stopped in the middle of a search. The other search functions are
 * bodies passed to it, and differ in what they keep and in whether they report a cut.
 */
#include "rules/engine/deadline_regex.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unicode/parseerr.h>
#include <unicode/utypes.h>

namespace tarnu {
namespace {

using Deadline = ThreadDeadline<RegexDeadlineTag>;

// A matcher over `range` of `text` (clamped), or null when ICU refuses.
std::unique_ptr<icu::RegexMatcher> matcherOver(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                               Utf16Range range) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return nullptr;
    const std::int64_t length = text.length();
    // With a text of 10 units, location 8 and length 100 give start 8 and end 10. The end is
    // clamped from `start` upwards, so the region is never reversed; a location past the text
    // gives an empty region at its end.
    const std::int64_t start = std::clamp<std::int64_t>(range.location.value, 0, length);
    const std::int64_t end = std::clamp<std::int64_t>(range.end().value, start, length);
    // Under ICU's default bounds, ^ and $ match at the edges of this region, and lookaround does
    // not see the text outside it.
    matcher->region(start, end, status);
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

}  // namespace

// Bytes that are not valid UTF-8 become U+FFFD in the conversion, so they do not fail here by
// themselves. The pattern is checked by ICU, and its status name goes into the error text with the
// line and offset.
std::expected<CompiledRegex, std::string> compileRegex(std::string_view pattern, std::uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(),
                                                                                   static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, flags, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        return std::unexpected(std::string(u_errorName(status)) + " at line " + std::to_string(parseError.line) +
                               " offset " + std::to_string(parseError.offset));
    }
    return CompiledRegex(std::move(compiled));
}

// Returns only on success, so callers need no null check.
CompiledRegex compileBuiltinRegex(std::string_view pattern, std::uint32_t flags, std::string_view source) {
    auto compiled = compileRegex(pattern, flags);
    if (!compiled) {
        // A built-in pattern that does not compile is a defect of the program.
        std::fprintf(stderr, "tarnu: built-in pattern %.*s does not compile: %s\n", static_cast<int>(source.size()),
                     source.data(), compiled.error().c_str());
        std::abort();
    }
    return *compiled;
}

LazyRegex::LazyRegex(std::string_view pattern, std::uint32_t flags, std::string source) {
    // The state is filled in while still reachable as non-const, then stored as a pointer to
    // const. From then on only its mutable members change.
    auto state = std::make_shared<State>();
    state->text = std::string(pattern);
    state->flags = flags;
    state->source = std::move(source);
    state_ = std::move(state);
}

// Double-checked: the acquire load pairs with the release store, so a thread that sees `ready`
// also sees the finished pointer and skips the lock. Threads that arrive earlier queue on the
// lock, and the second test lets only the first of them compile. The pointer is not changed after
// that, so the returned reference holds as long as some copy of the object keeps the state alive.
const CompiledRegex& LazyRegex::compiled() const {
    static const CompiledRegex none;
    if (!state_) return none;
    if (!state_->ready.load(std::memory_order_acquire)) {
        std::lock_guard guard(state_->lock);
        if (!state_->compiled) state_->compiled = compileBuiltinRegex(state_->text, state_->flags, state_->source);
        state_->ready.store(true, std::memory_order_release);
    }
    return state_->compiled;
}

bool LazyRegex::isCompiled() const { return state_ && state_->ready.load(std::memory_order_acquire); }

// The view points into the shared state and must not outlive the last copy of this object.
std::string_view LazyRegex::text() const { return state_ ? std::string_view(state_->text) : std::string_view(); }

std::uint32_t LazyRegex::flags() const { return state_ ? state_->flags : 0; }

std::string escapeRegex(std::string_view word) {
    std::string out;
    out.reserve(word.size() * 2);
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters, which a backslash in the
        // middle would break. Letters and digits stay bare because a backslash would give them a
        // meaning, as in \d. So "a.b" becomes "a\.b".
        const bool plain = byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::optional<Instant> RegexDeadline::current() { return Deadline::current(); }

bool RegexDeadline::hasPassed() { return Deadline::hasPassed(); }

bool enumerateMatchesBeforeDeadline(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                    Utf16Range range, const RegexMatchBody& body) {
    auto matcher = matcherOver(pattern, text, range);
    // A matcher that could not be set up counts as a cut search, not as one without matches.
    if (!matcher) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool stop = false;
    const std::optional<Instant> deadline = Deadline::current();
    if (!deadline) {
        // The plain enumeration: no progress reports, no counter, no clock.
        while (!stop && matcher->find(status)) body(regexMatchOf(*matcher), stop);
        return U_SUCCESS(status);
    }
    RegexDeadlineProgress progress{.clock = Deadline::clock(), .deadline = *deadline};
    matcher->setFindProgressCallback(RegexDeadlineProgress::onFind, &progress, status);
    matcher->setMatchCallback(RegexDeadlineProgress::onMatch, &progress, status);
    if (U_FAILURE(status)) return false;
    while (!stop && matcher->find(status)) {
        // A match delivered in the call back that finds the deadline passed
        // still reaches the body.
        body(regexMatchOf(*matcher), stop);
        // Matches count as call backs too, so a run of adjacent matches still reaches the clock.
        progress.tick();
        // When the body asked to stop on this same match, the search did what was wanted and is
        // not cut, even if the deadline has passed.
        if (progress.stop && !stop) return false;
    }
    // When a callback stops ICU, find returns false just as it does at the end of the text; the
    // status and progress.stop tell the two apart.
    return stop || (U_SUCCESS(status) && !progress.stop);
}

// Drops the `cut` flag: an empty result may also mean that the search was stopped early.
std::optional<RegexMatch> firstMatchBeforeDeadline(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                                   Utf16Range range) {
    return searchFirstBeforeDeadline(pattern, text, range).match;
}

FirstRegexMatch searchFirstBeforeDeadline(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                          Utf16Range range) {
    FirstRegexMatch out;
    const bool finished = enumerateMatchesBeforeDeadline(pattern, text, range, [&](const RegexMatch& match, bool& stop) {
        out.match = match;
        stop = true;
    });
    // A match found makes `finished` true, because the body set stop; only a search that ended
    // early with nothing in hand is cut.
    out.cut = !finished && !out.match;
    return out;
}

// The result of the enumeration is dropped, so a list shortened by the deadline looks like a full
// one.
std::vector<RegexMatch> matchesBeforeDeadline(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                              Utf16Range range) {
    std::vector<RegexMatch> all;
    enumerateMatchesBeforeDeadline(pattern, text, range,
                                   [&](const RegexMatch& match, bool&) { all.push_back(match); });
    return all;
}

void RegexDeadlineProgress::tick() {
    // The counter is tested before it grows, so call backs 1, 17, 33 and so on read the clock.
    // `stop` is never set back to false.
    if (counter % 16 == 0 && clock->now() >= deadline) stop = true;
    ++counter;
}

UBool U_CALLCONV RegexDeadlineProgress::onFind(const void* context, int64_t) {
    // ICU hands the context back as const, but it points to the non-const object on the stack of
    // enumerateMatchesBeforeDeadline, so writing through it is allowed.
    auto* progress = static_cast<RegexDeadlineProgress*>(const_cast<void*>(context));
    progress->tick();
    return !progress->stop;
}

UBool U_CALLCONV RegexDeadlineProgress::onMatch(const void* context, int32_t) {
    auto* progress = static_cast<RegexDeadlineProgress*>(const_cast<void*>(context));
    progress->tick();
    return !progress->stop;
}

// Needs a matcher whose last find succeeded. For a(b)? on "ab" it gives group 0 as location 0,
// length 2 and group 1 as location 1, length 1; on "a" alone, group 1 starts at -1 and is absent.
RegexMatch regexMatchOf(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = matcher.groupCount();
    RegexMatch match;
    match.groups.reserve(static_cast<std::size_t>(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        if (U_FAILURE(status) || start < 0) {
            match.groups.push_back(std::nullopt);
            // ICU calls do nothing once the status holds a failure, so without this reset one bad
            // group would blank all later ones.
            status = U_ZERO_ERROR;
            continue;
        }
        match.groups.push_back(Utf16Range{Utf16Units(start), Utf16Units(end - start)});
    }
    match.range = match.groups[0].value_or(Utf16Range{});
    return match;
}

}  // namespace tarnu
