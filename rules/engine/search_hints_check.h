#pragma once
// Test support: a rule's search hints must never change what the rule finds.
// Over a corpus, the hinted rule and the same rule without hints give the
// same outcome in every scope asked for, and every plain match (in the scope
// whose matches are counted) holds one of the required words once
// case-folded, so a match without them is impossible there.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "rules/engine/rule_engine.h"
#include "rules/engine/text_rule.h"

namespace tarnu::testing {

struct HintOutcome {
    std::optional<Utf16Range> range;
    bool unjudged;
    bool operator==(const HintOutcome&) const = default;
};

inline HintOutcome hintOutcomeOf(const TextRule& rule, std::string_view text, RuleScope scope) {
    const auto found = RuleEngine::search(text, {rule}, scope, 8);
    return {found.hits.empty() ? std::nullopt : std::optional(found.hits.front().range), found.unjudged};
}

// Texts of one to ten pieces drawn at random (with a fixed seed) from
// `pieces`, the corpus the hint checks run over.
inline std::vector<std::string> pieceCorpus(const std::vector<std::string>& pieces, unsigned seed) {
    std::vector<std::string> corpus;
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(1, 10);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int n = count(random); n > 0; --n) text += pieces[pick(random)];
        corpus.push_back(std::move(text));
    }
    return corpus;
}

// Returns how many plain matches the corpus reached in `countedScope`.
inline std::size_t checkSearchHints(const TextRule& rule, const std::vector<std::string>& corpus,
                                    const std::vector<RuleScope>& scopes, RuleScope countedScope) {
    TextRule plain = rule;
    plain.hints = {};
    std::size_t matches = 0;
    for (const RuleScope scope : scopes) {
        for (const std::string& text : corpus) {
            const HintOutcome expected = hintOutcomeOf(plain, text, scope);
            EXPECT_EQ(hintOutcomeOf(rule, text, scope), expected) << text;
            if (!expected.range || scope != countedScope) continue;
            ++matches;
            const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(text);
            icu::UnicodeString matched(whole, static_cast<int32_t>(expected.range->location.value),
                                       static_cast<int32_t>(expected.range->length.value));
            std::string folded;
            matched.foldCase().toUTF8String(folded);
            bool holdsAWord = false;
            for (const std::string& word : rule.hints.requiredWords)
                holdsAWord = holdsAWord || folded.find(word) != std::string::npos;
            EXPECT_TRUE(holdsAWord) << text;
        }
    }
    return matches;
}

}  // namespace tarnu::testing
