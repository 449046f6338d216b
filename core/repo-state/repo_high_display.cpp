/*
 * Builds, merges, reads and writes a capped set of high-risk rows, and publishes its growth to
 * observers. Merging and reading both end in make, so the cap is applied in one place.
 * RepoLiveHighRows::add screens incoming rows with isDisplayRow, merges them into a base display
 * and notifies only when the result differs from that base.
 */
#include "core/repo-state/repo_high_display.h"

#include <unordered_set>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/repo-state/repo_json.h"

namespace tarnu {
namespace {

constexpr const char* invalidRows = "Invalid Repo High display rows";

}  // namespace

RepoHighDisplay RepoHighDisplay::make(std::vector<RepoNoticeFinding> rows, bool clipped) {
    if (rows.size() > maxRows) {
        rows.resize(maxRows);
        clipped = true;
    }
    return RepoHighDisplay{.rows = std::move(rows), .clipped = clipped};
}

RepoHighDisplay RepoHighDisplay::merging(const RepoHighDisplay& other) const {
    std::vector<RepoNoticeFinding> kept;
    std::unordered_set<RepoNoticeFinding> seen;
    // Repeats are dropped before make applies the cap, so they take up no slots. Rows 0 to 199
    // merged with rows 200 to 399 give 400 distinct rows, of which the first 256 stay and clipped
    // becomes true.
    for (const auto* list : {&rows, &other.rows}) {
        for (const auto& row : *list) {
            if (seen.insert(row).second) kept.push_back(row);
        }
    }
    return make(std::move(kept), clipped || other.clipped);
}

bool RepoHighDisplay::isDisplayRow(const RepoNoticeFinding& row) {
    if (row.risk != RiskLevel::high) return false;
    return !row.evidence || (!row.evidence->snippet && !row.evidence->context);
}

OrderedJson RepoHighDisplay::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["rows"] = OrderedJson::array();
    for (const auto& row : rows) out["rows"].push_back(row.toJson());
    out["clipped"] = clipped;
    return out;
}

RepoHighDisplay RepoHighDisplay::fromJson(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    const auto& rowsValue = required(json, "rows");
    if (!rowsValue.is_array()) typeMismatch(rowsValue, "array");
    const bool clipped = readBool(required(json, "clipped"));
    std::vector<RepoNoticeFinding> rows;
    rows.reserve(std::min(rowsValue.size(), maxRows));
    for (const auto& element : rowsValue) {
        // The 257th element is refused before it is parsed, so make never shortens a stored list
        // silently here.
        if (rows.size() == maxRows) repo_json::corruptedAt(json, "rows", invalidRows);
        rows.push_back(RepoNoticeFinding::fromJson(element));
        if (!isDisplayRow(rows.back())) repo_json::corruptedAt(json, "rows", invalidRows);
    }
    return make(std::move(rows), clipped);
}

void RepoLiveHighRows::add(const RepoHighDisplay& added, const std::optional<RepoHighDisplay>& current) {
    if (added.rows.empty()) return;
    for (const auto& row : added.rows)
        if (!RepoHighDisplay::isDisplayRow(row)) return;
    // Live rows, once present, take precedence over current. With neither, nothing is known of the
    // earlier rows, so the base starts out clipped.
    const RepoHighDisplay base = refreshed_ ? *refreshed_ : current ? *current : RepoHighDisplay{.clipped = true};
    RepoHighDisplay result = base.merging(added);
    // A base that is full and already clipped cuts a new row off again, so the result equals it
    // and no observer runs.
    if (result == base) return;
    if (refreshed_ == result) return;
    refreshed_ = std::move(result);
    for (const auto& observer : observers_) observer(refreshed_);
}

}  // namespace tarnu

std::size_t std::hash<tarnu::RepoHighDisplay>::operator()(const tarnu::RepoHighDisplay& d) const {
    tarnu::HashMix mix;
    mix.of(d.rows.size());
    for (const auto& row : d.rows) mix.of(row);
    mix.of(d.clipped);
    return mix.value();
}
