#pragma once
// Every part of `TriggerMap`, the collectors of what a project runs by
// itself, in one include. The parts live with what they read, in the folders
// below the scanner; this header is where a reader finds them all, and the
// scan's rows include it.
//
// repo/triggers
//   npm_scripts.h             package scripts, native builds and main
//                             entries; the workspace folder reader
//   trigger_map_keys.h        the keys of the editor-task dependency graph
//   local_packages.h          packages installed from a path on disk
// repo/collectors
//   editor_task_triggers.h    editor tasks run on folder open
//   devcontainer_triggers.h   dev-container lifecycle commands
//   agent_config_triggers.h   agent hooks, credential and status-line
//                             commands, tool servers
//   tool_config_triggers.h    tool configurations that are programs; the
//                             run-input list reader
//   build_script_triggers.h   build scripts and backends a manifest names
//   collector_paths.h         the configuration path lists the collectors
//                             and the open-time check share
//   parse_issue_records.h     tolerated parse issues as unchecked records
//   toml_quote_scan.h         the linear TOML command matchers
// repo/git
//   git_triggers.h            git hooks and command-running git settings
//   git_config.h              the link test of project paths (`isLink`)
// repo/hidden
//   hidden_cache_rule.h       hidden code folders in node_modules/.cache
// repo/deps
//   lock_line_source.h        where a lockfile line says a package comes from
// repo/scan
//   repo_tool_config_names.h  the names of the tool configurations
#include "repo/collectors/agent_config_triggers.h"
#include "repo/collectors/build_script_triggers.h"
#include "repo/collectors/collector_paths.h"
#include "repo/collectors/devcontainer_triggers.h"
#include "repo/collectors/editor_task_triggers.h"
#include "repo/collectors/parse_issue_records.h"
#include "repo/collectors/toml_quote_scan.h"
#include "repo/collectors/tool_config_triggers.h"
#include "repo/deps/lock_line_source.h"
#include "repo/git/git_config.h"
#include "repo/git/git_triggers.h"
#include "repo/hidden/hidden_cache_rule.h"
#include "repo/scan/repo_tool_config_names.h"
#include "repo/triggers/local_packages.h"
#include "repo/triggers/npm_scripts.h"
#include "repo/triggers/trigger_map_keys.h"
