/*
 * Checks that reason texts split into author and class independently, that built reasons read back
 * to the same class, and that class names convert exactly through text and JSON. The cases are
 * table driven or loop over the full class list, so a new class is covered once it joins that
 * list.
 */
#include "core/findings/shipped_rule_sets.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

namespace S = ShippedRuleSets;

TEST(ShippedRuleSets, ParseReasonTexts) {
    struct Case {
        std::optional<std::string_view> text;
        std::optional<std::string> author;
        std::optional<S::Class> class_;
    };
    // Each half can fail alone: "yara-community.miner" gives a class without an author, and
    // "elastic.Malware" an author without a class, since both lookups are case-sensitive.
    const Case cases[] = {
        {"elastic.malware", "Elastic Security", S::Class::malware},
        {"guarddog.stealer", "GuardDog", S::Class::stealer},
        {"yara-community.miner", std::nullopt, S::Class::miner},
        {"elastic", "Elastic Security", std::nullopt},
        {"elastic.malware.x", "Elastic Security", std::nullopt},
        {"elastic.Malware", "Elastic Security", std::nullopt},
        {"elastic.", "Elastic Security", std::nullopt},
        {"Elastic.malware", std::nullopt, S::Class::malware},
        {".malware", std::nullopt, S::Class::malware},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // An absent text and an empty one give the same empty result.
        const auto parsed = S::parse(c.text);
        EXPECT_EQ(parsed.author, c.author) << c.text.value_or("<absent>");
        EXPECT_EQ(parsed.class_, c.class_) << c.text.value_or("<absent>");
    }
}

TEST(ShippedRuleSets, ReasonRoundTripsThroughParse) {
    EXPECT_EQ(S::reason("elastic", S::Class::malware), "elastic.malware");
    for (auto value : S::allClasses) {
        for (const char* set : {"elastic", "guarddog", "other"}) {
            const auto parsed = S::parse(S::reason(set, value));
            EXPECT_EQ(parsed.class_, value);
            // "other" is not in the author table, so its reason keeps the class but yields no
            // author.
            EXPECT_EQ(parsed.author.has_value(), S::authors().contains(set));
        }
    }
}

TEST(ShippedRuleSets, ClassTextsAndJson) {
    EXPECT_EQ(S::allClasses.size(), 9u);
    EXPECT_EQ(S::toString(S::allClasses.front()), "adware");
    EXPECT_EQ(S::toString(S::allClasses.back()), "suspicious");
    for (auto value : S::allClasses) {
        EXPECT_EQ(S::parseClass(S::toString(value)), value);
        EXPECT_EQ(S::classFromJson(nlohmann::json(std::string(S::toString(value)))), value);
    }
    EXPECT_FALSE(S::parseClass("Malware"));
    // A string that names no class and a value that is not a string must both throw.
    EXPECT_THROW(S::classFromJson(nlohmann::json("Malware")), nlohmann::json::exception);
    EXPECT_THROW(S::classFromJson(nlohmann::json(3)), nlohmann::json::exception);
}

}  // namespace
}  // namespace tarnu
