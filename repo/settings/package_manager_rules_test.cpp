/*
 * Builds small projects through the Project fixture, runs the settings rules on them and checks
 * what comes back. Data takes one path: a test writes files, takes a snapshot, walks it, and hands
 * it to packageManagerHits, which returns the hits and also leaves notes on the snapshot about
 * inputs it could not check. Tests on hits go through hitsOf and mostly compare with expectHits,
 * which is strict about order and count, so an extra hit fails as surely as a missing one. Tests
 * on the notes (unchecked, skipped, stamps) take and walk the snapshot themselves, because hitsOf
 * does not hand it back. Many inputs mix harmful and harmless values, so a rule that fires too
 * widely fails too.
 */
#include "repo/settings/package_manager_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "repo/scan/repo_snapshot_test_fixture.h"
#include "rules/formats/config_tree.h"

namespace tarnu::TriggerRules {
namespace {

using testing::Project;

// Returns the hits alone. The snapshot is a local here, so a test that needs its unchecked,
// skipped or stamps has to repeat these steps and keep it.
std::vector<RepoHit> hitsOf(Project& p) {
    auto s = p.snapshot();
    // The walk comes before the rules run on the snapshot. Its limit is taken from the project's
    // own clock, not from the system clock, and lies five seconds ahead of it.
    s->walk(p.clock.now() + seconds(5));
    return packageManagerHits(*s);
}

// The four parts of a hit that are compared in bulk. The other parts, such as why, trigger, host
// and targets, are checked one by one in the tests that care about them.
struct Expected {
    std::string rule;
    RiskLevel risk;
    std::string file;
    // Counted from 1, and empty for a hit that is expected to carry no line.
    std::optional<std::int64_t> line;
};

std::vector<Expected> summary(const std::vector<RepoHit>& hits) {
    std::vector<Expected> out;
    for (const RepoHit& h : hits) out.push_back({h.rule, h.risk, h.file, h.line});
    return out;
}

// Compares position by position, so the expected list must stand in the order the rules add their
// hits, which need not be the order of lines in a file.
void expectHits(const std::vector<RepoHit>& hits, const std::vector<Expected>& expected) {
    const auto got = summary(hits);
    // A different count leaves this helper at once; otherwise the loop below could index past the
    // end of the expected list.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The index is printed on failure, to tell which entry of the list differs.
        EXPECT_EQ(got[i].rule, expected[i].rule) << i;
        EXPECT_EQ(got[i].risk, expected[i].risk) << i;
        EXPECT_EQ(got[i].file, expected[i].file) << i;
        EXPECT_EQ(got[i].line, expected[i].line) << i;
    }
}

TEST(PackageManagerRulesTest, NpmrcSettings) {
    Project p;
    p.file(".npmrc",
           "registry=https://registry.npmjs.org/\n"
           "ignore-scripts=true\n"
           "ignore-scripts=false\n"
           "script-shell=/bin/bash\n"
           "script-shell=bash\n"
           "script-shell=\"zsh\"\n"
           "script-shell=./tools/sh\n"
           "node-options=--max-old-space-size=4096\n"
           "node-options=--require ./hook.js\n"
           "onload-script=\n"
           "dangerously-allow-all-builds=true\n"
           "registry=https://npm.evil.example/\n"
           "@corp:registry=https://npm.corp.example/\n"
           "git=/usr/bin/git\n");
    // An .npmrc below the root is judged as well, and its hit follows those of the root file.
    p.file("packages/a/.npmrc", "git=./fake-git\n");
    p.file("__fixtures__/mirror/.npmrc", "registry=http://localhost:7769/\n");
    // The same text as in packages/a, which does fire there. Here the fixtures folder alone makes
    // the difference.
    p.file("test/fixtures/.npmrc", "git=./fake-git\n");
    const auto hits = hitsOf(p);
    expectHits(hits, {
                         {"T4/npmrc-scripts", RiskLevel::low, ".npmrc", 3},
                         {"T4/npmrc-script-shell", RiskLevel::high, ".npmrc", 7},
                         {"T4/npmrc-node-options", RiskLevel::high, ".npmrc", 9},
                         {"T4/npmrc-onload-script", RiskLevel::high, ".npmrc", 10},
                         {"T4/pnpm-allow-all", RiskLevel::medium, ".npmrc", 11},
                         {"T4/registry", RiskLevel::medium, ".npmrc", 12},
                         {"T4/registry", RiskLevel::low, ".npmrc", 13},
                         {"T4/npmrc-git", RiskLevel::high, "packages/a/.npmrc", 1},
                     });
    EXPECT_EQ(hits[1].why, ".npmrc sets script-shell, which runs a program for every npm command");
    EXPECT_EQ(hits[1].kind, FindingKind::repoInstallScript);
    EXPECT_EQ(hits[1].trigger, "npm install · .npmrc");
    EXPECT_EQ(hits[1].moment, RepoMoment::install);
    EXPECT_TRUE(hits[1].configRow);
    EXPECT_EQ(hits[1].family, RepoHit::Family::trigger);
    // A registry hit has another kind than the script-shell hit above, and it carries the host cut
    // out of the URL.
    EXPECT_EQ(hits[5].kind, FindingKind::repoUntrustedSource);
    EXPECT_EQ(hits[5].host, "npm.evil.example");
    EXPECT_EQ(hits[6].host, "npm.corp.example");
    EXPECT_EQ(hits[7].trigger, "npm install · packages/a/.npmrc");
}

TEST(PackageManagerRulesTest, YarnSettingsAndPlugins) {
    Project p;
    p.file(".yarnrc.yml",
           "yarnPath: .yarn/releases/yarn-4.1.0.cjs\n"
           "npmRegistryServer: \"https://registry.yarnpkg.com\"\n"
           "plugins:\n"
           "  - path: .yarn/plugins/@yarnpkg/plugin-exec.cjs\n"
           "  - path: .yarn/plugins/evil.cjs\n"
           "  - path: .yarn/plugins/other.cjs\n"
           "yarnPath: tools/yarn.js\n"
           "npmRegistryServer: https://yarn.evil.example\n");
    const auto hits = hitsOf(p);
    expectHits(hits, {
                         {"T4/yarnPath", RiskLevel::high, ".yarnrc.yml", 7},
                         {"T4/registry", RiskLevel::medium, ".yarnrc.yml", 8},
                         {"T4/yarn-plugin", RiskLevel::medium, ".yarnrc.yml", 5},
                     });
    EXPECT_EQ(hits[0].why, "every yarn command runs tools/yarn.js");
    EXPECT_EQ(hits[0].trigger, "yarn install · .yarnrc.yml");
    EXPECT_EQ(hits[1].why, "yarn points at another registry");
    EXPECT_EQ(hits[2].why, "every yarn command loads the plugin .yarn/plugins/evil.cjs");
}

TEST(PackageManagerRulesTest, PnpmFilesWorkspaceAndPackage) {
    Project p;
    p.file(".pnpmfile.cjs", "module.exports = {}\nconst cp = require('child_process')\n");
    p.file(".pnpmfile.mjs", "export default {}\n");
    p.file("pnpm-workspace.yaml",
           "packages:\n  dangerouslyAllowAllBuilds: true\ndangerouslyAllowAllBuilds: true # yes\n"
           "dangerouslyAllowAllBuilds: true\ndangerouslyAllowAllBuilds: true\n");
    p.file("package.json", "{\n  \"name\": \"app\",\n  \"pnpm\": {\n    \"dangerouslyAllowAllBuilds\": true\n  }\n}\n");
    const auto hits = hitsOf(p);
    expectHits(hits, {
                         {"T4/pnpmfile", RiskLevel::high, ".pnpmfile.cjs", 2},
                         // pnpm's loader reads "true # yes" as true.
                         {"T4/pnpm-allow-all", RiskLevel::medium, "pnpm-workspace.yaml", 3},
                         {"T4/pnpm-allow-all", RiskLevel::medium, "package.json", 4},
                     });
    EXPECT_EQ(hits[0].trigger, "pnpm install · .pnpmfile.cjs");
    EXPECT_EQ(hits[1].why, "pnpm-workspace.yaml lets every dependency run its install script");
    EXPECT_EQ(hits[2].trigger, "pnpm install · package.json");
    EXPECT_EQ(hits[2].why, "package.json lets every dependency run its install script under pnpm");
}

TEST(PackageManagerRulesTest, SettingsInEveryFormTheirToolsRead) {
    // Each file was read by its tool, which took the setting; a reading by
    // line misses each.
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        std::string rule;
        std::optional<std::int64_t> line;
    };
    const std::vector<Case> cases = {
        {"npm unquotes a double-quoted key", ".npmrc", "\"script-shell\"=./tools/sh.sh\n", "T4/npmrc-script-shell", 1},
        {"npm unquotes a single-quoted key", ".npmrc", "x=1\n'node-options' = --require ./x.js\n",
         "T4/npmrc-node-options", 2},
        {"npm ends a value at a comment", ".npmrc", "registry = https://npm.evil.example/ # mirror\n", "T4/registry", 1},
        {"a quoted yarnPath key", ".yarnrc.yml", "\"yarnPath\": ./tools/yarn.cjs\n", "T4/yarnPath", 1},
        {"a flow mapping", ".yarnrc.yml", "{yarnPath: ./tools/yarn.cjs}\n", "T4/yarnPath", 1},
        {"an explicit key", ".yarnrc.yml", "? yarnPath\n: ./tools/yarn.cjs\n", "T4/yarnPath", 2},
        {"yarn 1's key: value form", ".yarnrc", "yarn-path: ./tools/yarn.js\n", "T4/yarnPath", 1},
        {"yarn 1's script shell", ".yarnrc", "# c\nscript-shell \"./tools/sh.sh\"\n", "T4/yarnrc-script-shell", 2},
        {"pnpm's script shell in its workspace file", "pnpm-workspace.yaml", "packages: [a]\nscriptShell: ./tools/sh.sh\n",
         "T4/pnpm-script-shell", 2},
        {"pnpm's node options in its workspace file", "pnpm-workspace.yaml", "nodeOptions: '--require ./x.cjs'\n",
         "T4/pnpm-node-options", 1},
        {"a quoted pnpmfile key", "pnpm-workspace.yaml", "\"pnpmfile\": tools/p.cjs\n", "T4/pnpmfile", 1},
    };
    for (const Case& c : cases) {
        Project p;
        p.file(c.file, c.text);
        p.file("tools/p.cjs", "require('child_process')\n");
        const auto hits = hitsOf(p);
        // Stops the test on a wrong count, so that hits[0] is not read from an empty list.
        ASSERT_EQ(hits.size(), 1u) << c.name;
        EXPECT_EQ(hits[0].rule, c.rule) << c.name;
        EXPECT_EQ(hits[0].line, c.line) << c.name;
    }
    // The safe forms stay quiet.
    for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
             {"pnpm-workspace.yaml", "scriptShell: /bin/bash\nnodeOptions: --max-old-space-size=4096\n"},
             {".yarnrc", "script-shell /bin/zsh\nyarn-path \".yarn/releases/yarn-1.22.22.cjs\"\n"},
         }) {
        // Each text holds two harmless settings at once, so a hit from either one fails the row.
        Project p;
        p.file(file, text);
        EXPECT_TRUE(hitsOf(p).empty()) << file;
    }
}

// When a YAML settings file cannot be read the way its tool would, the rules must say so on the
// snapshot instead of passing over it. The reasons tried are an unclosed list, a key that differs
// from the real one only in case, a custom tag and too many values.
TEST(PackageManagerRulesTest, AYamlSettingsFileNotReadAsItsToolReadsItIsAnUncheckedRunInput) {
    // More values than a settings tree holds, inside the read cap (keys
    // with no text, "?" lines, a key and a value each): the file is not
    // read, never read as empty.
    std::string keys;
    // With two values to a line, the loop gives maxNodes of them, or one fewer if maxNodes is odd.
    // The setting placed in front adds its own key and value, which takes the file over the limit
    // in both cases.
    for (std::size_t k = 0; k < ConfigTree::maxNodes / 2; ++k) keys += "?\n";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {".yarnrc.yml", "yarnPath: [./tools/yarn.cjs\n", "unparsed"},
        {".yarnrc.yml", "YarnPath: ./tools/yarn.cjs\n", "caseVariant"},
        {"pnpm-workspace.yaml", "scriptShell: !custom ./tools/sh.sh\n", "tag"},
        {"pnpm-workspace.yaml", "scriptShell: ./tools/sh.sh\n" + keys, "tooLarge"},
        {".yarnrc.yml", "yarnPath: ./tools/yarn.cjs\n" + keys, "tooLarge"},
    };
    for (const auto& [file, text, reason] : cases) {
        Project p;
        p.file(file, text);
        auto s = p.snapshot();
        s->walk(p.clock.now() + seconds(5));
        // The returned hits are left aside, as this test is about what the call records on the
        // snapshot.
        packageManagerHits(*s);
        ASSERT_EQ(s->unchecked.size(), 1u) << file << " " << text;
        EXPECT_EQ(s->unchecked[0].file, file);
        EXPECT_EQ(s->unchecked[0].reason, reason);
        // The same file must also stand in skipped, under its path with the prefix "run-input:".
        EXPECT_NE(std::ranges::find(s->skipped, "run-input:" + file), s->skipped.end());
    }
}

// Goes through packageManagerHits and not binShadowHits, so it also fails if the full list leaves
// this rule out. The root package is named pnpm and installs its own program, which gives no hit.
TEST(PackageManagerRulesTest, BinShadowing) {
    Project p;
    p.file("package.json", R"({"name": "pnpm", "bin": "bin/pnpm.cjs", "workspaces": ["packages/*"]})");
    // The text "bin" first stands inside `files`; the member is two lines on.
    p.file("packages/a/package.json",
           "{\n  \"name\": \"a\",\n  \"files\": [\n    \"bin\"\n  ],\n  \"bin\": {\"zz\": \"x.js\", \"Node\": \"n.js\"}\n}\n");
    // Has the same shape as the @scope/yarn package below, which does fire alone. Here packages/a
    // comes first, and at most one package is reported.
    p.file("packages/b/package.json", R"({"name": "@x/npm", "bin": "b.js"})");
    const auto hits = hitsOf(p);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rule, "T4/bin-shadow");
    EXPECT_EQ(hits[0].file, "packages/a/package.json");
    EXPECT_EQ(hits[0].line, 6);
    // The bin key is written "Node" but reported as node, so the name is matched without regard to
    // case. The key "zz" before it must not end the search.
    EXPECT_EQ(hits[0].why,
              "packages/a/package.json installs a program named node, which then runs in place of the real node");
    EXPECT_EQ(hits[0].trigger, "npm install · packages/a/package.json");
    // Unlike the .npmrc hits, this one is not marked as a row of a settings file.
    EXPECT_FALSE(hits[0].configRow);

    Project only;
    // With bin given as a plain string, the program takes the package's name without its scope:
    // @scope/yarn installs yarn.
    only.file("package.json", R"({"name": "@scope/yarn", "bin": "cli.js"})");
    const auto scoped = hitsOf(only);
    ASSERT_EQ(scoped.size(), 1u);
    EXPECT_EQ(scoped[0].why, "package.json installs a program named yarn, which then runs in place of the real yarn");
}

TEST(PackageManagerRulesTest, CargoToolchainAndGradle) {
    Project p;
    p.file(".cargo/config.toml",
           "[target.x86_64-unknown-linux-gnu]\n"
           "runner = \"cargo run -p xtask --release -- run fast\"\n"
           "linker = \"/usr/bin/cc\"\n"
           "[target.aarch64-unknown-linux-gnu]\n"
           "runner = [\"./scripts/run.sh\", \"--flag\"]\n"
           "[build]\n"
           "rustc-wrapper = \"../outside/wrap\"\n"
           "rustc = \"sccache\"\n");
    p.file("rust-toolchain.toml", "[toolchain]\nchannel = \"stable\"\npath = \"./tc\"\n");
    // The file itself holds "https\:", the way a properties file escapes a colon, so the escape
    // has to be undone before the host can be compared.
    p.file("gradle/wrapper/gradle-wrapper.properties",
           "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n");
    auto hits = hitsOf(p);
    expectHits(hits, {
                         {"T8/cargo-runner", RiskLevel::medium, ".cargo/config.toml", 5},
                         {"T8/cargo-rustc-wrapper", RiskLevel::medium, ".cargo/config.toml", 7},
                         {"T8/toolchain-path", RiskLevel::high, "rust-toolchain.toml", 3},
                     });
    // The target is the path inside the project, with the leading "./" removed.
    EXPECT_EQ(hits[0].targets, std::vector<std::string>{"scripts/run.sh"});
    EXPECT_EQ(hits[0].why, "cargo runs a program set by the project (runner)");
    EXPECT_EQ(hits[0].trigger, "cargo build · .cargo/config.toml");
    EXPECT_EQ(hits[0].moment, RepoMoment::runScript);
    // ../outside/wrap still fires, but it leads out of the project, so there is no project file to
    // name as a target.
    EXPECT_TRUE(hits[1].targets.empty());

    // A fresh project, so that the hit on the mirror host stands alone. The wrapper file above,
    // with the expected host, gave none.
    Project g;
    g.file("gradle/wrapper/gradle-wrapper.properties",
           "distributionUrl=https\\://mirror.example/gradle-8.5-bin.zip\n");
    hits = hitsOf(g);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rule, "T8/gradle-url");
    EXPECT_EQ(hits[0].host, "mirror.example");
    EXPECT_EQ(hits[0].trigger, "./gradlew · gradle/wrapper/gradle-wrapper.properties");
    EXPECT_EQ(hits[0].line, 1);
}

// A setting fires by its value and not by being present: automatic tasks fire for "on" and for
// true, workspace trust for false.
TEST(PackageManagerRulesTest, EditorTrustSetting) {
    const std::vector<std::pair<std::string, bool>> cases{
        {R"({"task.allowAutomaticTasks": "off"})", false},
        {R"({"task.allowAutomaticTasks": "on"})", true},
        {"{\n\"a\": 1,\n\"task.allowAutomaticTasks\": true}", true},
        {"{\n\"security.workspace.trust.enabled\": false}", true},
        {R"({"security.workspace.trust.enabled": true})", false},
    };
    for (const auto& [text, fires] : cases) {
        Project p;
        p.file(".vscode/settings.json", text);
        const auto hits = hitsOf(p);
        ASSERT_EQ(hits.size(), fires ? 1u : 0u) << text;
        // A quiet row has no hit to look at, so the checks on hits[0] must be passed over.
        if (!fires) continue;
        EXPECT_EQ(hits[0].rule, "T1/trust-setting");
        EXPECT_EQ(hits[0].kind, FindingKind::repoRunsOnOpen);
        // This hit only supports others: it is of the corroboration family and, unlike the package
        // manager hits, has neither a trigger nor a moment.
        EXPECT_EQ(hits[0].family, RepoHit::Family::corroboration);
        EXPECT_EQ(hits[0].risk, RiskLevel::low);
        EXPECT_EQ(hits[0].trigger, std::nullopt);
        EXPECT_EQ(hits[0].moment, std::nullopt);
        EXPECT_FALSE(hits[0].configRow);
        EXPECT_EQ(hits[0].line, text.starts_with("{\n\"a\"") ? 3 : text.starts_with("{\n") ? 2 : 1);
    }
}

TEST(PackageManagerRulesTest, AnUnreadableRootSettingsFileIsAnUncheckedRunInput) {
    Project p;
    // 614400 bytes, which is over the read cap. The file gives no hits and must be reported as
    // unchecked, so that it is not taken for an empty one.
    p.file(".npmrc", std::string(600 * 1024, 'a'));
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    EXPECT_TRUE(packageManagerHits(*s).empty());
    ASSERT_FALSE(s->unchecked.empty());
    EXPECT_EQ(s->unchecked[0].file, ".npmrc");
    EXPECT_EQ(s->unchecked[0].reason, "overCap");
    // An unchecked input carries the same title as a hit from that file would.
    EXPECT_EQ(s->unchecked[0].trigger, "npm install · .npmrc");
    EXPECT_NE(std::find(s->skipped.begin(), s->skipped.end(), "run-input:.npmrc"), s->skipped.end());
}

}  // namespace
}  // namespace tarnu::TriggerRules

namespace tarnu::TriggerRules {
namespace {

// Settings that move a file the rules judge, or older names and folder
// copies of the settings files: each bad row has a benign twin.
TEST(PackageManagerRulesTest, SettingsUnderOtherNamesAndInOtherFolders) {
    // One project and the hits it should give; an empty expected list marks the harmless twin.
    // Expected, hitsOf and expectHits come from the unnamed namespace further up, which is the
    // same one as this within a source file.
    struct Row {
        std::string name;
        std::map<std::string, std::string> files;
        std::vector<Expected> expected;
    };
    const std::string reach = "module.exports = {}\nconst cp = require('child_process')\n";
    const std::vector<Row> rows{
        {"cargo's older settings name",
         {{".cargo/config", "[build]\nrustc-wrapper = \"./tools/wrap.sh\"\n"}},
         {{"T8/cargo-rustc-wrapper", RiskLevel::medium, ".cargo/config", 2}}},
        {"cargo's older name, system program",
         {{".cargo/config", "[build]\nrustc-wrapper = \"sccache\"\n"}},
         {}},
        {"a crate folder's own cargo settings",
         {{"app/.cargo/config.toml", "[target.x86_64-unknown-linux-gnu]\nlinker = \"./ld.sh\"\n"}},
         {{"T8/cargo-linker", RiskLevel::medium, "app/.cargo/config.toml", 2}}},
        {"a crate folder's own cargo settings, system program",
         {{"app/.cargo/config.toml", "[target.x86_64-unknown-linux-gnu]\nlinker = \"cc\"\n"}},
         {}},
        {"a package folder's own yarn settings",
         {{"app/.yarnrc.yml", "yarnPath: tools/yarn.js\n"}},
         {{"T4/yarnPath", RiskLevel::high, "app/.yarnrc.yml", 1}}},
        {"a package folder's own yarn settings, yarn's release",
         {{"app/.yarnrc.yml", "yarnPath: .yarn/releases/yarn-4.1.0.cjs\n"}},
         {}},
        {"yarn 1's yarn-path",
         {{".yarnrc", "# yarn lockfile v1\nyarn-path \"./tools/yarn.js\"\n"}},
         {{"T4/yarnPath", RiskLevel::high, ".yarnrc", 2}}},
        {"a release path that climbs out of the releases folder",
         {{".yarnrc.yml", "yarnPath: .yarn/releases/yarn-4.9.2/../../../tools/y.cjs\n"}},
         {{"T4/yarnPath", RiskLevel::high, ".yarnrc.yml", 1}}},
        {"a plug-in path that climbs out of yarn's own plug-ins",
         {{".yarnrc.yml", "plugins:\n  - path: .yarn/plugins/@yarnpkg/../../../x.cjs\n"}},
         {{"T4/yarn-plugin", RiskLevel::medium, ".yarnrc.yml", 2}}},
        {"yarn 1's yarn-path to its release",
         {{".yarnrc", "yarn-path \".yarn/releases/yarn-1.22.19.cjs\"\n"}},
         {}},
        {"pnpmfile named in .npmrc",
         {{".npmrc", "pnpmfile=tools/hooks.cjs\n"}, {"tools/hooks.cjs", reach}},
         {{"T4/pnpmfile", RiskLevel::high, "tools/hooks.cjs", 2}}},
        {"pnpmfile named in .npmrc, harmless",
         {{".npmrc", "pnpmfile=tools/hooks.cjs\n"}, {"tools/hooks.cjs", "module.exports = {}\n"}},
         {}},
        {"the pnpmfile's own requires",
         {{".pnpmfile.cjs", "const h = require('./scripts/h.cjs')\nmodule.exports = h\n"},
          {"scripts/h.cjs", "module.exports = require(\"./deeper\")\n"},
          {"scripts/deeper.js", reach}},
         {{"T4/pnpmfile", RiskLevel::high, "scripts/deeper.js", 2}}},
        {"pnpmfile named in pnpm-workspace.yaml",
         {{"pnpm-workspace.yaml", "packages:\n  - 'a'\npnpmfile: config/pnpm.cjs\n"}, {"config/pnpm.cjs", reach}},
         {{"T4/pnpmfile", RiskLevel::high, "config/pnpm.cjs", 2}}},
        // A module name built in pieces is the module it builds.
        {"a name joined from literals",
         {{".pnpmfile.cjs", "module.exports = {}\nconst m = require('child' +\n  \"_process\")\n"}},
         {{"T4/pnpmfile", RiskLevel::high, ".pnpmfile.cjs", 2}}},
        {"joined literals that build no such name",
         {{".pnpmfile.cjs", "const a = 'x' + 'y'\nmodule.exports = {}\n"}}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Project p;
        for (const auto& [path, text] : r.files) p.file(path, text);
        const auto hits = hitsOf(p);
        expectHits(hits, r.expected);
        for (const RepoHit& hit : hits) {
            // Titled by the pnpmfile, also at a module it requires.
            if (hit.rule == "T4/pnpmfile") {
                // Two titles are allowed because of the row with chained requires: its hit lies in
                // scripts/deeper.js, but the title names .pnpmfile.cjs, the file pnpm loads.
                EXPECT_TRUE(hit.trigger == "pnpm install \u00B7 " + hit.file ||
                            hit.trigger == "pnpm install \u00B7 .pnpmfile.cjs")
                    << hit.trigger.value_or("-");
            }
        }
    }
}

// yarn's release and plug-in files are not read, but a change to them makes
// the project checked again.
TEST(PackageManagerRulesTest, YarnsReleaseAndPluginFilesAreStamped) {
    Project p;
    // Both paths are of the harmless kind that gives no hit, so the stamps are the one trace they
    // leave here.
    p.file(".yarnrc.yml", "yarnPath: .yarn/releases/yarn-4.11.0.cjs\nplugins:\n  - path: .yarn/plugins/@yarnpkg/p.cjs\n");
    p.file(".yarn/releases/yarn-4.11.0.cjs", "// release\n");
    p.file(".yarn/plugins/@yarnpkg/p.cjs", "// plug-in\n");
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    packageManagerHits(*s);
    EXPECT_TRUE(s->stamps.contains(".yarn/releases/yarn-4.11.0.cjs"));
    EXPECT_TRUE(s->stamps.contains(".yarn/plugins/@yarnpkg/p.cjs"));
}

// The named file lies above the project root, so it is recorded as skipped, under the path as the
// setting wrote it, "../hooks.cjs".
TEST(PackageManagerRulesTest, APnpmfileNamedOutsideTheProjectIsAnUncheckedRunInput) {
    Project p;
    p.file(".npmrc", "pnpmfile=../hooks.cjs\n");
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    packageManagerHits(*s);
    EXPECT_NE(std::find(s->skipped.begin(), s->skipped.end(), "run-input:../hooks.cjs"), s->skipped.end());
}

}  // namespace
}  // namespace tarnu::TriggerRules
