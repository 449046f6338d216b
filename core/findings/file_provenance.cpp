/*
 * Turns the result of a quarantine probe into provenance, and codes provenance and identity to
 * JSON and to hash values. Each pair of fromJson overloads hands over to one template, so both
 * JSON types follow the same rules. An empty optional writes no key and a missing key reads as
 * empty, which lets a value survive the round trip. Dates pass through the DateCoding given by the
 * caller, so reading needs the same form that was used for writing.
 */
#include "core/findings/file_provenance.h"

#include <type_traits>

#include "core/findings/hash_mix.h"

namespace tarnu {
namespace {

template <typename Json>
FileProvenance decodeProvenance(const Json& json, const DateCoding& dates) {
    using namespace json_coding;
    requireObject(json);
    const auto text = [](const Json& v) { return readString(v); };
    const auto flag = [](const Json& v) { return readBool(v); };
    FileProvenance p;
    p.hasQuarantine = readBool(required(json, "hasQuarantine"));
    p.agentBundleID = readOptional(json, "agentBundleID", text);
    p.agentName = readOptional(json, "agentName", text);
    p.originURL = readOptional(json, "originURL", text);
    p.refererURL = readOptional(json, "refererURL", text);
    p.downloadDate = readOptional(json, "downloadDate", [&dates](const Json& v) { return readDate(v, dates); });
    p.provenanceUnread = readOptional(json, "provenanceUnread", flag);
    p.tarnuAddedQuarantine = readOptional(json, "tarnuAddedQuarantine", flag);
    return p;
}

template <typename Json>
FileIdentity decodeIdentity(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    const auto text = [](const Json& v) { return readString(v); };
    FileIdentity i;
    i.declaredExtension = readString(required(json, "declaredExtension"));
    i.declaredType = readOptional(json, "declaredType", text);
    i.detectedType = readOptional(json, "detectedType", text);
    i.isBundle = readBool(required(json, "isBundle"));
    i.sizeBytes = readInt(required(json, "sizeBytes"));
    return i;
}

// An absent value gives 0 and a present one its hash times 31 plus 1. A present value whose own
// hash is 0 therefore gives 1 and stays apart from an absent one.
template <typename T>
std::size_t optionalHash(const std::optional<T>& value) {
    return value ? std::hash<T>{}(*value) * 31 + 1 : 0;
}

std::size_t dateHash(const std::optional<Date>& date) {
    return date ? std::hash<Date::rep>{}(date->time_since_epoch().count()) * 31 + 1 : 0;
}

}  // namespace

FileProvenance FileProvenance::fromProbe(const QuarantineProbe::State& state) {
    FileProvenance p;
    std::visit(
        [&p](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            // The decayed type is needed for this match: c is a const reference, and without the
            // decay every state, present and absent included, would end up marked unread. The
            // payload of Present is not looked at.
            if constexpr (std::is_same_v<Case, QuarantineProbe::State::Present>) {
                p.hasQuarantine = true;
            } else if constexpr (!std::is_same_v<Case, QuarantineProbe::State::Absent>) {
                // A state added to the variant later would land here too. Absent touches neither
                // field, which keeps "known to have none" apart from "not known".
                p.provenanceUnread = true;  // unreadable, unsupported, gone
            }
        },
        state.value);
    return p;
}

OrderedJson FileProvenance::toJson(const DateCoding& dates) const {
    OrderedJson out = OrderedJson::object();
    out["hasQuarantine"] = hasQuarantine;
    if (agentBundleID) out["agentBundleID"] = *agentBundleID;
    if (agentName) out["agentName"] = *agentName;
    if (originURL) out["originURL"] = *originURL;
    if (refererURL) out["refererURL"] = *refererURL;
    if (downloadDate) out["downloadDate"] = dates.seconds(*downloadDate);
    if (provenanceUnread) out["provenanceUnread"] = *provenanceUnread;
    if (tarnuAddedQuarantine) out["tarnuAddedQuarantine"] = *tarnuAddedQuarantine;
    return out;
}

FileProvenance FileProvenance::fromJson(const OrderedJson& json, const DateCoding& dates) {
    return decodeProvenance(json, dates);
}
FileProvenance FileProvenance::fromJson(const nlohmann::json& json, const DateCoding& dates) {
    return decodeProvenance(json, dates);
}

// Covers the same eight fields as the defaulted equality. A new field joins that equality by
// itself but has to be added here by hand.
std::size_t FileProvenance::hashValue() const {
    HashMix h;
    h.of(hasQuarantine)
        .add(optionalHash(agentBundleID))
        .add(optionalHash(agentName))
        .add(optionalHash(originURL))
        .add(optionalHash(refererURL))
        .add(dateHash(downloadDate))
        .add(optionalHash(provenanceUnread))
        .add(optionalHash(tarnuAddedQuarantine));
    return h.value();
}

OrderedJson FileIdentity::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["declaredExtension"] = declaredExtension;
    if (declaredType) out["declaredType"] = *declaredType;
    if (detectedType) out["detectedType"] = *detectedType;
    out["isBundle"] = isBundle;
    out["sizeBytes"] = sizeBytes;
    return out;
}

FileIdentity FileIdentity::fromJson(const OrderedJson& json) { return decodeIdentity(json); }
FileIdentity FileIdentity::fromJson(const nlohmann::json& json) { return decodeIdentity(json); }

std::size_t FileIdentity::hashValue() const {
    HashMix h;
    // Plain fields go in through of, which takes the value; optionals go in through add, which
    // takes a hash already computed.
    h.of(declaredExtension).add(optionalHash(declaredType)).add(optionalHash(detectedType)).of(isBundle).of(sizeBytes);
    return h.value();
}

}  // namespace tarnu
