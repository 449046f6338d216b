/*
 * Builds guard ids from text, pack keys and JSON, and keeps them in one fixed order. The table of
 * built-in texts drives this: the shared list is made from it, the named accessors index that
 * list, and comparison ranks an id by its place in the table. An id may hold other text too, and
 * then sorts after the built-ins.
 */
#include "core/foundation/ordered_document.h"
#include "core/guard/guard_id.h"

#include <algorithm>
#include <array>

namespace tarnu {
namespace {

// These values index both the text table and the list built from it, so they must follow the
// table's order, or an accessor would return another guard's id.
enum Position : std::size_t { kDownloads, kSeeds, kExtensions, kClipboard, kPaste, kRepo, kPosture, kAgent, kExposure, kWallet };

constexpr std::array<std::string_view, 10> kBuiltInTexts = {"downloads", "seeds",   "extensions", "clipboard", "paste",
                                                            "repo",      "posture", "agent",      "exposure",  "wallet"};

constexpr std::string_view kPluginPrefix = "plugin.";

// The position among the built-ins, or the count of built-ins for any other id.
std::size_t builtInPosition(std::string_view raw) {
    for (std::size_t i = 0; i < kBuiltInTexts.size(); ++i)
        if (kBuiltInTexts[i] == raw) return i;
    return kBuiltInTexts.size();
}

template <typename Json>
GuardID decode(const Json& json) {
    // Error 302 is the library's own id for a value of the wrong type, so callers can catch this
    // like a failed get.
    if (!json.is_string())
        throw nlohmann::json::type_error::create(302, std::string("type must be string, but is ") + json.type_name(), &json);
    return GuardID{json.template get<std::string>()};
}

}  // namespace

const std::vector<GuardID>& GuardID::builtIn() {
    // Made on first use, which the language keeps thread-safe, and const afterwards, so references
    // from the accessors stay valid until static destruction.
    static const std::vector<GuardID> ids = [] {
        std::vector<GuardID> out;
        out.reserve(kBuiltInTexts.size());
        for (std::string_view text : kBuiltInTexts) out.push_back(GuardID{std::string(text)});
        return out;
    }();
    return ids;
}

const GuardID& GuardID::downloads() { return builtIn()[kDownloads]; }
const GuardID& GuardID::seeds() { return builtIn()[kSeeds]; }
const GuardID& GuardID::extensions() { return builtIn()[kExtensions]; }
const GuardID& GuardID::clipboard() { return builtIn()[kClipboard]; }
const GuardID& GuardID::paste() { return builtIn()[kPaste]; }
const GuardID& GuardID::repo() { return builtIn()[kRepo]; }
const GuardID& GuardID::posture() { return builtIn()[kPosture]; }
const GuardID& GuardID::agent() { return builtIn()[kAgent]; }
const GuardID& GuardID::exposure() { return builtIn()[kExposure]; }
const GuardID& GuardID::wallet() { return builtIn()[kWallet]; }

std::optional<GuardID> GuardID::make(std::string_view rawValue) {
    for (const GuardID& id : builtIn())
        if (id.rawValue == rawValue) return id;
    return std::nullopt;
}

GuardID GuardID::plugin(const PackKey& key) {
    // This prefix must equal kPluginPrefix, or packKey would not recognise the ids made here.
    return GuardID{"plugin." + key.catalog().rawValue() + "." + key.pack().rawValue()};
}

bool GuardID::isPlugin() const { return rawValue.starts_with(kPluginPrefix); }

std::optional<PackKey> GuardID::packKey() const {
    if (!isPlugin()) return std::nullopt;
    const std::string_view rest = std::string_view(rawValue).substr(kPluginPrefix.size());
    // The first dot ends the catalog and later dots stay with the pack: "plugin.a.b.c" is tried as
    // "a" and "b.c".
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto catalog = CatalogID::make(rest.substr(0, dot));
    if (!catalog) return std::nullopt;
    auto pack = PackID::make(rest.substr(dot + 1));
    if (!pack) return std::nullopt;
    // Refuses a reserved pack id outside the first-party catalogs.
    return PackKey::make(std::move(*catalog), std::move(*pack));
}

std::vector<GuardID> GuardID::orderedSet(const std::unordered_set<GuardID>& ids) {
    std::vector<GuardID> out;
    out.reserve(ids.size());
    for (const GuardID& id : builtIn())
        if (ids.contains(id)) out.push_back(id);
    // Marks where the built-ins end, so the sort touches only the rest, whose order in the set is
    // unspecified.
    const std::size_t builtIns = out.size();
    for (const GuardID& id : ids)
        if (!make(id.rawValue)) out.push_back(id);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(builtIns), out.end(),
              [](const GuardID& a, const GuardID& b) { return a.rawValue < b.rawValue; });
    return out;
}

bool GuardIDOrder::operator()(const GuardID& a, const GuardID& b) const {
    const std::size_t pa = builtInPosition(a.rawValue);
    const std::size_t pb = builtInPosition(b.rawValue);
    if (pa != pb) return pa < pb;
    // Two ids outside the table share position 10 and compare by text; equal built-ins give false,
    // as a strict ordering needs. "paste" (4) precedes "agent" (7) despite their spelling.
    return pa == kBuiltInTexts.size() && a.rawValue < b.rawValue;
}

GuardID GuardID::fromJson(const OrderedJson& json) { return decode(json); }
GuardID GuardID::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu
