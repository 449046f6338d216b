/*
 * Pins the JSON forms of the budget lane and of the incomplete analysis record, and the equality
 * and hashing of notice lanes. Values go out through toJson and come back through fromJson, while
 * malformed objects must throw a particular kind of JSON exception or carry a particular message.
 * The checks touch no files and share only the helper that captures a message.
 */
#include "core/guard/analysis_incomplete.h"
#include "core/guard/budget_lane.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// Runs f and hands back the text of the JSON exception it throws, or an empty string when it
// throws nothing. An exception of another type passes through and fails the test.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return "";
}

TEST(BudgetLane, JsonIsAOneMemberObject) {
    EXPECT_EQ(budget_lane::toJson(BudgetLane::capped).dump(), R"({"capped":{}})");
    EXPECT_EQ(budget_lane::always, BudgetLane::exactIndicator);
    for (std::size_t i = 0; i < budget_lane::kNames.size(); ++i) {
        const auto lane = static_cast<BudgetLane>(i);
        // Going through text and back for each index shows that kNames and the enum agree in
        // order.
        EXPECT_EQ(budget_lane::fromJson(OrderedJson::parse(budget_lane::toJson(lane).dump())), lane);
    }
    EXPECT_EQ(budget_lane::fromJson(nlohmann::json::parse(R"({"standard":{}})")), BudgetLane::standard);
    EXPECT_EQ(budget_lane::fromJson(nlohmann::json::parse(R"({"informational":{"x":1},"other":{}})")),
              BudgetLane::informational);
    // Two case names, none, and one in the wrong letter case all fail alike: "Standard" matches no
    // name, so it counts as zero keys found.
    for (const char* bad : {R"({"standard":{},"capped":{}})", R"({})", R"({"Standard":{}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(failure([&] { budget_lane::fromJson(nlohmann::json::parse(bad)); })
                      .find("Invalid number of keys found, expected one."),
                  std::string::npos);
    }
    EXPECT_THROW(budget_lane::fromJson(nlohmann::json::parse(R"({"standard":"x"})")), nlohmann::json::type_error);
    EXPECT_THROW(budget_lane::fromJson(nlohmann::json::parse(R"("standard")")), nlohmann::json::type_error);
}

TEST(NoticeLane, CommunityLanesCompareByPackKey) {
    const auto key = [](const char* pack) { return *PackKey::make(*CatalogID::make("public"), *PackID::make(pack)); };
    EXPECT_EQ(NoticeLane::community(key("a.b")), NoticeLane::community(key("a.b")));
    EXPECT_EQ(std::hash<NoticeLane>{}(NoticeLane::community(key("a.b"))),
              std::hash<NoticeLane>{}(NoticeLane::community(key("a.b"))));
    std::unordered_set<NoticeLane> lanes{NoticeLane::community(key("a.b")), NoticeLane::community(key("a.c")),
                                         NoticeLane::own(), NoticeLane::external(), NoticeLane::community(key("a.b"))};
    // Five entries go in and "a.b" is there twice, so equal keys must also hash alike for four to
    // remain.
    EXPECT_EQ(lanes.size(), 4u);
}

TEST(AnalysisIncomplete, RawValuesAreExact) {
    EXPECT_EQ(AnalysisIncomplete::parseScope("pasteCommand"), AnalysisIncomplete::Scope::pasteCommand);
    EXPECT_FALSE(AnalysisIncomplete::parseScope("PasteCommand"));
    EXPECT_EQ(AnalysisIncomplete::allScopes.size(), 5u);
    EXPECT_EQ(AnalysisIncomplete::allReasons.back(), AnalysisIncomplete::Reason::notInspected);
}

TEST(AnalysisIncomplete, Json) {
    const AnalysisIncomplete a{AnalysisIncomplete::Scope::downloadedFile, AnalysisIncomplete::Reason::notInspected};
    EXPECT_EQ(a.toJson().dump(), R"({"scope":"downloadedFile","reason":"notInspected"})");
    EXPECT_EQ(AnalysisIncomplete::fromJson(nlohmann::json::parse(R"({"reason":"inputSize","scope":"screenshot"})")),
              (AnalysisIncomplete{AnalysisIncomplete::Scope::screenshot, AnalysisIncomplete::Reason::inputSize}));
    // Both required keys are valid here, so only the extra one can cause the failure, even though
    // its value is null.
    EXPECT_NE(failure([] {
                  AnalysisIncomplete::fromJson(
                      nlohmann::json::parse(R"({"scope":"screenshot","reason":"inputSize","x":null})"));
              }).find("Unknown analysis metadata field"),
              std::string::npos);
    EXPECT_THROW(AnalysisIncomplete::fromJson(nlohmann::json::parse(R"({"scope":"screenshot"})")),
                 nlohmann::json::out_of_range);
    // A text that names no reason raises another exception type than a missing key above or a
    // number below.
    EXPECT_THROW(AnalysisIncomplete::fromJson(nlohmann::json::parse(R"({"scope":"screenshot","reason":"slow"})")),
                 nlohmann::json::other_error);
    EXPECT_THROW(AnalysisIncomplete::fromJson(nlohmann::json::parse(R"({"scope":1,"reason":"partial"})")),
                 nlohmann::json::type_error);
}

}  // namespace
}  // namespace tarnu
