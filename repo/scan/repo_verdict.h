#pragma once
// The result of one static check of a project folder, and the only record in
// which a check leaves its outcome. A check never fails: every part of it
// that did not run to its end is a gap token in `skipped`, and the verdict
// is then incomplete. Its JSON form is shared by every component that stores
// or reads a verdict.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

#include "core/findings/finding.h"
#include "core/findings/json_coding.h"
#include "core/foundation/file_url.h"
#include "core/repo-state/repo_high_display.h"
#include "core/repo-state/repo_project_evidence.h"
#include "repo/scan/repo_command_coverage.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_risk_summary.h"

namespace tarnu {

// A read digest that stands in for the content digest when a verdict is
// shown. It takes no part in equality, hashing or JSON.
struct RepoOwnRead {
    std::optional<std::string> digest{};
    bool operator==(const RepoOwnRead&) const { return true; }
};

struct RepoVerdict {
    static constexpr std::string_view knownBadTableGap = RepoGapTokens::knownBadTable;
    static constexpr std::string_view independentRetry = RepoGapTokens::independentTimeCut;

    FileURL root;
    std::int64_t rulesVersion = 0;
    std::string fingerprint{};
    std::vector<std::string> watched{};
    RiskLevel risk = RiskLevel::clean;
    std::vector<Finding> findings{};
    bool incomplete = false;
    std::vector<std::string> skipped{};
    bool stable = true;
    // Seconds since 2001-01-01 00:00:00 UTC, exactly as written and read:
    // the approval identifier hashes its bit pattern. Made from a date by
    // `scanTime` only.
    double scannedAt = 0;
    std::optional<std::int64_t> commandAnalysisVersion{};
    std::optional<RepoCommandCoverage> commandCoverage{};
    std::optional<RepoCompleteness> commandCompleteness{};
    std::optional<std::string> knowledgeEpoch{};
    std::optional<RepoRiskSummary> riskSummary{};
    std::optional<RepoHighDisplay> highDisplay{};
    std::optional<RepoProjectEvidence> projectEvidence{};
    std::optional<std::string> contentDigest{};
    RepoOwnRead ownRead{};
    std::int64_t uncompared = 0;
    std::int64_t uncounted = 0;
    bool uncountedIsLowerBound = false;

    // What a check gives the constructor: every field but the coverage
    // version, the high display, the project evidence and the own read.
    struct Parts {
        FileURL root;
        std::int64_t rulesVersion = 0;
        std::string fingerprint{};
        std::vector<std::string> watched{};
        RiskLevel risk = RiskLevel::clean;
        std::vector<Finding> findings{};
        bool incomplete = false;
        std::vector<std::string> skipped{};
        bool stable = true;
        double scannedAt = 0;
        std::optional<RepoCommandCoverage> commandCoverage{};
        std::optional<RepoCompleteness> commandCompleteness{};
        std::optional<std::string> knowledgeEpoch{};
        std::optional<RepoRiskSummary> riskSummary{};
        std::optional<std::string> contentDigest{};
        std::int64_t uncompared = 0;
        std::int64_t uncounted = 0;
        bool uncountedIsLowerBound = false;
    };

    // Incomplete when said so or when the coverage is; the coverage version
    // 1 exactly with a coverage; counts clamped at 0; the lower-bound flag
    // only with a count above 0. No high display, project evidence or own
    // read.
    static RepoVerdict make(Parts parts);

    // The one conversion of a date into `scannedAt`.
    static double scanTime(Date date) { return DateCoding::standard().seconds(date); }

    RepoVerdict withHighDisplay(std::optional<RepoHighDisplay> display) const;
    RepoVerdict withProjectEvidence(std::optional<RepoProjectEvidence> evidence) const;
    RepoVerdict withOwnRead(std::optional<std::string> digest) const;

    // The own read's digest when present, else the content digest.
    std::optional<std::string> presentationRead() const;
    // Equal content digests when both are present; otherwise equal
    // fingerprints.
    bool isSameVersion(const std::string& fingerprint, const std::optional<std::string>& contentDigest) const;
    // The parts digest of the root's path, the fingerprint, the decimal bit
    // pattern of `scannedAt`, the rules version, the knowledge epoch and the
    // content digest (the empty text for an absent one).
    std::string gitApprovalID() const;
    // Absent when either is; the text when both are equal; otherwise the
    // parts digest of "joined", a and b.
    static std::optional<std::string> joined(const std::optional<std::string>& a, const std::optional<std::string>& b);

    // ---- predicates over the gap tokens ----
    // Neither cut short nor with a gap: not incomplete, nothing skipped.
    bool isComplete() const { return !incomplete && skipped.empty(); }
    bool cancelled() const;
    bool hasRefusedGitLink() const;
    bool hasRefusedStampedLink() const;
    // A link out of the project, the git folder or a stamped path, whose
    // target the fingerprint does not follow: such a verdict is never
    // trusted beyond one run.
    bool hasUntrustableLink() const;
    bool hasUncheckedRunInput() const;
    bool hasFixedRequiredGap() const;
    bool hasListingCut() const;
    bool hasMembershipGapBeyondDiscoveryCut() const;
    bool needsMembershipReread() const;
    bool hasWorkspaceRefusal() const;
    bool heldWorkspaceHistory() const;
    // The dependency file of the first "dependency-projection:" token.
    std::optional<std::string> incompleteProjection() const;
    bool projectionOnly() const;
    // The tokens a new scan cannot clear, in list order.
    std::vector<std::string> fixedGapTokens() const;
    // "importDepth 16/16" or "fanOut: reachableFiles 1000/1000" for each
    // "required-cap:" token whose cap was reached.
    std::vector<std::string> requiredCapLabels() const;
    // The limit that cut a required file's check, for the user; none
    // without a required-cap label. "deadline" when time ran out (a later
    // pass that lifts the earlier pass's caps keeps their tokens, but the
    // time stopped it); else the first required-cap label.
    std::optional<std::string> heldCapLabel() const;
    // A printable, defanged label of the first unchecked run input.
    std::optional<std::string> uncheckedInputLabel() const;
    // Appends "workspace-listing-retried" once to a verdict with a fixed
    // required gap and a workspace refusal.
    void consumeWorkspaceRetry();

    // Keys in field order; `ownRead` never.
    OrderedJson toJson() const;
    // See the .cpp for the reading rules. Fails with the reader's errors, or
    // the corrupted-value error "Unsupported command coverage version" at
    // "commandAnalysisVersion".
    static RepoVerdict fromJson(const nlohmann::json& json);
    // A verdict from its stored text. Nesting deeper than `maxNesting` (no
    // verdict comes near it) is refused before the parse, so that a hostile
    // text cannot make the parse hold a huge tree of empty arrays.
    static constexpr int maxNesting = 64;
    static RepoVerdict fromJsonText(std::string_view text);

    bool operator==(const RepoVerdict&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoVerdict> {
    std::size_t operator()(const tarnu::RepoVerdict& verdict) const;
};
