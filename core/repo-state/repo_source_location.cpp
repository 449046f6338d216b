/*
 * Builds, budgets, writes and reads a file position and the platform evidence that may carry one
 * as its guard. A bad file path makes a location fail, while an unusable line or column is merely
 * dropped. In the same way, evidence survives the loss of its guard but not of its kind. The JSON
 * readers end in the make() functions, so decoded values obey the same limits as built ones.
 */
#include "core/repo-state/repo_source_location.h"

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/repo-state/repo_finding_evidence.h"
#include "core/repo-state/repo_json.h"

namespace tarnu {
namespace {

// Line and column kept only when at least 1, a column only with a line.
RepoSourceLocation withNumbers(std::string file, std::optional<std::int64_t> line,
                               std::optional<std::int64_t> column) {
    RepoSourceLocation location{.file = std::move(file)};
    if (line && *line >= 1) {
        location.line = line;
        if (column && *column >= 1) location.column = column;
    }
    return location;
}

std::optional<std::int64_t> lenientInt(const nlohmann::json& json, const char* key) {
    return json_coding::readLenient(json, key, [](const nlohmann::json& v) { return json_coding::readInt(v); });
}

}  // namespace

std::optional<RepoSourceLocation> RepoSourceLocation::make(std::string file, std::optional<std::int64_t> line,
                                                           std::optional<std::int64_t> column) {
    // A fresh budget limits this one path by itself; within() runs the same path check against the
    // budget its caller shares out.
    Bytes budget(RepoFindingEvidence::byteBudget);
    if (!RepoFindingEvidence::boundedRelativePath(file, budget)) return std::nullopt;
    return withNumbers(std::move(file), line, column);
}

std::optional<RepoSourceLocation> RepoSourceLocation::within(Bytes& budget) const {
    if (!RepoFindingEvidence::boundedRelativePath(file, budget)) return std::nullopt;
    // The numbers are filtered again because the fields can be set directly, without going through
    // make().
    return withNumbers(file, line, column);
}

OrderedJson RepoSourceLocation::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["file"] = file;
    if (line) out["line"] = *line;
    if (column) out["column"] = *column;
    return out;
}

RepoSourceLocation RepoSourceLocation::fromJson(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    std::string file = readString(required(json, "file"));
    // The file is read strictly and the numbers leniently, so the error below can only concern the
    // path.
    auto location = make(std::move(file), lenientInt(json, "line"), lenientInt(json, "column"));
    if (!location) repo_json::corruptedAt(json, "file", "Invalid relative repo path");
    return *location;
}

std::optional<RepoPlatformEvidence::Kind> RepoPlatformEvidence::parseKind(std::string_view raw) {
    // Comparing with toString() keeps the accepted spelling equal to the one toJson() writes. A
    // new kind needs its own line here, or reading it back fails.
    if (raw == toString(Kind::windowsOnly)) return Kind::windowsOnly;
    return std::nullopt;
}

RepoPlatformEvidence RepoPlatformEvidence::make(Kind kind, std::optional<RepoSourceLocation> guardLocation) {
    RepoPlatformEvidence evidence{.kind = kind};
    if (guardLocation) {
        // The guard has its own byte limit. One that does not fit becomes absent, and the evidence
        // is still returned with its kind.
        Bytes budget(maxGuardFileBytes);
        evidence.guardLocation = guardLocation->within(budget);
    }
    return evidence;
}

std::optional<RepoPlatformEvidence> RepoPlatformEvidence::bounded(Bytes& budget) const {
    // The kind is charged first, at a fixed cost. If even that does not fit, nothing is returned
    // and the budget stays as it was.
    if (budget < Bytes(kindBytes)) return std::nullopt;
    budget -= Bytes(kindBytes);
    std::optional<RepoSourceLocation> guard;
    // A guard that no longer fits the remaining budget is left out, but the evidence is kept. One
    // that fits must still pass the separate guard limit in make().
    if (guardLocation) guard = guardLocation->within(budget);
    return make(kind, std::move(guard));
}

OrderedJson RepoPlatformEvidence::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["kind"] = std::string(toString(kind));
    if (guardLocation) out["guardLocation"] = guardLocation->toJson();
    return out;
}

RepoPlatformEvidence RepoPlatformEvidence::fromJson(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    // Kept as a JSON value so that the error for an unknown kind can quote it as it was written.
    const auto& kindValue = required(json, "kind");
    const auto kind = parseKind(readString(kindValue));
    if (!kind) corruptedValue(kindValue, "unknown platform evidence kind " + kindValue.dump());
    // The guard is optional detail and is read leniently, whereas a missing or unknown kind fails
    // the whole evidence.
    auto guard = readLenient(json, "guardLocation", [](const nlohmann::json& v) { return RepoSourceLocation::fromJson(v); });
    return make(*kind, std::move(guard));
}

}  // namespace tarnu

std::size_t std::hash<tarnu::RepoSourceLocation>::operator()(const tarnu::RepoSourceLocation& l) const {
    tarnu::HashMix mix;
    // Presence is mixed in beside each number, so an absent line and a stored 0 do not feed the
    // same input.
    mix.of(l.file).of(l.line.has_value()).of(l.line.value_or(0)).of(l.column.has_value()).of(l.column.value_or(0));
    return mix.value();
}

std::size_t std::hash<tarnu::RepoPlatformEvidence>::operator()(const tarnu::RepoPlatformEvidence& e) const {
    tarnu::HashMix mix;
    // The presence flag comes before the guard, which is mixed in only when there is one.
    mix.of(static_cast<int>(e.kind)).of(e.guardLocation.has_value());
    if (e.guardLocation) mix.of(*e.guardLocation);
    return mix.value();
}
