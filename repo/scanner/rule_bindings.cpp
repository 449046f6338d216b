/*
 * Copies triggers, reached entries and command verdicts field by field into the plain structs that
 * the rule families read, and packs the callbacks those rules and the scorer call. hitVerdict
 * serves both families, so a trigger command and a script body yield verdicts of one shape. The
 * callbacks capture nothing and work only on their arguments, so no state passes from one call to
 * the next. A field added to a source struct reaches the rules only after it is copied here as
 * well.
 */
#include "repo/scanner/rule_bindings.h"

#include <optional>
#include <string_view>

#include "repo/reach/repo_finding_slot.h"
#include "rules/analysis/paste_analyzer.h"

namespace tarnu::RepoScanner {

namespace {

TriggerRules::HitSource hitSource(Trigger::Source source) {
    using S = Trigger::Source;
    using H = TriggerRules::HitSource;
    // There is no default case, so compiler warnings can point out an enumerator added later. A
    // value that matches no case falls through to the return below and counts as npmScript.
    switch (source) {
        case S::npmScript: return H::npmScript;
        case S::task: return H::task;
        case S::npmTask: return H::npmTask;
        case S::devcontainerHost: return H::devcontainerHost;
        case S::devcontainer: return H::devcontainer;
        case S::gitHook: return H::gitHook;
        case S::gitConfig: return H::gitConfig;
        case S::agentHook: return H::agentHook;
        case S::toolConfig: return H::toolConfig;
        case S::python: return H::python;
        case S::cargo: return H::cargo;
    }
    return H::npmScript;
}

}  // namespace

TriggerRules::HitTrigger hitTrigger(const Trigger& trigger) {
    // Only the presence of sourcePath is passed on, not the path. title() and moment() are
    // evaluated here, so the rules get finished text and never need the Trigger.
    TriggerRules::HitTrigger out{
        .source = hitSource(trigger.source),
        .installAction = trigger.action == Trigger::Action::install,
        .file = trigger.file,
        .label = trigger.label,
        .command = trigger.command,
        .reason = trigger.reason,
        .hasSourcePath = trigger.sourcePath.has_value(),
        .title = trigger.title(),
        .moment = trigger.moment(),
    };
    // Handled apart from hasSourcePath: a trigger can have a path and no point, and sourcePoint
    // then keeps its default.
    if (trigger.sourcePoint)
        out.sourcePoint = TriggerRules::HitPoint{.line = trigger.sourcePoint->line, .column = trigger.sourcePoint->column};
    return out;
}

TriggerRules::HitVerdict hitVerdict(const TriggerRules::Verdict& v) {
    return TriggerRules::HitVerdict{.risk = v.risk, .rule = v.rule, .why = v.why, .host = v.host,
                                    .vendorEligible = v.vendorEligible, .unread = v.unread,
                                    .commentOnly = v.commentOnly};
}

TriggerRules::HitAnalysis hitAnalysis(const RepoCommandAnalysis& analysis) {
    TriggerRules::HitAnalysis out;
    if (analysis.classification) out.classification = hitVerdict(*analysis.classification);
    out.classifications.reserve(analysis.classifications.size());
    for (const auto& v : analysis.classifications) out.classifications.push_back(hitVerdict(v));
    out.incompleteReason = analysis.incompleteReason;
    return out;
}

TriggerRules::HitServices hitServices() {
    return TriggerRules::HitServices{
        .namesProjectFile = [](const std::string& command, RepoSnapshot& snapshot) {
            // scripts must outlive the call below, which gets a pointer into it, or null when
            // packageScripts gave nothing. visited and cut start empty each time, so one command's
            // search cannot shorten the next. Only whether files gained an entry matters.
            const std::optional<JSONObject> scripts = Reachability::packageScripts("package.json", snapshot);
            std::vector<std::string> files;
            Reachability::VisitedScripts visited;
            Reachability::CutScripts cut;
            Reachability::followRunScripts(command, 0, "", snapshot, files, scripts ? &*scripts : nullptr, 3, nullptr,
                                           visited, cut);
            return !files.empty();
        },
    };
}

LoaderRules::LoaderEntry loaderEntry(const Reachability::Entry& entry) {
    const Trigger& t = entry.trigger;
    // The action and source are reduced to flags. For example, a devcontainer source sets
    // fromDevcontainer, while devcontainerHost sets neither fromDevcontainer nor fromToolConfig.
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
    // The whole text goes through analyzeCommand as one command. Its single classification becomes
    // strongest, which stays unset if there is none, and the list keeps its order.
    const RepoCommandAnalysis analysis = analyzeCommand(text);
    LoaderRules::ScriptJudgement out;
    out.verdicts.reserve(analysis.classifications.size());
    for (const auto& v : analysis.classifications) out.verdicts.push_back(hitVerdict(v));
    if (analysis.classification) out.strongest = hitVerdict(*analysis.classification);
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
    // The slot is drawn from kind, file, package and advisory alone, so a hit's rule and risk play
    // no part in it.
    return Scorer::ScoringPolicy{
        .slot = [](const RepoHit& hit) { return RepoFindingSlot::of(hit.kind, hit.file, hit.package, hit.advisory); },
        .isQuietGap = [](FindingKind kind, const std::optional<std::string>& reason, std::string_view moment) {
            return CoveragePolicy::isQuietGap(kind, reason, std::string(moment));
        },
    };
}

}  // namespace tarnu::RepoScanner
