/*
 * Checks how local package targets are recognized, resolved and followed, and how project folder
 * variables are replaced in commands. Most tests are tables whose rows pair an input with its
 * exact result, with a trace of the input so that a failing row can be told apart. The last
 * LocalPackages test goes through a whole project instead: files are written, the snapshot is
 * walked, and the triggers and unchecked entries are compared in order.
 */
#include "repo/triggers/local_packages.h"

#include <gtest/gtest.h>

#include "repo/scan/repo_snapshot_test_fixture.h"
#include "repo/triggers/npm_scripts.h"
#include "repo/triggers/project_variables.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::LocalPackages {
namespace {

using Folder = std::optional<std::string>;

// Covers the three outcomes of npmTarget: a target with a folder, a target without one, and no
// target. The last two must stay distinct, because a target without a folder is reported as unread
// while a missing target is ignored.
TEST(LocalPackages, WhichNpmValuesNameATargetOnDisk) {
    struct Row {
        std::string folder;
        std::string value;
        std::optional<Target> target;
    };
    const std::vector<Row> rows{
        {"", "file:./vendor/x", Target{"./vendor/x", Folder("vendor/x")}},
        {"", "file:vendor/x", Target{"vendor/x", Folder("vendor/x")}},
        {"", "./vendor/x", Target{"./vendor/x", Folder("vendor/x")}},
        {"packages/a", "file:../b", Target{"../b", Folder("packages/b")}},
        {"packages/a", "../../x", Target{"../../x", Folder("x")}},
        {"", "file:../x", Target{"../x", std::nullopt}},
        {"", "../x", Target{"../x", std::nullopt}},
        {"", "/opt/x", Target{"/opt/x", std::nullopt}},
        {"", "~/x", Target{"~/x", std::nullopt}},
        {"", "file:///opt/x", Target{"/opt/x", std::nullopt}},
        {"", "file:./x.tgz", Target{"./x.tgz", std::nullopt}},
        {"", "./dist/x-1.0.0.TAR.GZ", Target{"./dist/x-1.0.0.TAR.GZ", std::nullopt}},
        {"", "portal:./vendor/x", Target{"./vendor/x", Folder("vendor/x")}},
        {"", ".", Target{".", Folder("")}},
        {"", "link:./vendor/x", std::nullopt},
        {"", "^1.2.3", std::nullopt},
        {"", "latest", std::nullopt},
        {"", "github:owner/repo", std::nullopt},
        {"", "owner/repo", std::nullopt},
        {"", "git+https://h.example/r.git", std::nullopt},
        {"", "https://h.example/x.tgz", std::nullopt},
        {"", "npm:other@1", std::nullopt},
        {"", "workspace:*", std::nullopt},
        {"", "file:", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(npmTarget(r.folder, r.value), r.target);
    }
}

// "./x" is declared in two maps, once with "file:" and once without, and must come out once. The
// version "1.0.0" gives nothing, and the path under "scripts" is ignored because that member is
// not a dependency map.
TEST(LocalPackages, TheFourDependencyMapsEachTargetOnce) {
    const auto parsed = JSONC::parse(
        R"({"dependencies":{"a":"file:./x","b":"1.0.0"},"devDependencies":{"c":"./x","d":"file:./y"},)"
        R"("optionalDependencies":{"e":"../z"},"peerDependencies":{"f":"file:./peer"},"scripts":{"g":"./s"}})",
        false);
    ASSERT_TRUE(parsed.object);
    const std::vector<Target> targets = npmTargets("", *parsed.object);
    std::vector<std::string> spelled;
    for (const Target& t : targets) spelled.push_back(t.spelled);
    // The order is part of the result: maps in the order npmTargets visits them, and entries in
    // the order they are written within a map.
    EXPECT_EQ(spelled, (std::vector<std::string>{"./x", "./y", "../z", "./peer"}));
}

// All rows are resolved from the root folder, so "../pkg" leaves the project and has no folder.
// Rows such as "-r other.txt" and the index option show that an option other than the editable one
// gives no target, even when its value holds a slash.
TEST(LocalPackages, WhichRequirementLinesInstallAFolder) {
    struct Row {
        std::string line;
        std::optional<Target> target;
    };
    const std::vector<Row> rows{
        {"./vendor/pkg", Target{"./vendor/pkg", Folder("vendor/pkg")}},
        {"-e ./build/pkg", Target{"./build/pkg", Folder("build/pkg")}},
        {"--editable=./build/pkg", Target{"./build/pkg", Folder("build/pkg")}},
        {"--editable ./build/pkg  # local", Target{"./build/pkg", Folder("build/pkg")}},
        {"-e .", Target{".", Folder("")}},
        {"./pkg[dev,test]", Target{"./pkg", Folder("pkg")}},
        {"pkg/sub ; python_version >= '3.8'", Target{"pkg/sub", Folder("pkg/sub")}},
        {"name @ file:./vendor/pkg", Target{"./vendor/pkg", Folder("vendor/pkg")}},
        {"file:../pkg", Target{"../pkg", std::nullopt}},
        {"-e ../pkg", Target{"../pkg", std::nullopt}},
        {"./dist/pkg-1.0-py3-none-any.whl", Target{"./dist/pkg-1.0-py3-none-any.whl", std::nullopt}},
        {"requests==2.31.0", std::nullopt},
        {"requests", std::nullopt},
        {"-r other.txt", std::nullopt},
        {"--index-url https://pypi.org/simple", std::nullopt},
        {"git+https://h.example/r.git#egg=x", std::nullopt},
        {"name @ https://h.example/x.whl", std::nullopt},
        {"# ./commented", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(requirementTarget("", r.line), r.target);
    }
}

// Each row runs one command through both replacements, since a variable known to one must pass
// unchanged through the other. Longer names such as "$CLAUDE_PROJECT_DIRS" and
// "${workspaceFolderBasename}" must not be replaced by their prefix, and a lone "$" at the end
// stays. Quotes that enclose just the variable go with it, while quotes around the whole path
// remain.
TEST(ProjectVariables, TheEditorAndAgentProjectFolderBecomesTheProjectPath) {
    struct Row {
        std::string in;
        std::string editor;
        std::string agent;
    };
    const std::vector<Row> rows{
        {"${workspaceFolder}/tools/x.sh", "./tools/x.sh", "${workspaceFolder}/tools/x.sh"},
        {"bash ${workspaceRoot}/x.sh && ${cwd}/y.sh", "bash ./x.sh && ./y.sh", "bash ${workspaceRoot}/x.sh && ${cwd}/y.sh"},
        {"${workspaceFolderBasename} ${env:HOME} $workspaceFolder", "${workspaceFolderBasename} ${env:HOME} $workspaceFolder",
         "${workspaceFolderBasename} ${env:HOME} $workspaceFolder"},
        {"bash $CLAUDE_PROJECT_DIR/.claude/hooks/x.sh", "bash $CLAUDE_PROJECT_DIR/.claude/hooks/x.sh",
         "bash ./.claude/hooks/x.sh"},
        {"\"${CLAUDE_PROJECT_DIR}\"/hooks/x.sh", "\"${CLAUDE_PROJECT_DIR}\"/hooks/x.sh", "./hooks/x.sh"},
        {"\"$CLAUDE_PROJECT_DIR/hooks/x.sh\"", "\"$CLAUDE_PROJECT_DIR/hooks/x.sh\"", "\"./hooks/x.sh\""},
        {"sh $GEMINI_PROJECT_DIR/x.sh $CLAUDE_PROJECT_DIRS", "sh $GEMINI_PROJECT_DIR/x.sh $CLAUDE_PROJECT_DIRS",
         "sh ./x.sh $CLAUDE_PROJECT_DIRS"},
        {"echo $", "echo $", "echo $"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(ProjectVariables::inEditorTask(r.in), r.editor);
        EXPECT_EQ(ProjectVariables::inAgentHook(r.in), r.agent);
    }
    // The second argument takes the place of the default ".", for a task whose project folder is
    // not the root.
    EXPECT_EQ(ProjectVariables::inEditorTask("${workspaceFolder}/x.sh", "./sub"), "./sub/x.sh");
}

}  // namespace
}  // namespace tarnu::LocalPackages

namespace tarnu::LocalPackages {
namespace {

// Follows a chain of local packages: the root names "vendor/a", whose own "file:../d" is resolved
// from "vendor/a" and so means "vendor/d". The root's other two targets lie outside the project or
// are an archive, and must appear as unchecked entries.
TEST(LocalPackages, PackageFilesOfLocalTargetsAreReadByPathAndTheUnreadableOnesTold) {
    testing::Project p;
    p.file("package.json", R"({"name":"app","dependencies":{"a":"file:./vendor/a","b":"../b","c":"file:./c.tgz"}})");
    p.file("vendor/a/package.json", R"({"name":"a","scripts":{"install":"node-gyp rebuild"},"dependencies":{"d":"file:../d"}})");
    p.file("vendor/d/package.json", R"({"name":"d","scripts":{"preinstall":"echo d"}})");
    auto s = p.snapshot();
    // The walk comes first, because npmScriptTriggers asks the snapshot for the package files it
    // listed.
    s->walk(p.clock.now() + seconds(5));
    const std::vector<Trigger> triggers = TriggerMap::npmScriptTriggers(*s);
    std::vector<std::string> found;
    for (const Trigger& t : triggers) found.push_back(t.file + "#" + t.label);
    // "vendor/a" comes before "vendor/d" because a local package joins the queue when the file
    // that declares it is read.
    EXPECT_EQ(found, (std::vector<std::string>{"vendor/a/package.json#scripts.install",
                                               "vendor/d/package.json#scripts.preinstall"}));
    std::vector<std::string> told;
    for (const auto& u : s->unchecked) told.push_back(u.file + ": " + u.trigger);
    // The entry's file is the path from the root, "c.tgz", while the trigger text repeats the
    // spelling "./c.tgz".
    EXPECT_EQ(told, (std::vector<std::string>{"../b: installs a local package it could not read: ../b",
                                              "c.tgz: installs a local package it could not read: ./c.tgz"}));
}

}  // namespace
}  // namespace tarnu::LocalPackages
