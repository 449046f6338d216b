#include "repo/scanner/scanner_rows.h"

#include <utility>

#include "repo/collectors/agent_config_triggers.h"
#include "repo/collectors/devcontainer_triggers.h"
#include "repo/collectors/editor_task_triggers.h"
#include "repo/collectors/tool_config_triggers.h"
#include "repo/git/git_triggers.h"
#include "repo/hidden/hidden_cache_rule.h"
#include "repo/settings/agent_rules.h"
#include "repo/settings/package_manager_rules.h"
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
    append(triggers, TriggerMap::editorTaskTriggers(snapshot));
    append(triggers, TriggerMap::devcontainerTriggers(snapshot));
    append(triggers, TriggerMap::gitHookTriggers(snapshot));
    append(triggers, TriggerMap::gitConfigTriggers(snapshot));
    append(triggers, TriggerMap::agentConfigTriggers(snapshot));
    append(triggers, TriggerMap::toolConfigTriggers(snapshot));
    return triggers;
}

std::vector<Trigger> collectOpenTimeTriggers(RepoSnapshot& snapshot) {
    std::vector<Trigger> triggers;
    append(triggers, TriggerMap::editorTaskTriggers(snapshot));
    append(triggers, TriggerMap::agentConfigTriggers(snapshot));
    return triggers;
}

std::vector<RepoHit> projectSettingsHits(RepoSnapshot& snapshot) { return TriggerRules::packageManagerHits(snapshot); }

std::vector<RepoHit> instructionHits(RepoSnapshot& snapshot) { return TriggerRules::agentInstructionHits(snapshot); }

std::vector<RepoHit> agentSettingsHits(RepoSnapshot& snapshot) { return TriggerRules::agentSettingsHits(snapshot); }

std::vector<RepoHit> hiddenCacheHits(RepoSnapshot& snapshot) { return TriggerMap::hiddenCacheCode(snapshot); }

}  // namespace tarnu::RepoScanner
