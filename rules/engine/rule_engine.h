#pragma once
// Runs an ordered list of text rules over one text and reports, per concept,
// where the text first shows it. Built for hostile input: it honours a
// deadline bound to the running thread, gives up early on cancellation,
// re-searches in chunks and lines when the regular-expression engine fails
// on the whole text, falls back on literal anchor words when even a line
// cannot be searched, and says when part of the work was left unjudged.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/foundation/thread_deadline.h"
#include "rules/engine/text_rule.h"

namespace tarnu {

struct RuleDeadlineTag {};

class RuleEngine {
public:
    struct Search {
        std::vector<RuleHit> hits;  // in the order found
        // True when some work was skipped or cut, so the absence of a hit
        // proves nothing.
        bool unjudged = false;

        bool operator==(const Search&) const = default;
    };

    // A marker shared by all searches of one caller's work; set whenever a
    // search ends unjudged, never cleared.
    class Unjudged {
    public:
        Unjudged() = default;
        bool any() const;
        void mark();

    private:
        mutable std::mutex lock_;
        bool marked_ = false;
    };

    // Searches `text` (UTF-8; ill-formed bytes count as U+FFFD) with `rules`
    // in list order for `scope`; at most one hit per concept, the walk ends
    // once `limit` hits are found (a limit of 0 or less still allows one).
    static Search search(std::string_view text, const std::vector<TextRule>& rules, RuleScope scope, int limit);
    static std::vector<RuleHit> hits(std::string_view text, const std::vector<TextRule>& rules, RuleScope scope,
                                     int limit);

    // The rule deadline in force on this thread, if any.
    static std::optional<Instant> deadline();
    // Whether the rule deadline in force has passed, on the clock bound with it.
    static bool deadlineHasPassed();
    // The marker in force on this thread, if any.
    static std::shared_ptr<Unjudged> unjudgedLog();
    // Whether the work on this thread has been cancelled.
    static bool isCancelled();

    // Binds the earlier of `deadline` and the rule deadline in force for the
    // life of the object; an absent `deadline` leaves it unchanged. The clock
    // of an outer binding stays in force.
    using ScopedDeadline = ThreadDeadline<RuleDeadlineTag>::Scoped;

    // Binds `marker` as the unjudged log for the life of the object.
    class ScopedUnjudgedLog {
    public:
        explicit ScopedUnjudgedLog(std::shared_ptr<Unjudged> marker);
        ~ScopedUnjudgedLog();
        ScopedUnjudgedLog(const ScopedUnjudgedLog&) = delete;
        ScopedUnjudgedLog& operator=(const ScopedUnjudgedLog&) = delete;

    private:
        std::shared_ptr<Unjudged> saved_;
    };

    // Binds a cancellation flag for the life of the object; the searches
    // read it once per rule. An outer flag that is set still counts.
    class ScopedCancellation {
    public:
        explicit ScopedCancellation(const std::atomic<bool>& cancelled);
        ~ScopedCancellation();
        ScopedCancellation(const ScopedCancellation&) = delete;
        ScopedCancellation& operator=(const ScopedCancellation&) = delete;

        bool cancelled() const;

    private:
        const std::atomic<bool>* flag_;
        const ScopedCancellation* outer_;
    };

    // Test hooks, bound for the life of a `ScopedTestHooks` on one thread:
    // a stack limit for the regular-expression engine (bytes of backtracking
    // heap; the default is ICU's) and a predicate that makes the engine report
    // an internal error for a searched region [start, end) in UTF-16 units.
    struct TestHooks {
        std::optional<std::int32_t> stackLimit = std::nullopt;
        std::function<bool(std::int64_t start, std::int64_t end)> failRegion = nullptr;
    };
    class ScopedTestHooks {
    public:
        explicit ScopedTestHooks(TestHooks hooks);
        ~ScopedTestHooks();
        ScopedTestHooks(const ScopedTestHooks&) = delete;
        ScopedTestHooks& operator=(const ScopedTestHooks&) = delete;

    private:
        TestHooks hooks_;
        const TestHooks* saved_;
    };
};

// The literal prefilter of the script scope: for the seven rules it names,
// a pattern of plain words (escaped, joined by "|", case-insensitive); a
// script text that holds none of them is not searched with that rule.
namespace RuleLiterals {

// The words per rule id, in table order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& words();
// The compiled literal pattern of a rule, or null when the table has no entry.
const icu::RegexPattern* pattern(std::string_view ruleId);

}  // namespace RuleLiterals

// The expression of a whole line holding a Ruby-style raise statement with a
// quoted message of at least two words (capture group 2 is the message).
const icu::RegexPattern& raiseMessagePattern();
// Its pattern text.
std::string_view raiseMessagePatternText();

}  // namespace tarnu
