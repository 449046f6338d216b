/*
 * Bounds, reads, writes and hashes one repository finding. Both fromJson overloads share the
 * decode template, which collects the raw fields and hands them to make. There a single byte
 * budget is passed by reference from one value to the next, so the order of the calls decides
 * which text survives when space runs out. Writing skips absent fields, and the hash takes in each
 * field so that findings can be kept in unordered sets.
 */
#include "core/repo-state/repo_notice_finding.h"

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/findings/risk_level_coding.h"

namespace tarnu {
namespace {

constexpr Characters maxLabelCharacters(4096);

Bytes bytesOf(std::string_view text) { return Bytes(static_cast<std::int64_t>(text.size())); }

template <typename Json>
AnalysisIncomplete readAnalysisIncomplete(const Json& json) {
    using namespace json_coding;
    // Each failure here throws, be it a missing key, a wrong type or an unknown text. The caller
    // reads this record leniently, so the error costs the finding only this field.
    requireObject(json);
    const auto& scopeValue = required(json, "scope");
    const auto& reasonValue = required(json, "reason");
    const auto scope = AnalysisIncomplete::parseScope(readString(scopeValue));
    if (!scope) corruptedValue(scopeValue, "unknown analysis scope " + scopeValue.dump());
    const auto reason = AnalysisIncomplete::parseReason(readString(reasonValue));
    if (!reason) corruptedValue(reasonValue, "unknown analysis reason " + reasonValue.dump());
    return AnalysisIncomplete{.scope = *scope, .reason = *reason};
}

template <typename Json>
RepoNoticeFinding decode(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    const auto text = [](const Json& v) { return readString(v); };
    RepoNoticeFinding f;
    // Kind and risk are read strictly, so an error in either fails the whole finding. The fields
    // below use readLenient, where a value of the wrong type, such as a count of "2", leaves the
    // field absent.
    f.kind = findingKindFromJson(required(json, "kind"));
    f.risk = riskLevelFromJson(required(json, "risk"));
    f.concept_ = readLenient(json, "concept", text);
    f.host = readLenient(json, "host", text);
    f.count = readLenient(json, "count", [](const Json& v) { return readInt(v); });
    f.reason = readLenient(json, "reason", text);
    f.package = readLenient(json, "package", text);
    f.version = readLenient(json, "version", text);
    f.advisory = readLenient(json, "advisory", text);
    f.file = readLenient(json, "file", text);
    f.evidence = readLenient(json, "evidence", [](const Json& v) { return RepoFindingEvidence::fromJson(v); });
    f.analysisIncomplete = readLenient(json, "analysisIncomplete", [](const Json& v) { return readAnalysisIncomplete(v); });
    f.versionUnconfirmed = readLenient(json, "versionUnconfirmed", [](const Json& v) { return readBool(v); });
    // The order of the reads above has no effect on what fits, since the budget is charged only in
    // make.
    return RepoNoticeFinding::make(std::move(f));
}

// A label cleaned and fitted to the budget; absent when it cleans to nothing
// or does not fit.
std::optional<std::string> label(const std::optional<std::string>& given, Bytes& budget) {
    auto cleaned = RepoFindingEvidence::boundedText(given, maxLabelCharacters, budget);
    // Text made up only of invisible characters cleans to nothing. Returning no value keeps an
    // empty label out of the JSON and out of comparisons.
    if (cleaned && cleaned->empty()) return std::nullopt;
    return cleaned;
}

}  // namespace

RepoNoticeFinding RepoNoticeFinding::make(RepoNoticeFinding given) {
    // The result starts with just the values that are kept as given. Text is assigned further down
    // once it has been charged, so a field that is not assigned stays absent.
    RepoNoticeFinding out{.kind = given.kind,
                          .risk = given.risk,
                          .analysisIncomplete = given.analysisIncomplete,
                          .versionUnconfirmed = given.versionUnconfirmed};
    if (given.count && *given.count >= 0) out.count = given.count;

    // The fixed texts are paid for first because they are always kept. For repoGitHook, 11 bytes
    // leave 4,085; an analysis record with texts of 17 and 7 bytes brings that down to 4,061.
    Bytes budget = Bytes(byteBudget) - bytesOf(toString(given.kind));
    if (given.analysisIncomplete) {
        budget -= bytesOf(AnalysisIncomplete::toString(given.analysisIncomplete->scope));
        budget -= bytesOf(AnalysisIncomplete::toString(given.analysisIncomplete->reason));
    }

    std::optional<RepoFindingEvidence> core;
    if (given.evidence) core = given.evidence->core(budget);
    // The context is charged after the core, so a long context cannot push out the rule id and
    // reason. Testing core also guards the access to given.evidence, as core is set only when
    // evidence was given.
    if (core && given.evidence->context) core->context = given.evidence->context->within(budget);

    out.file = RepoFindingEvidence::boundedRelativePath(given.file, budget);

    // A label that does not fit leaves the budget untouched, so a shorter one after it can still
    // be kept. With 10 bytes left, a 20-byte concept is dropped and a 5-byte host stays.
    out.reason = label(given.reason, budget);
    out.concept_ = label(given.concept_, budget);
    out.host = label(given.host, budget);
    out.package = label(given.package, budget);
    out.version = label(given.version, budget);
    out.advisory = label(given.advisory, budget);

    // These parts come last and are the first to be lost when text is long. They are taken from
    // the given evidence and bounded one at a time, so losing one does not remove the core.
    if (core) {
        const RepoFindingEvidence& e = *given.evidence;
        if (e.platform) core->platform = e.platform->bounded(budget);
        if (e.gitProvenance) core->gitProvenance = e.gitProvenance->bounded(budget);
        if (e.release) core->release = e.release->within(budget);
        // Passing through the evidence's own make applies its line rules: a line of 0 is dropped
        // together with its column.
        out.evidence = RepoFindingEvidence::make(std::move(*core));
    }
    return out;
}

OrderedJson RepoNoticeFinding::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["kind"] = findingKindToJson<OrderedJson>(kind);
    out["risk"] = riskLevelToJson<OrderedJson>(risk);
    if (concept_) out["concept"] = *concept_;
    if (host) out["host"] = *host;
    // The test is for presence, not value, so a count of 0 is written. The same holds for a
    // versionUnconfirmed of false below.
    if (count) out["count"] = *count;
    if (reason) out["reason"] = *reason;
    if (package) out["package"] = *package;
    if (version) out["version"] = *version;
    if (advisory) out["advisory"] = *advisory;
    if (file) out["file"] = *file;
    if (evidence) out["evidence"] = evidence->toJson();
    if (analysisIncomplete) {
        OrderedJson incomplete = OrderedJson::object();
        incomplete["scope"] = std::string(AnalysisIncomplete::toString(analysisIncomplete->scope));
        incomplete["reason"] = std::string(AnalysisIncomplete::toString(analysisIncomplete->reason));
        out["analysisIncomplete"] = std::move(incomplete);
    }
    if (versionUnconfirmed) out["versionUnconfirmed"] = *versionUnconfirmed;
    return out;
}

RepoNoticeFinding RepoNoticeFinding::fromJson(const OrderedJson& json) { return decode(json); }
RepoNoticeFinding RepoNoticeFinding::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu

std::size_t std::hash<tarnu::RepoNoticeFinding>::operator()(const tarnu::RepoNoticeFinding& f) const {
    tarnu::HashMix mix;
    const auto text = [&](const std::optional<std::string>& t) {
        // Mixing presence first makes an absent text feed the hash differently from a present one,
        // whatever that text holds.
        mix.of(t.has_value());
        if (t) mix.of(*t);
    };
    mix.of(static_cast<int>(f.kind)).of(static_cast<int>(f.risk));
    text(f.concept_);
    text(f.host);
    // An absent count and a count of 0 mix the same number; the presence flag before it tells them
    // apart.
    mix.of(f.count.has_value()).of(f.count.value_or(0));
    text(f.reason);
    text(f.package);
    text(f.version);
    text(f.advisory);
    text(f.file);
    mix.of(f.evidence.has_value());
    if (f.evidence) mix.of(*f.evidence);
    mix.of(f.analysisIncomplete.has_value());
    if (f.analysisIncomplete) mix.of(*f.analysisIncomplete);
    mix.of(f.versionUnconfirmed.has_value()).of(f.versionUnconfirmed.value_or(false));
    return mix.value();
}
