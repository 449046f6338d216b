/*
 * Boils a project check down to a risk level and two sets of identity strings, then compares,
 * joins, stores and hashes such summaries. Comparison runs through `covers`, which lets a wildcard
 * in the earlier summary absorb any identity of its kind. That is how a summary rebuilt from plain
 * findings, which holds wildcards alone, can still be compared with a precise one. Sets have no
 * fixed order, so the JSON and hash code each remove the order before using them.
 */
#include "repo/scan/repo_risk_summary.h"

#include <algorithm>
#include <vector>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/findings/risk_level_coding.h"
#include "core/repo-state/repo_advisory_group_key.h"
#include "core/repo-state/repo_parts_digest.h"
#include "repo/scan/repo_verdict.h"

namespace tarnu {
namespace {

// Iteration order of an unordered set can differ between equal sets; sorting makes equal summaries
// produce the same JSON text.
std::vector<std::string> sorted(const std::unordered_set<std::string>& set) {
    std::vector<std::string> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// The direction matters: members of `fresh` are looked up in `earlier`, so identities that
// disappeared since the earlier check are not reported.
std::unordered_set<std::string> notCovered(const std::unordered_set<std::string>& fresh,
                                           const std::unordered_set<std::string>& earlier) {
    std::unordered_set<std::string> out;
    for (const auto& identity : fresh)
        if (!RepoRiskSummary::covers(earlier, identity)) out.insert(identity);
    return out;
}

std::string wildcard(FindingKind kind) { return std::string(toString(kind)) + "/*"; }

std::size_t setHash(const std::unordered_set<std::string>& set) {
    // Independent of the order of the members.
    std::size_t sum = 0;
    // Addition gives the same sum in whatever order the buckets are walked, and unsigned overflow
    // simply wraps. An empty set yields 0.
    for (const auto& member : set) sum += std::hash<std::string>{}(member) * 0x9e3779b97f4a7c15ULL;
    return sum;
}

}  // namespace

bool RepoRiskSummary::covers(const std::unordered_set<std::string>& set, const std::string& identity) {
    if (set.contains(identity)) return true;
    const auto slash = identity.find('/');
    return set.contains(identity.substr(0, slash) + "/*");
}

std::optional<RepoRiskSummary> RepoRiskSummary::escalation(const RepoRiskSummary& earlier) const {
    auto newHigh = notCovered(high, earlier.high);
    auto newBad = notCovered(bad, earlier.bad);
    const bool rose = risk > earlier.risk;
    if (!rose && newHigh.empty() && newBad.empty()) return std::nullopt;
    return RepoRiskSummary{.risk = rose ? risk : RiskLevel::clean,
                           .high = std::move(newHigh),
                           .bad = std::move(newBad),
                           .legacy = false};
}

RepoRiskSummary RepoRiskSummary::union_(const RepoRiskSummary& other) const {
    RepoRiskSummary out{.risk = std::max(risk, other.risk), .high = high, .bad = bad, .legacy = legacy || other.legacy};
    // Only exact duplicates merge. A wildcard and a specific identity of the same kind both stay,
    // so the joined sets can hold entries that `covers` would treat as redundant.
    out.high.insert(other.high.begin(), other.high.end());
    out.bad.insert(other.bad.begin(), other.bad.end());
    return out;
}

std::string RepoRiskSummary::packageIdentity(FindingKind kind, Ecosystem ecosystem, std::string_view name,
                                             const std::optional<std::string>& third,
                                             const std::optional<std::string>& fourth) {
    std::string_view part;
    std::string canonicalName(name);
    // `part` has to be set before `canonical` is called, because it is passed as the ecosystem.
    // Names for npm and go enter the digest exactly as given, so case and underscores distinguish
    // them.
    switch (ecosystem) {
        case Ecosystem::npm: part = "npm"; break;
        case Ecosystem::pypi:
            part = "pypi";
            canonicalName = RepoAdvisoryGroupKey::canonical(name, part);
            break;
        case Ecosystem::crates:
            part = "crates";
            canonicalName = RepoAdvisoryGroupKey::canonical(name, part);
            break;
        case Ecosystem::go: part = "go"; break;
    }
    return std::string(toString(kind)) + "/" +
           PartsDigest::of({part, canonicalName, third.value_or(""), fourth.value_or("")});
}

RepoRiskSummary RepoRiskSummary::storedVerdict(const RepoVerdict& verdict) {
    if (verdict.riskSummary) return *verdict.riskSummary;
    RepoRiskSummary out{.risk = verdict.risk, .legacy = true};
    for (const Finding& finding : verdict.findings) {
        // The two tests are independent: a high-risk malicious dependency lands in both sets, and
        // a low-risk compromised version still lands in `bad`. Several findings of one kind
        // collapse into a single wildcard.
        if (finding.risk == RiskLevel::high) out.high.insert(wildcard(finding.kind));
        if (finding.kind == FindingKind::repoMaliciousDependency || finding.kind == FindingKind::repoCompromisedVersion)
            out.bad.insert(wildcard(finding.kind));
    }
    return out;
}

OrderedJson RepoRiskSummary::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["risk"] = riskLevelToJson<OrderedJson>(risk);
    out["high"] = sorted(high);
    out["bad"] = sorted(bad);
    out["legacy"] = legacy;
    return out;
}

RepoRiskSummary RepoRiskSummary::fromJson(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    RepoRiskSummary out;
    // Any reader that throws leaves before the return, so no half-filled summary gets out.
    // Repeated identities in a list collapse in the set.
    out.risk = riskLevelFromJson(required(json, "risk"));
    for (const auto& identity : readStringList(required(json, "high"))) out.high.insert(identity);
    for (const auto& identity : readStringList(required(json, "bad"))) out.bad.insert(identity);
    out.legacy = readBool(required(json, "legacy"));
    return out;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::RepoRiskSummary>::operator()(const tarnu::RepoRiskSummary& s) const {
    tarnu::HashMix mix;
    // Equal summaries must hash alike, so the sets go in as order-free sums. They are mixed in
    // separately, which keeps `high` and `bad` apart as inputs.
    mix.of(static_cast<int>(s.risk)).add(tarnu::setHash(s.high)).add(tarnu::setHash(s.bad)).of(s.legacy);
    return mix.value();
}
