/*
 * Translates paste events to and from flat maps of strings that travel as notification data.
 * `PasteEvent::completion` picks the event for a finished verdict, `encode` writes it and
 * `userInfo` wraps it for sending. `decode` goes the other way and chooses by notification name
 * between the older form, which carries just a concept, and the strict v2 form. Decoding accepts
 * an event whole or not at all: an unexpected key, a missing one or a malformed value gives
 * nullopt. `encode` signals refusal with an empty map, which the v2 decoder rejects as well.
 */
#include "rules/analysis/paste_event_codec.h"

#include <algorithm>
#include <set>

#include "core/base/identity.h"
#include "rules/analysis/held_paste_fields.h"
#include "rules/analysis/paste_protocol.h"

namespace tarnu {

namespace {

using Reason = AnalysisIncomplete::Reason;

// The two concepts that name a work limit rather than a risky construct.
bool namesWorkLimit(RuleConcept concept_) {
    return concept_ == RuleConcept::tooLongToCheck || concept_ == RuleConcept::nestedTooDeep;
}

// Refuses unknown names and the two work-limit concepts alike, so both notification forms can
// produce a finding only for a real construct.
std::optional<RuleConcept> riskyConcept(std::string_view raw) {
    const auto concept_ = parseRuleConcept(raw);
    if (!concept_ || namesWorkLimit(*concept_)) return std::nullopt;
    return concept_;
}

// Accepts the same two levels that `encode` lets through; any other spelling or level is refused.
std::optional<RiskLevel> wireRisk(std::string_view raw) {
    if (raw == "medium") return RiskLevel::medium;
    if (raw == "high") return RiskLevel::high;
    return std::nullopt;
}

// Applied to incomplete events only; findings take any reason that parses.
bool isDecodedReason(Reason reason) {
    const auto& list = PasteEventCodec::reasons();
    return std::find(list.begin(), list.end(), reason) != list.end();
}

// "at": 1 to 12 ASCII digits (leading zeros allowed) with a value of 1 or more.
std::optional<std::int64_t> wireTime(std::string_view raw) {
    // Twelve digits reach at most 999999999999, so the sum below cannot overflow 64 bits. "007"
    // gives 7, while "000" passes the digit test and is refused by the last check.
    if (raw.empty() || raw.size() > 12) return std::nullopt;
    std::int64_t value = 0;
    for (char c : raw) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1) return std::nullopt;
    return value;
}

// Gives the keys as a set, so that a case can be compared with its exact key list, extra keys
// included.
std::set<std::string> keySet(const PasteEventCodec::Payload& payload) {
    std::set<std::string> keys;
    for (const auto& [key, value] : payload) keys.insert(key);
    return keys;
}

// One template serves `Ran` and `Cleared`, which have the same fields. A malformed ref or proof,
// or a time below 1, yields the empty map.
template <typename HeldCase>
PasteEventCodec::Payload encodeHeld(const HeldCase& held, std::string_view kind) {
    if (!PasteHeldRef::isWellFormed(held.ref) || !PasteHeldRef::isWellFormed(held.proof) || held.at < 1) return {};
    return {{"kind", std::string(kind)}, {"ref", held.ref}, {"at", std::to_string(held.at)}, {"proof", held.proof}};
}

std::optional<PasteEvent> decodeV2(const PasteEventCodec::Payload& payload) {
    if (payload.empty()) return std::nullopt;
    const auto kindIt = payload.find("kind");
    if (kindIt == payload.end()) return std::nullopt;
    const std::string& kind = kindIt->second;
    const std::set<std::string> keys = keySet(payload);

    if (kind == "incomplete") {
        // The exact comparison also makes the `at` lookup below safe, since the key is known to
        // exist; the other cases rely on the same order.
        if (keys != std::set<std::string>{"kind", "reason"}) return std::nullopt;
        const auto reason = AnalysisIncomplete::parseReason(payload.at("reason"));
        if (!reason || !isDecodedReason(*reason)) return std::nullopt;
        return PasteEvent{PasteEvent::Incomplete{*reason}};
    }

    if (kind == "ran" || kind == "cleared") {
        if (keys != std::set<std::string>{"at", "kind", "proof", "ref"}) return std::nullopt;
        const auto at = wireTime(payload.at("at"));
        const std::string& ref = payload.at("ref");
        const std::string& proof = payload.at("proof");
        if (!at || !PasteHeldRef::isWellFormed(ref) || !PasteHeldRef::isWellFormed(proof)) return std::nullopt;
        if (kind == "ran") return PasteEvent{PasteEvent::Ran{ref, *at, proof}};
        return PasteEvent{PasteEvent::Cleared{ref, *at, proof}};
    }

    if (kind == "finding") {
        std::set<std::string> rest = keys;
        // The ref is optional, so it is taken out of a copy of the keys before the two allowed
        // shapes are compared, and is checked on its own further down.
        rest.erase("ref");
        const bool plain = rest == std::set<std::string>{"concept", "kind", "risk"};
        const bool withReason = rest == std::set<std::string>{"concept", "kind", "reason", "risk"};
        if (!plain && !withReason) return std::nullopt;
        const auto concept_ = riskyConcept(payload.at("concept"));
        const auto risk = wireRisk(payload.at("risk"));
        if (!concept_ || !risk) return std::nullopt;
        PasteEvent::Finding finding{.concept_ = *concept_, .risk = *risk};
        if (withReason) {
            // A finding keeps whichever of the six reasons the sender wrote:
            // dropping it would lose a held high-risk paste.
            const auto reason = AnalysisIncomplete::parseReason(payload.at("reason"));
            if (!reason) return std::nullopt;
            finding.incompleteReason = *reason;
        }
        if (const auto refIt = payload.find("ref"); refIt != payload.end()) {
            // A malformed ref refuses the whole event here, whereas `encode` leaves such a ref out
            // and still sends the finding.
            if (!PasteHeldRef::isWellFormed(refIt->second)) return std::nullopt;
            finding.ref = refIt->second;
        }
        return PasteEvent{finding};
    }

    return std::nullopt;
}

}  // namespace

// A held verdict reports its first high-risk hit that is no work limit, together with the
// incomplete reason if there is one. Without such a hit the reason alone is reported, and with
// neither there is no event, as for a hold whose hits are all medium. The ref is left empty here.
std::optional<PasteEvent> PasteEvent::completion(const PasteVerdict& verdict) {
    if (verdict.level == PasteVerdict::Level::hold) {
        for (const PasteHit& hit : verdict.hits) {
            if (hit.risk == RiskLevel::high && !namesWorkLimit(hit.concept_))
                return PasteEvent{Finding{.concept_ = hit.concept_,
                                          .risk = RiskLevel::high,
                                          .incompleteReason = verdict.incompleteReason,
                                          .ref = std::nullopt}};
        }
    }
    if (verdict.incompleteReason) return PasteEvent{Incomplete{*verdict.incompleteReason}};
    return std::nullopt;
}

namespace PasteEventCodec {

const std::string& notificationName() {
    static const std::string name = std::string(TarnuIdentity::bundleID) + ".paste.event.v2";
    return name;
}

// The reasons an incomplete event may carry to be accepted by `decodeV2`.
const std::vector<AnalysisIncomplete::Reason>& reasons() {
    static const std::vector<Reason> list = {Reason::workBudget, Reason::nestingDepth, Reason::inputSize};
    return list;
}

Payload encode(const PasteEvent& event) {
    struct Encoder {
        Payload operator()(const PasteEvent::Finding& f) const {
            if (namesWorkLimit(f.concept_)) return {};
            // Keeps out levels that `wireRisk` would refuse on the receiving side.
            if (f.risk != RiskLevel::medium && f.risk != RiskLevel::high) return {};
            Payload out{{"kind", "finding"},
                        {"concept", std::string(toString(f.concept_))},
                        {"risk", std::string(toString(f.risk))}};
            if (f.incompleteReason) out["reason"] = std::string(AnalysisIncomplete::toString(*f.incompleteReason));
            if (f.ref && PasteHeldRef::isWellFormed(*f.ref)) out["ref"] = *f.ref;
            return out;
        }
        Payload operator()(const PasteEvent::Incomplete& i) const {
            return {{"kind", "incomplete"}, {"reason", std::string(AnalysisIncomplete::toString(i.reason))}};
        }
        Payload operator()(const PasteEvent::Ran& r) const { return encodeHeld(r, "ran"); }
        Payload operator()(const PasteEvent::Cleared& c) const { return encodeHeld(c, "cleared"); }
    };
    // The visit compiles only if `Encoder` has an overload for every kind of event, so a new kind
    // cannot be forgotten here.
    return std::visit(Encoder{}, event.value);
}

// Each value is stored as the string alternative of the variant, the one that `decode` asks for.
NotificationInfo userInfo(const Payload& payload) {
    NotificationInfo info;
    for (const auto& [key, value] : payload) info.emplace(key, value);
    return info;
}

std::optional<PasteEvent> decode(std::string_view name, const std::optional<NotificationInfo>& userInfo) {
    if (!userInfo) return std::nullopt;

    if (name == PasteProtocol::heldNotification()) {
        // Only the concept is read in this form and other keys are ignored. The form carries no
        // risk, so the finding is always high, without a ref or a reason.
        const auto it = userInfo->find(std::string(PasteProtocol::conceptKey));
        if (it == userInfo->end()) return std::nullopt;
        const auto* text = std::get_if<std::string>(&it->second);
        if (!text) return std::nullopt;
        const auto concept_ = riskyConcept(*text);
        if (!concept_) return std::nullopt;
        return PasteEvent{PasteEvent::Finding{.concept_ = *concept_, .risk = RiskLevel::high}};
    }

    if (name == notificationName()) {
        // No case has more than five keys: a larger map is refused before
        // anything of it is copied.
        if (userInfo->size() > 5) return std::nullopt;
        Payload payload;
        for (const auto& [key, value] : *userInfo) {
            const auto* text = std::get_if<std::string>(&value);
            // A single value that is not a string refuses the whole map instead of being skipped,
            // which would hide an unexpected key from the exact comparison.
            if (!text) return std::nullopt;
            payload.emplace(key, *text);
        }
        return decodeV2(payload);
    }

    return std::nullopt;
}

}  // namespace PasteEventCodec

}  // namespace tarnu
