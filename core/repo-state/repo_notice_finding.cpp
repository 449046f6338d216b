#include "core/repo-state/repo_notice_finding.h"

#include "core/findings/json_coding.h"
#include "core/findings/risk_level_coding.h"

namespace tarnu {
namespace {

template <typename Json>
RepoNoticeFinding decode(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    const auto text = [](const Json& v) { return readString(v); };
    RepoNoticeFinding f;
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
    if (const Json* incomplete = optional(json, "analysisIncomplete"); incomplete && incomplete->is_object())
        f.analysisIncomplete = OrderedJson(*incomplete);
    f.versionUnconfirmed = readLenient(json, "versionUnconfirmed", [](const Json& v) { return readBool(v); });
    return f;
}

}  // namespace

OrderedJson RepoNoticeFinding::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["kind"] = findingKindToJson<OrderedJson>(kind);
    out["risk"] = riskLevelToJson<OrderedJson>(risk);
    if (concept_) out["concept"] = *concept_;
    if (host) out["host"] = *host;
    if (count) out["count"] = *count;
    if (reason) out["reason"] = *reason;
    if (package) out["package"] = *package;
    if (version) out["version"] = *version;
    if (advisory) out["advisory"] = *advisory;
    if (file) out["file"] = *file;
    if (evidence) out["evidence"] = evidence->toJson();
    if (analysisIncomplete) out["analysisIncomplete"] = *analysisIncomplete;
    if (versionUnconfirmed) out["versionUnconfirmed"] = *versionUnconfirmed;
    return out;
}

RepoNoticeFinding RepoNoticeFinding::fromJson(const OrderedJson& json) { return decode(json); }
RepoNoticeFinding RepoNoticeFinding::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu
