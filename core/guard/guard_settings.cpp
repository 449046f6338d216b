#include "core/guard/guard_settings.h"

#include <array>
#include <optional>

#include "core/findings/json_coding.h"
#include "core/base/json_nesting.h"
#include "core/guard/guard_id_map.h"
#include "platform/defaults_document.h"

namespace tarnu {
namespace {

// Deeper than any settings record; a deeper text is not read at all.
constexpr int kMaxNesting = 64;

template <typename Json>
GuardSettings decode(const Json& json) {
    json_coding::requireObject(json);
    return GuardSettings{guard_id_map::fromJson<bool>(json_coding::required(json, "enabled"),
                                                      [](const Json& v) { return json_coding::readBool(v); })};
}

// The settings in a data value, or absent when there is none or it does not
// decode.
std::optional<GuardSettings> read(const UserDefaults& defaults, std::string_view key) {
    const auto bytes = defaults.data(key);
    if (!bytes || !JsonNesting::within(*bytes, kMaxNesting)) return std::nullopt;
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    try {
        return GuardSettings::fromJson(json);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

const GuardSettings::Map& GuardSettings::defaults() {
    static const Map map = [] {
        Map out;
        for (const GuardID& id : GuardID::builtIn()) out.emplace(id, id == GuardID::downloads());
        return out;
    }();
    return map;
}

bool GuardSettings::isEnabled(const GuardID& id) const {
    if (const auto it = enabled.find(id); it != enabled.end()) return it->second;
    if (const auto it = defaults().find(id); it != defaults().end()) return it->second;
    return false;
}

OrderedJson GuardSettings::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["enabled"] = guard_id_map::toJson(enabled, [](bool on) { return OrderedJson(on); });
    return out;
}

GuardSettings GuardSettings::fromJson(const OrderedJson& json) { return decode(json); }
GuardSettings GuardSettings::fromJson(const nlohmann::json& json) { return decode(json); }

bool UserDefaultsGuardSettingsStore::isFirstKeyID(const GuardID& id) {
    static const std::array<const GuardID*, 6> first = {&GuardID::downloads(), &GuardID::seeds(),
                                                        &GuardID::extensions(), &GuardID::clipboard(),
                                                        &GuardID::paste(),     &GuardID::repo()};
    for (const GuardID* f : first)
        if (*f == id) return true;
    return false;
}

GuardSettings UserDefaultsGuardSettingsStore::load() {
    // A domain that holds something unreadable reads every key unset, and
    // so does one whose document was set aside until that is seen: the
    // defaults below are then a stand-in, not what the user chose.
    unreadable_ = DefaultsDocument::keysMayBeLost(defaults_);
    GuardSettings::Map result = GuardSettings::defaults();
    if (auto first = read(defaults_, key)) result = std::move(first->enabled);
    if (auto later = read(defaults_, laterKey))
        for (auto& [id, on] : later->enabled)
            if (!isFirstKeyID(id)) result.insert_or_assign(id, on);
    return GuardSettings{std::move(result)};
}

bool UserDefaultsGuardSettingsStore::save(const GuardSettings& settings) {
    GuardSettings first;
    GuardSettings later;
    for (const auto& [id, on] : settings.enabled) {
        if (id.isPlugin()) continue;
        (isFirstKeyID(id) ? first : later).enabled.emplace(id, on);
    }
    // A guard id that is not UTF-8 cannot be written; that key is then left
    // as it was and the other is still written.
    bool saved = true;
    for (const auto& [k, record] : {std::pair{key, &first}, std::pair{laterKey, &later}}) {
        std::string bytes;
        try {
            bytes = record->toJson().dump();
        } catch (const nlohmann::json::exception&) {
            continue;
        }
        if (!defaults_.setData(k, bytes)) saved = false;
    }
    // What is stored now reads back; a write that set a damaged document
    // aside leaves the domain readable, but what it held is still not read
    // until the set-aside is seen.
    if (saved) unreadable_ = DefaultsDocument::keysMayBeLost(defaults_);
    return saved;
}

}  // namespace tarnu
