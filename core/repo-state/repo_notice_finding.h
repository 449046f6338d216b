#pragma once
// One repository finding as a project notice keeps it: kind and risk, a few
// short labels, the project-relative file, a count, the evidence and why the
// analysis behind it was partial.
//
// Every value goes through one bounding initialiser, `make`, also when it is
// read: all its text is charged against one budget of 4,096 UTF-8 bytes
// (less the kind's raw text and the analysis record's two raw texts), in a
// fixed order, and whatever does not fit or breaks a rule is left out.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"
#include "core/guard/analysis_incomplete.h"
#include "core/repo-state/repo_finding_evidence.h"

namespace tarnu {

struct RepoNoticeFinding {
    static constexpr std::int64_t byteBudget = 4096;

    FindingKind kind = FindingKind::other;
    RiskLevel risk = RiskLevel::clean;
    std::optional<std::string> concept_{};  // JSON key "concept"
    std::optional<std::string> host{};
    std::optional<std::int64_t> count{};  // never negative
    std::optional<std::string> reason{};
    std::optional<std::string> package{};
    std::optional<std::string> version{};
    std::optional<std::string> advisory{};
    std::optional<std::string> file{};
    std::optional<RepoFindingEvidence> evidence{};
    std::optional<AnalysisIncomplete> analysisIncomplete{};
    std::optional<bool> versionUnconfirmed{};

    // The bounding initialiser. In this order: a negative count is dropped;
    // the evidence's rule id, reason and snippet are charged together (the
    // whole evidence is left out when they do not fit); its code context;
    // the file (the path rule: kept unchanged or left out); the labels
    // reason, concept, host, package, version, advisory (each cleaned, left
    // out when empty, over 4,096 characters or over what is left); the
    // evidence's platform evidence, git provenance and release. Kind, risk,
    // the analysis record and the version flag are kept as given.
    static RepoNoticeFinding make(RepoNoticeFinding given);

    // An equal copy: every value is bounded already.
    RepoNoticeFinding bounded() const { return *this; }

    // Keys in field order; "kind" and "risk" always, the rest when present.
    OrderedJson toJson() const;

    // "kind" and "risk" are required and fail with the reader's errors (an
    // unknown kind, a risk outside 0 to 3); every other key reads leniently.
    // The values read then pass `make`.
    static RepoNoticeFinding fromJson(const OrderedJson& json);
    static RepoNoticeFinding fromJson(const nlohmann::json& json);

    bool operator==(const RepoNoticeFinding&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoNoticeFinding> {
    std::size_t operator()(const tarnu::RepoNoticeFinding& finding) const;
};
