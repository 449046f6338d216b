#include "core/repo-state/repo_notice_finding.h"

#include <gtest/gtest.h>

#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

TEST(RepoFindingEvidence, RequiredFieldsFailOtherFieldsReadLeniently) {
    EXPECT_THROW(RepoFindingEvidence::fromJson(OrderedJson::parse(R"({"ruleID":"r","reason":"x"})")),
                 nlohmann::json::exception);
    EXPECT_THROW(RepoFindingEvidence::fromJson(OrderedJson::parse(R"({"ruleID":1,"reason":"x","rulesVersion":1})")),
                 nlohmann::json::exception);
    const auto e = RepoFindingEvidence::fromJson(OrderedJson::parse(
        R"({"ruleID":"r","reason":"x","rulesVersion":2,"line":"3","column":4,"snippet":5,"context":"c",)"
        R"("platform":{"kind":"k"},"contextWithheldForSecret":false,"extra":1})"));
    EXPECT_FALSE(e.line);
    EXPECT_FALSE(e.column);
    EXPECT_FALSE(e.snippet);
    EXPECT_FALSE(e.context);
    EXPECT_EQ(e.platform, (OrderedJson{{"kind", "k"}}));
    EXPECT_FALSE(e.contextWithheldForSecret);
    EXPECT_EQ(e.toJson().dump(), R"({"ruleID":"r","reason":"x","rulesVersion":2,"platform":{"kind":"k"}})");
}

TEST(RepoFindingEvidence, LineColumnSnippetAndWithheldRules) {
    struct Case {
        std::optional<std::int64_t> line, column, keptLine, keptColumn;
    };
    const Case cases[] = {
        {0, 5, {}, {}}, {3, 0, 3, {}}, {{}, 7, {}, {}}, {3, 4, 3, 4},
    };
    for (const auto& c : cases) {
        const auto e = RepoFindingEvidence::make({.ruleID = "r", .reason = "x", .line = c.line, .column = c.column});
        EXPECT_EQ(e.line, c.keptLine);
        EXPECT_EQ(e.column, c.keptColumn);
    }
    std::string snippet;
    for (int i = 0; i < 201; ++i) snippet += "\u00e9";
    EXPECT_EQ(RepoFindingEvidence::make({.snippet = snippet}).snippet->size(), 400u);
    EXPECT_FALSE(RepoFindingEvidence::make({.contextWithheldForSecret = false}).contextWithheldForSecret);
}

TEST(RepoNoticeFinding, KindAndRiskAreRequiredTheRestLenient) {
    const char* failing[] = {
        R"({"kind":"repoGitHook"})",
        R"({"risk":1})",
        R"({"kind":"gitHook","risk":1})",
        R"({"kind":"repoGitHook","risk":4})",
        R"("x")",
    };
    for (const char* json : failing)
        EXPECT_THROW(RepoNoticeFinding::fromJson(OrderedJson::parse(json)), nlohmann::json::exception) << json;

    const auto f = RepoNoticeFinding::fromJson(OrderedJson::parse(
        R"({"kind":"repoGitHook","risk":3,"count":"2","file":7,"evidence":{"ruleID":"r"},"versionUnconfirmed":1,)"
        R"("analysisIncomplete":{"reason":"partial"},"concept":"hook"})"));
    EXPECT_EQ(f.kind, FindingKind::repoGitHook);
    EXPECT_EQ(f.risk, RiskLevel::high);
    EXPECT_FALSE(f.count);
    EXPECT_FALSE(f.file);
    EXPECT_FALSE(f.evidence);
    EXPECT_FALSE(f.versionUnconfirmed);
    EXPECT_EQ(f.toJson().dump(),
              R"({"kind":"repoGitHook","risk":3,"concept":"hook","analysisIncomplete":{"reason":"partial"}})");
    EXPECT_EQ(RepoNoticeFinding::fromJson(f.toJson()), f);
}

}  // namespace
}  // namespace tarnu
