#pragma once
// One raw rule hit of a repository check, before scoring: what rule fired,
// on which file, how risky, and what it names. The rule families make them;
// the unchecked summary makes one per file it could not examine; the scorer
// turns them into findings.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"
#include "core/guard/analysis_incomplete.h"
#include "core/repo-state/repo_release_source.h"
#include "rules/project-files/repo_moment.h"

namespace tarnu {

struct RepoHit {
    enum class Family { trigger, loader, dependency, corroboration, unchecked };

    std::string rule{};
    FindingKind kind = FindingKind::repoUncheckedRunPath;
    Family family = Family::trigger;
    RiskLevel risk = RiskLevel::clean;
    std::string file{};
    std::optional<std::int64_t> line{};
    std::optional<std::int64_t> column{};
    std::string why{};
    std::optional<std::string> host{};
    std::optional<std::string> trigger{};
    std::optional<RepoMoment> moment{};
    std::optional<std::string> reason{};
    std::optional<std::int64_t> count{};
    std::optional<AnalysisIncomplete::Reason> incompleteReason{};
    std::optional<std::string> package{};
    std::optional<std::string> version{};
    std::optional<std::string> advisory{};
    bool versionUnconfirmed = false;
    std::set<std::string> badIDs{};
    std::set<std::string> highIDs{};
    std::vector<std::string> targets{};
    bool configRow = false;
    std::optional<RepoReleaseSource> release{};
    std::vector<std::string> evidenceFiles{};
    bool evidenceIncomplete = false;
    // A hit of a hook manager's command: the git hooks that run it. Empty
    // for any other hit, and when any hook may run it.
    std::vector<std::string> hooks{};

    // The project's own package is marked private and only its name matches
    // a known malicious package.
    bool isSharedName() const { return kind == FindingKind::repoMaliciousPackage && reason == "private"; }

    bool operator==(const RepoHit&) const = default;
};

}  // namespace tarnu
