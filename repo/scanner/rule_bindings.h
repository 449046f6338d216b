#pragma once
// The rule families of hidden code and scoring take narrow inputs of their
// own; these turn the scan's reached files and command analyses into them one
// to one, and supply the services they ask for.
#include <string>
#include <vector>

#include "repo/hidden/loader_evaluation.h"
#include "repo/hidden/scorer.h"
#include "repo/reach/reachability.h"
#include "repo/scanner/repo_scanner.h"
#include "repo/triggers/trigger_rules.h"

namespace tarnu::RepoScanner {

// A command verdict in the form the loader rules read.
LoaderRules::ScriptVerdict scriptVerdict(const TriggerRules::Verdict& verdict);
LoaderRules::LoaderEntry loaderEntry(const Reachability::Entry& entry);
std::vector<LoaderRules::LoaderEntry> loaderEntries(const std::vector<Reachability::Entry>& entries);
// A shell script judged as the trigger command rules judge a command.
LoaderRules::ScriptJudgement judgeScript(const std::string& text);
LoaderRules::EvaluationInputs evaluationInputs();

// Finding slots and the quiet-gap policy.
Scorer::ScoringPolicy scoringPolicy();

}  // namespace tarnu::RepoScanner
