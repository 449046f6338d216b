#include "core/repo-state/repo_finding_evidence.h"

#include "core/findings/json_coding.h"
#include "core/foundation/unicode.h"

namespace tarnu {
namespace {

template <typename Json>
std::optional<nlohmann::ordered_json> readObject(const Json& object, const char* key) {
    const Json* value = json_coding::optional(object, key);
    if (!value || !value->is_object()) return std::nullopt;
    return nlohmann::ordered_json(*value);
}

template <typename Json>
RepoFindingEvidence decode(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    RepoFindingEvidence e;
    e.ruleID = readString(required(json, "ruleID"));
    e.reason = readString(required(json, "reason"));
    e.rulesVersion = readInt(required(json, "rulesVersion"));
    e.line = readLenient(json, "line", [](const Json& v) { return readInt(v); });
    e.column = readLenient(json, "column", [](const Json& v) { return readInt(v); });
    e.snippet = readLenient(json, "snippet", [](const Json& v) { return readString(v); });
    e.context = readObject(json, "context");
    e.platform = readObject(json, "platform");
    e.gitProvenance = readObject(json, "gitProvenance");
    e.release = readObject(json, "release");
    e.contextWithheldForSecret = readLenient(json, "contextWithheldForSecret", [](const Json& v) { return readBool(v); });
    return RepoFindingEvidence::make(std::move(e));
}

}  // namespace

RepoFindingEvidence RepoFindingEvidence::make(RepoFindingEvidence e) {
    if (!e.line || *e.line < 1) {
        e.line.reset();
        e.column.reset();
    } else if (e.column && *e.column < 1) {
        e.column.reset();
    }
    if (e.snippet) e.snippet->resize(unicode::prefixBytes(*e.snippet, Characters(maxSnippetLength)));
    if (e.contextWithheldForSecret != true) e.contextWithheldForSecret.reset();
    return e;
}

nlohmann::ordered_json RepoFindingEvidence::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ruleID"] = ruleID;
    out["reason"] = reason;
    if (line) out["line"] = *line;
    if (column) out["column"] = *column;
    if (snippet) out["snippet"] = *snippet;
    out["rulesVersion"] = rulesVersion;
    if (context) out["context"] = *context;
    if (platform) out["platform"] = *platform;
    if (gitProvenance) out["gitProvenance"] = *gitProvenance;
    if (release) out["release"] = *release;
    if (contextWithheldForSecret) out["contextWithheldForSecret"] = *contextWithheldForSecret;
    return out;
}

RepoFindingEvidence RepoFindingEvidence::fromJson(const nlohmann::ordered_json& json) { return decode(json); }
RepoFindingEvidence RepoFindingEvidence::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu
