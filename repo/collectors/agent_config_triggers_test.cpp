/*
 * Checks the agent-configuration collector on small projects, comparing the triggers with one-line
 * summaries. Those tests fill a project, walk it into a snapshot and run the collector on that, in
 * this order. The path lists, the shell quoting and the Codex text are checked by calling their
 * functions directly, without a snapshot. Where a file cannot be read or repeats a key, the
 * records left in the snapshot are compared as well.
 */
#include "repo/collectors/agent_config_triggers.h"

#include <gtest/gtest.h>

#include "repo/collectors/collector_paths.h"
#include "repo/collectors/collector_test_support.h"

namespace tarnu {
namespace {

using Slot = JSONC::SourceMap::Slot;
using testing::hasGap;
using testing::Project;
using testing::walked;

std::vector<std::string> summary(const std::vector<Trigger>& triggers) {
    std::vector<std::string> out;
    for (const auto& t : triggers) out.push_back(t.file + "#" + t.label + "=" + t.command.value_or("<none>"));
    return out;
}

TEST(AgentConfigTriggersTest, PathLists) {
    EXPECT_EQ(TriggerMap::agentHookFiles().size(), 8u);
    const std::vector<std::string> config{".claude/settings.json", ".claude/settings.local.json", ".codex/hooks.json",
                                          ".cursor/hooks.json",    ".cursor/mcp.json",            ".devin/hooks.json",
                                          ".devin/hooks.v1.json",  ".gemini/settings.json",       ".mcp.json",
                                          ".vscode/mcp.json",      ".windsurf/hooks.json",        ".codex/config.toml"};
    EXPECT_EQ(TriggerMap::agentConfigFiles(), config);
    EXPECT_EQ(TriggerMap::editorTaskFiles(), (std::vector<std::string>{".vscode/tasks.json", ".cursor/tasks.json"}));
    EXPECT_EQ(TriggerMap::openTimeFiles().size(), 14u);
    // Only a file directly inside the root's ".devcontainer" folder qualifies: one level deeper,
    // the bare file in the root and a folder under "x/" are rejected.
    EXPECT_TRUE(TriggerMap::isInRootDevcontainerFolder(".devcontainer/devcontainer.json"));
    EXPECT_FALSE(TriggerMap::isInRootDevcontainerFolder(".devcontainer/a/devcontainer.json"));
    EXPECT_FALSE(TriggerMap::isInRootDevcontainerFolder(".devcontainer.json"));
    EXPECT_FALSE(TriggerMap::isInRootDevcontainerFolder("x/.devcontainer/devcontainer.json"));
}

TEST(AgentConfigTriggersTest, HookFilesThenCodexThenSettingsThenServers) {
    Project p;
    p.file(".claude/settings.json",
           "{\n  \"apiKeyHelper\": \"./key.sh\",\n  \"hooks\": {\"PreToolUse\": [{\"matcher\": \"*\", \"hooks\": [\n"
           "    {\"type\": \"command\", \"command\": \"./x.sh\"}]}]},\n"
           "  \"statusLine\": {\"type\": \"command\", \"command\": \"st\"}\n}");
    p.file(".codex/config.toml", "[hooks]\nSessionStart = [{ command = \"echo a\" }]\n");
    // "b" stands before "a" in the file, yet "a" comes first in the result, since members are read
    // in ascending key order. The number 3 is not a string and drops out; the empty command
    // becomes ''.
    p.file(".mcp.json", R"({"mcpServers": {"b": {"command": "npx", "args": ["-y", "my server", 3]}, "a": {"command": ""}}})");
    p.file(".devin/hooks.json", R"({"workspaceOpen": [{"command": "boot"}]})");
    p.file(".cursor/hooks.json", R"({"stop": [{"command": "no"}]})");
    auto s = walked(p);
    const auto triggers = TriggerMap::agentConfigTriggers(*s);
    EXPECT_EQ(summary(triggers), (std::vector<std::string>{
                                     ".claude/settings.json#hooks.PreToolUse=./x.sh",
                                     ".devin/hooks.json#hooks.workspaceOpen=boot",
                                     ".codex/config.toml#hooks.SessionStart=echo a",
                                     ".claude/settings.json#apiKeyHelper=./key.sh",
                                     ".claude/settings.json#statusLine=st",
                                     ".mcp.json#servers.a=''",
                                     ".mcp.json#servers.b=npx -y 'my server'",
                                 }));
    const Trigger& hook = triggers[0];
    EXPECT_EQ(hook.action, Trigger::Action::agent);
    EXPECT_EQ(hook.source, Trigger::Source::agentHook);
    // The path leads from the top of the document to the command string: the first matcher entry,
    // index 0, then the first of its inner hooks, also index 0.
    const std::vector<Slot> path{Slot::key("hooks"), Slot::key("PreToolUse"), Slot::index(0), Slot::key("hooks"),
                                 Slot::index(0),     Slot::key("command")};
    EXPECT_EQ(hook.sourcePath, path);
    ASSERT_TRUE(hook.sourcePoint);
    EXPECT_EQ(hook.sourcePoint->line, 4);
    EXPECT_EQ(hook.sourcePoint->column, 36);
    EXPECT_EQ(hook.moment(), RepoMoment::agentSession);
    EXPECT_EQ(triggers[1].moment(), RepoMoment::folderOpen);
    // Index 2 is the Codex trigger; the line scan records no position.
    EXPECT_FALSE(triggers[2].sourcePath);
    EXPECT_TRUE(s->unchecked.empty());
}

TEST(AgentConfigTriggersTest, ServerTables) {
    Project p;
    // The string under `mcpServers` shadows the valid `servers` table, so this file gives no
    // trigger.
    p.file(".cursor/mcp.json", R"({"mcpServers": "x", "servers": {"a": {"command": "a"}}})");
    // `args` that is not a list is ignored, which leaves `run` alone. The repeated `x` lies
    // outside the server table and so leaves no record.
    p.file(".vscode/mcp.json", R"({"servers": {"v": {"command": "run", "args": "not a list"}}, "x": 1, "x": 2})");
    auto s = walked(p);
    EXPECT_EQ(summary(TriggerMap::agentConfigTriggers(*s)), (std::vector<std::string>{".vscode/mcp.json#servers.v=run"}));
    EXPECT_TRUE(s->unchecked.empty());
}

// A quote inside a word closes the quoted part, is written escaped and opens a new one: it's
// becomes 'it', \' and 's' run together. A word without metacharacters stays bare, accented
// letters included.
TEST(AgentConfigTriggersTest, ShellJoining) {
    const struct {
        std::vector<std::string> words;
        const char* line;
    } cases[] = {
        {{"npx", "-y", "my server"}, "npx -y 'my server'"},
        {{""}, "''"},
        {{"it's"}, "'it'\\''s'"},
        {{"a\nb", "c"}, "a\nb c"},
        {{"$HOME", "x*", "a\\b"}, "'$HOME' 'x*' 'a\\b'"},
        {{"caf\u00e9"}, "caf\u00e9"},
        {{"'\u0301"}, "''\\''\u0301'"},
    };
    for (const auto& c : cases) EXPECT_EQ(TriggerMap::shellJoined(c.words), c.line);
}

// Among the cases: an unquoted command gives no server, a `hooks` key inside a server table is not
// read as a hook, U+3000 and U+00A0 are trimmed as spaces, and U+2028 ends a line.
TEST(AgentConfigTriggersTest, CodexConfiguration) {
    const struct {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"[mcp_servers.docs]\ncommand = \"uvx\"\nargs = [\"docs-server\", \"--port\", \"8080\"]\n",
         {".codex/config.toml#mcp_servers.docs=uvx docs-server --port 8080"}},
        {"[mcp_servers.docs]\ncommand = uvx\n[other]\n", {}},
        {"[hooks]\nSessionStart = [{ command = \"echo a\" }, { command = 'echo b' }]\n[hooks.Stop]\ncommand = \"echo c\"\n",
         {".codex/config.toml#hooks.SessionStart=echo a", ".codex/config.toml#hooks.SessionStart=echo b",
          ".codex/config.toml#hooks.Stop=echo c"}},
        {"[hooks]\n# x = { command = \"no\" }\n", {}},
        {"[hooks]\r\nx = { command = \"a\\\"b\" }\r\n", {".codex/config.toml#hooks.x=a\\\"b"}},
        {"[[mcp_servers.s]]\n\u3000command = 'c' \u00a0\nargs = ['x']\n[hooks]\ny = { command = \"h\" }",
         {".codex/config.toml#mcp_servers.s=c x", ".codex/config.toml#hooks.y=h"}},
        {"[mcp_servers.p]\ncommand = \"a\"\nhooks = { command = \"not while a server is pending\" }\n",
         {".codex/config.toml#mcp_servers.p=a"}},
        {"hooks = { command = \"top\" }\u2028[x]", {".codex/config.toml#hooks.hooks=top"}},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(TriggerMap::codexConfigTriggers(c.text)), c.expected) << c.text;
    EXPECT_EQ(TriggerMap::tomlStrings(R"(["a\n", 'b', c])"), (std::vector<std::string>{"a\\n", "b"}));
}

TEST(AgentConfigTriggersTest, UnreadableFiles) {
    Project p;
    // 302 bytes against a cap of 200. Even if read, the file would hold no servers, so the empty
    // result alone proves little; the record and the gaps show that the read failed.
    p.file(".mcp.json", std::string(300, ' ') + "{}");
    auto s = walked(p, [](RepoSnapshotCaps& caps) { caps.runPathFile = 200; });
    EXPECT_TRUE(TriggerMap::agentConfigTriggers(*s).empty());
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].reason, "overCap");
    EXPECT_EQ(s->unchecked[0].trigger, ".mcp.json");
    EXPECT_EQ(s->unchecked[0].moment, RepoMoment::agentSession);
    EXPECT_TRUE(hasGap(*s, "run-input:.mcp.json"));
    EXPECT_TRUE(hasGap(*s, "required-no-retry:.mcp.json"));

    Project codex;
    codex.file(".codex/config.toml", std::string(300, '#'));
    // A different cap from the one above: the Codex file is read through `readRunInput`, not
    // `readGroupFile`.
    auto c = walked(codex, [](RepoSnapshotCaps& caps) { caps.perFile = 200; });
    EXPECT_TRUE(TriggerMap::agentConfigTriggers(*c).empty());
    ASSERT_EQ(c->unchecked.size(), 1u);
    EXPECT_EQ(c->unchecked[0].trigger, ".codex/config.toml");
    EXPECT_TRUE(hasGap(*c, "file:.codex/config.toml"));
    EXPECT_TRUE(hasGap(*c, "run-input:.codex/config.toml"));

    Project cancelled;
    cancelled.file(".claude/settings.json", R"({"apiKeyHelper": "k"})");
    auto k = walked(cancelled);
    // Set after the walk, so that it is the collector's read that is cancelled. Otherwise the file
    // would give an `apiKeyHelper` trigger with the command `k`.
    cancelled.cancelled = true;
    EXPECT_TRUE(TriggerMap::agentConfigTriggers(*k).empty());
    EXPECT_TRUE(k->unchecked.empty());
    EXPECT_EQ(k->skipped, std::vector<std::string>{"cancelled"});
}

TEST(AgentConfigTriggersTest, IssuesByGroup) {
    Project p;
    p.file(".cursor/hooks.json", R"({"a": 1, "a": 2})");
    // Both files repeat `a`, but only the hook file's is recorded; in a servers file only issues
    // inside the server table count, here the repeated `command`.
    p.file(".vscode/mcp.json", R"({"a": 1, "a": 2, "servers": {"s": {"command": "x", "command": "y"}}})");
    auto s = walked(p);
    TriggerMap::agentConfigTriggers(*s);
    std::vector<std::string> records;
    for (const auto& u : s->unchecked) records.push_back(u.reason + ":" + u.trigger);
    EXPECT_EQ(records, (std::vector<std::string>{"duplicateKey:.cursor/hooks.json \u00B7 a",
                                                 "duplicateKey:.vscode/mcp.json \u00B7 servers.s.command"}));
}

}  // namespace
}  // namespace tarnu
