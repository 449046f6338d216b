#pragma once
// The card of one pack finding: a headline, fact rows, fact lists and
// evidence slots, laid out by the pack's `ui` bindings and worded by its
// string tables. Every text is cleaned and cut; the card carries evidence
// tokens, never evidence, to be resolved under the card's use.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/pack_finding.h"
#include "core/foundation/ordered_document.h"
#include "evidence/records/evidence_kinds.h"
#include "evidence/records/evidence_use.h"
#include "packs/format/ui_binding.h"

namespace tarnu {

struct CatalogFact {
    std::string label;
    std::string value;

    // {"label", "value"}, both required.
    OrderedJson toJson() const;
    static CatalogFact fromJson(const nlohmann::json& json);

    bool operator==(const CatalogFact&) const = default;
};

struct CatalogItem {
    struct Headline {
        std::string text;
        bool operator==(const Headline&) const = default;
    };
    struct Fact {
        std::string label;
        std::string value;
        bool operator==(const Fact&) const = default;
    };
    struct Facts {
        std::vector<CatalogFact> list;
        bool operator==(const Facts&) const = default;
    };
    struct Evidence {
        EvidenceKind kind = EvidenceKind::codeBlock;
        std::optional<EvidenceToken> token;
        std::optional<std::string> label;
        bool operator==(const Evidence&) const = default;
    };

    std::variant<Headline, Fact, Facts, Evidence> value;

    // One member named by the case: "headline" {"_0"}, "fact" {"label",
    // "value"}, "facts" {"_0": [...]}, "evidence" {"_0": kind, "_1": token
    // (left out when absent), "label" (left out when absent)}. Reading needs
    // exactly one case member and ignores others.
    OrderedJson toJson() const;
    static CatalogItem fromJson(const nlohmann::json& json);

    bool operator==(const CatalogItem&) const = default;
};

struct CatalogCard {
    EvidenceUse use;
    std::vector<CatalogItem> items;

    bool operator==(const CatalogCard&) const = default;
};

// A string table: key to text; tables by language code ("en", "vi").
using CatalogStrings = std::map<std::string, std::string>;
using CatalogStringTables = std::map<std::string, CatalogStrings>;

namespace CatalogBuilder {

inline constexpr std::int64_t headlineLength = 400;
inline constexpr std::int64_t labelLength = 40;
inline constexpr std::int64_t valueLength = 120;
inline constexpr std::size_t listItems = 6;
inline constexpr std::int64_t listLength = 60;

// The "en" table overlaid by the table of `language`; a missing table is
// empty.
CatalogStrings strings(const CatalogStringTables& tables, std::string_view language);

// The card of `finding`: a headline first unless a binding places one, then
// one item per binding that yields one, in binding order.
CatalogCard card(const PackFinding& finding, const std::vector<UIBinding>& ui, const CatalogStrings& strings,
                 const EvidenceUse& use, std::string_view countWord);

}  // namespace CatalogBuilder

}  // namespace tarnu

template <>
struct std::hash<tarnu::CatalogFact> {
    std::size_t operator()(const tarnu::CatalogFact& f) const noexcept;
};
template <>
struct std::hash<tarnu::CatalogItem> {
    std::size_t operator()(const tarnu::CatalogItem& i) const noexcept;
};
template <>
struct std::hash<tarnu::CatalogCard> {
    std::size_t operator()(const tarnu::CatalogCard& c) const noexcept;
};
