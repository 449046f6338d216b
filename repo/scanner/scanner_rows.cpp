#include "repo/scanner/scanner_rows.h"

#include <utility>

#include "repo/triggers/npm_scripts.h"

namespace tarnu::RepoScanner {
namespace {

void append(std::vector<Trigger>& into, std::vector<Trigger> more) {
    into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<Trigger> collectTriggers(RepoSnapshot& snapshot) {
    std::vector<Trigger> triggers;
    append(triggers, TriggerMap::npmScriptTriggers(snapshot));
    return triggers;
}

std::vector<Trigger> collectOpenTimeTriggers(RepoSnapshot& snapshot) {
    (void)snapshot;
    std::vector<Trigger> triggers;
    return triggers;
}

const std::vector<std::string>& agentConfigurationFiles() {
    static const std::vector<std::string> files{
        ".claude/settings.json", ".claude/settings.local.json", ".gemini/settings.json", ".cursor/hooks.json",
        ".windsurf/hooks.json",  ".devin/hooks.json",           ".devin/hooks.v1.json",  ".codex/hooks.json",
        ".codex/config.toml",    ".mcp.json",                   ".cursor/mcp.json",      ".vscode/mcp.json",
    };
    return files;
}

std::vector<RepoHit> projectSettingsHits(RepoSnapshot& snapshot) {
    (void)snapshot;
    return {};
}

std::vector<RepoHit> instructionHits(RepoSnapshot& snapshot) {
    (void)snapshot;
    return {};
}

std::vector<RepoHit> agentSettingsHits(RepoSnapshot& snapshot) {
    (void)snapshot;
    return {};
}

std::vector<RepoHit> hiddenCacheHits(RepoSnapshot& snapshot) {
    (void)snapshot;
    return {};
}

}  // namespace tarnu::RepoScanner
