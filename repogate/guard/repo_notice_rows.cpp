/*
 * Turns the findings of a verdict into the rows a notice lists, one row for each finding, and
 * orders them by falling risk.
 */
#include <algorithm>

#include "repogate/guard/repo_guard.h"

namespace tarnu {

std::optional<std::vector<RepoNoticeFinding>> RepoGuard::noticeFindingRows(const RepoVerdict& verdict) {
    // Without findings the answer is an absent list, not an empty one, so a caller has to test the
    // optional before it reads rows.
    if (verdict.findings.empty()) return std::nullopt;
    std::vector<RepoNoticeFinding> rows;
    rows.reserve(verdict.findings.size());
    for (const Finding& finding : verdict.findings) {
        const Finding::Facts& facts = finding.facts;
        rows.push_back(RepoNoticeFinding::make({
            .kind = finding.kind,
            .risk = finding.risk,
            .concept_ = facts.concept_,
            .host = facts.host,
            .count = facts.count,
            .reason = facts.reason,
            .package = facts.package,
            .version = facts.version,
            .advisory = facts.advisory,
            .file = facts.file,
            .evidence = facts.repoEvidence,
            .analysisIncomplete = verdict.commandCompleteness ? verdict.commandCompleteness->analysis(finding.kind)
                                                              : std::nullopt,
            .versionUnconfirmed = facts.versionUnconfirmed,
        }));
    }
    // A stable sort keeps equal risks in the order of the findings.
    std::stable_sort(rows.begin(), rows.end(), [](const RepoNoticeFinding& a, const RepoNoticeFinding& b) {
        // The comparison is strict because a sort needs it to be false for equal elements. Risks
        // low, high, low, medium come out as high, medium, low, low.
        return rawValue(a.risk) > rawValue(b.risk);
    });
    return rows;
}

}  // namespace tarnu
