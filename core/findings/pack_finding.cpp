/*
 * Validates pack findings, results and attributions when they are constructed, and converts
 * findings, attributions and evidence tokens to and from JSON. Decoding has two stages: templates
 * shared by both JSON types read the keys and report malformed input through json_coding, then the
 * ordinary constructor applies the limits and throws PackIdentityError. A decoded object has
 * therefore passed the same checks as one built in code. The hashes of subjects and attributions
 * are also computed here and have to agree with their defaulted equality.
 */
#include "core/findings/pack_finding.h"

#include <cmath>
#include <limits>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/findings/risk_level_coding.h"
#include "core/base/secure_random.h"

namespace tarnu {
namespace {

// An unsigned 64-bit integer: an integral, non-negative JSON number in range.
template <typename Json>
std::uint64_t readUInt64(const Json& value) {
    // This test must come first, because is_number_integer() is true for unsigned values too. The
    // helpers that report errors must not return, or control would run off the end of the
    // function.
    if (value.is_number_unsigned()) return value.template get<std::uint64_t>();
    if (value.is_number_integer())
        json_coding::corruptedValue(value, "number " + value.dump() + " is negative");
    if (value.is_number_float()) {
        const double d = value.template get<double>();
        // Accepts 5.0 but not 5.5. NaN fails because it never equals itself, and the upper bound
        // is exactly 2^64 and excluded, since converting a double outside the target range is
        // undefined behaviour.
        if (std::floor(d) == d && d >= 0 && d < 1.8446744073709551616e19) return static_cast<std::uint64_t>(d);
        json_coding::corruptedValue(value, "number " + value.dump() + " is not an unsigned 64-bit integer");
    }
    json_coding::typeMismatch(value, "number");
}

void requireDigest(std::string_view digest) {
    if (!PackDigest::isValid(digest)) throw PackIdentityError::invalid("digest");
}

template <typename Json>
EvidenceToken decodeToken(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    EvidenceToken t;
    t.high = readUInt64(required(json, "high"));
    t.low = readUInt64(required(json, "low"));
    return t;
}

template <typename Json>
PackFinding decodeFinding(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    // Reading finishes before the constructor validates, so a malformed document is reported as
    // such first: {"rule":"R"} fails for the missing risk, not for the bad rule name.
    std::string rule = readString(required(json, "rule"));
    const RiskLevel risk = riskLevelFromJson(required(json, "risk"));
    const auto count = readOptional(json, "count", [](const Json& v) {
        const auto n = readInt(v);
        // The range must be tested before the cast, which would otherwise wrap silently: 70000
        // would become 4464.
        if (n < 0 || n > std::numeric_limits<std::uint16_t>::max())
            corruptedValue(v, "count " + std::to_string(n) + " does not fit in 16 bits");
        return static_cast<std::uint16_t>(n);
    });
    std::map<std::string, std::string> codes;
    if (const Json* object = optional(json, "codes")) {
        requireObject(*object);
        for (const auto& [key, value] : object->items()) codes.emplace(key, readString(value));
    }
    std::vector<EvidenceToken> evidence;
    if (const Json* list = optional(json, "evidence")) {
        if (!list->is_array()) typeMismatch(*list, "array");
        // The limit on tokens is left to the constructor, so a malformed fifth element fails as a
        // reading error and only a well-formed one as "evidence".
        for (const auto& element : *list) evidence.push_back(decodeToken(element));
    }
    return PackFinding(std::move(rule), risk, count, std::move(codes), std::move(evidence));
}

template <typename Json>
PackAttribution decodeAttribution(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    // The key is decoded first, so an error in it hides a bad digest or generation in the same
    // document.
    auto key = PackKey::fromJson(required(json, "key"));
    std::string digest = readString(required(json, "digest"));
    const auto generation = readUInt64(required(json, "generation"));
    return PackAttribution(std::move(key), std::move(digest), generation);
}

}  // namespace

// ---- EvidenceToken ---------------------------------------------------------

EvidenceToken EvidenceToken::random() {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    // Without a working secure random source no token is safe to hand out.
    if (!SecureRandom::fill({reinterpret_cast<std::uint8_t*>(&high), sizeof high}) ||
        !SecureRandom::fill({reinterpret_cast<std::uint8_t*>(&low), sizeof low}))
        std::abort();
    return EvidenceToken{high, low};
}

OrderedJson EvidenceToken::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["high"] = high;
    out["low"] = low;
    return out;
}

// Both overloads use one template, so ordered and ordinary JSON are held to the same rules.
EvidenceToken EvidenceToken::fromJson(const OrderedJson& json) { return decodeToken(json); }
EvidenceToken EvidenceToken::fromJson(const nlohmann::json& json) { return decodeToken(json); }

// ---- PackDigest ------------------------------------------------------------

bool PackDigest::isValid(std::string_view text) {
    // Upper-case digits are refused, which gives each digest a single spelling and lets plain
    // string comparison decide equality.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// ---- PackFinding -----------------------------------------------------------

PackFinding::PackFinding(std::string rule, RiskLevel risk, std::optional<std::uint16_t> count,
                         std::map<std::string, std::string> codes, std::vector<EvidenceToken> evidence)
    : rule_(std::move(rule)), risk_(risk), count_(count), codes_(std::move(codes)), evidence_(std::move(evidence)) {
    // The parameters have been moved from by now, so the checks must read the members. The order
    // decides which field is named: a bad rule together with seven codes reports "rule".
    if (!PackIdentity::isRuleName(rule_)) throw PackIdentityError::invalid("rule");
    if (codes_.size() > maxCodes) throw PackIdentityError::invalid("codes");
    for (const auto& [key, value] : codes_)
        if (!PackIdentity::isRuleName(key) || !PackIdentity::isRuleName(value)) throw PackIdentityError::invalid("codes");
    if (evidence_.size() > maxEvidence) throw PackIdentityError::invalid("evidence");
}

OrderedJson PackFinding::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["rule"] = rule_;
    out["risk"] = riskLevelToJson<OrderedJson>(risk_);
    // An absent count leaves the key out instead of writing null, while codes and evidence are
    // written even when empty.
    if (count_) out["count"] = *count_;
    OrderedJson codes = OrderedJson::object();
    // The map iterates in key order, so equal findings give the same text whatever order their
    // codes were added in.
    for (const auto& [key, value] : codes_) codes[key] = value;
    out["codes"] = std::move(codes);
    OrderedJson evidence = OrderedJson::array();
    for (const auto& token : evidence_) evidence.push_back(token.toJson());
    out["evidence"] = std::move(evidence);
    return out;
}

PackFinding PackFinding::fromJson(const OrderedJson& json) { return decodeFinding(json); }
PackFinding PackFinding::fromJson(const nlohmann::json& json) { return decodeFinding(json); }

// ---- PackResult ------------------------------------------------------------

PackResult::PackResult(PackKey key, std::string digest, std::int64_t projectionVersion, bool aiAssisted,
                       std::vector<PackFinding> findings)
    : key_(std::move(key)),
      digest_(std::move(digest)),
      projectionVersion_(projectionVersion),
      aiAssisted_(aiAssisted),
      findings_(std::move(findings)) {
    // Tests the member, as the parameter is already moved from. The projection version is taken as
    // given, and each finding has checked itself on construction.
    requireDigest(digest_);
}

// ---- AdvisorySubject and PackAdvisory ----------------------------------------

std::size_t AdvisorySubject::hashValue() const {
    HashMix h;
    // Mixing in the index separates the two kinds of subject, and then just one of the branches
    // below adds its content. Equal file ids must hash equally, so the volume, which equality
    // ignores, must not reach the hash.
    h.add(value.index());
    if (const auto* f = std::get_if<File>(&value)) h.of(f->id);
    if (const auto* d = std::get_if<DeviceCheck>(&value)) h.of(d->check);
    return h.value();
}

RiskLevel PackAdvisory::risk() const {
    // Relies on the RiskLevel values being ordered upwards from clean. Findings of low, high and
    // medium give high, and a result without findings changes nothing.
    RiskLevel highest = RiskLevel::clean;
    for (const auto& result : results)
        for (const auto& finding : result.findings())
            if (finding.risk() > highest) highest = finding.risk();
    return highest;
}

// ---- PackAttribution -------------------------------------------------------

PackAttribution::PackAttribution(PackKey key, std::string digest, std::uint64_t generation)
    : key_(std::move(key)), digest_(std::move(digest)), generation_(generation) {
    requireDigest(digest_);
}

OrderedJson PackAttribution::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["key"] = key_.toJson();
    out["digest"] = digest_;
    out["generation"] = generation_;
    return out;
}

PackAttribution PackAttribution::fromJson(const OrderedJson& json) { return decodeAttribution(json); }
PackAttribution PackAttribution::fromJson(const nlohmann::json& json) { return decodeAttribution(json); }

std::size_t PackAttribution::hashValue() const {
    HashMix h;
    // Takes in the key's two parts, the digest and the generation, the same data the defaulted
    // equality compares. A field that equality ignores must not be added here, or equal
    // attributions could hash differently.
    h.of(key_.catalog().rawValue()).of(key_.pack().rawValue()).of(digest_).of(generation_);
    return h.value();
}

}  // namespace tarnu
