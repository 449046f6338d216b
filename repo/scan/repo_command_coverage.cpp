/*
 * Converts the two coverage records to JSON and back, looks up why the analysis behind a finding
 * kind stopped early, and hashes the per-kind record. The reasons sit in an unordered map, so both
 * writing and hashing have to cancel out its iteration order.
 */
#include "repo/scan/repo_command_coverage.h"

#include <algorithm>
#include <vector>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"

namespace tarnu {

OrderedJson RepoCommandCoverage::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["isIncomplete"] = isIncomplete;
    return out;
}

RepoCommandCoverage RepoCommandCoverage::fromJson(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    return RepoCommandCoverage{.isIncomplete = readBool(required(json, "isIncomplete"))};
}

std::optional<AnalysisIncomplete> RepoCompleteness::analysis(FindingKind kind) const {
    // fromJson accepts any integer version, so the check is made here: a record read with version
    // 2 loads but answers nothing for any kind.
    if (version != schemaVersion) return std::nullopt;
    const auto it = byKind.find(kind);
    if (it == byKind.end()) return std::nullopt;
    return AnalysisIncomplete{.scope = AnalysisIncomplete::Scope::repositoryCommand, .reason = it->second};
}

OrderedJson RepoCompleteness::toJson() const {
    std::vector<std::pair<FindingKind, AnalysisIncomplete::Reason>> entries(byKind.begin(), byKind.end());
    // Keys are unique, so the kind alone decides the order, and equal records give the same text.
    std::sort(entries.begin(), entries.end());
    OrderedJson flat = OrderedJson::array();
    for (const auto& [kind, reason] : entries) {
        flat.push_back(std::string(toString(kind)));
        flat.push_back(std::string(AnalysisIncomplete::toString(reason)));
    }
    OrderedJson out = OrderedJson::object();
    out["version"] = version;
    out["byKind"] = std::move(flat);
    return out;
}

RepoCompleteness RepoCompleteness::fromJson(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    RepoCompleteness out;
    out.version = readInt(required(json, "version"));
    const auto& flat = required(json, "byKind");
    if (!flat.is_array()) typeMismatch(flat, "array");
    // An even length guarantees that flat[i + 1] exists in the loop below.
    if (flat.size() % 2 != 0) corruptedValue(flat, "byKind must alternate kinds and reasons");
    for (std::size_t i = 0; i < flat.size(); i += 2) {
        const auto kind = findingKindFromJson(flat[i]);
        const auto reason = AnalysisIncomplete::parseReason(readString(flat[i + 1]));
        if (!reason) corruptedValue(flat[i + 1], "unknown analysis reason " + flat[i + 1].dump());
        // If a kind appears twice, the later reason replaces the earlier one.
        out.byKind.insert_or_assign(kind, *reason);
    }
    return out;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::RepoCompleteness>::operator()(const tarnu::RepoCompleteness& c) const {
    std::size_t entries = 0;
    for (const auto& [kind, reason] : c.byKind) {
        tarnu::HashMix pair;
        pair.of(kind).of(static_cast<int>(reason));
        // Addition gives the same sum in any order, so equal maps hash alike; unsigned overflow
        // just wraps.
        entries += pair.value();
    }
    tarnu::HashMix mix;
    mix.of(c.version).add(entries);
    return mix.value();
}
