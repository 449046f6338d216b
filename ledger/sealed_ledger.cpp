#include "ledger/sealed_ledger.h"

#include "core/foundation/identity.h"

namespace tarnu {

const SealedLedger::Caps SealedLedger::Caps::standard{1, 4, 256, 86'400'000'000'000ULL};

SealedLedger::SealedLedger(std::filesystem::path directory, Caps caps)
    : store_(LedgerStore{.directory = std::move(directory)}), caps_(caps) {}

SealedLedger::SealedLedger(LedgerStore store, Caps caps) : store_(std::move(store)), caps_(caps) {}

std::filesystem::path SealedLedger::standardDirectory(const std::filesystem::path& home) {
    return TarnuIdentity::supportFolder(home);
}

std::filesystem::path SealedLedger::userDirectory() {
    return standardDirectory(TarnuIdentity::homeFolder());
}

SealedLedger SealedLedger::standard(const std::filesystem::path& home) {
    return SealedLedger(standardDirectory(home), Caps::standard);
}

std::uint64_t SealedLedger::seen() const {
    std::lock_guard guard(mutex_);
    return seen_;
}

std::optional<DeviceKey> SealedLedger::currentKey() {
    if (!key_) {
        auto loaded = store_.loadOrCreateKey();
        if (loaded) key_.emplace(*loaded);
        return loaded;
    }
    // A key used once stays the only key of this object: a missing or other
    // key file refuses every keyed step until the file holds it again.
    auto onDisk = store_.loadKey();
    if (!onDisk || !(*onDisk == *key_)) return std::nullopt;
    return key_;
}

std::optional<SnapshotKey> SealedLedger::snapshotKey(std::span<const std::uint8_t> bytes) {
    std::lock_guard guard(mutex_);
    auto held = store_.lock();
    if (!held) return std::nullopt;
    auto key = currentKey();
    if (!key) return std::nullopt;
    return key->snapshotKey(bytes);
}

std::optional<SnapshotKey> SealedLedger::snapshotKey(std::string_view bytes) {
    return snapshotKey(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<SymmetricKey> SealedLedger::derivedKey(std::string_view purpose) {
    if (purpose.empty()) return std::nullopt;
    std::lock_guard guard(mutex_);
    auto held = store_.lock();
    if (!held) return std::nullopt;
    auto key = currentKey();
    if (!key) return std::nullopt;
    return key->purposeKey(purpose);
}

std::optional<SymmetricKey> SealedLedger::existingDerivedKey(std::string_view purpose) {
    if (purpose.empty()) return std::nullopt;
    std::lock_guard guard(mutex_);
    auto loaded = store_.loadKey();
    if (!loaded) return std::nullopt;
    if (key_ && !(*key_ == *loaded)) return std::nullopt;
    return loaded->purposeKey(purpose);
}

std::optional<SymmetricKey> SealedLedger::existingDerivedKey(const std::filesystem::path& directory,
                                                            std::string_view purpose) {
    if (purpose.empty()) return std::nullopt;
    const LedgerStore store{.directory = directory};
    auto loaded = store.loadKey();
    if (!loaded) return std::nullopt;
    return loaded->purposeKey(purpose);
}

}  // namespace tarnu
