#include "repo/triggers/npm_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using testing::Project;

std::unique_ptr<RepoSnapshot> walked(Project& p, const std::function<void(RepoSnapshotCaps&)>& adjust = {}) {
    auto s = p.snapshot(adjust);
    s->walk(p.clock.now() + seconds(5));
    return s;
}

bool hasGap(const RepoSnapshot& s, const std::string& token) {
    return std::find(s.skipped.begin(), s.skipped.end(), token) != s.skipped.end();
}

TEST(NpmScriptsTest, LifecycleScriptsInTableOrder) {
    Project p;
    p.file("package.json", R"({"scripts": {"lint": "eslint", "test": "jest", "postinstall": "node x.js", "build": 3, "start": ["a"]}})");
    auto s = walked(p);
    const auto triggers = TriggerMap::npmScriptTriggers(*s);
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_EQ(triggers[0].action, Trigger::Action::install);
    EXPECT_EQ(triggers[0].label, "scripts.postinstall");
    EXPECT_EQ(triggers[0].command, "node x.js");
    EXPECT_EQ(triggers[0].title(), "npm install");
    EXPECT_EQ(triggers[1].action, Trigger::Action::test);
    EXPECT_FALSE(triggers[1].required);
}

TEST(NpmScriptsTest, NativeBuildAndMainEntry) {
    Project p;
    p.file("package.json", R"({"main": "index.js"})");
    p.file("binding.gyp", "{}");
    p.file("b/package.json", R"({"scripts": {"install": 1}})");
    p.file("b/binding.gyp", "{}");
    auto s = walked(p);
    const auto triggers = TriggerMap::npmScriptTriggers(*s);
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_EQ(triggers[0].label, "binding.gyp");
    EXPECT_EQ(triggers[0].command, "node-gyp rebuild");
    EXPECT_EQ(triggers[1].label, "main");
    EXPECT_EQ(triggers[1].command, "node index.js");
    EXPECT_EQ(triggers[1].action, Trigger::Action::run);
}

TEST(NpmScriptsTest, WorkspacesFromPackageAndPnpmFiles) {
    Project p;
    p.file("package.json", R"({"workspaces": {"packages": ["apps/*", "!apps/skip", ""]}})");
    p.file("pnpm-workspace.yaml", "packages:\n  - 'libs/**'\n\t- nope\n");
    p.folder("apps/web");
    p.folder("apps/.hidden");
    p.folder("libs/a/b");
    p.folder("libs/node_modules/x");
    p.folder("nope");
    auto s = walked(p);
    const auto folders = TriggerMap::workspaces(*s);
    const std::vector<std::string> expected{"apps/web", "", "libs", "libs/a", "libs/a/b"};
    EXPECT_EQ(folders, expected);
    ASSERT_TRUE(s->declaredWorkspaces);
    EXPECT_EQ(*s->declaredWorkspaces, expected);
}

TEST(NpmScriptsTest, PnpmPatternLines) {
    EXPECT_EQ(TriggerMap::pnpmWorkspacePatterns("packages: ['a/*', \"b\"]\n"), (std::vector<std::string>{"a/*", "b"}));
    EXPECT_EQ(TriggerMap::pnpmWorkspacePatterns("packages:\n  - a # note\n\t- b\n  - c\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(TriggerMap::pnpmWorkspacePatterns("other:\n  - a\n"), std::vector<std::string>{});
}

TEST(NpmScriptsTest, PatternLeavingTheProjectIsAnUncheckedInput) {
    Project p;
    p.file("package.json", R"({"workspaces": ["../outside"]})");
    auto s = walked(p);
    EXPECT_TRUE(TriggerMap::workspaces(*s).empty());
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].file, "../outside");
    EXPECT_EQ(s->unchecked[0].reason, "unreadable");
    EXPECT_EQ(s->unchecked[0].trigger, "package.json \u00B7 workspaces");
    EXPECT_TRUE(hasGap(*s, "run-input:../outside"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:../outside"));
}

TEST(NpmScriptsTest, JsonIssuesOfRelevantKeys) {
    Project p;
    p.file("package.json", R"({"scripts": {"postinstall": "a", "postinstall": "b"}, "devDependencies": {"x": "1", "x": "2"}})");
    auto s = walked(p);
    TriggerMap::npmScriptTriggers(*s);
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].reason, "duplicateKey");
    EXPECT_EQ(s->unchecked[0].trigger, "package.json \u00B7 scripts.postinstall");
}

TEST(NpmScriptsTest, RequiredPackageOverCapIsARunInputGap) {
    Project p;
    p.file("package.json", R"({"workspaces": ["w"], "scripts": {"test": "x"}})");
    p.file("w/package.json", std::string(300, ' ') + R"({"scripts": {"test": "y"}})");
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.runPathFile = 200; });
    const auto triggers = TriggerMap::npmScriptTriggers(*s);
    EXPECT_EQ(triggers.size(), 1u);
    EXPECT_TRUE(hasGap(*s, "run-input:w/package.json"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:w/package.json"));
}

TEST(NpmScriptsTest, FixturePackagesAreNotRead) {
    Project p;
    p.file("test/fixtures/a/package.json", R"({"scripts": {"test": "x"}})");
    p.file("tools/package.json", R"({"scripts": {"test": "x"}})");
    auto s = walked(p);
    const auto triggers = TriggerMap::npmScriptTriggers(*s);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].file, "tools/package.json");
    EXPECT_EQ(triggers[0].title(), "npm test \u00B7 tools/package.json");
}

TEST(NpmScriptsTest, CancelledScanRecordsNoUncheckedEntry) {
    Project p;
    p.file("package.json", R"({"scripts": {"test": "x"}})");
    auto s = walked(p);
    p.cancelled = true;
    EXPECT_TRUE(TriggerMap::npmScriptTriggers(*s).empty());
    EXPECT_TRUE(s->unchecked.empty());
    EXPECT_TRUE(hasGap(*s, "cancelled"));
}

}  // namespace
}  // namespace tarnu
