#pragma once
// The overall risk of a project check and the identities of its high-risk
// and known-bad package findings: what the system compares to tell whether a
// project got worse than what the user last saw or allowed.
//
// An identity is a finding kind's raw text, "/" and an identity part; the
// part "*" makes a wildcard that stands for every identity of its kind.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"

namespace tarnu {

struct RepoVerdict;

struct RepoRiskSummary {
    enum class Ecosystem { npm, pypi, crates, go };

    RiskLevel risk = RiskLevel::clean;
    std::unordered_set<std::string> high{};
    std::unordered_set<std::string> bad{};
    bool legacy = false;

    // True when `set` holds the identity or the wildcard of its kind (the
    // text before its first "/", all of it without one, then "/*").
    static bool covers(const std::unordered_set<std::string>& set, const std::string& identity);

    // What rose above `earlier`: absent when the risk did not rise and every
    // high and bad identity is covered; otherwise the new risk when it rose
    // (clean when it did not) with the identities not covered, not legacy.
    std::optional<RepoRiskSummary> escalation(const RepoRiskSummary& earlier) const;
    // The higher risk, both sets joined, legacy when either is.
    RepoRiskSummary union_(const RepoRiskSummary& other) const;

    // The identity of a known-bad package finding: the kind's raw text, "/"
    // and the parts digest of the ecosystem's text, the name (canonical for
    // PyPI and crates), and the two further texts (empty when absent).
    static std::string packageIdentity(FindingKind kind, Ecosystem ecosystem, std::string_view name,
                                       const std::optional<std::string>& third,
                                       const std::optional<std::string>& fourth);

    // The summary of a stored verdict: its own, or one rebuilt from its
    // findings (wildcards of the high-risk kinds, and of the malicious
    // dependency and compromised version kinds), marked legacy.
    static RepoRiskSummary storedVerdict(const RepoVerdict& verdict);

    // "risk", "high", "bad", "legacy"; the sets written sorted.
    OrderedJson toJson() const;
    // All four keys required and well-typed (the reader's errors).
    static RepoRiskSummary fromJson(const nlohmann::json& json);

    bool operator==(const RepoRiskSummary&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoRiskSummary> {
    std::size_t operator()(const tarnu::RepoRiskSummary& summary) const;
};
