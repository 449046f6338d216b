#pragma once
// One repository finding as a project notice keeps it: kind and risk, a few
// short labels, the project-relative file, a count and the evidence.
//
// The analysis-incomplete record is carried as the JSON object it was read
// as until its own record exists.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"
#include "core/foundation/ordered_document.h"
#include "core/repo-state/repo_finding_evidence.h"

namespace tarnu {

struct RepoNoticeFinding {
    FindingKind kind = FindingKind::other;
    RiskLevel risk = RiskLevel::clean;
    std::optional<std::string> concept_{};  // JSON key "concept"
    std::optional<std::string> host{};
    std::optional<std::int64_t> count{};
    std::optional<std::string> reason{};
    std::optional<std::string> package{};
    std::optional<std::string> version{};
    std::optional<std::string> advisory{};
    std::optional<std::string> file{};
    std::optional<RepoFindingEvidence> evidence{};
    std::optional<OrderedJson> analysisIncomplete{};
    std::optional<bool> versionUnconfirmed{};

    // Keys in field order; "kind" and "risk" always, the rest when present.
    OrderedJson toJson() const;

    // "kind" and "risk" are required and fail with the reader's errors (an
    // unknown kind, a risk outside 0 to 3); every other key reads leniently.
    static RepoNoticeFinding fromJson(const OrderedJson& json);
    static RepoNoticeFinding fromJson(const nlohmann::json& json);

    bool operator==(const RepoNoticeFinding&) const = default;
};

}  // namespace tarnu
