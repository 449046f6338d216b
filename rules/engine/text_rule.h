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
