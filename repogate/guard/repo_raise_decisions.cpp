/*
 * Decides whether a verdict is worth a notice and whether an earlier notice covers it already. A
 * raised record keeps one version for each pass, standard and background, and a new verdict is
 * measured by its risk summary's escalation over those versions. The guard's functions below
 * compare verdicts, findings and summaries to tell what is new. They work on their arguments
 * alone, so they need no particular order of calls.
 */
#include <algorithm>

#include "repo/reach/repo_finding_slot.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

using Version = RepoGuardRaised::Version;

// A text shorter than the prefix gives a shorter piece, which compares unequal, so no length check
// is needed.
bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// ---- raised versions -------------------------------------------------------------

RepoGuardRaised RepoGuardRaised::recording(const RepoVerdict& verdict, Pass pass,
                                           const std::optional<std::string>& worktree,
                                           const std::optional<RepoGuardRaised>& existing, bool matchRead) {
    std::map<Pass, Version> versions;
    // Earlier versions carry over unless the worktree is known and the record belongs to another
    // or to none. With an unknown worktree they always carry over.
    if (existing && (!worktree || (existing->worktree && *existing->worktree == *worktree)))
        versions = existing->versions;
    // A background version adds to the standard one it followed. If the new standard verdict is
    // over other content, the old background version no longer belongs to it and goes; with
    // matchRead, an equal read counts as the same content. This must be tested before the insert
    // below replaces the old standard version.
    if (pass == Pass::standard) {
        const auto standard = versions.find(Pass::standard);
        const bool keepsBackground =
            standard != versions.end() &&
            (standard->second.sameContent(verdict) || (matchRead && standard->second.sameRead(verdict)));
        if (!keepsBackground) versions.erase(Pass::background);
    }
    versions.insert_or_assign(pass, Version{
                                        .fingerprint = verdict.fingerprint,
                                        .watched = verdict.watched,
                                        .contentDigest = verdict.contentDigest,
                                        .read = verdict.presentationRead(),
                                        .summary = RepoRiskSummary::storedVerdict(verdict),
                                        .delivered = false,
                                    });
    // A complete standard verdict leaves nothing for a background version to add, so that version
    // goes even if the content is the same.
    if (pass == Pass::standard && verdict.isComplete()) versions.erase(Pass::background);
    return RepoGuardRaised{.worktree = worktree, .versions = std::move(versions)};
}

// The standard version wins whenever there is one, even if a background version was recorded after
// it.
std::optional<RepoRiskSummary> RepoGuardRaised::latestSummary() const {
    if (const auto found = versions.find(Pass::standard); found != versions.end()) return found->second.summary;
    if (const auto found = versions.find(Pass::background); found != versions.end()) return found->second.summary;
    return std::nullopt;
}

bool RepoGuardRaised::alreadyCovers(const RepoVerdict& verdict, std::optional<Pass> pass, bool matchRead,
                                    bool strict) const {
    const RepoRiskSummary summary = RepoRiskSummary::storedVerdict(verdict);
    // With a version of the same pass at hand, that version decides alone about content: if both
    // content and read differ, the verdict is not covered, whatever the other pass holds.
    if (matchRead && pass) {
        if (const auto found = versions.find(*pass); found != versions.end()) {
            if (!found->second.sameContent(verdict) && !found->second.sameRead(verdict)) return false;
            // The risks of all versions are joined before comparing, so what either pass has shown
            // is not new. If standard showed A and background showed B, a verdict with A and B has
            // nothing new.
            RepoRiskSummary joined = found->second.summary;
            for (const auto& [_, version] : versions) joined = joined.union_(version.summary);
            return RepoGuard::nothingNewAbove(summary, joined, strict);
        }
    }
    // Otherwise each version over the same content is tried by itself, and one that covers the
    // verdict is enough.
    for (const auto& [_, version] : versions) {
        if (!version.sameContent(verdict) && !(matchRead && version.sameRead(verdict))) continue;
        const auto rise = summary.escalation(version.summary);
        if (!rise) return true;
        // Unless strict, a rise that brings neither a higher risk nor a new bad identity is let
        // pass, so new high identities alone do not count.
        if (!strict && rise->risk == RiskLevel::clean && rise->bad.empty()) return true;
    }
    return false;
}

// ---- decisions -------------------------------------------------------------------

bool RepoGuard::nothingNewAbove(const RepoRiskSummary& summary, const RepoRiskSummary& than, bool strict) {
    // No escalation means nothing new in either mode. A rise with only new high identities is new
    // when strict and not new otherwise.
    const auto rise = summary.escalation(than);
    if (!rise) return true;
    return !strict && rise->risk == RiskLevel::clean && rise->bad.empty();
}

bool RepoGuard::warrantsNotice(const RepoVerdict& verdict, const std::optional<RepoVerdictCache::Entry>& entry) {
    // The allowance counts only for the very fingerprint that was allowed, and not at all when a
    // workspace or git link was refused. Even then an escalation over the entry leads on to the
    // test of the findings.
    if (entry && !entry->verdict.hasWorkspaceRefusal() && !entry->verdict.hasRefusedGitLink() &&
        !verdict.hasRefusedGitLink() && entry->allowedFingerprint == verdict.fingerprint) {
        if (!entry->escalation(verdict)) return false;
    }
    // One finding above low is enough, so medium warrants a notice and low does not. Quiet
    // coverage gaps do not count at any risk.
    return std::any_of(verdict.findings.begin(), verdict.findings.end(), [](const Finding& finding) {
        return rawValue(finding.risk) > rawValue(RiskLevel::low) &&
               !CoveragePolicy::isQuietGap(finding.kind, finding.facts.reason, finding.facts.concept_);
    });
}

bool RepoGuard::showsSameContent(const RepoVerdict& a, const RepoVerdict& b) {
    // Two missing digests are not taken as equal: without a digest on both sides, sameness cannot
    // be shown.
    if (!a.contentDigest || !b.contentDigest || *a.contentDigest != *b.contentDigest) return false;
    if (a.rulesVersion != b.rulesVersion || a.knowledgeEpoch != b.knowledgeEpoch || a.watched != b.watched) return false;
    if (a.risk != b.risk || a.findings != b.findings || a.incomplete != b.incomplete || a.skipped != b.skipped)
        return false;
    if (a.riskSummary != b.riskSummary) return false;
    // Of the command coverage only its presence and its incomplete flag are compared; verdicts
    // that differ in its other details still count as the same.
    if (a.commandCoverage.has_value() != b.commandCoverage.has_value()) return false;
    return !a.commandCoverage || a.commandCoverage->isIncomplete == b.commandCoverage->isIncomplete;
}

// Compares what identifies a finding and leaves out facts such as file and count, so the same
// finding moved to another file still matches. Missing evidence equals missing evidence, but not
// evidence that is present.
bool RepoGuard::sameFindingFacts(const Finding::Facts& a, const Finding::Facts& b) {
    const auto rule = [](const Finding::Facts& facts) -> std::optional<std::string> {
        if (!facts.repoEvidence) return std::nullopt;
        return facts.repoEvidence->ruleID;
    };
    const auto snippet = [](const Finding::Facts& facts) -> std::optional<std::string> {
        if (!facts.repoEvidence) return std::nullopt;
        return facts.repoEvidence->snippet;
    };
    return rule(a) == rule(b) && snippet(a) == snippet(b) && a.host == b.host && a.package == b.package &&
           a.version == b.version && a.advisory == b.advisory;
}

// Works in one direction: every bad or high identity of this kind in b must be in a, while a may
// hold more. A legacy summary on either side gives false.
bool RepoGuard::summaryCoversKind(const RepoVerdict& a, const RepoVerdict& b, FindingKind kind) {
    const RepoRiskSummary first = RepoRiskSummary::storedVerdict(a);
    const RepoRiskSummary second = RepoRiskSummary::storedVerdict(b);
    if (first.legacy || second.legacy) return false;
    // The slash ends the kind's name, so a kind whose name merely begins with this one does not
    // match.
    const std::string prefix = std::string(toString(kind)) + "/";
    const auto holds = [&](const std::unordered_set<std::string>& mine, const std::unordered_set<std::string>& theirs) {
        return std::all_of(theirs.begin(), theirs.end(), [&](const std::string& identity) {
            return !hasPrefix(identity, prefix) || mine.contains(identity);
        });
    };
    return holds(first.bad, second.bad) && holds(first.high, second.high);
}

std::vector<std::string> RepoGuard::foldersWithNewFindings(const RepoVerdict& verdict, const RepoVerdict& than,
                                                           const std::vector<std::string>& among) {
    // Only a verdict with more findings than the earlier one is looked at. With equal numbers the
    // list is empty, even if one finding was swapped for another.
    if (than.findings.size() >= verdict.findings.size()) return {};
    std::unordered_set<Finding> earlier(than.findings.begin(), than.findings.end());
    std::vector<std::string> files;
    for (const Finding& finding : verdict.findings) {
        // A finding without a file cannot be placed in a folder and is left out.
        if (earlier.contains(finding) || !finding.facts.file) continue;
        files.push_back(*finding.facts.file);
    }
    const std::string root = standardized(verdict.root.path());
    // A root of "/" already ends in the separator; a second one would match no path.
    const std::string prefix = root == "/" ? root : root + "/";
    std::vector<std::string> out;
    for (const std::string& folder : among) {
        const std::string path = standardized(folder);
        if (!hasPrefix(path, prefix)) continue;
        // With root /p, the folder /p/pkg becomes "pkg/", which matches pkg/a.json but not
        // pkg2/a.json. The root itself lacks the prefix "/p/" and was skipped above.
        const std::string relative = path.substr(prefix.size()) + "/";
        if (std::any_of(files.begin(), files.end(), [&](const std::string& file) { return hasPrefix(file, relative); }))
            out.push_back(folder);
    }
    return out;
}

std::optional<std::set<FindingKind>> RepoGuard::escalatedKinds(const RepoVerdict& verdict,
                                                               const std::optional<RepoRiskSummary>& escalation,
                                                               std::optional<RiskLevel> allowedRisk) {
    // No escalation gives no answer, which differs from the empty set returned when an escalation
    // names no known kind.
    if (!escalation) return std::nullopt;
    std::set<FindingKind> kinds;
    for (const auto* set : {&escalation->high, &escalation->bad}) {
        for (const std::string& identity : *set) {
            // The kind is the part before the first slash. Without a slash the whole identity is
            // taken, and a name that does not parse is skipped.
            const std::string_view name = std::string_view(identity).substr(0, identity.find('/'));
            if (const auto kind = parseFindingKind(name)) kinds.insert(*kind);
        }
    }
    // A higher overall risk need not name its findings, so the kinds above the allowed risk are
    // added. With medium allowed, a high finding adds its kind and a medium one does not.
    if (escalation->risk != RiskLevel::clean && allowedRisk) {
        for (const Finding& finding : verdict.findings) {
            if (rawValue(finding.risk) > rawValue(*allowedRisk)) kinds.insert(finding.kind);
        }
    }
    return kinds;
}

RepoReviewGuard RepoGuard::reviewGuard() {
    // No cache entry is passed, so an earlier allowance does not hold anything back here and the
    // findings alone decide.
    return RepoReviewGuard{
        .wouldRaise = [](const RepoVerdict& verdict) { return warrantsNotice(verdict, std::nullopt); },
        .displayFolder = [](const FileURL& root, const FileURL& home) -> std::optional<FileURL> {
            const auto folder = displayFolder(root.path(), {}, home.path());
            if (!folder) return std::nullopt;
            return FileURL::fromPath(*folder, true);
        },
    };
}

}  // namespace tarnu
