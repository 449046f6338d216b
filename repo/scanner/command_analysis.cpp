// The command analysis of a scan: every trigger command judged as a script
// and turned into its trigger hit, then the project-settings, agent
// instruction and agent settings rules.
#include <set>
#include <tuple>
#include <utility>

#include "repo/reach/reachability.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scanner/repo_scanner.h"
#include "repo/scanner/scanner_rows.h"
#include "repo/scanner/trigger_hit.h"
#include "rules/analysis/paste_analyzer.h"
#include "rules/engine/deadline_regex.h"
#include "rules/engine/rule_engine.h"

namespace tarnu::RepoScanner {

namespace {

constexpr std::string_view kTrustSettingRule = "T1/trust-setting";

void append(std::vector<RepoHit>& into, std::vector<RepoHit> more) {
    into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The run-script chain's depth, as the reachability walk follows it.
constexpr int kRunScriptDepth = 3;

// The package scripts an npm script trigger runs through run-script calls,
// each as a trigger of the caller's action and file with its own label and
// command.
std::vector<Trigger> calledScriptTriggers(const Trigger& trigger, RepoSnapshot& snapshot) {
    if (trigger.source != Trigger::Source::npmScript && trigger.source != Trigger::Source::npmTask) return {};
    if (!trigger.label.starts_with("scripts.")) return {};
    const std::optional<JSONObject> scripts = Reachability::packageScripts(trigger.file, snapshot);
    if (!scripts) return {};
    const std::string_view self = std::string_view(trigger.label).substr(8);
    std::vector<Trigger> out;
    for (const std::string& name : Reachability::calledScripts(*trigger.command, *scripts, kRunScriptDepth)) {
        if (name == self) continue;
        Trigger called = trigger;
        called.label = "scripts." + name;
        called.command = *scripts->find(name)->asString();
        called.sourcePath.reset();
        called.sourcePoint.reset();
        out.push_back(std::move(called));
    }
    return out;
}

}  // namespace

RepoCommandAnalysis analyzeCommand(const std::string& command) {
    const PasteVerdict text = PasteAnalyzer::analyze(command, std::nullopt, true);
    RepoCommandAnalysis analysis;
    analysis.classifications = TriggerRules::verdict(command, text);
    analysis.classification = TriggerRules::Verdict::strongest(analysis.classifications);
    analysis.incompleteReason = text.incompleteReason;
    return analysis;
}

CommandAnalysis analyzeCommands(const std::vector<Trigger>& triggers, RepoSnapshot& snapshot) {
    CommandAnalysis out;
    // The searches of the project's commands and instruction files stop at
    // the run deadline, as the loader rules' searches do; a command judged
    // only in part reads "too long to check".
    const RegexDeadline::ScopedDeadline regexDeadline(snapshot.runDeadline, snapshot.clock);
    const RuleEngine::ScopedDeadline ruleDeadline(snapshot.runDeadline, snapshot.clock);
    bool late = false;
    std::set<std::tuple<std::string, std::string, int>> judgedCalls;
    for (const Trigger& trigger : triggers) {
        if (trigger.label == "main" || !trigger.command) continue;
        const RepoCommandAnalysis analysis = analyzeCommand(*trigger.command);
        if (auto hit = TriggerRules::hit(trigger, *trigger.command, snapshot, analysis))
            out.hits.push_back(std::move(*hit));
        if (analysis.incompleteReason) out.incomplete = true;
        // The scripts a package script runs (`npm run setup`) run at the
        // same moment: each is judged as the caller is, placed at its own
        // line of the package file.
        for (const Trigger& called : calledScriptTriggers(trigger, snapshot)) {
            // Each called script once per package file and moment.
            if (!judgedCalls.emplace(called.file, called.label, static_cast<int>(called.action)).second) continue;
            const RepoCommandAnalysis chained = analyzeCommand(*called.command);
            if (auto hit = TriggerRules::hit(called, *called.command, snapshot, chained))
                out.hits.push_back(std::move(*hit));
            if (chained.incompleteReason) out.incomplete = true;
        }
        // Past the deadline some search of this command may have stopped
        // short, the script rules' as well as the command rules'.
        if (RegexDeadline::hasPassed()) {
            late = true;
            out.incomplete = true;
        }
    }
    if (late) snapshot.noteGap(std::string(RepoGapTokens::deadline));
    std::vector<RepoHit> settings = projectSettingsHits(snapshot);
    for (const RepoHit& hit : settings) {
        if (hit.rule != kTrustSettingRule) continue;
        for (RepoHit& command : out.hits)
            if (command.kind == FindingKind::repoRunsOnOpen && command.file.ends_with("tasks.json"))
                command.risk = RiskLevel::high;
        break;
    }
    append(out.hits, std::move(settings));
    append(out.hits, instructionHits(snapshot));
    append(out.hits, agentSettingsHits(snapshot));
    return out;
}

}  // namespace tarnu::RepoScanner
