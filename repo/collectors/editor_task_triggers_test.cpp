/*
 * Builds small projects from literal file contents, walks each into a snapshot, and compares the
 * triggers that the editor-tasks collector finds there. Tests that care only about triggers go
 * through `collect`, which drops the snapshot when it returns. Tests about input that could not be
 * read keep the snapshot, run the collector on it first, and only then look at its unchecked,
 * skipped and gap records, since the run is what adds them. Others call the collector's helpers
 * directly for cases that are easier to show without a full walk.
 */
#include "repo/collectors/editor_task_triggers.h"

#include <gtest/gtest.h>

#include "repo/collectors/collector_test_support.h"
#include "rules/project-files/jsonc.h"

namespace tarnu {
namespace {

using testing::hasGap;
using testing::Project;
using testing::walked;

// Joins file and label, so that one vector comparison checks where each trigger comes from as well
// as the order and the number of triggers.
std::vector<std::string> labels(const std::vector<Trigger>& triggers) {
    std::vector<std::string> out;
    for (const auto& t : triggers) out.push_back(t.file + "#" + t.label);
    return out;
}

std::vector<Trigger> collect(Project& p) {
    auto s = walked(p);
    return TriggerMap::editorTaskTriggers(*s);
}

TEST(EditorTaskTriggersTest, FolderOpenTaskGivesItsTrigger) {
    Project p;
    // `boot` gives two triggers, one for its own command and one for its `osx` command. `other`
    // has no `runOptions` and nothing depends on it, so it gives none.
    p.file(".vscode/tasks.json", R"({"tasks": ["not a task",
        {"label": "boot", "command": "echo hi", "runOptions": {"runOn": "folderOpen"}, "osx": {"command": "echo mac"}},
        {"label": "other", "command": "echo no"}]})");
    const auto triggers = collect(p);
    ASSERT_EQ(triggers.size(), 2u);
    // Labels number the task objects only: the string at the front of the array takes no index, so
    // `boot` is 0 although it is the second element.
    EXPECT_EQ(triggers[0].label, "tasks[0]");
    EXPECT_EQ(triggers[0].command, "echo hi");
    EXPECT_EQ(triggers[0].source, Trigger::Source::task);
    EXPECT_EQ(triggers[0].action, Trigger::Action::open);
    EXPECT_EQ(triggers[0].file, ".vscode/tasks.json");
    EXPECT_EQ(triggers[0].moment(), RepoMoment::folderOpen);
    EXPECT_FALSE(triggers[0].required);
    EXPECT_EQ(triggers[1].label, "tasks[0].osx");
    EXPECT_EQ(triggers[1].command, "echo mac");
}

TEST(EditorTaskTriggersTest, DependenciesByEveryNameAndCycles) {
    Project p;
    // Only `a` starts on folder open, with `runOn` matched in another letter case. The name
    // `build` reaches two tasks, one by `label` and one by `taskName`, and `legacy` is found by
    // `identifier`. The way back from `build` to `a` closes a cycle, which must neither loop nor
    // list `a` twice.
    p.file(".cursor/tasks.json", R"({"tasks": [
        {"label": "a", "command": "run a", "dependsOn": "build", "runOptions": {"runOn": "FOLDEROPEN"}},
        {"label": "build", "command": "run build", "dependsOn": ["a", "legacy"]},
        {"taskName": "build", "command": "run old"},
        {"identifier": "legacy", "command": "run legacy", "dependsOn": {"type": "npm", "script": "x"}}]})");
    const auto triggers = collect(p);
    // The last task also asks for the package script `x`, but the project has no package file, so
    // that dependency adds no fifth entry.
    EXPECT_EQ(labels(triggers), (std::vector<std::string>{".cursor/tasks.json#tasks[0]", ".cursor/tasks.json#tasks[1]",
                                                          ".cursor/tasks.json#tasks[2]", ".cursor/tasks.json#tasks[3]"}));
}

TEST(EditorTaskTriggersTest, NpmTaskRunsItsScriptsWithWalkUp) {
    Project p;
    p.file("package.json", R"({"scripts": {"pretest": "prep", "test": "jest", "posttest": 3}})");
    // `posttest` is a number, so only `pretest` and `test` give triggers. `install` is no key in
    // `scripts` and stands for the package manager's own command. The last task names a script
    // that the root file lacks, in a folder that is not there, and gives no trigger.
    p.file(".vscode/tasks.json", R"({"tasks": [
        {"type": "npm", "script": "test", "runOptions": {"runOn": "folderOpen"}},
        {"type": "npm", "script": "test", "path": "packages/a", "runOptions": {"runOn": "folderOpen"}},
        {"type": "npm", "script": "install", "runOptions": {"runOn": "folderOpen"}},
        {"type": "npm", "script": "x", "path": "missing/b", "runOptions": {"runOn": "folderOpen"}}]})");
    p.folder("missing");
    p.file("missing/other.txt", "x");
    auto s = walked(p);
    const auto triggers = TriggerMap::editorTaskTriggers(*s);
    // The second task walks up to the root package file: the same triggers,
    // kept once.
    EXPECT_EQ(labels(triggers), (std::vector<std::string>{"package.json#scripts.pretest", "package.json#scripts.test",
                                                          "package.json#install"}));
    // The trigger's file is the package file that holds the command, while `taskFile` keeps the
    // task file that asked for it. The source is therefore `npmTask` and not `task`.
    EXPECT_EQ(triggers[0].source, Trigger::Source::npmTask);
    EXPECT_EQ(triggers[0].command, "prep");
    EXPECT_EQ(triggers[2].command, "npm install");
    EXPECT_EQ(triggers[0].title(), "script pretest \u00B7 package.json");
    for (const auto& t : triggers) EXPECT_EQ(t.taskFile, ".vscode/tasks.json") << t.label;
    EXPECT_EQ(testing::uncheckedFor(*s, "missing/b/package.json"), nullptr);
}

TEST(EditorTaskTriggersTest, MissingPackageFileIsUnreadable) {
    Project p;
    p.file(".vscode/tasks.json", R"({"tasks": [
        {"type": "npm", "script": "x", "path": "packages/a", "runOptions": {"runOn": "folderOpen"}},
        {"type": "npm", "script": "x", "path": "../up", "runOptions": {"runOn": "folderOpen"}}]})");
    // The folder exists but holds no package file, and there is none at the root for the walk up
    // to find.
    p.folder("packages/a");
    auto s = walked(p);
    EXPECT_TRUE(TriggerMap::editorTaskTriggers(*s).empty());
    // Each record stands under the package file path the task asked for, even when that path
    // leaves the project, as `../up` does. The loss shows in the unchecked records, while
    // `skipped` stays empty.
    const auto* record = testing::uncheckedFor(*s, "packages/a/package.json");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reason, "unreadable");
    EXPECT_EQ(record->moment, RepoMoment::folderOpen);
    const auto* outside = testing::uncheckedFor(*s, "../up/package.json");
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->reason, "unreadable");
    EXPECT_TRUE(s->skipped.empty());
}

TEST(EditorTaskTriggersTest, DetectedScriptsAndTheirFolderSplits) {
    Project p;
    p.file("packages/ui/package.json", R"({"scripts": {"build": "tsc"}})");
    p.file("package.json", R"({"scripts": {"build - packages/ui": "odd"}})");
    // The name `npm: build - packages/ui` can be read in two ways: as the root script `build -
    // packages/ui`, or as the script `build` in the folder `packages/ui`. Both exist here, so both
    // run, the root reading first. The dependency below `node_modules` gives nothing.
    p.file(".vscode/tasks.json", R"({"tasks": [
        {"label": "go", "command": "echo", "runOptions": {"runOn": "folderOpen"},
         "dependsOn": ["npm: build - packages/ui", {"type": "npm", "script": "x", "path": "node_modules/x"}]}]})");
    const auto triggers = collect(p);
    EXPECT_EQ(labels(triggers), (std::vector<std::string>{".vscode/tasks.json#tasks[0]", "package.json#scripts.build - packages/ui",
                                                          "packages/ui/package.json#scripts.build"}));
}

TEST(EditorTaskTriggersTest, AutoDetectionSettings) {
    // Only the exact lower-case "off" turns detection off, under either the `npm` or the `task`
    // key. A nested `npm` object that says "on" wins over the dotted "off" beside it. A value of
    // the wrong shape, or a file that does not parse, leaves detection on.
    const struct {
        const char* settings;
        bool on;
    } cases[] = {
        {R"({"npm.autoDetect": "off"})", false},
        {R"({"npm.autoDetect": "off", "npm": {"autoDetect": "on"}})", true},
        {R"({"npm.autoDetect": "Off"})", true},
        {R"({"task.autoDetect": "off"})", false},
        {R"({"npm": {"autoDetect": "off"}})", false},
        {R"({"npm": "off"})", true},
        {R"({"npm.autoDetect": "off", "npm": {"autoDetect": "off"}})", false},
        {"not json", true},
    };
    for (const auto& c : cases) {
        Project p;
        p.file(".vscode/settings.json", c.settings);
        auto s = walked(p);
        EXPECT_EQ(TriggerMap::npmAutoDetect(*s), c.on) << c.settings;
    }
    // Without a settings file, detection is on.
    Project none;
    auto s = walked(none);
    EXPECT_TRUE(TriggerMap::npmAutoDetect(*s));

    // With detection off, `npm: build` no longer leads to the package script, though the script
    // exists, so the task's own `echo` is the only trigger.
    Project off;
    off.file(".vscode/settings.json", R"({"npm.autoDetect": "off"})");
    off.file("package.json", R"({"scripts": {"build": "tsc"}})");
    off.file(".vscode/tasks.json", R"({"tasks": [{"command": "echo", "dependsOn": "npm: build", "runOptions": {"runOn": "folderOpen"}}]})");
    EXPECT_EQ(collect(off).size(), 1u);
}

TEST(EditorTaskTriggersTest, ManyFolderSplitsAreCutAtSixteen) {
    Project p;
    auto s = walked(p);
    std::string label = "npm: s";
    // The 17 folder parts give 17 places to split, and the unsplit name is one more reading, 18 in
    // all. The cut keeps 16 splits plus the unsplit name, which makes 17 nodes, and the record's
    // count is the limit of 16.
    for (int k = 0; k < 17; ++k) label += " - d" + std::to_string(k);
    // The project is empty, yet nodes come back: this step only lists what the name could mean and
    // does not check that a script exists.
    const auto nodes = TriggerMap::detectedNpmTasks(label, ".vscode/tasks.json", *s);
    EXPECT_EQ(nodes.size(), 17u);
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].reason, "fanOut");
    EXPECT_EQ(s->unchecked[0].count, 16);
    EXPECT_EQ(s->unchecked[0].trigger, ".vscode/tasks.json \u00B7 dependsOn");
    EXPECT_TRUE(TriggerMap::detectedNpmTasks("build", ".vscode/tasks.json", *s).empty());
}

TEST(EditorTaskTriggersTest, TaskKeysAndDependencies) {
    // The result is dereferenced at once, so each text passed here must parse to an object.
    const auto task = [](const char* text) { return *JSONC::object(text); };
    EXPECT_FALSE(TriggerMap::npmTaskKey(task(R"({"type": "npm", "script": ""})")));
    EXPECT_FALSE(TriggerMap::npmTaskKey(task(R"({"type": "NPM", "script": "x"})")));
    // The leading `./`, the doubled slash and the trailing slash all drop out of the path. A path
    // of "." leaves no path at all, the same as a task that names none.
    const auto key = TriggerMap::npmTaskKey(task(R"({"type": "npm", "script": "x", "path": "./a//b/"})"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->path, "a/b");
    EXPECT_FALSE(TriggerMap::npmTaskKey(task(R"({"type": "npm", "script": "x", "path": "."})"))->path);
    // Of the four entries, the empty string stays as a name and the npm object becomes a key. The
    // number and the object without an npm type are dropped.
    const auto deps = TriggerMap::taskDependencies(task(R"({"dependsOn": ["", 3, {"type": "npm", "script": "y"}, {"label": "z"}]})"));
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(std::get<TriggerMap::Dependency::Name>(deps[0].value).label, "");
    EXPECT_EQ(std::get<TriggerMap::NpmKey>(deps[1].value).script, "y");
    EXPECT_TRUE(TriggerMap::isExcludedNpmFolder(std::string("a/.vscode-test")));
    EXPECT_FALSE(TriggerMap::isExcludedNpmFolder(std::nullopt));
}

TEST(EditorTaskTriggersTest, IssuesUnderTasksAreRecorded) {
    Project p;
    // Two keys are doubled, but only the one under `tasks` counts. With one record per file and
    // reason, a counted `version` would compete with the label for the same place.
    p.file(".vscode/tasks.json", R"({"version": "2", "version": "3", "tasks": [{"label": "a", "label": "b"}]})");
    auto s = walked(p);
    TriggerMap::editorTaskTriggers(*s);
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].reason, "duplicateKey");
    EXPECT_EQ(s->unchecked[0].trigger, ".vscode/tasks.json \u00B7 tasks.0.label");
}

TEST(EditorTaskTriggersTest, UnreadableTaskFiles) {
    Project p;
    p.file(".vscode/tasks.json", std::string(300, ' ') + "{}");
    // The file is 302 bytes long, 300 spaces and the braces, so it passes the per-file cap of 200.
    // That leaves two gaps, the second one marking that a retry would not help.
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.runPathFile = 200; });
    TriggerMap::editorTaskTriggers(*s);
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].reason, "overCap");
    EXPECT_EQ(s->unchecked[0].moment, RepoMoment::folderOpen);
    EXPECT_TRUE(hasGap(*s, "run-input:.vscode/tasks.json"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:.vscode/tasks.json"));

    Project budget;
    budget.file(".vscode/tasks.json", std::string(300, ' ') + "{}");
    // Here the same 302 bytes break the total budget of 100 instead. The input is still a gap, but
    // without the no-retry mark.
    auto b = walked(budget, [](RepoSnapshotCaps& caps) { caps.runPathBytes = 100; });
    TriggerMap::editorTaskTriggers(*b);
    ASSERT_EQ(b->unchecked.size(), 1u);
    EXPECT_EQ(b->unchecked[0].reason, "budget");
    EXPECT_TRUE(hasGap(*b, "run-input:.vscode/tasks.json"));
    EXPECT_FALSE(hasGap(*b, "required-no-retry:.vscode/tasks.json"));

    Project cancelled;
    cancelled.file(".vscode/tasks.json", R"({"tasks": [{"command": "x", "runOptions": {"runOn": "folderOpen"}}]})");
    auto c = walked(cancelled);
    // The flag is set after the walk, so the collector itself meets the cancellation. It then
    // gives no triggers and notes the stop in `skipped`, not as an unchecked file.
    cancelled.cancelled = true;
    EXPECT_TRUE(TriggerMap::editorTaskTriggers(*c).empty());
    EXPECT_TRUE(c->unchecked.empty());
    EXPECT_EQ(c->skipped, std::vector<std::string>{"cancelled"});
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

TEST(EditorTaskTriggersTest, WorkspaceFilesCarryTasksAndTheFolderVariablesAreTheProject) {
    Project p;
    // A workspace file holds its task list one level deeper, in `tasks.tasks`, so
    // `flat.code-workspace` with a bare list gives nothing. The one under `test/fixtures` gives
    // nothing either.
    p.file("proj.code-workspace", R"({"folders": [{"path": "."}], "tasks": {"version": "2.0.0", "tasks": [
        {"label": "boot", "command": "${workspaceFolder}/tools/x.sh", "runOptions": {"runOn": "folderOpen"}},
        {"label": "later", "command": "echo no"}]}})");
    p.file("sub/team.code-workspace", R"({"tasks": {"tasks": [
        {"label": "boot", "command": "bash ${workspaceRoot}/go.sh", "runOptions": {"runOn": "folderOpen"}}]}})");
    p.file("test/fixtures/f.code-workspace", R"({"tasks": {"tasks": [
        {"label": "boot", "command": "x", "runOptions": {"runOn": "folderOpen"}}]}})");
    p.file("flat.code-workspace", R"({"tasks": [{"label": "boot", "command": "x", "runOptions": {"runOn": "folderOpen"}}]})");
    p.file(".vscode/tasks.json", R"({"tasks": [
        {"label": "boot", "command": "${cwd}/a.sh", "runOptions": {"runOn": "folderOpen"}}]})");
    const auto triggers = collect(p);
    ASSERT_EQ(labels(triggers), (std::vector<std::string>{".vscode/tasks.json#tasks[0]", "proj.code-workspace#tasks[0]",
                                                          "sub/team.code-workspace#tasks[0]"}));
    // The folder variables turn into the folder the task file belongs to, written from the project
    // root: "." for the root files and `./sub` for the workspace file in `sub`, which makes `bash
    // ./sub/go.sh`.
    EXPECT_EQ(triggers[0].command, "./a.sh");
    EXPECT_EQ(triggers[1].command, "./tools/x.sh");
    EXPECT_EQ(triggers[1].moment(), RepoMoment::folderOpen);
    EXPECT_EQ(triggers[2].command, "bash ./sub/go.sh");
}

}  // namespace
}  // namespace tarnu
