// Evidence for the scored findings: the rule, reason and position of each
// finding's hit completed from the hit's file, and the time the files a
// finding stands on last changed.
#include <algorithm>
#include <set>
#include <utility>

#include "core/base/identity.h"
#include "repo/hidden/finding_evidence_builder.h"
#include "repo/hidden/hidden_files.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scanner/repo_scanner.h"

namespace tarnu::RepoScanner {

namespace {

std::string_view lastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

constexpr int kRunScriptDepth = 3;

}  // namespace

std::vector<Finding> attachEvidence(const std::vector<Finding>& findings, const std::vector<RepoHit>& hits,
                                    RepoSnapshot& snapshot, const std::vector<Trigger>& triggers,
                                    const std::vector<Reachability::Entry>& reached, bool changedAt) {
    const std::size_t n = std::min(findings.size(), hits.size());
    std::vector<Finding> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Finding finding = findings[i];
        const RepoHit& hit = hits[i];
        if (std::optional<RepoFindingEvidence> evidence = RepoFindingEvidenceBuilder::evidence(hit)) {
            // The snippet and the code context come from the file's own text,
            // never from a secret file; `complete` withholds both when the
            // line looks secret and drops a configuration row it cannot show.
            std::optional<std::string> text;
            if (hit.line && !LoaderRules::isEnvironmentFile(lastComponent(hit.file))) text = snapshot.read(hit.file);
            RepoFindingEvidence completed = RepoFindingEvidenceBuilder::complete(std::move(*evidence), hit, text);
            FindingFactsFields facts = finding.facts;
            facts.repoEvidence = std::move(completed);
            finding.facts = FindingFacts(std::move(facts));
            finding.detail.reset();
            finding.excerpt.reset();
            finding.evidence.reset();
        }
        if (changedAt) finding.facts = finding.facts.changed(contentChangedAt(hit, snapshot, triggers, reached));
        out.push_back(std::move(finding));
    }
    return out;
}

ChangeTime contentChangedAt(const RepoHit& hit, RepoSnapshot& snapshot, const std::vector<Trigger>& triggers,
                            const std::vector<Reachability::Entry>& reached) {
    // 1. The finding's triggers.
    std::vector<const Trigger*> own;
    for (const Trigger& t : triggers)
        if (t.file == hit.file) own.push_back(&t);
    for (const Reachability::Entry& e : reached)
        if (e.file == hit.file) own.push_back(&e.trigger);
    if (hit.trigger) {
        std::vector<const Trigger*> titled;
        for (const Trigger* t : own)
            if (t->title() == *hit.trigger) titled.push_back(t);
        if (!titled.empty()) own = std::move(titled);
    }
    // 2. The timed files.
    std::vector<std::string> timed{hit.file};
    for (const Trigger* t : own) timed.push_back(t->file);
    // 3, 4. Any other file the finding depends on leaves it without a time.
    for (const std::string& target : hit.targets)
        if (target != hit.file) return ChangeTime{};
    for (const Trigger* t : own) {
        if (!t->command) continue;
        const std::string folder = t->packageDirectory();
        std::optional<JSONObject> scripts;
        if (t->source == Trigger::Source::npmScript || t->source == Trigger::Source::npmTask)
            scripts = Reachability::packageScripts(folder.empty() ? "package.json" : folder + "/package.json",
                                                   snapshot);
        std::vector<std::string> files;
        Reachability::VisitedScripts visited;
        Reachability::CutScripts cut;
        Reachability::followRunScripts(*t->command, 0, folder, snapshot, files, scripts ? &*scripts : nullptr,
                                       kRunScriptDepth, nullptr, visited, cut);
        for (const std::string& file : files)
            if (file != hit.file) return ChangeTime{};
    }
    // 5. The latest change time of the timed files.
    const std::string home = TarnuIdentity::homeFolder().string();
    std::optional<std::chrono::system_clock::time_point> latest;
    std::set<std::string> seen;
    for (const std::string& file : timed) {
        const std::string normalized = RepoPathRules::normalize(file);
        if (!seen.insert(normalized).second) continue;
        const std::optional<std::string> resolved = snapshot.resolvedFile(normalized);
        if (!resolved) return ChangeTime{};
        const std::optional<std::string> absolute = snapshot.pathFor(*resolved);
        if (!absolute) return ChangeTime{};
        const ChangeTime changed = ChangeTime::of(*absolute, home);
        if (!changed.at) return ChangeTime{};
        if (!latest || *changed.at > *latest) latest = changed.at;
    }
    return ChangeTime{.at = latest};
}

}  // namespace tarnu::RepoScanner
