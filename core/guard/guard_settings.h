#pragma once
// Which guards the user has switched on, the store interface the guard host
// loads them from and saves them through, and the store of the system, which
// keeps them in a user-defaults domain split over two versioned keys.
#include <map>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"
#include "core/guard/guard_id.h"
#include "platform/defaults.h"

namespace tarnu {

struct GuardSettings {
    using Map = std::map<GuardID, bool, GuardIDOrder>;

    Map enabled{};

    // The ten built-ins; only the download guard is on.
    static const Map& defaults();

    // The id's value in `enabled`, else in `defaults`, else false.
    bool isEnabled(const GuardID& id) const;

    // {"enabled": [id, bool, id, bool, …]}; "enabled" is required.
    OrderedJson toJson() const;
    static GuardSettings fromJson(const OrderedJson& json);
    static GuardSettings fromJson(const nlohmann::json& json);

    bool operator==(const GuardSettings&) const = default;
};

class GuardSettingsStore {
public:
    virtual ~GuardSettingsStore() = default;
    // Never fails.
    virtual GuardSettings load() = 0;
    // False when the settings did not land in the store.
    virtual bool save(const GuardSettings& settings) = 0;
    // True when the last load found stored settings it could not read, so
    // that the settings it answered are the defaults, not the user's.
    virtual bool unreadable() const { return false; }
};

class UserDefaultsGuardSettingsStore final : public GuardSettingsStore {
public:
    static constexpr std::string_view key = "tarnu.guards.v1";
    static constexpr std::string_view laterKey = "tarnu.guards.v2";

    explicit UserDefaultsGuardSettingsStore(UserDefaults& defaults) : defaults_(defaults) {}

    // The ids whose entries live under `key`: downloads, seeds, extensions,
    // clipboard, paste and repo. Every other id but pack ids lives under
    // `laterKey`; pack ids are never saved.
    static bool isFirstKeyID(const GuardID& id);

    GuardSettings load() override;
    // False when either key could not be stored (a record that does not
    // encode is left out, as before, and is no failure).
    bool save(const GuardSettings& settings) override;
    bool unreadable() const override { return unreadable_; }

private:
    UserDefaults& defaults_;
    bool unreadable_ = false;
};

}  // namespace tarnu
