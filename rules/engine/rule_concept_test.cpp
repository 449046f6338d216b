/*
 * Pins the concept and scope vocabulary: names in both directions, the waivable set, script
 * titles, and the choice and form of reason phrases. Loops over all concepts check general
 * properties, while literal expectations tie chosen entries to their exact wording. A deliberate
 * change of such a text or of the enum's order has to be made here as well.
 */
#include "rules/engine/rule_concept.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base/unicode.h"

namespace tarnu {
namespace {

// Checks that the list of concepts, position() and the name table agree with each other.
TEST(RuleConceptTest, RawValuesRoundTripInDeclarationOrder) {
    ASSERT_EQ(kAllRuleConcepts.size(), 36u);
    EXPECT_EQ(kAllRuleConcepts.front(), RuleConcept::downloadAndRun);
    EXPECT_EQ(kAllRuleConcepts.back(), RuleConcept::guardTampering);
    // A spot check inside the list: cases moved across this point would leave the size and both
    // ends unchanged.
    EXPECT_EQ(kAllRuleConcepts[26], RuleConcept::tooLongToCheck);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < kAllRuleConcepts.size(); ++i) {
        const RuleConcept c = kAllRuleConcepts[i];
        EXPECT_EQ(position(c), static_cast<int>(i));
        // Compares an optional with a plain value, so a failed parse counts as unequal and fails
        // too.
        EXPECT_EQ(parseRuleConcept(toString(c)), c) << toString(c);
        // insert reports false in second when the name is already present, which catches two
        // concepts sharing a raw value.
        EXPECT_TRUE(seen.insert(toString(c)).second) << toString(c);
    }
    // The round trip reads one table in both directions and would still hold if two rows traded
    // places. A literal name ties this concept to its own row.
    EXPECT_EQ(toString(RuleConcept::cacheContentPreparation), "cacheContentPreparation");
}

TEST(RuleConceptTest, ParsingIsExactAndCaseSensitive) {
    EXPECT_EQ(parseRuleConcept("guardTampering"), RuleConcept::guardTampering);
    // Covers wrong case, empty text and a space on either side. The empty string also guards the
    // table: a forgotten last row would have an empty name and match it.
    for (std::string_view bad : {"GuardTampering", "", "guardtampering", " guardTampering", "guardTampering "})
        EXPECT_EQ(parseRuleConcept(bad), std::nullopt) << bad;
}

TEST(RuleConceptTest, ExactlyTheFourDownloadConceptsAreWaivable) {
    // One bit per concept. With 36 positions a 32-bit mask would be too narrow, hence the 64-bit
    // one shifted below.
    std::uint64_t mask = 0;
    for (RuleConcept c : kAllRuleConcepts)
        if (waivable(c)) mask |= std::uint64_t{1} << position(c);
    // Bits 0, 12, 15 and 17 are set: 0x1 + 0x1000 + 0x8000 + 0x20000 = 0x29001. Comparing the
    // whole mask also catches an extra waivable concept, and moving a concept changes the number.
    EXPECT_EQ(mask, 0x29001u);
    EXPECT_FALSE(waivable(RuleConcept::decodeHidden));
    EXPECT_TRUE(waivable(RuleConcept::splitDownloadRun));
}

TEST(RuleConceptTest, ScriptTitles) {
    EXPECT_EQ(scriptTitle(RuleConcept::downloadAndRun), "Script downloads and runs code from the internet");
    // These two share a title on purpose of the table's wording, so they are compared with each
    // other and not with a literal.
    EXPECT_EQ(scriptTitle(RuleConcept::tooLongToCheck), scriptTitle(RuleConcept::obfuscated));
    EXPECT_EQ(scriptTitle(RuleConcept::nestedTooDeep), "Command nesting exceeds the checker's limit");
    EXPECT_EQ(scriptTitle(RuleConcept::cacheContentPreparation),
              "Command makes a file recovered from browser cache executable");
    EXPECT_EQ(scriptTitle(RuleConcept::guardTampering), "Script changes Tarnu's own checks");
}

TEST(RuleConceptTest, ScopesHaveTextsBothWays) {
    // A round trip alone accepts any distinct texts; the exact words are not pinned here.
    for (RuleScope s : kAllRuleScopes) EXPECT_EQ(parseRuleScope(toString(s)), s);
    EXPECT_EQ(parseRuleScope("Paste"), std::nullopt);
}

// One call of reason() and its expected result, with the fields in the order of the function's
// parameters.
struct ReasonCase {
    RuleConcept concept_;
    // nullopt and an empty string are different inputs: the first gives "the internet", the second
    // an empty gap in the phrase.
    std::optional<std::string_view> host;
    RuleScope scope;
    Language language;
    std::string_view expected;
};

TEST(ConceptStringsTest, ReasonChoice) {
    // Cases come in contrasting groups: the same concept in different scopes, with and without a
    // host, and a concept that ignores its host. The host with spaces around it shows that nothing
    // is trimmed.
    const ReasonCase cases[] = {
        {RuleConcept::decodeHidden, std::nullopt, RuleScope::script, Language::en,
         "decodes hidden content before running it"},
        {RuleConcept::decodeHidden, std::nullopt, RuleScope::paste, Language::en, "feeds text straight into a shell"},
        {RuleConcept::decodeHidden, std::nullopt, RuleScope::hook, Language::en, "feeds text straight into a shell"},
        {RuleConcept::decodeHidden, std::nullopt, RuleScope::paste, Language::vi, "đưa văn bản thẳng vào shell để chạy"},
        {RuleConcept::downloadAndRun, "evil[.]example", RuleScope::paste, Language::en,
         "downloads code from evil[.]example and runs it"},
        {RuleConcept::downloadAndRun, "evil[.]example", RuleScope::script, Language::en,
         "downloads code from evil[.]example and runs it"},
        {RuleConcept::outputAsCommand, " Host ", RuleScope::hook, Language::vi, "tải mã từ  Host  về và chạy nó"},
        {RuleConcept::downloadAndRun, "", RuleScope::paste, Language::en, "downloads code from  and runs it"},
        {RuleConcept::downloadAndRun, std::nullopt, RuleScope::paste, Language::en,
         "downloads code from the internet and runs it"},
        {RuleConcept::splitDownloadRun, "x.example", RuleScope::paste, Language::en,
         "downloads a file and then runs it"},
        {RuleConcept::tooLongToCheck, std::nullopt, RuleScope::script, Language::en,
         "hides what it does in obfuscated code"},
        {RuleConcept::tooLongToCheck, std::nullopt, RuleScope::paste, Language::en, "is too long to check completely"},
        // The two spellings of the same vowel mark stay as written.
        {RuleConcept::coversTracks, std::nullopt, RuleScope::paste, Language::vi, "xoá lịch sử lệnh của bạn"},
        {RuleConcept::coversTracks, std::nullopt, RuleScope::script, Language::vi, "xóa dấu vết của nó"},
        {RuleConcept::guardTampering, std::nullopt, RuleScope::script, Language::en,
         "switches off or changes Tarnu's own checks"},
        {RuleConcept::reverseShell, std::nullopt, RuleScope::paste, Language::vi,
         "mở kết nối cho phép người khác điều khiển máy Mac này"},
    };
    // The concept and scope are added to the message because the loop runs all cases from the same
    // line.
    for (const auto& c : cases)
        EXPECT_EQ(ConceptStrings::reason(c.concept_, c.host, c.scope, c.language), c.expected)
            << toString(c.concept_) << " " << toString(c.scope);
}

// Distinct means that English and Vietnamese differ for the same concept and scope. Different
// concepts may share a phrase, as makeExecutable and background do outside scripts.
TEST(ConceptStringsTest, EveryTextIsNfcAndDistinctPerLanguage) {
    for (RuleConcept c : kAllRuleConcepts) {
        for (RuleScope s : kAllRuleScopes) {
            // Without a host only the fixed table texts are returned: 36 concepts in 3 scopes and
            // 2 languages.
            const std::string en = ConceptStrings::reason(c, std::nullopt, s, Language::en);
            const std::string vi = ConceptStrings::reason(c, std::nullopt, s, Language::vi);
            EXPECT_FALSE(en.empty());
            // Vietnamese letters can be stored precomposed or as a base letter with combining
            // marks. They look alike but differ in bytes, so a decomposed text would fail an exact
            // comparison.
            EXPECT_TRUE(unicode::isNfc(vi)) << toString(c);
            EXPECT_NE(en, vi) << toString(c);
            // The phrase is meant to sit inside a longer sentence, where a full stop of its own
            // would break it.
            EXPECT_NE(en.back(), '.');
        }
    }
}

}  // namespace
}  // namespace tarnu
