#include "repo/scanner/rule_bindings.h"

#include <optional>
#include <string_view>

#include "repo/reach/repo_finding_slot.h"

namespace tarnu::RepoScanner {

LoaderRules::ScriptVerdict scriptVerdict(const TriggerRules::Verdict& v) {
    return LoaderRules::ScriptVerdict{.risk = v.risk, .rule = v.rule, .why = v.why, .host = v.host,
                                      .vendorEligible = v.vendorEligible, .unread = v.unread,
                                      .commentOnly = v.commentOnly};
}

LoaderRules::LoaderEntry loaderEntry(const Reachability::Entry& entry) {
    const Trigger& t = entry.trigger;
    return LoaderRules::LoaderEntry{
        .file = entry.file,
        .trigger = LoaderRules::LoaderTrigger{.title = t.title(),
                                              .moment = t.moment(),
                                              .required = t.required,
                                              .outsideRunAndTest = isOutsideRunAndTest(t.action),
                                              .fromToolConfig = t.source == Trigger::Source::toolConfig,
                                              .fromDevcontainer = t.source == Trigger::Source::devcontainer},
        .depth = entry.depth,
        .vendored = entry.vendored,
        .shellRun = entry.shellRun,
    };
}

std::vector<LoaderRules::LoaderEntry> loaderEntries(const std::vector<Reachability::Entry>& entries) {
    std::vector<LoaderRules::LoaderEntry> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(loaderEntry(e));
    return out;
}

LoaderRules::ScriptJudgement judgeScript(const std::string& text) {
    const RepoCommandAnalysis analysis = analyzeCommand(text);
    LoaderRules::ScriptJudgement out;
    out.verdicts.reserve(analysis.classifications.size());
    for (const auto& v : analysis.classifications) out.verdicts.push_back(scriptVerdict(v));
    if (analysis.classification) out.strongest = scriptVerdict(*analysis.classification);
    out.incompleteReason = analysis.incompleteReason;
    return out;
}

LoaderRules::EvaluationInputs evaluationInputs() {
    return LoaderRules::EvaluationInputs{
        .judgeScript = judgeScript,
        .isScriptFile = [](std::string_view path) { return Reachability::isScriptFile(path); },
    };
}

Scorer::ScoringPolicy scoringPolicy() {
    return Scorer::ScoringPolicy{
        .slot = [](const RepoHit& hit) { return RepoFindingSlot::of(hit.kind, hit.file, hit.package, hit.advisory); },
        .isQuietGap = [](FindingKind kind, const std::optional<std::string>& reason, std::string_view moment) {
            return CoveragePolicy::isQuietGap(kind, reason, std::string(moment));
        },
    };
}

}  // namespace tarnu::RepoScanner
