#pragma once
// Whether the analysis of the commands a project runs (and of its loaders)
// ran to its end, and, per finding kind, why the analysis behind that kind
// stopped early.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

#include "core/findings/finding_kind.h"
#include "core/guard/analysis_incomplete.h"

namespace tarnu {

struct RepoCommandCoverage {
    static constexpr std::int64_t schemaVersion = 1;

    bool isIncomplete = false;

    // "isIncomplete", always.
    OrderedJson toJson() const;
    // "isIncomplete" a required boolean (the reader's errors).
    static RepoCommandCoverage fromJson(const nlohmann::json& json);

    bool operator==(const RepoCommandCoverage&) const = default;
};

struct RepoCompleteness {
    static constexpr std::int64_t schemaVersion = 1;

    std::int64_t version = schemaVersion;
    std::unordered_map<FindingKind, AnalysisIncomplete::Reason> byKind{};

    static RepoCompleteness make(std::unordered_map<FindingKind, AnalysisIncomplete::Reason> byKind) {
        return RepoCompleteness{.version = schemaVersion, .byKind = std::move(byKind)};
    }

    // Walks hits (anything with `kind` and an optional `incompleteReason`) in
    // order: a hit with a reason sets its kind's entry, one without removes
    // it, so the last hit of a kind decides. Absent when nothing remains.
    template <typename Hits>
    static std::optional<RepoCompleteness> of(const Hits& hits) {
        std::unordered_map<FindingKind, AnalysisIncomplete::Reason> map;
        for (const auto& hit : hits) {
            if (hit.incompleteReason) {
                map.insert_or_assign(hit.kind, *hit.incompleteReason);
            } else {
                map.erase(hit.kind);
            }
        }
        if (map.empty()) return std::nullopt;
        return make(std::move(map));
    }

    // Scope `repositoryCommand` with the kind's reason; absent when the
    // version is not 1 or the kind has no entry.
    std::optional<AnalysisIncomplete> analysis(FindingKind kind) const;

    // "version" and "byKind", a flat array alternating a kind and its reason
    // (written in kind order).
    OrderedJson toJson() const;
    // Both keys required; "byKind" an even-length array of known kind and
    // reason texts, anything else fails.
    static RepoCompleteness fromJson(const nlohmann::json& json);

    bool operator==(const RepoCompleteness&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoCommandCoverage> {
    std::size_t operator()(const tarnu::RepoCommandCoverage& c) const noexcept { return std::hash<bool>{}(c.isIncomplete); }
};

template <>
struct std::hash<tarnu::RepoCompleteness> {
    std::size_t operator()(const tarnu::RepoCompleteness& completeness) const;
};
