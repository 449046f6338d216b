/*
 * Runs the dev-container collector on small fixture projects and checks both of its results: the
 * triggers it returns, and the unread inputs and gaps it leaves on the snapshot. The project is
 * written and walked before the collector is called. Cancellation and lost permissions are brought
 * in between those two steps, so that they strike the collector and not the walk.
 */
#include "repo/collectors/devcontainer_triggers.h"

#include <gtest/gtest.h>

#include "repo/collectors/collector_test_support.h"

#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using testing::hasGap;
using testing::Project;
using testing::walked;

std::vector<std::string> summary(const std::vector<Trigger>& triggers) {
    std::vector<std::string> out;
    for (const auto& t : triggers) out.push_back(t.file + "#" + t.label + "=" + t.command.value_or("<none>"));
    return out;
}

TEST(DevcontainerTriggersTest, InitializeCommandRunsOnTheHost) {
    Project p;
    p.file(".devcontainer/devcontainer.json", R"({"initializeCommand": "./setup.sh"})");
    auto s = walked(p);
    const auto triggers = TriggerMap::devcontainerTriggers(*s);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].source, Trigger::Source::devcontainerHost);
    EXPECT_EQ(triggers[0].action, Trigger::Action::open);
    EXPECT_EQ(triggers[0].label, "initializeCommand");
    EXPECT_EQ(triggers[0].command, "./setup.sh");
    EXPECT_EQ(triggers[0].file, ".devcontainer/devcontainer.json");
    EXPECT_EQ(triggers[0].title(), ".devcontainer/devcontainer.json");
    EXPECT_EQ(triggers[0].moment(), RepoMoment::folderOpen);
    EXPECT_FALSE(triggers[0].required);
    EXPECT_TRUE(s->unchecked.empty());
    EXPECT_TRUE(s->skipped.empty());
}

TEST(DevcontainerTriggersTest, CommandShapesAndFileOrder) {
    Project p;
    p.file(".devcontainer.json", R"({"postStartCommand": {"web": ["npm", "start"], "api": "node api.js"}})");
    p.file(".devcontainer/devcontainer.json", R"({
        "postAttachCommand": 3, "postCreateCommand": ["npm", 1, "install"], "onCreateCommand": [],
        "updateContentCommand": {}, "initializeCommand": "init"})");
    p.file(".devcontainer/node/devcontainer.json", R"({"onCreateCommand": "node"})");
    p.folder(".devcontainer/empty");
    auto s = walked(p);
    // Definitions come in candidate order, keys in lifecycle order and named commands by name, so
    // "api" precedes "web" although it is written later. The number inside the array is dropped,
    // giving "npm install", while the values 3, [] and {} yield no trigger.
    EXPECT_EQ(summary(TriggerMap::devcontainerTriggers(*s)),
              (std::vector<std::string>{
                  ".devcontainer.json#postStartCommand=node api.js",
                  ".devcontainer.json#postStartCommand=npm start",
                  ".devcontainer/devcontainer.json#initializeCommand=init",
                  ".devcontainer/devcontainer.json#postCreateCommand=npm install",
                  ".devcontainer/node/devcontainer.json#onCreateCommand=node",
              }));
    EXPECT_TRUE(s->unchecked.empty());
    // The snapshot also keeps the answer to a probe that found nothing, so the empty subfolder
    // leaves a trace without becoming an unchecked input.
    EXPECT_EQ(s->told["exists|.devcontainer/empty/devcontainer.json"], "0");
}

TEST(DevcontainerTriggersTest, IssuesOnlyUnderCommandKeys) {
    Project p;
    // Both keys are duplicated, but "name" is no command key, so one record is expected and not
    // two.
    p.file(".devcontainer.json", R"({"postCreateCommand": "a", "postCreateCommand": "b", "name": 1, "name": 2})");
    auto s = walked(p);
    TriggerMap::devcontainerTriggers(*s);
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].reason, "duplicateKey");
    EXPECT_EQ(s->unchecked[0].trigger, ".devcontainer.json \u00B7 postCreateCommand");
    EXPECT_EQ(s->unchecked[0].moment, RepoMoment::folderOpen);
}

TEST(DevcontainerTriggersTest, UnreadableDefinitions) {
    Project p;
    // The 300 leading spaces alone exceed the cap of 200, so the valid JSON behind them is never
    // parsed and the reason is "overCap".
    p.file(".devcontainer/devcontainer.json", std::string(300, ' ') + R"({"initializeCommand": "x"})");
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.runPathFile = 200; });
    EXPECT_TRUE(TriggerMap::devcontainerTriggers(*s).empty());
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].reason, "overCap");
    EXPECT_TRUE(hasGap(*s, "run-input:.devcontainer/devcontainer.json"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:.devcontainer/devcontainer.json"));

    Project cancelled;
    cancelled.file(".devcontainer/devcontainer.json", R"({"initializeCommand": "x"})");
    auto c = walked(cancelled);
    // Set after the walk has finished. The expected trace is the single "cancelled" gap, with no
    // unchecked record for the definition, unlike the over-cap case above.
    cancelled.cancelled = true;
    EXPECT_TRUE(TriggerMap::devcontainerTriggers(*c).empty());
    EXPECT_TRUE(c->unchecked.empty());
    EXPECT_EQ(c->skipped, std::vector<std::string>{"cancelled"});
}

TEST(DevcontainerTriggersTest, RefusedSubFolderIsACandidate) {
    Project p;
    p.folder(".devcontainer");
    p.link(".devcontainer/linked", "/tmp");
    auto s = walked(p);
    TriggerMap::devcontainerTriggers(*s);
    // The link appears in no definition on disk; its candidate path is built from the refused
    // links, which is why the record below names a file inside it.
    EXPECT_EQ(TriggerMap::refusedDevcontainerFolders(s->refusedLinks), std::vector<std::string>{".devcontainer/linked"});
    const auto* record = testing::uncheckedFor(*s, ".devcontainer/linked/devcontainer.json");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reason, "unreadable");
}

TEST(DevcontainerTriggersTest, UnlistableFolderIsARunInput) {
    // Mode 0 does not stop a process that bypasses permission checks, so the listing would succeed
    // and the expectations below would fail.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "runs without permission checks";
    Project p;
    p.file(".devcontainer/node/devcontainer.json", R"({"onCreateCommand": "node"})");
    // The walk needs the folder readable; its permissions are removed only afterwards, so that the
    // collector's own listing meets the failure.
    auto s = walked(p);
    ::chmod((p.root / ".devcontainer").c_str(), 0);
    TriggerMap::devcontainerTriggers(*s);
    const auto* record = testing::uncheckedFor(*s, ".devcontainer");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reason, "unreadable");
    EXPECT_EQ(record->trigger, ".devcontainer");
    EXPECT_TRUE(hasGap(*s, "run-input:.devcontainer"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:.devcontainer"));
}

TEST(DevcontainerTriggersTest, ManyAbsentCandidatesEndInFanOut) {
    Project p;
    // With the two fixed places this makes 262 absent candidates, more than the limit of 256. The
    // count in the record is the limit, not the number of folders.
    for (int k = 0; k < 260; ++k) p.folder(".devcontainer/d" + std::to_string(k));
    auto s = walked(p);
    EXPECT_TRUE(TriggerMap::devcontainerTriggers(*s).empty());
    const auto* record = testing::uncheckedFor(*s, ".devcontainer");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reason, "fanOut");
    EXPECT_EQ(record->count, 256);
    // "fanOut" is not "budget", so the no-retry gap is expected beside the run-input gap.
    EXPECT_TRUE(hasGap(*s, "run-input:.devcontainer"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:.devcontainer"));
}

}  // namespace
}  // namespace tarnu
