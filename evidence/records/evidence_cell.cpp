/*
 * Turns evidence cells into JSON and back, and hashes them. The position of a case in the variant
 * ties it together: writing uses it to look up the member name, and reading finds the name's
 * position and builds the case from it.
 */
#include "evidence/records/evidence_cell.h"

#include <array>
#include <string_view>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

// Must follow the order of the variant's alternatives, as `value.index()` subscripts it; number is
// 1 in both.
constexpr std::array<const char*, 5> kCaseNames{"flag", "number", "code", "text", "empty"};

template <typename Json>
EvidenceCell decode(const Json& json) {
    const std::size_t found = json_coding::caseIndex(json, kCaseNames);
    const Json& inner = json.at(kCaseNames[found]);
    // Checked before the switch so that `empty`, which reads no payload, still refuses a value
    // such as [].
    json_coding::requireObject(inner);
    switch (found) {
        case 0: return EvidenceCell::flag(json_coding::readBool(json_coding::required(inner, "_0")));
        case 1: return EvidenceCell::number(json_coding::readInt(json_coding::required(inner, "_0")));
        case 2: return EvidenceCell::code(json_coding::readString(json_coding::required(inner, "_0")));
        case 3: return EvidenceCell::text(json_coding::readString(json_coding::required(inner, "_0")));
        default: return EvidenceCell::empty();
    }
}

}  // namespace

OrderedJson EvidenceCell::toJson() const {
    OrderedJson inner = OrderedJson::object();
    std::visit(
        [&](const auto& c) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(c)>, Empty>) inner["_0"] = c.value;
        },
        value);
    OrderedJson out = OrderedJson::object();
    out[kCaseNames[value.index()]] = std::move(inner);
    return out;
}

EvidenceCell EvidenceCell::fromJson(const OrderedJson& json) { return decode(json); }
EvidenceCell EvidenceCell::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu

std::size_t std::hash<tarnu::EvidenceCell>::operator()(const tarnu::EvidenceCell& c) const noexcept {
    tarnu::HashMix h;
    // Mixing in the case first keeps code "x" and text "x" apart although their strings are equal.
    h.add(c.value.index());
    std::visit(
        [&](const auto& v) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, tarnu::EvidenceCell::Empty>) h.of(v.value);
        },
        c.value);
    return h.value();
}
