/*
 * Converts the evidence vocabularies to and from their raw strings through one text table per
 * enum. An enumerator's number is its index in the table, so writing is a lookup and parsing a
 * linear search; the JSON readers add an error for text that is not found.
 */
#include "evidence/records/evidence_kinds.h"

#include <string>

#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

// Each table must keep the order of its enum. Swapping two entries would still compile but rename
// both values.
constexpr std::array<std::string_view, 3> kKindTexts{"codeBlock", "table", "timeline"};
constexpr std::array<std::string_view, 4> kClassTexts{"packSource", "derived", "safeMetadata", "nativeSnippet"};
constexpr std::array<std::string_view, 4> kSurfaceTexts{"island", "detail", "gate", "preview"};
// Plain C strings, because `what` has to return a null-terminated pointer.
constexpr std::array<const char*, 5> kErrorTexts{"unknownRun", "runClosed", "tooMany", "notInSnapshot", "wrongKind"};

// Compares exactly, so "Table" is not found though "table" gives index 1. Unknown text yields an
// empty optional and leaves the reaction to the caller.
template <typename E, std::size_t N>
std::optional<E> parse(const std::array<std::string_view, N>& texts, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (texts[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}

template <typename E, std::size_t N, typename Json>
E decode(const std::array<std::string_view, N>& texts, const Json& json, const char* what) {
    const std::string raw = json_coding::readString(json);
    auto value = parse<E>(texts, raw);
    // `corruptedValue` has to throw, since the next line dereferences the optional.
    if (!value) json_coding::corruptedValue(json, std::string("unknown ") + what + " " + json.dump());
    return *value;
}

}  // namespace

std::string_view toString(EvidenceKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }
std::optional<EvidenceKind> parseEvidenceKind(std::string_view raw) { return parse<EvidenceKind>(kKindTexts, raw); }
OrderedJson evidenceKindToJson(EvidenceKind kind) { return std::string(toString(kind)); }
EvidenceKind evidenceKindFromJson(const OrderedJson& json) {
    return decode<EvidenceKind>(kKindTexts, json, "evidence kind");
}
EvidenceKind evidenceKindFromJson(const nlohmann::json& json) {
    return decode<EvidenceKind>(kKindTexts, json, "evidence kind");
}

std::string_view toString(EvidenceClass evidenceClass) { return kClassTexts[static_cast<std::size_t>(evidenceClass)]; }
std::optional<EvidenceClass> parseEvidenceClass(std::string_view raw) {
    return parse<EvidenceClass>(kClassTexts, raw);
}
OrderedJson evidenceClassToJson(EvidenceClass evidenceClass) { return std::string(toString(evidenceClass)); }
EvidenceClass evidenceClassFromJson(const OrderedJson& json) {
    return decode<EvidenceClass>(kClassTexts, json, "evidence class");
}
EvidenceClass evidenceClassFromJson(const nlohmann::json& json) {
    return decode<EvidenceClass>(kClassTexts, json, "evidence class");
}

std::string_view toString(EvidenceSurface surface) { return kSurfaceTexts[static_cast<std::size_t>(surface)]; }
std::optional<EvidenceSurface> parseEvidenceSurface(std::string_view raw) {
    return parse<EvidenceSurface>(kSurfaceTexts, raw);
}

// Points into a constant table, so the text outlives the exception.
const char* EvidenceError::what() const noexcept { return kErrorTexts[static_cast<std::size_t>(value)]; }

}  // namespace tarnu
