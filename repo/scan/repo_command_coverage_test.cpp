/*
 * Builds completeness records from lists of hits and checks what they hold, what they answer and
 * how they pass through JSON. A record is made only when some kind ends with a reason; the same
 * value must then survive dump and parse, compare equal and hash equal. The coverage flag is
 * checked the same way, on a smaller scale.
 */
#include "repo/scan/repo_command_coverage.h"

#include <vector>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Reason = AnalysisIncomplete::Reason;

struct Hit {
    FindingKind kind;
    std::optional<Reason> incompleteReason;
};

TEST(RepoCompleteness, TheLastHitOfAKindDecides) {
    EXPECT_FALSE(RepoCompleteness::of(std::vector<Hit>{}));
    // The later hit has no reason and overrides workBudget. No kind is left with a reason, so the
    // answer is no record, not an empty one.
    EXPECT_FALSE(RepoCompleteness::of(
        std::vector<Hit>{{FindingKind::repoGitHook, Reason::workBudget}, {FindingKind::repoGitHook, std::nullopt}}));
    const auto record = RepoCompleteness::of(std::vector<Hit>{{FindingKind::repoGitHook, std::nullopt},
                                                              {FindingKind::repoGitHook, Reason::inputSize},
                                                              {FindingKind::repoRunsOnOpen, std::nullopt}});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->byKind, (std::unordered_map<FindingKind, Reason>{{FindingKind::repoGitHook, Reason::inputSize}}));

    const auto asked = record->analysis(FindingKind::repoGitHook);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->scope, AnalysisIncomplete::Scope::repositoryCommand);
    EXPECT_EQ(asked->reason, Reason::inputSize);
    EXPECT_FALSE(record->analysis(FindingKind::repoRunsOnOpen));
    // A record of version 2 answers nothing, even for a kind its map still holds.
    auto later = *record;
    later.version = 2;
    EXPECT_FALSE(later.analysis(FindingKind::repoGitHook));
}

TEST(RepoCompleteness, FlatArrayJson) {
    const auto record = RepoCompleteness::make(
        {{FindingKind::repoInstallScript, Reason::workBudget}, {FindingKind::repoRunsOnOpen, Reason::inputSize}});
    const auto text = record.toJson().dump();
    EXPECT_EQ(RepoCompleteness::fromJson(nlohmann::json::parse(text)), record);
    EXPECT_EQ(RepoCompleteness::fromJson(nlohmann::json::parse(
                  R"({"version":1,"byKind":["repoInstallScript","workBudget","repoRunsOnOpen","inputSize"]})")),
              record);
    // Each text breaks one rule: an array of odd length, an unknown kind, an unknown reason, an
    // absent version, an object where the array belongs.
    for (const char* bad : {R"({"version":1,"byKind":["repoInstallScript"]})",
                            R"({"version":1,"byKind":["repoNothing","workBudget"]})",
                            R"({"version":1,"byKind":["repoInstallScript","slow"]})", R"({"byKind":[]})",
                            R"({"version":1,"byKind":{}})"})
        EXPECT_THROW(RepoCompleteness::fromJson(nlohmann::json::parse(bad)), nlohmann::json::exception) << bad;
    EXPECT_EQ(std::hash<RepoCompleteness>{}(record),
              std::hash<RepoCompleteness>{}(RepoCompleteness::fromJson(nlohmann::json::parse(text))));
}

TEST(RepoCommandCoverage, Json) {
    EXPECT_EQ(RepoCommandCoverage{.isIncomplete = true}.toJson().dump(), R"({"isIncomplete":true})");
    // An absent flag is an error and is not read as false.
    EXPECT_THROW(RepoCommandCoverage::fromJson(nlohmann::json::parse("{}")), nlohmann::json::exception);
}

}  // namespace
}  // namespace tarnu
