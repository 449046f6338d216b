#pragma once
// The small closed vocabularies of evidence: what kind of piece a name
// points at, the class a piece was minted under (which decides where it may
// be shown), the places of the window that ask for evidence, and the errors
// of minting.
#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

enum class EvidenceKind { codeBlock, table, timeline };
inline constexpr std::array<EvidenceKind, 3> kAllEvidenceKinds{EvidenceKind::codeBlock, EvidenceKind::table,
                                                                EvidenceKind::timeline};
std::string_view toString(EvidenceKind kind);
std::optional<EvidenceKind> parseEvidenceKind(std::string_view raw);
// The raw value as a string; any other string is corrupted data.
OrderedJson evidenceKindToJson(EvidenceKind kind);
EvidenceKind evidenceKindFromJson(const OrderedJson& json);
EvidenceKind evidenceKindFromJson(const nlohmann::json& json);

enum class EvidenceClass { packSource, derived, safeMetadata, nativeSnippet };
inline constexpr std::array<EvidenceClass, 4> kAllEvidenceClasses{
    EvidenceClass::packSource, EvidenceClass::derived, EvidenceClass::safeMetadata, EvidenceClass::nativeSnippet};
std::string_view toString(EvidenceClass evidenceClass);
std::optional<EvidenceClass> parseEvidenceClass(std::string_view raw);
OrderedJson evidenceClassToJson(EvidenceClass evidenceClass);
EvidenceClass evidenceClassFromJson(const OrderedJson& json);
EvidenceClass evidenceClassFromJson(const nlohmann::json& json);

// Where in the window evidence is asked for. Not JSON-coded.
enum class EvidenceSurface { island, detail, gate, preview };
inline constexpr std::array<EvidenceSurface, 4> kAllEvidenceSurfaces{EvidenceSurface::island, EvidenceSurface::detail,
                                                                      EvidenceSurface::gate, EvidenceSurface::preview};
std::string_view toString(EvidenceSurface surface);
std::optional<EvidenceSurface> parseEvidenceSurface(std::string_view raw);

// Thrown by the broker's mint; carries no message text (`what()` is the
// case name).
struct EvidenceError : std::exception {
    enum class Case { unknownRun, runClosed, tooMany, notInSnapshot, wrongKind };
    Case value;

    explicit EvidenceError(Case c) : value(c) {}
    const char* what() const noexcept override;
    bool operator==(const EvidenceError& other) const { return value == other.value; }
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::EvidenceKind> {
    std::size_t operator()(tarnu::EvidenceKind k) const noexcept { return static_cast<std::size_t>(k); }
};
template <>
struct std::hash<tarnu::EvidenceClass> {
    std::size_t operator()(tarnu::EvidenceClass c) const noexcept { return static_cast<std::size_t>(c); }
};
template <>
struct std::hash<tarnu::EvidenceSurface> {
    std::size_t operator()(tarnu::EvidenceSurface s) const noexcept { return static_cast<std::size_t>(s); }
};
template <>
struct std::hash<tarnu::EvidenceError> {
    std::size_t operator()(const tarnu::EvidenceError& e) const noexcept { return static_cast<std::size_t>(e.value); }
};
