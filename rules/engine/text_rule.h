#pragma once
// A text rule ties a rule concept to a regular expression and to a risk per
// scope; a rule hit is one place where a rule matched.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/risk_level.h"
#include "rules/engine/deadline_regex.h"
#include "rules/engine/rule_concept.h"

namespace tarnu {

// What the start filters of a rule's alternatives look at: a UTF-16 text
// with the next place of a word or of a character at or after a position,
// found by scans that never cover the same stretch twice (a search asks
// them in text order, and one view serves every rule of a search), so a
// filter that looks ahead for the word completing a match costs no rescan of
// the text. Words
// are lower-case ASCII and found as `mayBeginFoldedWord` finds them.
class StartView {
public:
    explicit StartView(std::u16string_view text) : text_(text) {}

    std::u16string_view text() const { return text_; }
    std::size_t size() const { return text_.size(); }
    // Whether `word` may begin at `pos`.
    bool at(std::size_t pos, std::string_view word) const;
    // The first position at or after `pos` where `word` may begin, or size().
    std::size_t next(std::string_view word, std::size_t pos);
    // The first position at or after `pos` that holds one of `units`, or size().
    std::size_t nextOf(std::u16string_view units, std::size_t pos);
    // The first position at or after `pos` that holds none of `units`, or size().
    std::size_t nextNotOf(std::u16string_view units, std::size_t pos);
    // The first position at or after `pos` where `test` holds, or size().
    using Test = bool (*)(std::u16string_view text, std::size_t pos);
    std::size_t nextWhere(Test test, std::size_t pos);
    // Whether `word` may begin before `limit`, at or after `pos`.
    bool before(std::string_view word, std::size_t pos, std::size_t limit) { return next(word, pos) < limit; }

private:
    enum class Kind { word, unit, notUnit, test };
    struct Cursor {
        Kind kind;
        std::u16string key;
        Test test;
        std::size_t from;   // every position in [from, found) fails the test
        std::size_t found;  // passes it, or is size()
    };
    std::size_t lookup(Kind kind, std::u16string_view key, Test test, std::size_t pos);
    std::size_t scan(Kind kind, std::u16string_view key, Test test, std::size_t from, std::size_t to) const;
    bool passes(Kind kind, std::u16string_view key, Test test, std::size_t pos) const;

    std::u16string_view text_;
    std::vector<Cursor> cursors_;
};

struct TextRule {
    // The risk of a hit per scope, as given to the constructor. A hook risk
    // left absent takes the script risk.
    struct Risks {
        std::optional<RiskLevel> script = std::nullopt;
        std::optional<RiskLevel> paste = std::nullopt;
        std::optional<RiskLevel> hook = std::nullopt;
    };
    // Anchor groups: literal words used only where the expression cannot be
    // run on a line. Each inner list is one group.
    using Anchors = std::vector<std::vector<std::string>>;

    // One top-level alternative of a rule's pattern (see SearchHints), with
    // a filter that is false only at positions of the text where no match of
    // the alternative confined to [pos, end of text) can begin.
    struct Branch {
        LazyRegex pattern;
        bool (*mayStartAt)(StartView& view, std::size_t pos) = nullptr;
        // The ASCII units a match of the alternative may begin with (a
        // letter stands for both of its cases), tried before the filter;
        // a non-ASCII unit and the start of the text always pass. Empty:
        // any unit.
        std::string firsts;

        bool operator==(const Branch&) const = default;
    };

    // Facts about every match of the pattern that let the engine skip work
    // that cannot find one. They never change a result: each is proved next
    // to the rule that carries it and checked against the plain search by a
    // test. A rule without hints is searched the plain way.
    struct SearchHints {
        // Every match holds one of these words (lower-case ASCII) once the
        // text is case-folded, so a text whose folded form holds none of them
        // has no match. Empty: no such words are known.
        std::vector<std::string> requiredWords;
        // False only at positions of `text` (UTF-16) where no match of the
        // pattern confined to [pos, end) can begin; `pos < end`. Null: a
        // match may begin anywhere. Used for patterns whose start the regular
        // expression engine cannot narrow down by itself.
        bool (*mayStartAt)(std::u16string_view text, std::size_t pos, std::size_t end) = nullptr;
        // The same fact given as a jump, for filters that decide a whole
        // stretch of positions in one pass: the first position in
        // [pos, end) where a match confined to [that position, end) may
        // begin, or `end` when there is none. Used in place of mayStartAt
        // when set.
        std::size_t (*nextStart)(std::u16string_view text, std::size_t pos, std::size_t end) = nullptr;
        // The pattern's top-level alternatives, in pattern order, when the
        // pattern is exactly their join with "|": at a position that
        // nextStart allows (mayStartAt is then left to the alternatives'
        // own filters), each alternative is tried on its own, only
        // where its own filter allows it, and the first that matches there
        // gives the match. That is what the whole pattern finds at that
        // position (an alternation takes its first alternative that
        // matches), at the cost of the alternatives that can begin there
        // instead of all of them. Empty: the whole pattern is tried.
        std::vector<Branch> branches = {};

        bool operator==(const SearchHints&) const = default;
    };

    std::string id;
    RuleConcept concept_;
    // Compiled case-insensitively on the rule's first search (or first look
    // at the pattern), shared by every copy of the rule.
    LazyRegex pattern;
    // A scope without an entry means the rule does not apply there.
    std::map<RuleScope, RiskLevel> risk;
    Anchors anchors;
    SearchHints hints;

    // Takes `patternText` (UTF-8), to be compiled with the case-insensitive
    // option only. Rule patterns are built in: one that does not compile
    // stops the program, at its first use, with a message naming the rule.
    TextRule(std::string id, RuleConcept concept_, std::string_view patternText, Risks risks, Anchors anchors = {});
    // The same, with search hints that the rule's pattern is proved to meet.
    TextRule(std::string id, RuleConcept concept_, std::string_view patternText, Risks risks, Anchors anchors,
             SearchHints hints);
    // The same, with the pattern given as its top-level alternatives, each
    // with its start filter: the pattern is their join with "|", and the
    // hints' branches are the alternatives.
    struct Alternative {
        std::string text;
        bool (*mayStartAt)(StartView& view, std::size_t pos);
        std::string firsts;
    };
    TextRule(std::string id, RuleConcept concept_, const std::vector<Alternative>& alternatives, Risks risks,
             Anchors anchors, SearchHints hints);

    std::optional<RiskLevel> riskFor(RuleScope scope) const;

    bool operator==(const TextRule&) const = default;
};

// Whether a case-insensitive match of `word` (lower-case ASCII) may begin at
// `pos` and fit in [pos, end) of a UTF-16 text: false only when an ASCII
// character differs from the word's under ASCII case folding, or the text
// ends before the word does. A non-ASCII character counts as a possible
// match, since case folding maps some onto ASCII letters (even onto two).
// A helper for start filters of search hints.
bool mayBeginFoldedWord(std::u16string_view text, std::size_t pos, std::size_t end, std::string_view word);

struct RuleHit {
    TextRule rule;
    RiskLevel risk;
    Utf16Range range;

    bool operator==(const RuleHit&) const = default;
};

}  // namespace tarnu
