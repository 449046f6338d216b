#pragma once
// What detection packs report, in small bounded records apart from the
// general finding: one pack finding, the result of one pack version for one
// subject, the advisory of all packs for one subject, the attribution of an
// item to a pack version, and the opaque tokens naming kept evidence.
//
// Every constructor that can refuse its input throws PackIdentityError
// naming the field ("rule", "codes", "evidence", "digest").
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/pack_identity.h"
#include "core/findings/risk_level.h"
#include "core/foundation/ordered_document.h"
#include "core/foundation/shown_file.h"
#include "core/base/uuid.h"

namespace tarnu {

// An opaque 128-bit name of one item of evidence kept by the evidence broker.
struct EvidenceToken {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    // Two 8-byte draws from the secure random source, `high` first.
    static EvidenceToken random();

    // {"high": n, "low": n}, both required.
    OrderedJson toJson() const;
    static EvidenceToken fromJson(const OrderedJson& json);
    static EvidenceToken fromJson(const nlohmann::json& json);

    bool operator==(const EvidenceToken&) const = default;
};

namespace PackDigest {
// Exactly 64 bytes of "0"-"9" and "a"-"f".
bool isValid(std::string_view text);
}  // namespace PackDigest

class PackFinding {
public:
    static constexpr std::size_t maxCodes = 6;
    static constexpr std::size_t maxEvidence = 4;

    // Checks, in order: the rule is a rule name ("rule"); at most 6 codes,
    // every key and value a rule name ("codes"); at most 4 tokens
    // ("evidence"). `risk` and `count` are not tested.
    PackFinding(std::string rule, RiskLevel risk, std::optional<std::uint16_t> count,
                std::map<std::string, std::string> codes, std::vector<EvidenceToken> evidence);

    const std::string& rule() const { return rule_; }
    RiskLevel risk() const { return risk_; }
    const std::optional<std::uint16_t>& count() const { return count_; }
    const std::map<std::string, std::string>& codes() const { return codes_; }
    const std::vector<EvidenceToken>& evidence() const { return evidence_; }

    // "rule", "risk" (0-3), "count" (when present), "codes" (always an
    // object), "evidence" (always an array). Decoding: "rule" and "risk"
    // required, missing "codes"/"evidence" read as empty, then validated.
    OrderedJson toJson() const;
    static PackFinding fromJson(const OrderedJson& json);
    static PackFinding fromJson(const nlohmann::json& json);

    bool operator==(const PackFinding&) const = default;

private:
    std::string rule_;
    RiskLevel risk_;
    std::optional<std::uint16_t> count_;
    std::map<std::string, std::string> codes_;
    std::vector<EvidenceToken> evidence_;
};

// Everything one pack, in one exact version, reported for one subject.
class PackResult {
public:
    // Throws "digest" unless `digest` is a valid pack digest.
    PackResult(PackKey key, std::string digest, std::int64_t projectionVersion, bool aiAssisted,
               std::vector<PackFinding> findings);

    const PackKey& key() const { return key_; }
    const std::string& digest() const { return digest_; }
    std::int64_t projectionVersion() const { return projectionVersion_; }
    bool aiAssisted() const { return aiAssisted_; }
    const std::vector<PackFinding>& findings() const { return findings_; }

    bool operator==(const PackResult&) const = default;

private:
    PackKey key_;
    std::string digest_;
    std::int64_t projectionVersion_;
    bool aiAssisted_;
    std::vector<PackFinding> findings_;
};

// What an advisory is about.
struct AdvisorySubject {
    // A file by the identity it had when shown (the volume takes no part).
    struct File {
        ShownFile::ID id;
        bool operator==(const File&) const = default;
    };
    struct DeviceCheck {
        CheckID check;
        bool operator==(const DeviceCheck&) const = default;
    };

    std::variant<File, DeviceCheck> value;

    static AdvisorySubject file(ShownFile::ID id) { return {File{std::move(id)}}; }
    static AdvisorySubject deviceCheck(CheckID check) { return {DeviceCheck{std::move(check)}}; }

    std::size_t hashValue() const;
    bool operator==(const AdvisorySubject&) const = default;
};

// The results of all packs for one subject in one scan.
struct PackAdvisory {
    AdvisorySubject subject;
    Uuid scanToken{};
    std::uint64_t generation = 0;
    std::vector<PackResult> results{};

    // The highest risk among the findings of every result; clean without any.
    RiskLevel risk() const;

    bool operator==(const PackAdvisory&) const = default;
};

// Which pack version, in which generation, an item is attributed to.
class PackAttribution {
public:
    // Throws "digest" unless `digest` is a valid pack digest.
    PackAttribution(PackKey key, std::string digest, std::uint64_t generation);

    const PackKey& key() const { return key_; }
    const std::string& digest() const { return digest_; }
    std::uint64_t generation() const { return generation_; }

    // {"key": {…}, "digest": "…", "generation": n}, all required.
    OrderedJson toJson() const;
    static PackAttribution fromJson(const OrderedJson& json);
    static PackAttribution fromJson(const nlohmann::json& json);

    std::size_t hashValue() const;
    bool operator==(const PackAttribution&) const = default;

private:
    PackKey key_;
    std::string digest_;
    std::uint64_t generation_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::EvidenceToken> {
    std::size_t operator()(const tarnu::EvidenceToken& t) const noexcept {
        const std::size_t h = std::hash<std::uint64_t>{}(t.high);
        return h ^ (std::hash<std::uint64_t>{}(t.low) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
template <>
struct std::hash<tarnu::AdvisorySubject> {
    std::size_t operator()(const tarnu::AdvisorySubject& s) const noexcept { return s.hashValue(); }
};
template <>
struct std::hash<tarnu::PackAttribution> {
    std::size_t operator()(const tarnu::PackAttribution& a) const noexcept { return a.hashValue(); }
};
