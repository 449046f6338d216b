// What part of a project's verdict speaks for one typed command. The verdict
// judges everything the project can run; a command runs only part of it.
// Only what the verdict itself tells apart is left out: every high-risk
// place is listed in its high display, and every medium or high finding
// identity is counted in its project evidence. Anything the verdict cannot
// place keeps the verdict's risk, so the answer never drops below it for
// code the command may run.
#include <algorithm>
#include <set>

#include "core/repo-state/repo_project_evidence.h"
#include "repo/git/hook_manager_configs.h"
#include "repogate/check/repo_check.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu {

namespace {

std::string_view lastPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One medium or high spot of the verdict, as a row or finding names it.
struct Spot {
    FindingKind kind = FindingKind::other;
    RiskLevel risk = RiskLevel::clean;
    std::optional<std::string> rule{};
    std::optional<std::string> file{};
    std::optional<std::string> package{};
    // The git hooks that run what the place judges, when the project
    // evidence records them (a hook manager's commands).
    std::optional<std::vector<std::string>> hooks{};
};

// A git hook file's finding, judged at the hook's own commands: the rules of
// the hook's text ("T5/…"), not those of the git settings.
bool isHookText(const Spot& place) {
    if (place.kind != FindingKind::repoGitHook || !place.rule || !place.file) return false;
    const std::string_view rule = *place.rule;
    return rule.starts_with("T5/") && !rule.starts_with("T5/config") && rule != "T5/prompt-git";
}

// Whether the command runs no hook that runs the place: the hooks recorded
// for it, else the hook its file is named for.
bool runsNoHookOf(const Spot& place, const RepoTrigger& trigger) {
    if (!place.hooks) return !RepoTriggers::runsHook(trigger, lastPart(*place.file));
    return std::none_of(place.hooks->begin(), place.hooks->end(),
                        [&](const std::string& hook) { return RepoTriggers::runsHook(trigger, hook); });
}

// Whether the command provably does not run what the place judges.
bool leftOut(const Spot& place, const RepoTrigger& trigger) {
    // pre-commit run with another configuration than the default file.
    if (trigger.configuration && *trigger.configuration != HookManagerConfigs::preCommitFile && isHookText(place) &&
        *place.file == HookManagerConfigs::preCommitFile)
        return true;
    if (trigger.kind == RepoTrigger::Kind::git || !trigger.runsHooks.empty())
        return isHookText(place) && runsNoHookOf(place, trigger);
    if (trigger.kind == RepoTrigger::Kind::install && trigger.scriptsOff) {
        // A package script of a package.json: npm's lifecycle scripts.
        return place.kind == FindingKind::repoInstallScript && place.rule && place.rule->starts_with("T2/") &&
               place.file && lastPart(*place.file) == "package.json";
    }
    return false;
}

Spot ofRow(const RepoNoticeFinding& row) {
    return Spot{.kind = row.kind,
                 .risk = row.risk,
                 .rule = row.evidence ? std::optional<std::string>(row.evidence->ruleID) : std::nullopt,
                 .file = row.file,
                 .package = row.package};
}

Spot ofFinding(const Finding& finding) {
    const auto& evidence = finding.facts.repoEvidence;
    return Spot{.kind = finding.kind,
                 .risk = finding.risk,
                 .rule = evidence ? std::optional<std::string>(evidence->ruleID) : std::nullopt,
                 .file = finding.facts.file,
                 .package = finding.facts.package};
}

std::string idOf(const Spot& place) {
    return RepoProjectEvidence::Item::of(place.kind, place.rule.value_or(""), place.file.value_or(""), place.package,
                                         place.risk)
        .id;
}

}  // namespace

RiskLevel RepoCheck::riskFor(const RepoVerdict& verdict, const std::optional<RepoTrigger>& trigger) {
    const bool narrows = trigger && (trigger->kind == RepoTrigger::Kind::git || !trigger->runsHooks.empty() ||
                                     trigger->configuration ||
                                     (trigger->kind == RepoTrigger::Kind::install && trigger->scriptsOff));
    if (!narrows || verdict.risk < RiskLevel::medium || !verdict.highDisplay || verdict.highDisplay->clipped)
        return verdict.risk;

    // Every high place: the display lists each, and each finding of the
    // verdict is one of them or below.
    std::vector<Spot> places;
    for (const auto& row : verdict.highDisplay->rows) places.push_back(ofRow(row));
    if (verdict.risk == RiskLevel::high && places.empty()) return verdict.risk;
    for (const auto& finding : verdict.findings)
        if (finding.risk >= RiskLevel::medium) places.push_back(ofFinding(finding));
    // The hooks of a hook manager's commands, as the project evidence
    // records them for every finding of the place's identity.
    if (verdict.projectEvidence) {
        for (Spot& place : places) {
            const std::string id = idOf(place);
            const auto& items = verdict.projectEvidence->items;
            const auto item = std::find_if(items.begin(), items.end(),
                                           [&](const RepoProjectEvidence::Item& i) { return i.id == id; });
            if (item != items.end()) place.hooks = item->hooks;
        }
    }

    RiskLevel risk = RiskLevel::clean;
    bool anyLeftOut = false;
    for (const Spot& place : places) {
        if (leftOut(place, *trigger)) {
            anyLeftOut = true;
            continue;
        }
        risk = std::max(risk, place.risk);
    }
    if (!anyLeftOut || risk == RiskLevel::high) return verdict.risk;
    // What stays at medium is told only when the project evidence counts no
    // medium or high place beyond those named here; otherwise a finding may
    // stand for more places of its kind than it names.
    const auto& evidence = verdict.projectEvidence;
    if (evidence && !verdict.findings.empty() && verdict.uncounted == 0) {
        std::set<std::string> named;
        for (const Spot& place : places) named.insert(idOf(place));
        const bool complete = std::all_of(evidence->items.begin(), evidence->items.end(),
                                          [&](const RepoProjectEvidence::Item& item) { return named.contains(item.id); });
        if (complete) return risk;
    }
    return std::max(risk, RiskLevel::medium);
}

}  // namespace tarnu
