/*
 * Checks the hidden cache folder rule at two levels. The name test is tried on single folder
 * names, and the whole rule runs over small made-up projects that are first walked into a
 * snapshot. The projects mix folders that count with near misses, so both the single hit and the
 * empty result are pinned.
 */
#include "repo/hidden/hidden_cache_rule.h"

#include <gtest/gtest.h>

#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu::TriggerMap {
namespace {

using testing::Project;

// The walk comes before the rule, with a deadline five seconds ahead on the project's own clock.
std::vector<RepoHit> hitsOf(Project& p) {
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    return hiddenCacheCode(*s);
}

TEST(HiddenCacheRuleTest, HiddenHexFolderNames) {
    // The dot counts towards the length: ".a1b2c" has six characters and fails, ".a1b2c3" has
    // seven and passes.
    const std::vector<std::pair<std::string, bool>> cases{
        {".a1b2c3", true},   {".a1b2c", false},     {".ABCDEF0", true}, {".abcdeg", false},
        {".abc-def", false}, {"abcdef0", false},    {".", false},       {".\uFF10\uFF11\uFF41\uFF21\uFF46\uFF26", true},
        {".12345\u0301", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(isHiddenHexFolderName(name), expected) << name;
}

TEST(HiddenCacheRuleTest, FirstHiddenFolderOfCode) {
    Project p;
    p.file("node_modules/.cache/.a1b2c3/index.JS", "x");
    p.file("node_modules/.cache/.ffffff0/b.ts", "x");
    p.file("node_modules/.cache/.0000000/data.json", "{}");
    p.file("node_modules/.cache/.1111111/sub/deep.js", "x");
    p.file("node_modules/.cache/babel/x.js", "x");
    const auto hits = hitsOf(p);
    ASSERT_EQ(hits.size(), 1u);
    // Two folders qualify and either may be listed first, so the test accepts both.
    EXPECT_TRUE(hits[0].file == "node_modules/.cache/.a1b2c3" || hits[0].file == "node_modules/.cache/.ffffff0");
    EXPECT_EQ(hits[0].rule, "L12/cache");
    EXPECT_EQ(hits[0].kind, FindingKind::repoHiddenCode);
    EXPECT_EQ(hits[0].family, RepoHit::Family::loader);
    EXPECT_EQ(hits[0].risk, RiskLevel::medium);
    EXPECT_EQ(hits[0].why, "node_modules/.cache holds a hidden folder of code");
    EXPECT_EQ(hits[0].line, std::nullopt);
    EXPECT_EQ(hits[0].trigger, std::nullopt);
}

TEST(HiddenCacheRuleTest, NothingWithoutCodeDirectlyInside) {
    Project p;
    p.file("node_modules/.cache/.0000000/data.json", "{}");
    p.file("node_modules/.cache/.1111111/sub/deep.js", "x");
    // Holds code directly, but its name has only six characters.
    p.file("node_modules/.cache/.22222/x.js", "x");
    EXPECT_TRUE(hitsOf(p).empty());
    Project none;
    none.file("cache/.cache/.a1b2c3/index.js", "x");
    EXPECT_TRUE(hitsOf(none).empty());
}

}  // namespace
}  // namespace tarnu::TriggerMap
