#pragma once
// Where the guard host keeps its state record: the store interface, the
// results of a load, the saved-once mark that tells a first start from a
// state that went missing, the sealed store (a sealed file under the user's
// Application Support folder) and the memory store (for the life of the
// process). Deleting or editing the sealed file loads as `lost`, never as a
// fresh start, so it hands out no fresh set of alerts.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/guard-host/host_state.h"
#include "ledger/key_labels.h"
#include "ledger/symmetric_key.h"
#include "platform/defaults.h"

namespace tarnu {

struct HostStateLoad {
    struct Fresh {
        bool operator==(const Fresh&) const = default;
    };
    struct Lost {
        bool operator==(const Lost&) const = default;
    };
    std::variant<HostState, Fresh, Lost> value;

    static HostStateLoad state(HostState s) { return {std::move(s)}; }
    static HostStateLoad fresh() { return {Fresh{}}; }
    static HostStateLoad lost() { return {Lost{}}; }

    const HostState* loaded() const { return std::get_if<HostState>(&value); }
    bool isFresh() const { return std::holds_alternative<Fresh>(value); }
    bool isLost() const { return std::holds_alternative<Lost>(value); }

    bool operator==(const HostStateLoad&) const = default;
};

// Never throws; every operation is synchronous.
class HostStateStore {
public:
    virtual ~HostStateStore() = default;
    // A state was saved before but cannot be read for want of a key.
    virtual bool savedStateUnavailableWithoutKey() const { return false; }
    virtual HostStateLoad load() const = 0;
    // True when stored, or when there is no key and so nothing to write.
    virtual bool save(const HostState& state) const = 0;
    // The same store operation, telling which outcome happened. Every store
    // gives its own: a user's dismissal is answered by what this says.
    virtual HostStateWriteOutcome saveAcknowledged(const HostState& state) const = 0;
};

// Whether a state was ever saved successfully; each closure callable from
// any thread. `set` answers whether the mark is stored: a sealed write
// whose mark did not land is not acknowledged as persisted, or a deleted
// file would later load as a first start.
struct SavedOnceMark {
    std::function<bool()> isSet;
    std::function<bool()> set;
    std::function<void()> clear;

    // A Boolean under `key` in `defaults` (the application's domain), read
    // and written anew on every call.
    static SavedOnceMark userDefaults(std::string key, std::shared_ptr<UserDefaults> defaults);
};

class SealedHostStateStore final : public HostStateStore {
public:
    // The label under which the application derives the store's key.
    static constexpr std::string_view keyPurpose = KeyLabels::alertBudgetPurpose;

    // Touches neither the file nor the mark.
    SealedHostStateStore(std::filesystem::path url, std::optional<SymmetricKey> key, SavedOnceMark mark)
        : url_(std::move(url)), key_(std::move(key)), mark_(std::move(mark)) {}

    // "Library/Application Support/Tarnu/alert-budget.v1.json" in `home`.
    static std::filesystem::path defaultURL(const std::filesystem::path& home);

    bool savedStateUnavailableWithoutKey() const override;
    HostStateLoad load() const override;
    bool save(const HostState& state) const override;
    HostStateWriteOutcome saveAcknowledged(const HostState& state) const override;

    const std::filesystem::path& url() const { return url_; }

private:
    std::filesystem::path url_;
    std::optional<SymmetricKey> key_;
    SavedOnceMark mark_;
};

class MemoryHostStateStore final : public HostStateStore {
public:
    HostStateLoad load() const override;
    bool save(const HostState& state) const override;
    HostStateWriteOutcome saveAcknowledged(const HostState& state) const override;

private:
    void keep(const HostState& state) const;

    mutable std::mutex lock_;
    mutable std::optional<HostState> state_;
};

}  // namespace tarnu
