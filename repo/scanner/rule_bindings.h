#pragma once
// The rule families of hidden code, folder-level trigger rules and scoring
// take narrow inputs of their own; these turn the scan's triggers, reached
// files and command analyses into them one to one, and supply the services
// they ask for.
#include <string>

#include "repo/hidden/folder_trigger_rules.h"
#include "repo/hidden/loader_evaluation.h"
#include "repo/hidden/scorer.h"
#include "repo/reach/reachability.h"
#include "repo/scanner/repo_scanner.h"
#include "repo/triggers/trigger.h"
#include "repo/triggers/trigger_rules.h"

namespace tarnu::RepoScanner {

TriggerRules::HitTrigger hitTrigger(const Trigger& trigger);
TriggerRules::HitVerdict hitVerdict(const TriggerRules::Verdict& verdict);
TriggerRules::HitAnalysis hitAnalysis(const RepoCommandAnalysis& analysis);
// The run-script follower from the project root, to depth 3.
TriggerRules::HitServices hitServices();

LoaderRules::LoaderEntry loaderEntry(const Reachability::Entry& entry);
std::vector<LoaderRules::LoaderEntry> loaderEntries(const std::vector<Reachability::Entry>& entries);
// A shell script judged as the trigger command rules judge a command.
LoaderRules::ScriptJudgement judgeScript(const std::string& text);
LoaderRules::EvaluationInputs evaluationInputs();

// Finding slots and the quiet-gap policy.
Scorer::ScoringPolicy scoringPolicy();

}  // namespace tarnu::RepoScanner
