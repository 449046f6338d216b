/*
 * Turns a pack finding into a display card and converts card items to and from JSON. `card`
 * gathers its inputs in a `Context` and hands it with each UI binding to `item`, which picks one
 * variant alternative or yields nothing. Table lookups and substitutions come before
 * `SafeText::clean`, so length limits apply to the words as shown. The variant's index ties the
 * halves together: it selects the JSON case name and is the first value hashed for an item.
 */
#include "evidence/cards/catalog_card.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

// Indexed by `value.index()`, so the order must match the variant's alternatives and the switch in
// `CatalogItem::fromJson`. Swapping two names would still round-trip, yet documents written
// earlier would be read through the wrong branch.
constexpr std::array<const char*, 4> kItemCases{"headline", "fact", "facts", "evidence"};

std::string readRequiredString(const nlohmann::json& object, const char* key) {
    return json_coding::readString(json_coding::required(object, key));
}

}  // namespace

OrderedJson CatalogFact::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["label"] = label;
    out["value"] = value;
    return out;
}

CatalogFact CatalogFact::fromJson(const nlohmann::json& json) {
    json_coding::requireObject(json);
    return CatalogFact{.label = readRequiredString(json, "label"), .value = readRequiredString(json, "value")};
}

OrderedJson CatalogItem::toJson() const {
    OrderedJson inner = OrderedJson::object();
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Headline>) {
                inner["_0"] = c.text;
            } else if constexpr (std::is_same_v<C, Fact>) {
                inner["label"] = c.label;
                inner["value"] = c.value;
            } else if constexpr (std::is_same_v<C, Facts>) {
                OrderedJson list = OrderedJson::array();
                for (const auto& fact : c.list) list.push_back(fact.toJson());
                inner["_0"] = std::move(list);
            } else {
                inner["_0"] = std::string(toString(c.kind));
                if (c.token) inner["_1"] = c.token->toJson();
                if (c.label) inner["label"] = *c.label;
            }
        },
        value);
    OrderedJson out = OrderedJson::object();
    out[kItemCases[value.index()]] = std::move(inner);
    return out;
}

CatalogItem CatalogItem::fromJson(const nlohmann::json& json) {
    // Input with no known case, or with two, is refused here, so one index from 0 to 3 remains and
    // the `at` below finds its member.
    const std::size_t found = json_coding::caseIndex(json, kItemCases);
    const nlohmann::json& inner = json.at(kItemCases[found]);
    json_coding::requireObject(inner);
    switch (found) {
        case 0: return CatalogItem{Headline{readRequiredString(inner, "_0")}};
        case 1: return CatalogItem{Fact{readRequiredString(inner, "label"), readRequiredString(inner, "value")}};
        case 2: {
            const nlohmann::json& list = json_coding::required(inner, "_0");
            // The array check matters because iterating a JSON object visits its values: without
            // it, {"_0": {}} would pass as an empty list.
            if (!list.is_array()) json_coding::typeMismatch(list, "array");
            Facts facts;
            for (const auto& element : list) facts.list.push_back(CatalogFact::fromJson(element));
            return CatalogItem{std::move(facts)};
        }
        // Index 3. Token and label stay empty when their members are absent, so a bare slot reads
        // back equal to the one written.
        default: {
            Evidence evidence;
            evidence.kind = evidenceKindFromJson(json_coding::required(inner, "_0"));
            if (const auto* token = json_coding::optional(inner, "_1")) evidence.token = EvidenceToken::fromJson(*token);
            if (const auto* label = json_coding::optional(inner, "label")) evidence.label = json_coding::readString(*label);
            return CatalogItem{std::move(evidence)};
        }
    }
}

namespace CatalogBuilder {
namespace {

// Borrows the arguments of `card` for the length of that call. Both references and the view must
// outlive it, so don't store one.
struct Context {
    const PackFinding& finding;
    const CatalogStrings& strings;
    std::string_view countWord;
};

// Null means the key is missing, which callers keep apart from an entry whose text is empty. The
// pointer aims into `strings` and is good while that entry stays in place.
const std::string* entry(const CatalogStrings& strings, const std::string& key) {
    const auto it = strings.find(key);
    return it == strings.end() ? nullptr : &it->second;
}

// The table's text for a key, or the key itself.
std::string localised(const CatalogStrings& strings, const std::string& key) {
    const std::string* text = entry(strings, key);
    return text ? *text : key;
}

// Looks up "name:value", so one value can be worded differently under different codes: "chain"
// with "eth" reads the entry "chain:eth". Without an entry the raw value is shown.
std::string shownCodeValue(const CatalogStrings& strings, const std::string& name, const std::string& value) {
    const std::string* text = entry(strings, name + ":" + value);
    return text ? *text : value;
}

// `from` must not be empty, or the search position would never advance. Matches are sought in the
// source text alone, so an inserted `to` that contains `from` is not expanded again.
std::string replaceAll(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = text.find(from, at);
        if (next == std::string::npos) break;
        out.append(text, at, next - at);
        out.append(to);
        at = next + from.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

// The rule serves as the table key. An absent count is worded by `countWord`, while a present zero
// prints "0". Substitution precedes the cut, so a long count word cannot push the result past
// `headlineLength`.
std::string headlineText(const Context& c) {
    const std::string count = c.finding.count() ? std::to_string(*c.finding.count()) : std::string(c.countWord);
    return SafeText::clean(replaceAll(localised(c.strings, c.finding.rule()), "{count}", count), headlineLength);
}

// Code names in ascending order of the scalars of their composed forms.
std::vector<std::pair<std::string, std::string>> sortedCodes(const std::map<std::string, std::string>& codes) {
    // The map is ordered by raw bytes, which differs from composed order: "e" plus a combining
    // acute sorts before "f", but its composed form sorts after "z". The original name travels
    // with the key, because table lookups need it unchanged.
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> keyed;
    keyed.reserve(codes.size());
    for (const auto& [name, value] : codes) keyed.push_back({unicode::nfc(name), {name, value}});
    // UTF-8 byte order is scalar order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

// The order of the tests decides mixed bindings. A headline component wins whatever its field,
// then an evidence field wins over the remaining components, so a fact list bound to evidence
// becomes a slot. What is left is a fact list or a single fact.
std::optional<CatalogItem> item(const Context& c, const UIBinding& binding) {
    std::optional<std::string> label;
    if (binding.labelKey)
        if (const std::string* text = entry(c.strings, *binding.labelKey)) label = SafeText::clean(*text, labelLength);

    if (std::holds_alternative<UIBinding::Headline>(binding.component))
        return CatalogItem{CatalogItem::Headline{headlineText(c)}};

    if (const auto* evidence = std::get_if<UIBinding::Evidence>(&binding.field)) {
        std::optional<EvidenceKind> kind;
        if (std::holds_alternative<UIBinding::CodeBlock>(binding.component)) kind = EvidenceKind::codeBlock;
        if (std::holds_alternative<UIBinding::Table>(binding.component)) kind = EvidenceKind::table;
        if (std::holds_alternative<UIBinding::Timeline>(binding.component)) kind = EvidenceKind::timeline;
        // A component with no evidence kind of its own still keeps its place, as a code block slot
        // without a token.
        if (!kind) return CatalogItem{CatalogItem::Evidence{EvidenceKind::codeBlock, std::nullopt, label}};
        std::optional<EvidenceToken> token;
        const auto& tokens = c.finding.evidence();
        // The sign is tested before the cast to unsigned. An index out of range keeps the slot and
        // leaves the token empty: with two tokens, 0 and 1 resolve and 3 does not.
        if (evidence->number >= 0 && static_cast<std::uint64_t>(evidence->number) < tokens.size())
            token = tokens[static_cast<std::size_t>(evidence->number)];
        return CatalogItem{CatalogItem::Evidence{*kind, token, label}};
    }

    if (std::holds_alternative<UIBinding::FactList>(binding.component)) {
        auto codes = sortedCodes(c.finding.codes());
        if (codes.empty()) return std::nullopt;
        // Cut after sorting, so the first `listItems` names in composed order are the ones that
        // stay.
        if (codes.size() > listItems) codes.resize(listItems);
        CatalogItem::Facts facts;
        for (const auto& [name, value] : codes)
            facts.list.push_back({SafeText::clean(localised(c.strings, name), listLength),
                                  SafeText::clean(shownCodeValue(c.strings, name, value), listLength)});
        return CatalogItem{std::move(facts)};
    }

    std::string value;
    std::optional<std::string> fallback;
    if (const auto* code = std::get_if<UIBinding::Code>(&binding.field)) {
        const auto it = c.finding.codes().find(code->name);
        if (it == c.finding.codes().end()) return std::nullopt;
        value = shownCodeValue(c.strings, code->name, it->second);
        // The fallback is the code's table entry, not its name: a code without an entry gets an
        // empty label here, whereas a fact list shows the name.
        if (const std::string* text = entry(c.strings, code->name)) fallback = SafeText::clean(*text, labelLength);
    } else if (std::holds_alternative<UIBinding::Rule>(binding.field)) {
        value = headlineText(c);
    } else {
        // Remaining fields are taken as the count. With no count there is nothing to show, so the
        // row is dropped.
        if (!c.finding.count()) return std::nullopt;
        value = std::to_string(*c.finding.count());
    }
    return CatalogItem{CatalogItem::Fact{label ? *label : fallback.value_or(std::string()),
                                         SafeText::clean(value, valueLength)}};
}

}  // namespace

CatalogStrings strings(const CatalogStringTables& tables, std::string_view language) {
    CatalogStrings out;
    // English is copied first so that the chosen language overwrites it key by key; keys it lacks
    // keep their English text.
    if (const auto en = tables.find("en"); en != tables.end()) out = en->second;
    if (const auto chosen = tables.find(std::string(language)); chosen != tables.end())
        for (const auto& [key, text] : chosen->second) out[key] = text;
    return out;
}

CatalogCard card(const PackFinding& finding, const std::vector<UIBinding>& ui, const CatalogStrings& strings,
                 const EvidenceUse& use, std::string_view countWord) {
    const Context c{finding, strings, countWord};
    CatalogCard out{.use = use, .items = {}};
    // Looking at components is enough, since `item` yields a headline for each such binding.
    // Suppressing the default therefore can't leave a card without one.
    const bool placesHeadline = std::any_of(ui.begin(), ui.end(), [](const UIBinding& b) {
        return std::holds_alternative<UIBinding::Headline>(b.component);
    });
    if (!placesHeadline) {
        out.items.emplace_back();
        out.items.back().value = CatalogItem::Headline{headlineText(c)};
    }
    for (const auto& binding : ui)
        if (auto made = item(c, binding)) out.items.push_back(std::move(*made));
    return out;
}

}  // namespace CatalogBuilder
}  // namespace tarnu

std::size_t std::hash<tarnu::CatalogFact>::operator()(const tarnu::CatalogFact& f) const noexcept {
    return tarnu::HashMix().of(f.label).of(f.value).value();
}

// Covers the same data as `operator==`, so equal items hash alike. A field added to an
// alternative's comparison may be left out here, but one that equality ignores must not be mixed
// in.
std::size_t std::hash<tarnu::CatalogItem>::operator()(const tarnu::CatalogItem& i) const noexcept {
    tarnu::HashMix h;
    h.add(i.value.index());
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, tarnu::CatalogItem::Headline>) {
                h.of(c.text);
            } else if constexpr (std::is_same_v<C, tarnu::CatalogItem::Fact>) {
                h.of(c.label).of(c.value);
            } else if constexpr (std::is_same_v<C, tarnu::CatalogItem::Facts>) {
                // The length goes in before the elements, which marks where the list ends when
                // items are hashed in sequence.
                h.add(c.list.size());
                for (const auto& f : c.list) h.of(f);
            } else {
                // Presence flags precede the optional parts, so a missing label and an empty one
                // feed different input to the mix.
                h.of(c.kind).add(c.token.has_value());
                if (c.token) h.of(*c.token);
                h.add(c.label.has_value());
                if (c.label) h.of(*c.label);
            }
        },
        i.value);
    return h.value();
}

std::size_t std::hash<tarnu::CatalogCard>::operator()(const tarnu::CatalogCard& c) const noexcept {
    tarnu::HashMix h;
    h.of(c.use).add(c.items.size());
    for (const auto& i : c.items) h.of(i);
    return h.value();
}
