/*
 * Converts signature statuses and infos to and from JSON, hashes them, and maps reason words to
 * their enum. A status travels as an object with one case-name key, whose payload carries the
 * values of that case. The position in the name table ties everything together: it equals the
 * variant index when writing and selects the factory when reading. An info wraps a status and adds
 * the optional notarized flag.
 */
#include "core/findings/signature_info.h"

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

using Status = SignatureStatus;

// Must follow the order of the variant's alternatives, because caseName indexes it with
// value.index(), and the switch in decodeStatus uses the same positions.
constexpr std::array<std::string_view, 9> kStatusNames = {"notApplicable", "unsigned", "adhoc",
                                                          "apple",         "appStore", "developerID",
                                                          "invalid",       "unknown",  "uncheckable"};

// Same order as SignatureReason, whose numeric value is the index here.
constexpr std::array<std::string_view, 6> kReasonTexts = {
    "unidentified-developer", "unidentified-other-issuer", "unidentified-not-for-installers",
    "malformed",              "cms-only",                  "nested-code-changed"};

template <typename Json>
Status decodeStatus(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    std::size_t found = kStatusNames.size();
    std::size_t kept = 0;
    // Unknown keys are skipped rather than rejected: {"apple":{},"x":1} ends with kept 1 and found
    // 3, while {"apple":{},"unknown":{}} ends with kept 2 and throws.
    for (const auto& [key, value] : json.items()) {
        for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
            if (kStatusNames[i] == key) {
                found = i;
                ++kept;
            }
        }
    }
    if (kept != 1) throw nlohmann::json::type_error::create(302, "Invalid number of keys found, expected one.", &json);
    const Json& payload = json.at(std::string(kStatusNames[found]));
    // Checked before the switch, so even a case without values needs an object: {"apple":{}} is
    // read, {"apple":null} is not.
    requireObject(payload);
    switch (found) {
        case 0: return Status::notApplicable();
        case 1: return Status::unsigned_();
        case 2: return Status::adhoc();
        case 3: return Status::apple();
        case 4: return Status::appStore();
        case 5: {
            std::string team = readString(required(payload, "team"));
            std::string name = readString(required(payload, "name"));
            return Status::developerID(std::move(team), std::move(name));
        }
        case 6: return Status::invalid(readString(required(payload, "reason")));
        case 7: return Status::unknown();
        default: return Status::uncheckable();
    }
}

template <typename Json>
SignatureInfo decodeInfo(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    SignatureInfo info;
    info.status = decodeStatus(required(json, "status"));
    info.notarized = readOptional(json, "notarized", [](const Json& v) { return readBool(v); });
    return info;
}

}  // namespace

std::string_view SignatureStatus::caseName() const { return kStatusNames[value.index()]; }

OrderedJson SignatureStatus::toJson() const {
    // Starts as an object, so cases without values write {} instead of null, which decodeStatus
    // requires when reading back.
    OrderedJson payload = OrderedJson::object();
    if (const auto* d = std::get_if<DeveloperID>(&value)) {
        payload["team"] = d->team;
        payload["name"] = d->name;
    } else if (const auto* i = std::get_if<Invalid>(&value)) {
        payload["reason"] = i->reason;
    }
    OrderedJson out = OrderedJson::object();
    out[std::string(caseName())] = std::move(payload);
    return out;
}

Status SignatureStatus::fromJson(const OrderedJson& json) { return decodeStatus(json); }
Status SignatureStatus::fromJson(const nlohmann::json& json) { return decodeStatus(json); }

std::size_t SignatureStatus::hashValue() const {
    HashMix h;
    // The index goes in first, so cases without values still feed different input to the hash.
    h.add(value.index());
    if (const auto* d = std::get_if<DeveloperID>(&value)) h.of(d->team).of(d->name);
    if (const auto* i = std::get_if<Invalid>(&value)) h.of(i->reason);
    return h.value();
}

OrderedJson SignatureInfo::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["status"] = status.toJson();
    // An unknown state is left out rather than written as null, which keeps it apart from an
    // explicit false.
    if (notarized) out["notarized"] = *notarized;
    return out;
}

SignatureInfo SignatureInfo::fromJson(const OrderedJson& json) { return decodeInfo(json); }
SignatureInfo SignatureInfo::fromJson(const nlohmann::json& json) { return decodeInfo(json); }

std::size_t SignatureInfo::hashValue() const {
    HashMix h;
    h.add(status.hashValue());
    // Three states need three numbers: absent is 0, false is 1, true is 2.
    h.add(notarized ? (*notarized ? 2 : 1) : 0);
    return h.value();
}

std::string_view rawValue(SignatureReason reason) { return kReasonTexts[static_cast<std::size_t>(reason)]; }

std::optional<SignatureReason> parseSignatureReason(std::string_view raw) {
    for (std::size_t i = 0; i < kReasonTexts.size(); ++i)
        if (kReasonTexts[i] == raw) return static_cast<SignatureReason>(i);
    return std::nullopt;
}

}  // namespace tarnu
