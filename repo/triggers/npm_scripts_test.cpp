#include "repo/triggers/npm_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "repo/scan/repo_snapshot_test_fixture.h"
#include "repo/scan/repo_verdict.h"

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

// The file node runs for the package folder ("node ."): the main file, and
// index.js where there is no main or node cannot find the one named.
TEST(NpmScriptsTest, MainEntryAsNodeResolvesTheFolder) {
    struct Case {
        std::string name;
        std::string manifest;
        std::vector<std::string> files;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases = {
        {"no main, an index.js", R"({"name": "x"})", {"index.js"}, {"node index.js"}},
        {"no main, no index.js", R"({"name": "x"})", {"other.js"}, {}},
        {"an empty main", R"({"main": ""})", {"index.js"}, {"node index.js"}},
        {"main found", R"({"main": "lib/x.js"})", {"lib/x.js", "index.js"}, {"node lib/x.js"}},
        {"main without its extension", R"({"main": "lib/x"})", {"lib/x.js", "index.js"}, {"node lib/x"}},
        {"main a folder with its index", R"({"main": "lib"})", {"lib/index.js", "index.js"}, {"node lib"}},
        {"main not there", R"({"main": "gone.js"})", {"index.js"}, {"node gone.js", "node index.js"}},
    };
    for (const Case& c : cases) {
        Project p;
        p.file("package.json", c.manifest);
        for (const std::string& f : c.files) p.file(f, "module.exports = 1;\n");
        auto s = walked(p);
        std::vector<std::string> commands;
        for (const Trigger& t : TriggerMap::npmScriptTriggers(*s))
            if (t.label == "main") commands.push_back(t.command.value_or(""));
        EXPECT_EQ(commands, c.commands) << c.name;
    }
}

// npm start without a start script runs server.js when the package has one.
TEST(NpmScriptsTest, ImpliedStartRunsServerJs) {
    struct Case {
        std::string name;
        std::string manifest;
        bool server;
        std::optional<std::string> start;
    };
    const std::vector<Case> cases = {
        {"implied", "{}", true, "node server.js"},
        {"own start script", R"({"scripts": {"start": "node app.js"}})", true, "node app.js"},
        {"no server.js", "{}", false, std::nullopt},
    };
    for (const Case& c : cases) {
        Project p;
        p.file("package.json", c.manifest);
        if (c.server) p.file("server.js", "");
        auto s = walked(p);
        std::optional<std::string> start;
        for (const auto& t : TriggerMap::npmScriptTriggers(*s)) {
            if (t.label != "scripts.start") continue;
            EXPECT_FALSE(start) << c.name;
            start = t.command;
            EXPECT_EQ(t.action, Trigger::Action::run) << c.name;
            EXPECT_EQ(t.title(), "npm run start") << c.name;
        }
        EXPECT_EQ(start, c.start) << c.name;
    }
}

TEST(NpmScriptsTest, WorkspacesFromPackageAndPnpmFiles) {
    Project p;
    p.file("package.json", R"({"workspaces": {"packages": ["apps/*", "!apps/skip", "", "tools/cli", "svc/*/api"]}})");
    p.file("svc/a/api/package.json", "{}");
    p.folder("svc/b/lib");
    p.link("svc/c/api", "../a/api");  // a folder inside the project under another name
    p.file("pnpm-workspace.yaml", "packages:\n  - 'libs/**'\n\t- nope\n");
    p.file("apps/web/package.json", "{}");
    p.folder("apps/docs");  // matched, but holds no package file
    p.file("apps/.hidden/package.json", "{}");
    p.folder("tools/cli");  // named literally
    p.file("libs/package.json", "{}");
    p.file("libs/a/b/package.json", "{}");
    p.file("libs/node_modules/x/package.json", "{}");
    p.file("nope/package.json", "{}");
    auto s = walked(p);
    const auto folders = TriggerMap::workspaces(*s);
    const std::vector<std::string> expected{"apps/web", "", "tools/cli", "svc/a/api", "svc/c/api", "libs", "libs/a/b"};
    EXPECT_EQ(folders, expected);
    ASSERT_TRUE(s->declaredWorkspaces);
    EXPECT_EQ(*s->declaredWorkspaces, expected);
}

// Monorepo shapes the package managers expand without trouble: many source
// folders under a recursive pattern, members far below it, and a wildcard
// over folders most of which hold no package file.
TEST(NpmScriptsTest, LargeWorkspaceTreesFindTheirMembers) {
    struct Case {
        const char* name;
        const char* declaration;
        std::function<std::size_t(Project&)> build;  // answers the number of members made
    };
    const std::vector<Case> cases = {
        {"packages/** over thousands of source folders", R"({"workspaces": ["packages/**"]})",
         [](Project& p) {
             std::size_t members = 0;
             for (int i = 0; i < 2500; ++i) {
                 const std::string pkg = "packages/p" + std::to_string(i);
                 p.folder(pkg + "/src/lib");
                 if (i % 10 == 0) {
                     p.file(pkg + "/package.json", "{}");
                     ++members;
                 }
             }
             p.file("packages/p1/node_modules/dep/package.json", "{}");
             return members;
         }},
        {"a pnpm glob 14 folders deep", nullptr,
         [](Project& p) {
             p.file("pnpm-workspace.yaml", "packages:\n  - 'deep/**'\n");
             std::string folder = "deep";
             for (int i = 0; i < 14; ++i) folder += "/d" + std::to_string(i);
             p.file(folder + "/package.json", "{}");
             p.file("deep/d0/package.json", "{}");
             return std::size_t{2};
         }},
        {"packages/**/* over folders mostly without package files", R"({"workspaces": ["packages/**/*"]})",
         [](Project& p) {
             std::size_t members = 0;
             for (int i = 0; i < 580; ++i) {
                 const std::string group = "packages/g" + std::to_string(i);
                 for (const char* sub : {"/a", "/b", "/c", "/d", "/e"}) p.folder(group + sub);
                 p.file(group + "/a/package.json", "{}");
                 ++members;
             }
             return members;
         }},
    };
    for (const auto& c : cases) {
        Project p;
        if (c.declaration) p.file("package.json", c.declaration);
        const std::size_t members = c.build(p);
        auto s = walked(p);
        const auto folders = TriggerMap::workspaces(*s);
        EXPECT_EQ(folders.size(), members) << c.name;
        EXPECT_FALSE(hasGap(*s, "workspaces")) << c.name;
        for (const auto& token : s->skipped) EXPECT_FALSE(token.starts_with("required-no-retry:")) << c.name << ": " << token;
        for (const auto& folder : folders) EXPECT_EQ(folder.find("node_modules"), std::string::npos) << c.name;
    }
}

// A tree beyond a limit stops the expansion, and the gap names that limit.
TEST(NpmScriptsTest, WorkspaceLimitsNameTheCapThatHeld) {
    struct Case {
        const char* name;
        std::function<void(Project&)> build;
        std::int64_t listingEntries;
        std::string token;
    };
    const std::vector<Case> cases = {
        {"members",
         [](Project& p) {
             p.file("package.json", R"({"workspaces": ["packages/*"]})");
             for (int i = 0; i < 2001; ++i) p.file("packages/p" + std::to_string(i) + "/package.json", "{}");
         },
         20'000, "workspace-cap:members:2000:2000"},
        {"folders listed",
         [](Project& p) {
             p.file("package.json", R"({"workspaces": ["a/**"]})");
             std::string folder = "a";
             for (int i = 0; i < 60; ++i) folder += "/n";
             p.folder(folder);
         },
         50, "workspace-cap:listings:51:50"},
        {"pattern steps",
         [](Project& p) {
             std::string patterns;
             for (int i = 0; i < 40; ++i) patterns += std::string(i ? "," : "") + "\"a\"";
             p.file("package.json", R"({"workspaces": [)" + patterns + "]}");
             p.folder("a");
         },
         4, "workspace-cap:steps:65:64"},
    };
    for (const auto& c : cases) {
        Project p;
        c.build(p);
        const std::int64_t listing = c.listingEntries;
        auto s = walked(p, [listing](RepoSnapshotCaps& caps) { caps.listingEntries = listing; });
        TriggerMap::workspaces(*s);
        EXPECT_TRUE(hasGap(*s, "workspaces")) << c.name;
        EXPECT_TRUE(hasGap(*s, c.token)) << c.name;
        EXPECT_TRUE(hasGap(*s, "required-no-retry:package.json")) << c.name;
        RepoVerdict verdict{.root = p.url(), .skipped = s->skipped};
        verdict.skipped.push_back("required-cap:fanOut:200:200");
        // The headline's label names only the caps of required files.
        EXPECT_EQ(verdict.heldCapLabel(), "fanOut: reachableFiles 200/200") << c.name;
    }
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
