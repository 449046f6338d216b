/*
 * Checks the tool configuration triggers at three levels: the name pattern alone, one file by path
 * and name, and the whole collector over small projects. The collector tests build a Project, walk
 * it into a snapshot, run the collector, and then look at both the triggers and the records left
 * in the snapshot. Caps, the clock and the cancel flag are set to force each kind of cut. The last
 * test calls the shared reader directly.
 */
#include "repo/collectors/tool_config_triggers.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "repo/collectors/collector_test_support.h"
#include "repo/triggers/npm_scripts.h"

namespace tarnu {
namespace {

using testing::hasGap;
using testing::Project;
using testing::walked;

// The refused names each miss by one part: "xvite" has a letter before the word, ".bak" follows
// the extension, "eslintrc.js" lacks its dot, and "karma.config.js" fails because karma is a fixed
// stem with ".conf", not a tool word.
TEST(ToolConfigTriggersTest, PatternMatchesWholeNames) {
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"VITE.CONFIG.TS", true},   {"vite.config.mts", true},    {".eslintrc.cjs", true},
        {".vite.config.js", true},  {"karma.conf.js", true},      {"Gruntfile.CTS", true},
        {"lint-staged.config.mjs", true},
        {"vite.config.json", false}, {"eslint.config.jsx", false}, {"karma.config.js", false},
        {"xvite.config.js", false},  {"vite.config.js.bak", false}, {"eslintrc.js", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TriggerMap::matchesToolConfigPattern(c.name), c.matches) << c.name;
    // Ends like a real configuration name, but is far over the 128-byte limit and is turned away
    // before the pattern runs.
    EXPECT_FALSE(TriggerMap::matchesToolConfigPattern(std::string(100000, 'a') + ".config.js"));
}

// The same "main.ts" name counts under .storybook and not under docs, so the path matters as well
// as the name. "main.json" fails on its extension.
TEST(ToolConfigTriggersTest, OneFileByPathAndName) {
    const auto storybook = TriggerMap::toolConfigTrigger(".storybook/main.tsx", "main.tsx");
    ASSERT_TRUE(storybook);
    EXPECT_EQ(storybook->source, Trigger::Source::toolConfig);
    EXPECT_EQ(storybook->action, Trigger::Action::run);
    EXPECT_EQ(storybook->label, "main.tsx");
    EXPECT_FALSE(storybook->command);
    EXPECT_TRUE(TriggerMap::toolConfigTrigger("apps/.storybook/main.JS", "main.JS"));
    EXPECT_FALSE(TriggerMap::toolConfigTrigger("docs/main.ts", "main.ts"));
    EXPECT_FALSE(TriggerMap::toolConfigTrigger(".storybook/main.json", "main.json"));

    const auto conftest = TriggerMap::toolConfigTrigger("tests/conftest.py", "conftest.py");
    ASSERT_TRUE(conftest);
    EXPECT_EQ(conftest->source, Trigger::Source::python);
    EXPECT_EQ(conftest->action, Trigger::Action::test);
    const auto nox = TriggerMap::toolConfigTrigger("noxfile.py", "noxfile.py");
    ASSERT_TRUE(nox);
    EXPECT_EQ(nox->action, Trigger::Action::install);

    const auto cargo = TriggerMap::toolConfigTrigger("build.rs", "build.rs");
    ASSERT_TRUE(cargo);
    EXPECT_EQ(cargo->source, Trigger::Source::cargo);
    EXPECT_EQ(cargo->action, Trigger::Action::open);
    EXPECT_EQ(cargo->title(), "cargo build \u00B7 build.rs");
    EXPECT_EQ(cargo->moment(), RepoMoment::runScript);
    EXPECT_FALSE(TriggerMap::toolConfigTrigger("README.md", "README.md"));
}

// The root has two table names, one workspace holds a third file, and two more files lie outside
// both, which gives three required triggers and two others.
TEST(ToolConfigTriggersTest, RequiredCandidatesThenListedFiles) {
    Project p;
    p.file("package.json", R"({"workspaces": ["apps/*"]})");
    p.file("setup.py", "x");
    p.file("vite.config.ts", "x");
    p.file("apps/web/package.json", "{}");
    p.file("apps/web/next.config.mjs", "x");
    p.file("tests/conftest.py", "x");
    p.file("deep/down/jest.config.js", "x");
    auto s = walked(p);
    const auto triggers = TriggerMap::toolConfigTriggers(*s);
    ASSERT_EQ(triggers.size(), 5u);
    // Candidate order: the names in table order, then the workspace files.
    EXPECT_EQ(triggers[0].file, "vite.config.ts");
    EXPECT_TRUE(triggers[0].required);
    EXPECT_EQ(triggers[1].file, "setup.py");
    EXPECT_EQ(triggers[1].source, Trigger::Source::python);
    EXPECT_EQ(triggers[1].action, Trigger::Action::install);
    EXPECT_TRUE(triggers[1].required);
    EXPECT_EQ(triggers[2].file, "apps/web/next.config.mjs");
    EXPECT_TRUE(triggers[2].required);
    // The rest in listing order, not required.
    std::vector<std::string> rest{triggers[3].file, triggers[4].file};
    // Sorted because the test does not fix the order in which the walk lists the two files.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"deep/down/jest.config.js", "tests/conftest.py"}));
    EXPECT_FALSE(triggers[3].required);
    EXPECT_FALSE(triggers[4].required);
    EXPECT_TRUE(s->skipped.empty());
}

// The pattern is asked once per name; the trigger stays the file's own.
TEST(ToolConfigTriggersTest, RepeatedNamesAreTriggersByTheirOwnPath) {
    // Three files share a name apart from case, and two share "main.ts". A memo that kept whole
    // triggers, or the Storybook answer, by base name would give wrong paths here.
    Project p;
    for (const char* file : {"a/jest.config.js", "b/jest.config.js", "docs/main.ts", "docs/.storybook/main.ts",
                             "c/JEST.config.js"})
        p.file(file, "x");
    auto s = walked(p);
    std::vector<std::string> files;
    for (const Trigger& trigger : TriggerMap::toolConfigTriggers(*s)) files.push_back(trigger.file);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a/jest.config.js", "b/jest.config.js", "c/JEST.config.js",
                                               "docs/.storybook/main.ts"}));
}

TEST(ToolConfigTriggersTest, UnreadableCandidateIsARunInput) {
    Project p;
    p.file("vite.config.ts", std::string(300, 'x'));
    // The file has 300 bytes against a cap of 200 for one file, so the read fails as "overCap". No
    // trigger comes out, as an attempted path is skipped by the sweep.
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.runPathFile = 200; });
    EXPECT_TRUE(TriggerMap::toolConfigTriggers(*s).empty());
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].file, "vite.config.ts");
    EXPECT_EQ(s->unchecked[0].reason, "overCap");
    EXPECT_EQ(s->unchecked[0].trigger, "vite.config.ts");
    EXPECT_EQ(s->unchecked[0].moment, RepoMoment::runScript);
    EXPECT_TRUE(hasGap(*s, "run-input:vite.config.ts"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:vite.config.ts"));
}

TEST(ToolConfigTriggersTest, BudgetCutStopsReadingButListedFilesStillCount) {
    Project p;
    p.file("vite.config.ts", std::string(300, 'x'));
    p.file("setup.py", "x");
    // Here the cap is on the total: 300 bytes do not fit in 100, and reading stops at
    // vite.config.ts. The later candidate setup.py is not attempted, so the sweep reports it as
    // not required.
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.runPathBytes = 100; });
    const auto triggers = TriggerMap::toolConfigTriggers(*s);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].file, "setup.py");
    EXPECT_FALSE(triggers[0].required);
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].reason, "budget");
    EXPECT_TRUE(hasGap(*s, "run-input:vite.config.ts"));
    // A budget cut, unlike the over-cap file above, must not leave the no-retry gap.
    EXPECT_FALSE(hasGap(*s, "required-no-retry:vite.config.ts"));
}

TEST(ToolConfigTriggersTest, CaseInsensitiveVolumeReadsTheListedSpelling) {
    Project p;
    p.file("Vite.Config.ts", "x");
    // The volume flag makes the table name resolve to the listed spelling. Without that step the
    // file would come from the sweep and not be required.
    auto s = walked(p, {}, [](RepoSnapshot::Creation& c) { c.caseInsensitiveVolume = true; });
    const auto triggers = TriggerMap::toolConfigTriggers(*s);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].file, "Vite.Config.ts");
    EXPECT_TRUE(triggers[0].required);
}

TEST(ToolConfigTriggersTest, RefusedLinkInAWorkspaceIsACandidate) {
    Project p;
    p.file("package.json", R"({"workspaces": ["w"]})");
    p.folder("w");
    // The link points outside the project, so the walk refuses it. Being directly in workspace
    // "w", it is still tried and ends as an unreadable run input.
    p.link("w/vite.config.ts", "/etc/hostname");
    auto s = walked(p);
    EXPECT_TRUE(TriggerMap::toolConfigTriggers(*s).empty());
    ASSERT_TRUE(s->refusedLinks.contains("w/vite.config.ts"));
    const auto* record = testing::uncheckedFor(*s, "w/vite.config.ts");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reason, "unreadable");
    EXPECT_TRUE(hasGap(*s, "run-input:w/vite.config.ts"));
}

TEST(ToolConfigTriggersTest, WorkspaceAfterTheRunDeadlineIsABudgetRecord) {
    Project p;
    p.file("package.json", R"({"workspaces": ["a", "b"]})");
    p.file("a/vite.config.ts", "x");
    p.file("b/vite.config.ts", "x");
    auto s = walked(p);
    // The workspaces are asked for while there is time left; the clock then moves 60 seconds, past
    // the run deadline.
    TriggerMap::workspaces(*s);
    p.clock.advance(seconds(60));
    const auto triggers = TriggerMap::toolConfigTriggers(*s);
    const auto* record = testing::uncheckedFor(*s, "a");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reason, "budget");
    EXPECT_EQ(record->moment, RepoMoment::runScript);
    EXPECT_TRUE(hasGap(*s, "run-input:a"));
    // The loop stops at the first folder, so "b" has no record of its own.
    EXPECT_EQ(testing::uncheckedFor(*s, "b"), nullptr);
}

TEST(ToolConfigTriggersTest, ReadRunInputsStopsAtCancellation) {
    Project p;
    p.file("a.js", "x");
    p.file("b.js", "x");
    auto s = walked(p);
    // Cancelled after the walk, so the listing is complete and the reads are what gets cut.
    p.cancelled = true;
    std::vector<std::string> read;
    Reachability::RunInputCallbacks callbacks;
    callbacks.read = [&](const std::string& path, const std::string&) { read.push_back(path); };
    const auto attempted = Reachability::readRunInputs({"a.js", "b.js"}, callbacks, true, *s);
    // The first path counts as attempted though its read was cancelled; the second is not reached.
    // A cancellation leaves a gap but no unchecked record.
    EXPECT_EQ(attempted, (std::unordered_set<std::string>{"a.js"}));
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(s->unchecked.empty());
    EXPECT_TRUE(hasGap(*s, "cancelled"));
}

}  // namespace
}  // namespace tarnu
