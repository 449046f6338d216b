#include "core/foundation/ordered_document.h"
#include "core/guard/guard_id.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(GuardID, BuiltInsInOrderAndOnlyTheyComeFromText) {
    std::vector<std::string> texts;
    for (const GuardID& id : GuardID::builtIn()) texts.push_back(id.rawValue);
    EXPECT_EQ(texts, (std::vector<std::string>{"downloads", "seeds", "extensions", "clipboard", "paste", "repo",
                                               "posture", "agent", "exposure", "wallet"}));
    EXPECT_EQ(GuardID::seeds().rawValue, "seeds");
    EXPECT_EQ(GuardID::wallet().rawValue, "wallet");
    for (const GuardID& id : GuardID::builtIn()) EXPECT_EQ(GuardID::make(id.rawValue), id);
    EXPECT_FALSE(GuardID::make("plugin.public.x"));
    EXPECT_FALSE(GuardID::make("Repo"));
    EXPECT_FALSE(GuardID::make(""));
}

TEST(GuardID, TextEqualityAndHashing) {
    const GuardID pack{"plugin.public.x"};
    EXPECT_EQ(pack.description(), "plugin.public.x");
    EXPECT_EQ(GuardID{"repo"}, GuardID::repo());
    EXPECT_NE(GuardID{"repo "}, GuardID::repo());
    std::unordered_set<GuardID> set{GuardID::repo(), GuardID{"repo"}, pack};
    EXPECT_EQ(set.size(), 2u);
}

TEST(GuardID, JsonIsTheBareStringAndAnyStringReads) {
    EXPECT_EQ(GuardID::repo().toJson().dump(), "\"repo\"");
    EXPECT_EQ(GuardID::fromJson(nlohmann::json::parse("\"plugin.x.y\"")), GuardID{"plugin.x.y"});
    EXPECT_EQ(GuardID::fromJson(nlohmann::json::parse("\"\"")), GuardID{""});
    EXPECT_THROW(GuardID::fromJson(nlohmann::json::parse("7")), nlohmann::json::type_error);
    EXPECT_THROW(GuardID::fromJson(OrderedJson::parse("{\"rawValue\":\"repo\"}")), nlohmann::json::type_error);
}

}  // namespace
}  // namespace tarnu
