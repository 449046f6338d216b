#pragma once
// The agent-configuration collector: commands that AI coding agents and
// their editors run from project files without the user typing them, namely
// hook commands at agent events, credential and status-line commands, and
// the start commands of tool servers. Four groups of files, always in this
// order: the hook files, the Codex configuration, the Claude settings and
// the tool-server files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"

namespace tarnu::TriggerMap {

std::vector<Trigger> agentConfigTriggers(RepoSnapshot& snapshot);

// The hooks and tool servers of a ".codex/config.toml" text, read line by
// line; never fails.
std::vector<Trigger> codexConfigTriggers(std::string_view text);

// One pending "[mcp_servers.<name>]" table of the Codex configuration.
struct CodexServer {
    std::optional<std::string> name{};
    std::optional<std::string> command{};
    std::vector<std::string> arguments{};
};
// Appends the server's trigger when it has a name and a command; clears it.
void flushCodexServer(CodexServer& server, std::vector<Trigger>& into);

// The raw insides of the quoted strings of a TOML value, escapes as written.
std::vector<std::string> tomlStrings(std::string_view text);

// Words as one shell line: a word holding a shell metacharacter is single
// quoted (a single quote written '\''); an empty word is ''.
std::string shellJoined(const std::vector<std::string>& words);

}  // namespace tarnu::TriggerMap
