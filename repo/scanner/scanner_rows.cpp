/*
 * Runs the trigger collectors and rule families over one repository snapshot, passed to them by
 * mutable reference. Two functions gather trigger lists, one wide and one narrow; the others
 * return the hits of a single rule family as they come, without filtering or merging.
 */
#include "repo/scanner/scanner_rows.h"

#include <utility>

#include "repo/scanner/trigger_map_index.h"
#include "repo/scanner/trigger_rules_index.h"

namespace tarnu::RepoScanner {
namespace {

// Takes `more` by value so that a collector's returned list has its elements moved rather than
// copied. New entries go after the existing ones, so the order of the calls becomes the order of
// the list.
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
    append(triggers, TriggerMap::buildScriptTriggers(snapshot));
    return triggers;
}

// Both collectors also run in `collectTriggers`, in the same relative order, so the narrow list
// needs no trigger logic of its own.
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
