/*
 * Checks the values derived from a Trigger: its title, the moment it runs at, its package
 * directory, its identity in sets and the text forms of its enums. A second group checks the keys
 * used for trigger maps, where an absent path and an empty one must stay apart. Both groups
 * compare plain values built in place and read no files.
 */
#include "repo/triggers/trigger.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tarnu {
namespace {

using A = Trigger::Action;
using S = Trigger::Source;

// Sets just the four fields that the tests vary; the others keep their defaults, which the
// identity test relies on when it changes one at a time.
Trigger make(A action, S source, std::string file, std::string label) {
    return Trigger{.action = action, .source = source, .file = std::move(file), .label = std::move(label)};
}

TEST(TriggerTest, Titles) {
    struct Case {
        Trigger trigger;
        std::string title;
    };
    // The cases pin when the file is shown. An npm run title leaves out a package.json at the root
    // but adds "packages/ui/package.json" after the script name. An npm task names its file even
    // at the root, and a git hook shows its path alone. A run trigger labelled "main" has no
    // script name, so the path is its whole title, while "scripts.scripts.x" comes down to "x".
    const std::vector<Case> cases{
        {make(A::install, S::npmScript, "package.json", "scripts.postinstall"), "npm install"},
        {make(A::run, S::npmScript, "packages/ui/package.json", "scripts.build"), "npm run build \u00B7 packages/ui/package.json"},
        {make(A::run, S::npmScript, "package.json", "scripts.dev"), "npm run dev"},
        {make(A::run, S::npmScript, "a/package.json", "scripts.dev"), "npm run dev \u00B7 a/package.json"},
        {make(A::install, S::npmScript, "package.json", "binding.gyp"), "npm install"},
        {make(A::run, S::npmScript, "package.json", "main"), "package.json"},
        {make(A::run, S::npmScript, "a/package.json", "main"), "a/package.json"},
        {make(A::test, S::npmScript, "a/package.json", "main"), "npm test \u00B7 a/package.json"},
        {make(A::run, S::npmScript, "package.json", "scripts.scripts.x"), "npm run x"},
        {make(A::open, S::npmTask, "package.json", "scripts.lint"), "script lint \u00B7 package.json"},
        {make(A::test, S::python, "conftest.py", "conftest.py"), "pytest \u00B7 conftest.py"},
        {make(A::install, S::python, "setup.py", "setup.py"), "pip install \u00B7 setup.py"},
        {make(A::run, S::cargo, "build.rs", "build.rs"), "cargo build \u00B7 build.rs"},
        {make(A::commit, S::gitHook, ".husky/pre-commit", "pre-commit"), ".husky/pre-commit"},
    };
    // The label is printed on failure to tell which row broke, as the loop has one expectation for
    // all of them.
    for (const auto& c : cases) EXPECT_EQ(c.trigger.title(), c.title) << c.trigger.label;
}

// The same action can mean different moments: open on a devcontainer is a folder opening, and an
// agent hook is one too if its label is exactly "hooks.workspaceOpen". With a capital W it counts
// as an agent session.
TEST(TriggerTest, MomentsAndPackageDirectory) {
    EXPECT_EQ(make(A::install, S::npmScript, "package.json", "x").moment(), RepoMoment::install);
    EXPECT_EQ(make(A::test, S::npmScript, "package.json", "x").moment(), RepoMoment::runScript);
    EXPECT_EQ(make(A::agent, S::agentHook, "f", "hooks.workspaceOpen").moment(), RepoMoment::folderOpen);
    EXPECT_EQ(make(A::agent, S::agentHook, "f", "hooks.WorkspaceOpen").moment(), RepoMoment::agentSession);
    EXPECT_EQ(make(A::test, S::python, "f", "x").moment(), RepoMoment::runScript);
    EXPECT_EQ(make(A::install, S::python, "f", "x").moment(), RepoMoment::install);
    EXPECT_EQ(make(A::commit, S::gitConfig, "f", "x").moment(), RepoMoment::gitHook);
    EXPECT_EQ(make(A::open, S::devcontainer, "f", "x").moment(), RepoMoment::folderOpen);
    EXPECT_EQ(make(A::run, S::toolConfig, "vite.config.ts", "x").packageDirectory(), "");
    EXPECT_EQ(make(A::run, S::toolConfig, "apps/web/vite.config.ts", "x").packageDirectory(), "apps/web");
    // A git hook has no package directory, even when its file lies in nested folders.
    EXPECT_EQ(make(A::commit, S::gitHook, "a/b/hook", "x").packageDirectory(), "");
    EXPECT_TRUE(isOutsideRunAndTest(A::install));
    EXPECT_FALSE(isOutsideRunAndTest(A::test));
}

// Location fields and the required flag may be filled in differently for one trigger, so they must
// change neither equality nor hash. An unordered_set would otherwise keep both copies.
TEST(TriggerTest, IdentityIgnoresLocationsAndRequired) {
    Trigger a = make(A::run, S::npmScript, "package.json", "scripts.dev");
    Trigger b = a;
    b.required = true;
    b.sourcePoint = RepoTriggerSourceLocations::Point{3, 4};
    b.sourcePath = std::vector<JSONC::SourceMap::Slot>{JSONC::SourceMap::Slot::key("scripts")};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Trigger>{}(a), std::hash<Trigger>{}(b));
    std::unordered_set<Trigger> set{a, b};
    EXPECT_EQ(set.size(), 1u);
    // The reason is part of the identity, and so is the command: setting it to an empty string
    // already makes a different trigger.
    Trigger c = a;
    c.reason = "why";
    EXPECT_NE(a, c);
    Trigger d = a;
    d.command = "";
    EXPECT_NE(a, d);
}

// Parsing is case-sensitive, and an unknown spelling gives nullopt.
TEST(TriggerTest, RawValues) {
    EXPECT_EQ(parseTriggerAction("install"), A::install);
    EXPECT_EQ(parseTriggerAction("Install"), std::nullopt);
    EXPECT_EQ(parseTriggerSource("devcontainerHost"), S::devcontainerHost);
    EXPECT_EQ(toString(S::cargo), "cargo");
}

}  // namespace
}  // namespace tarnu

#include "repo/triggers/trigger_map_keys.h"

namespace tarnu {
namespace {

// A key without a path and a key with an empty path are different keys, so three insertions with
// one repeat leave two entries.
TEST(TriggerMapKeysTest, AbsentPathDiffersFromEmptyAndCasesDiffer) {
    using TriggerMap::Dependency;
    using TriggerMap::NpmKey;
    using TriggerMap::TaskNode;
    const NpmKey none{.script = "build"};
    const NpmKey empty{.script = "build", .path = ""};
    EXPECT_NE(none, empty);
    std::unordered_set<NpmKey> keys{none, empty, none};
    EXPECT_EQ(keys.size(), 2u);
    // Values of different alternatives must differ too: a task index is not an npm key, and a
    // dependency given by the name "build" is not the npm key whose script is "build".
    EXPECT_NE((TaskNode{std::int64_t{0}}), (TaskNode{none}));
    EXPECT_NE((Dependency{Dependency::Name{"build"}}), (Dependency{none}));
    std::unordered_set<Dependency> deps{Dependency{Dependency::Name{"build"}}, Dependency{none}, Dependency{none}};
    EXPECT_EQ(deps.size(), 2u);
}

}  // namespace
}  // namespace tarnu
