/*
 * Builds, copies, identifies and stores the outcome of a project check. A fresh verdict comes from
 * make and a stored one from fromJsonText, which bounds the nesting, parses and hands over to
 * fromJson. Both paths apply the same rules to incomplete coverage, the counts and the lower-bound
 * flag, so a rule changed in one has to change in the other. The own read lives only in memory:
 * toJson, the hash and equality pass over it.
 */
#include "repo/scan/repo_verdict.h"

#include "core/base/json_nesting.h"

#include <bit>

#include "core/findings/hash_mix.h"
#include "core/repo-state/repo_json.h"
#include "core/repo-state/repo_parts_digest.h"

namespace tarnu {
namespace {

using nlohmann::json;

template <typename Read>
auto lenient(const json& object, const char* key, Read read) {
    return json_coding::readLenient(object, key, read);
}

}  // namespace

RepoVerdict RepoVerdict::make(Parts p) {
    // An incomplete coverage overrules a caller that says the check was complete.
    const bool coverageIncomplete = p.commandCoverage && p.commandCoverage->isIncomplete;
    const std::int64_t uncounted = std::max<std::int64_t>(p.uncounted, 0);
    // C++ requires these initializers in the declaration order of the fields, so a new field goes
    // in at its place in the header.
    return RepoVerdict{
        .root = std::move(p.root),
        .rulesVersion = p.rulesVersion,
        .fingerprint = std::move(p.fingerprint),
        .watched = std::move(p.watched),
        .risk = p.risk,
        .findings = std::move(p.findings),
        .incomplete = p.incomplete || coverageIncomplete,
        .skipped = std::move(p.skipped),
        .stable = p.stable,
        .scannedAt = p.scannedAt,
        .commandAnalysisVersion = p.commandCoverage ? std::optional<std::int64_t>(RepoCommandCoverage::schemaVersion)
                                                    : std::nullopt,
        .commandCoverage = p.commandCoverage,
        .commandCompleteness = std::move(p.commandCompleteness),
        .knowledgeEpoch = std::move(p.knowledgeEpoch),
        .riskSummary = std::move(p.riskSummary),
        .contentDigest = std::move(p.contentDigest),
        .uncompared = std::max<std::int64_t>(p.uncompared, 0),
        .uncounted = uncounted,
        .uncountedIsLowerBound = p.uncountedIsLowerBound && p.uncounted > 0,
    };
}

RepoVerdict RepoVerdict::withHighDisplay(std::optional<RepoHighDisplay> display) const {
    RepoVerdict copy = *this;
    copy.highDisplay = std::move(display);
    return copy;
}

RepoVerdict RepoVerdict::withProjectEvidence(std::optional<RepoProjectEvidence> evidence) const {
    RepoVerdict copy = *this;
    copy.projectEvidence = std::move(evidence);
    return copy;
}

// The copy still equals the original, hashes alike and gives the same JSON; only presentationRead
// takes notice of the digest.
RepoVerdict RepoVerdict::withOwnRead(std::optional<std::string> digest) const {
    RepoVerdict copy = *this;
    copy.ownRead.digest = std::move(digest);
    return copy;
}

std::optional<std::string> RepoVerdict::presentationRead() const {
    return ownRead.digest ? ownRead.digest : contentDigest;
}

bool RepoVerdict::isSameVersion(const std::string& otherFingerprint,
                                const std::optional<std::string>& otherDigest) const {
    // With both digests at hand the fingerprints are not looked at, so equal digests with
    // differing fingerprints are still one version. If either digest is absent, the fingerprints
    // decide alone.
    if (contentDigest && otherDigest) return *contentDigest == *otherDigest;
    return otherFingerprint == fingerprint;
}

std::string RepoVerdict::gitApprovalID() const {
    // The bits, not a rounded number, go into the identifier: 1.0 gives 4607182418800017408. Any
    // change to the stored value, however small, makes a new identifier.
    const auto bits = std::bit_cast<std::uint64_t>(scannedAt);
    return PartsDigest::of({root.path(), fingerprint, std::to_string(bits), std::to_string(rulesVersion),
                            knowledgeEpoch.value_or(""), contentDigest.value_or("")});
}

std::optional<std::string> RepoVerdict::joined(const std::optional<std::string>& a,
                                               const std::optional<std::string>& b) {
    if (!a || !b) return std::nullopt;
    // Joining a digest with itself leaves it as it is, so repeating the join of x with x still
    // gives x. For different texts the order counts, as a goes in before b.
    if (*a == *b) return a;
    return PartsDigest::of({"joined", *a, *b});
}

OrderedJson RepoVerdict::toJson() const {
    const DateCoding dates = DateCoding::standard();
    OrderedJson out = OrderedJson::object();
    out["root"] = root.text();
    out["rulesVersion"] = rulesVersion;
    out["fingerprint"] = fingerprint;
    out["watched"] = watched;
    out["risk"] = riskLevelToJson<OrderedJson>(risk);
    // The empty array is set first so that a verdict without findings still has the key, which
    // fromJson requires to be an array.
    out["findings"] = OrderedJson::array();
    for (const auto& finding : findings) out["findings"].push_back(finding.toJson(dates));
    out["incomplete"] = incomplete;
    out["skipped"] = skipped;
    out["stable"] = stable;
    out["scannedAt"] = scannedAt;
    // Optional fields are left out rather than written as null. For this key and commandCoverage
    // that matters: fromJson takes even a null as present and then demands both.
    if (commandAnalysisVersion) out["commandAnalysisVersion"] = *commandAnalysisVersion;
    if (commandCoverage) out["commandCoverage"] = commandCoverage->toJson();
    if (commandCompleteness) out["commandCompleteness"] = commandCompleteness->toJson();
    if (knowledgeEpoch) out["knowledgeEpoch"] = *knowledgeEpoch;
    if (riskSummary) out["riskSummary"] = riskSummary->toJson();
    if (contentDigest) out["contentDigest"] = *contentDigest;
    out["uncompared"] = uncompared;
    out["uncounted"] = uncounted;
    out["uncountedIsLowerBound"] = uncountedIsLowerBound;
    if (highDisplay) out["highDisplay"] = highDisplay->toJson();
    if (projectEvidence) out["projectEvidence"] = projectEvidence->toJson();
    return out;
}

// Reading: the required keys strictly; "skipped" missing or null reads as
// ["unknown"] for an incomplete verdict; "stable" missing or null as true;
// the command coverage strictly (a version other than 1 fails); the
// completeness, the high display and the project evidence leniently; counts
// missing, null or negative as 0; the lower-bound flag only with a count.
RepoVerdict RepoVerdict::fromJson(const json& j) {
    using namespace json_coding;
    const DateCoding dates = DateCoding::standard();
    requireObject(j);

    const auto& rootValue = required(j, "root");
    auto root = FileURL::parse(readString(rootValue));
    if (!root) repo_json::corruptedAt(j, "root", "Invalid file URL");

    RepoVerdict v{.root = std::move(*root)};
    v.rulesVersion = readInt(required(j, "rulesVersion"));
    v.fingerprint = readString(required(j, "fingerprint"));
    v.watched = readStringList(required(j, "watched"));
    v.risk = riskLevelFromJson(required(j, "risk"));
    const auto& findingsValue = required(j, "findings");
    if (!findingsValue.is_array()) typeMismatch(findingsValue, "array");
    v.findings.reserve(findingsValue.size());
    for (const auto& finding : findingsValue) v.findings.push_back(Finding::fromJson(finding, dates));
    v.incomplete = readBool(required(j, "incomplete"));
    // A list that is present is kept as it stands, even an empty one. A missing one is filled in
    // by the stored flag, before the coverage can raise it.
    if (auto skipped = readOptional(j, "skipped", [](const json& x) { return readStringList(x); })) {
        v.skipped = std::move(*skipped);
    } else if (v.incomplete) {
        v.skipped = {std::string(RepoGapTokens::unknown)};
    }
    v.stable = readOptional(j, "stable", [](const json& x) { return readBool(x); }).value_or(true);
    v.scannedAt = readDouble(required(j, "scannedAt"));

    // A key counts even when its value is null.
    if (j.contains("commandAnalysisVersion") || j.contains("commandCoverage")) {
        // One key without the other is refused, so a coverage is not read without its version, nor
        // a version without its coverage.
        const auto& versionValue = required(j, "commandAnalysisVersion");
        const std::int64_t version = readInt(versionValue);
        if (version != RepoCommandCoverage::schemaVersion)
            repo_json::corruptedAt(j, "commandAnalysisVersion", "Unsupported command coverage version");
        v.commandAnalysisVersion = version;
        v.commandCoverage = RepoCommandCoverage::fromJson(required(j, "commandCoverage"));
    }
    // The same rule as in make: a stored text with incomplete false and an incomplete coverage is
    // read as incomplete.
    if (v.commandCoverage && v.commandCoverage->isIncomplete) v.incomplete = true;

    v.commandCompleteness = lenient(j, "commandCompleteness", [](const json& x) { return RepoCompleteness::fromJson(x); });
    // Another schema version costs only the completeness, unlike the coverage, where it fails the
    // whole read.
    if (v.commandCompleteness && v.commandCompleteness->version != RepoCompleteness::schemaVersion)
        v.commandCompleteness.reset();
    v.knowledgeEpoch = readOptional(j, "knowledgeEpoch", [](const json& x) { return readString(x); });
    v.riskSummary = readOptional(j, "riskSummary", [](const json& x) { return RepoRiskSummary::fromJson(x); });
    v.contentDigest = readOptional(j, "contentDigest", [](const json& x) { return readString(x); });
    const auto count = [&](const char* key) {
        return std::max<std::int64_t>(readOptional(j, key, [](const json& x) { return readInt(x); }).value_or(0), 0);
    };
    v.uncompared = count("uncompared");
    v.uncounted = count("uncounted");
    // Has to come after uncounted, which is already raised to at least 0: a stored -2 with the
    // flag true gives 0 and false.
    v.uncountedIsLowerBound =
        readOptional(j, "uncountedIsLowerBound", [](const json& x) { return readBool(x); }).value_or(false) &&
        v.uncounted != 0;

    v.highDisplay = lenient(j, "highDisplay", [](const json& x) { return RepoHighDisplay::fromJson(x); });
    // Under high risk, a display with no rows and no clipping has nothing to show for it, so it
    // reads as absent; other risks keep such a display. The risk must have been read by now.
    if (v.highDisplay && v.risk == RiskLevel::high && v.highDisplay->rows.empty() && !v.highDisplay->clipped)
        v.highDisplay.reset();
    v.projectEvidence = lenient(j, "projectEvidence", [](const json& x) { return RepoProjectEvidence::fromJson(x); });
    return v;
}

RepoVerdict RepoVerdict::fromJsonText(std::string_view text) {
    // Runs on the raw text, because json::parse builds the whole tree before fromJson sees any of
    // it.
    if (!JsonNesting::within(text, maxNesting))
        json_coding::corruptedValue(json(), "JSON nested deeper than " + std::to_string(maxNesting) + " levels");
    return fromJson(json::parse(text));
}

}  // namespace tarnu

// Each list's size and the presence of the larger optionals go in before their content, so that
// neighbouring values do not run together. Where value_or is used, an absent value and an empty or
// 0 one hash alike; equality still tells them apart. Equal verdicts must hash alike, so ownRead,
// which equality ignores, stays out.
std::size_t std::hash<tarnu::RepoVerdict>::operator()(const tarnu::RepoVerdict& v) const {
    tarnu::HashMix mix;
    mix.of(v.root).of(v.rulesVersion).of(v.fingerprint).of(v.watched.size());
    for (const auto& path : v.watched) mix.of(path);
    mix.of(static_cast<int>(v.risk)).of(v.findings.size());
    for (const auto& finding : v.findings) mix.of(finding);
    mix.of(v.incomplete).of(v.skipped.size());
    for (const auto& token : v.skipped) mix.of(token);
    mix.of(v.stable).of(v.scannedAt);
    mix.of(v.commandAnalysisVersion.value_or(0)).of(v.commandCoverage.has_value());
    if (v.commandCoverage) mix.of(*v.commandCoverage);
    mix.of(v.commandCompleteness.has_value());
    if (v.commandCompleteness) mix.of(*v.commandCompleteness);
    mix.of(v.knowledgeEpoch.value_or("")).of(v.riskSummary.has_value());
    if (v.riskSummary) mix.of(*v.riskSummary);
    mix.of(v.highDisplay.has_value());
    if (v.highDisplay) mix.of(*v.highDisplay);
    mix.of(v.projectEvidence.has_value());
    if (v.projectEvidence) mix.of(*v.projectEvidence);
    mix.of(v.contentDigest.value_or("")).of(v.uncompared).of(v.uncounted).of(v.uncountedIsLowerBound);
    return mix.value();
}
