#pragma once
// The fixed lists of configuration paths that several readers share: the
// agent hook files, the agent configuration files, the editor task files,
// the test for a file directly inside the root dev-container folder, and the
// two patterns that read a command out of a TOML file. Built once per
// process and only read afterwards.
#include <string>
#include <string_view>
#include <vector>

#include "rules/engine/deadline_regex.h"

namespace tarnu::TriggerMap {

// Files where agents keep hook tables, in reading order.
const std::vector<std::string>& agentHookFiles();
// The hook files with the tool-server files, unique and sorted, then the
// Codex configuration last.
const std::vector<std::string>& agentConfigFiles();
// The editor task files, in the order they are processed.
const std::vector<std::string>& editorTaskFiles();
// The editor task files followed by the agent configuration files: the
// files whose top-level folders the open-time check looks at.
const std::vector<std::string>& openTimeFiles();

// True for a path directly inside ".devcontainer" at the root.
bool isInRootDevcontainerFolder(std::string_view path);

// A `command` key assigned a double- or single-quoted string; group 1 is
// the quoted literal with its quotes.
const icu::RegexPattern& tomlCommandPattern();
// A double-quoted string (group 1: its inside) or a single-quoted one
// (group 2).
const icu::RegexPattern& tomlStringPattern();

}  // namespace tarnu::TriggerMap
