#pragma once
// The scorer of a repository check: from every rule hit of the scan, the
// verdict's findings (at most six), its risk and risk summary, the count of
// findings left uncounted, the high-risk display rows and the project
// evidence. It raises risks where independent signals corroborate each
// other, merges hits of one finding slot and orders what it keeps. A pure
// function of its inputs.
//
// The finding slot of a hit and the quiet-gap test come in through
// `ScoringPolicy`, so that the slot and coverage rules bind to it as they are.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/finding.h"
#include "core/repo-state/repo_high_display.h"
#include "core/repo-state/repo_project_evidence.h"
#include "repo/scan/repo_hit.h"
#include "repo/scan/repo_risk_summary.h"

namespace tarnu::Scorer {

inline constexpr std::size_t maxFindings = 6;

struct ScoringPolicy {
    // The finding slot of a hit; the kind's raw text when absent (the slot
    // of every kind but the two advisory kinds).
    std::function<std::string(const RepoHit&)> slot{};
    // Whether a hit of this kind, reason and moment name is a quiet gap;
    // none is when absent.
    std::function<bool(FindingKind, const std::optional<std::string>&, std::string_view)> isQuietGap{};
};

struct Identity {
    FindingKind kind;
    std::string rule;
    std::string file;
    std::optional<std::string> package;

    bool operator==(const Identity&) const = default;
};

struct Outcome {
    RiskLevel risk = RiskLevel::clean;
    std::vector<Finding> findings{};
    std::vector<RepoHit> hits{};
    RepoRiskSummary riskSummary{};
    std::int64_t uncounted = 0;
    RepoHighDisplay highDisplay{};
    std::optional<RepoProjectEvidence> projectEvidence{};
};

// `root` is the project folder's absolute path, when known.
Outcome score(const std::vector<RepoHit>& hits, const std::optional<std::string>& root,
              const ScoringPolicy& policy = {});

bool isSharedName(const RepoHit& hit);
std::string_view defaultMoment(FindingKind kind);
std::string momentName(const RepoHit& hit);
std::string title(FindingKind kind, bool versionUnconfirmed, bool sharedName);
bool precedes(const RepoHit& a, const RepoHit& b);
RepoHit absorb(std::vector<RepoHit> rest, RepoHit last);
Finding finding(const RepoHit& hit, const std::optional<std::string>& root);
RepoHighDisplay highDisplay(const std::vector<RepoHit>& hits);
std::optional<RepoProjectEvidence> projectEvidence(const std::vector<RepoHit>& hits);

// A project text in display form: cleaned, an address's "://" written
// "[://]" and its dots "[.]", at most 120 characters; none when empty.
std::optional<std::string> displayForm(std::string_view text);
std::optional<std::string> displayPath(std::string_view path);
// A hit's file relative to the project root, or none.
std::optional<std::string> relativePath(std::string_view file, const std::string& root);

}  // namespace tarnu::Scorer
