/*
 * Codes a finding to and from JSON and hashes it, leaving the excerpt, facts and evidence to their
 * own types. The date form is passed down to the facts and the evidence, which may hold dates. An
 * exception from a nested part is not caught here, so it fails the whole finding.
 */
#include "core/findings/finding.h"

namespace tarnu {
namespace {

template <typename Json>
Finding decodeFinding(const Json& json, const DateCoding& dates) {
    using namespace json_coding;
    requireObject(json);
    Finding f;
    f.kind = findingKindFromJson(required(json, "kind"));
    f.risk = riskLevelFromJson(required(json, "risk"));
    f.title = readString(required(json, "title"));
    f.detail = readOptional(json, "detail", [](const Json& v) { return readString(v); });
    f.excerpt = readOptional(json, "excerpt", [](const Json& v) { return Excerpt::fromJson(v); });
    // Required even when no fact is set, which matches toJson: it writes "facts" every time.
    f.facts = FindingFacts::fromJson(required(json, "facts"), dates);
    f.evidence = readOptional(json, "evidence", [&dates](const Json& v) { return NoticeEvidence::fromJson(v, dates); });
    return f;
}

}  // namespace

// Not unique: two findings of one kind with the same title share an id, whatever their details
// say.
std::string Finding::id() const { return std::string(toString(kind)) + ":" + title; }

OrderedJson Finding::toJson(const DateCoding& dates) const {
    OrderedJson out = OrderedJson::object();
    out["kind"] = findingKindToJson<OrderedJson>(kind);
    out["risk"] = riskLevelToJson<OrderedJson>(risk);
    out["title"] = title;
    if (detail) out["detail"] = *detail;
    if (excerpt) out["excerpt"] = excerpt->toJson();
    out["facts"] = facts.toJson(dates);
    if (evidence) out["evidence"] = evidence->toJson(dates);
    return out;
}

std::size_t Finding::hashValue() const {
    std::size_t h = std::hash<FindingKind>{}(kind);
    // The running value enters through the shifts, so order counts: swapping title and detail
    // gives another hash.
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<int>{}(rawValue(risk)));
    mix(std::hash<std::string>{}(title));
    // An absent optional mixes in a fixed number of its own, so it still takes a step in the
    // chain.
    mix(detail ? std::hash<std::string>{}(*detail) : 0x51ULL);
    mix(excerpt ? std::hash<Excerpt>{}(*excerpt) : 0x52ULL);
    mix(facts.hashValue());
    mix(evidence ? evidence->hashValue() : 0x53ULL);
    return h;
}

Finding Finding::fromJson(const OrderedJson& json, const DateCoding& dates) {
    return decodeFinding(json, dates);
}
Finding Finding::fromJson(const nlohmann::json& json, const DateCoding& dates) { return decodeFinding(json, dates); }

}  // namespace tarnu
