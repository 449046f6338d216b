// The command analysis of a scan: every trigger command judged as a script
// and turned into its trigger hit, then the project-settings, agent
// instruction and agent settings rules.
#include <utility>

#include "repo/hidden/folder_trigger_rules.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scanner/repo_scanner.h"
#include "repo/scanner/rule_bindings.h"
#include "repo/scanner/scanner_rows.h"
#include "rules/analysis/paste_analyzer.h"
#include "rules/engine/deadline_regex.h"
#include "rules/engine/rule_engine.h"

namespace tarnu::RepoScanner {

namespace {

constexpr std::string_view kTrustSettingRule = "T1/trust-setting";

void append(std::vector<RepoHit>& into, std::vector<RepoHit> more) {
    into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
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
    const TriggerRules::HitServices services = hitServices();
    bool late = false;
    for (const Trigger& trigger : triggers) {
        if (trigger.label == "main" || !trigger.command) continue;
        const RepoCommandAnalysis analysis = analyzeCommand(*trigger.command);
        if (auto hit = TriggerRules::hit(hitTrigger(trigger), *trigger.command, snapshot, hitAnalysis(analysis),
                                         services))
            out.hits.push_back(std::move(*hit));
        if (analysis.incompleteReason) out.incomplete = true;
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
