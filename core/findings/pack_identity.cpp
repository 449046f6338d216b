/*
 * Decides which texts are well-formed identities and turns the accepted ones into values. The
 * predicates over string views build on one another, from single bytes to labels, pack ids and
 * whole check texts, so a change to a lower one shifts what the ones above it accept. Factories
 * answer a refused text with an empty optional, while the JSON decoders run the same predicates
 * and throw PackIdentityError. The reserved rule needs the catalog as well as the pack, so it is
 * applied to pack keys and check texts and not to a PackID on its own.
 */
#include "core/findings/pack_identity.h"

#include <array>

#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

// Plain range comparisons do not depend on the locale, and the bytes of a multi-byte UTF-8
// character fall outside them whether char is signed or not.
constexpr bool isAllowedByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// An empty text passes, since the loop finds nothing to refuse; isLabel and isCatalogText
// therefore test for emptiness themselves.
bool allAllowed(std::string_view text) {
    for (char c : text)
        if (!isAllowedByte(c)) return false;
    return true;
}

// Non-empty, allowed bytes, no "-" at either end: a rule name without its
// length limit, and the shape of one label of a pack id.
bool isLabel(std::string_view text) {
    // The empty test has to come first, because front() and back() are undefined on an empty view.
    return !text.empty() && text.front() != '-' && text.back() != '-' && allAllowed(text);
}

// Looser than a label: "-" may stand at either end. "." and "/" are refused, which keeps a catalog
// from containing the separator of a check text.
bool isCatalogText(std::string_view text) { return !text.empty() && text.size() <= 16 && allAllowed(text); }

bool isPackText(std::string_view text) {
    if (text.empty() || text.size() > 96) return false;
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        // `start` is at most the length of the text, so substr cannot throw. For "a.b." the last
        // pass starts at 4, the length itself, and gets an empty label, which isLabel refuses.
        const auto label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!isLabel(label)) return false;
        ++labels;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A single label such as "org" passes the loop and is refused here.
    return labels >= 2;
}

bool isFirstPartyText(std::string_view catalog) { return catalog == "bundled" || catalog == "tarnu-feeds"; }

// A reserved pack id only in a first-party catalog.
bool passesReservedRule(std::string_view catalog, std::string_view pack) {
    return isFirstPartyText(catalog) || !PackID::isReservedText(pack);
}

// Requires exactly two slashes and validates the three parts between them. In "public/a.b/x" the
// slashes are at 6 and 10, so the pack is the 3 bytes from 7 and the check starts at 11.
bool isCheckText(std::string_view text) {
    const auto first = text.find('/');
    if (first == std::string_view::npos) return false;
    const auto second = text.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    if (text.find('/', second + 1) != std::string_view::npos) return false;
    const auto catalog = text.substr(0, first);
    const auto pack = text.substr(first + 1, second - first - 1);
    const auto check = text.substr(second + 1);
    if (!PackIdentity::isRuleName(check)) return false;
    // Must come before the general case and decide alone: "tarnu" is also a well-formed catalog
    // text, so "tarnu/org.example/ssh" would otherwise pass. The three areas are single labels,
    // which isPackText would refuse.
    if (catalog == "tarnu") return pack == "posture" || pack == "exposure" || pack == "wallet";
    return isCatalogText(catalog) && isPackText(pack) && passesReservedRule(catalog, pack);
}

// A template because ordered and plain JSON are different types. `valid` is the predicate the
// matching make() uses, so decoding and making accept the same texts. `field` becomes the text of
// the error.
template <typename Json>
std::string readIdentityText(const Json& json, const char* field, bool (*valid)(std::string_view)) {
    std::string text = json_coding::readString(json);
    if (!valid(text)) throw PackIdentityError::invalid(field);
    return text;
}

}  // namespace

bool PackIdentity::isRuleName(std::string_view text) { return text.size() <= 40 && isLabel(text); }

// ---- CatalogID -------------------------------------------------------------

std::optional<CatalogID> CatalogID::make(std::string_view rawValue) {
    if (!isCatalogText(rawValue)) return std::nullopt;
    return CatalogID(std::string(rawValue));
}

// The private constructor skips make(), so the literal here must satisfy isCatalogText by itself;
// the same holds for the four accessors below.
const CatalogID& CatalogID::bundled() {
    static const CatalogID id("bundled");
    return id;
}
// The trailing underscore is needed because `public` is a C++ keyword.
const CatalogID& CatalogID::public_() {
    static const CatalogID id("public");
    return id;
}
const CatalogID& CatalogID::feeds() {
    static const CatalogID id("tarnu-feeds");
    return id;
}
const CatalogID& CatalogID::linked() {
    static const CatalogID id("linked");
    return id;
}
const CatalogID& CatalogID::local() {
    static const CatalogID id("local");
    return id;
}
const std::vector<CatalogID>& CatalogID::known() {
    static const std::vector<CatalogID> all = {bundled(), public_(), feeds(), linked(), local()};
    return all;
}

bool CatalogID::isFirstParty() const { return isFirstPartyText(rawValue_); }
bool CatalogID::isUserAdded() const { return rawValue_ == "linked" || rawValue_ == "local"; }
// Works by exclusion, so a catalog unknown to this code, such as "other", counts as having
// metadata.
bool CatalogID::hasRegistryMetadata() const {
    return rawValue_ != "bundled" && rawValue_ != "linked" && rawValue_ != "local";
}

CatalogID CatalogID::fromJson(const OrderedJson& json) {
    return CatalogID(readIdentityText(json, "catalog", isCatalogText));
}
CatalogID CatalogID::fromJson(const nlohmann::json& json) {
    return CatalogID(readIdentityText(json, "catalog", isCatalogText));
}

// ---- PackID ----------------------------------------------------------------

std::optional<PackID> PackID::make(std::string_view rawValue) {
    if (!isPackText(rawValue)) return std::nullopt;
    return PackID(std::string(rawValue));
}

const std::vector<std::string>& PackID::reservedPrefixes() {
    // Each entry must end in a dot, because isReservedText cuts off the last byte to get the bare
    // name.
    static const std::vector<std::string> prefixes = {"tarnu.",        "com.tarnu.", "com.valdrm.",
                                                      "com.korvanel.", "apple.",     "com.apple."};
    return prefixes;
}

bool PackID::isReservedText(std::string_view text) {
    for (const auto& prefix : reservedPrefixes()) {
        // The dot in the prefix keeps "tarnux.a" from matching "tarnu.".
        if (text.starts_with(prefix)) return true;
        // Catches the namespace itself: "com.apple" has two labels, so it is a valid pack id, yet
        // it does not start with "com.apple.".
        if (text == std::string_view(prefix).substr(0, prefix.size() - 1)) return true;
    }
    return false;
}

PackID PackID::fromJson(const OrderedJson& json) { return PackID(readIdentityText(json, "pack", isPackText)); }
PackID PackID::fromJson(const nlohmann::json& json) { return PackID(readIdentityText(json, "pack", isPackText)); }

// ---- PackKey ---------------------------------------------------------------

std::optional<PackKey> PackKey::make(CatalogID catalog, PackID pack) {
    // The texts have to be checked before the moves below empty the arguments.
    if (!passesReservedRule(catalog.rawValue(), pack.rawValue())) return std::nullopt;
    return PackKey(std::move(catalog), std::move(pack));
}

OrderedJson PackKey::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["catalog"] = catalog_.rawValue();
    out["pack"] = pack_.rawValue();
    return out;
}

namespace {
template <typename Json>
PackKey decodeKey(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    // The catalog is decoded first, so when both fields are malformed the error names "catalog".
    // The reserved rule comes last, as it needs both values.
    auto catalog = CatalogID::fromJson(required(json, "catalog"));
    auto pack = PackID::fromJson(required(json, "pack"));
    auto key = PackKey::make(std::move(catalog), std::move(pack));
    if (!key) throw PackIdentityError::invalid("reserved pack namespace");
    return *key;
}
}  // namespace

PackKey PackKey::fromJson(const OrderedJson& json) { return decodeKey(json); }
PackKey PackKey::fromJson(const nlohmann::json& json) { return decodeKey(json); }

// ---- CheckID ---------------------------------------------------------------

std::optional<CheckID> CheckID::make(std::string_view rawValue) {
    if (!isCheckText(rawValue)) return std::nullopt;
    return CheckID(std::string(rawValue));
}

std::optional<CheckID> CheckID::make(const PackKey& key, std::string_view check) {
    // Joins first and validates the whole text, so a `check` containing "/" adds a third slash and
    // is refused.
    return make(key.description() + "/" + std::string(check));
}

std::optional<CheckID> CheckID::posture(std::string_view name) { return make("tarnu/posture/" + std::string(name)); }
std::optional<CheckID> CheckID::exposure(std::string_view name) { return make("tarnu/exposure/" + std::string(name)); }
std::optional<CheckID> CheckID::wallet(std::string_view name) { return make("tarnu/wallet/" + std::string(name)); }

CheckID CheckID::fromJson(const OrderedJson& json) {
    return CheckID(readIdentityText(json, "check", isCheckText));
}
CheckID CheckID::fromJson(const nlohmann::json& json) { return CheckID(readIdentityText(json, "check", isCheckText)); }

}  // namespace tarnu
