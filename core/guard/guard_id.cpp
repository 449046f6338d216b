#include "core/foundation/ordered_document.h"
#include "core/guard/guard_id.h"

#include <array>

namespace tarnu {
namespace {

enum Position : std::size_t { kDownloads, kSeeds, kExtensions, kClipboard, kPaste, kRepo, kPosture, kAgent, kExposure, kWallet };

constexpr std::array<std::string_view, 10> kBuiltInTexts = {"downloads", "seeds",   "extensions", "clipboard", "paste",
                                                            "repo",      "posture", "agent",      "exposure",  "wallet"};

template <typename Json>
GuardID decode(const Json& json) {
    if (!json.is_string())
        throw nlohmann::json::type_error::create(302, std::string("type must be string, but is ") + json.type_name(), &json);
    return GuardID{json.template get<std::string>()};
}

}  // namespace

const std::vector<GuardID>& GuardID::builtIn() {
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

GuardID GuardID::fromJson(const OrderedJson& json) { return decode(json); }
GuardID GuardID::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu
