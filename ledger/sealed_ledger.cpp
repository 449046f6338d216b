/*
 * Hands out keys derived from one device key and grants capped reservations, both backed by files
 * that a store reads and writes. Keyed calls on an object move to its serial executor, either
 * waiting in place or hopping there as a task, and then run a shared `...Here` body. The bodies
 * that may create the key take the file lock first, settle the key through `currentKey`, and only
 * then derive or count. `reserveHere` also loads the sealed state and must write its next
 * generation before it grants anything. The cached key and the highest generation seen let an
 * object refuse files replaced beneath it.
 */
#include "ledger/sealed_ledger.h"

#include "core/base/identity.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tarnu {

// The window is 86,400 seconds times 10^9 nanoseconds, so 24 hours of ledger age.
const SealedLedger::Caps SealedLedger::Caps::standard{1, 4, 256, 86'400'000'000'000ULL};

SealedLedger::SealedLedger(std::filesystem::path directory, Caps caps)
    : store_(LedgerStore{.directory = std::move(directory)}), caps_(caps), bootClock_(BootClock::now) {}

SealedLedger::SealedLedger(LedgerStore store, Caps caps, BootClock::Source bootClock)
    : store_(std::move(store)), caps_(caps), bootClock_(std::move(bootClock)) {}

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
    return executor_->runSync([this] { return seen_; });
}

Task<std::uint64_t> SealedLedger::seenAsync() const {
    co_await hopTo(executor_);
    co_return seen_;
}

// The first success fixes `key_` for the life of the object. A failed first call leaves it empty,
// so the next call may load or create again; after a success this method only rereads the file and
// compares.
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
    // Capturing by reference is sound here because `runSync` returns only once the body has
    // finished.
    return executor_->runSync([&] { return snapshotKeyHere(bytes); });
}

std::optional<SymmetricKey> SealedLedger::derivedKey(std::string_view purpose) {
    return executor_->runSync([&] { return derivedKeyHere(purpose); });
}

std::optional<SealedLedger::Reservation> SealedLedger::reserve(const SnapshotKey& snapshot,
                                                             const PublisherID& publisher) {
    return executor_->runSync([&] { return reserveHere(snapshot, publisher); });
}

// Takes the bytes by value: the task can suspend at the hop, and a span might then outlive the
// caller's buffer, while a parameter lives in the coroutine frame.
Task<std::optional<SnapshotKey>> SealedLedger::snapshotKeyAsync(std::vector<std::uint8_t> bytes) {
    co_await hopTo(executor_);
    co_return snapshotKeyHere(bytes);
}

Task<std::optional<SymmetricKey>> SealedLedger::derivedKeyAsync(std::string purpose) {
    co_await hopTo(executor_);
    co_return derivedKeyHere(purpose);
}

Task<std::optional<SealedLedger::Reservation>> SealedLedger::reserveAsync(SnapshotKey snapshot,
                                                                        PublisherID publisher) {
    co_await hopTo(executor_);
    co_return reserveHere(snapshot, publisher);
}

std::optional<SnapshotKey> SealedLedger::snapshotKeyHere(std::span<const std::uint8_t> bytes) {
    // `held` has to stay in scope until the return, since `currentKey` may create the key file and
    // relies on the lock.
    auto held = store_.lock();
    if (!held) return std::nullopt;
    auto key = currentKey();
    if (!key) return std::nullopt;
    return key->snapshotKey(bytes);
}

std::optional<SnapshotKey> SealedLedger::snapshotKey(std::string_view bytes) {
    return snapshotKey(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<SymmetricKey> SealedLedger::derivedKeyHere(std::string_view purpose) {
    // Checked before the lock is taken, so an empty purpose leaves no folder or file behind.
    if (purpose.empty()) return std::nullopt;
    auto held = store_.lock();
    if (!held) return std::nullopt;
    auto key = currentKey();
    if (!key) return std::nullopt;
    return key->purposeKey(purpose);
}

std::optional<SymmetricKey> SealedLedger::existingDerivedKey(std::string_view purpose) {
    if (purpose.empty()) return std::nullopt;
    return executor_->runSync([&] { return existingDerivedKeyHere(purpose); });
}

Task<std::optional<SymmetricKey>> SealedLedger::existingDerivedKeyAsync(std::string purpose) {
    if (purpose.empty()) co_return std::nullopt;
    co_await hopTo(executor_);
    co_return existingDerivedKeyHere(purpose);
}

// Uses `loadKey` alone, so it cannot create a key. An object that already holds a key refuses a
// different one on disk; an object without one uses the loaded key but does not keep it in `key_`.
std::optional<SymmetricKey> SealedLedger::existingDerivedKeyHere(std::string_view purpose) {
    auto loaded = store_.loadKey();
    if (!loaded) return std::nullopt;
    if (key_ && !(*key_ == *loaded)) return std::nullopt;
    return loaded->purposeKey(purpose);
}

std::optional<SymmetricKey> SealedLedger::existingDerivedKey(const std::filesystem::path& directory,
                                                            std::string_view purpose) {
    if (purpose.empty()) return std::nullopt;
    // With no object there is no cached key to compare against, so this form follows whichever
    // usable key the folder holds now.
    const LedgerStore store{.directory = directory};
    auto loaded = store.loadKey();
    if (!loaded) return std::nullopt;
    return loaded->purposeKey(purpose);
}

std::optional<SealedLedger::Reservation> SealedLedger::reserveHere(const SnapshotKey& snapshot,
                                                                 const PublisherID& publisher) {
    auto held = store_.lock();
    if (!held) return std::nullopt;
    auto key = currentKey();
    if (!key) return std::nullopt;
    const auto loaded = store_.load(*key);
    if (!loaded) return std::nullopt;
    // A state older than one this object has seen was put back from a copy.
    if (loaded->generation < seen_) return std::nullopt;
    // Raised on load, not only on write, so even a refused request makes this object reject older
    // states from then on.
    seen_ = loaded->generation;

    // Changes go to a copy because the loaded state is still needed for the entries and for the
    // clock comparison after a refusal.
    LedgerState advanced = *loaded;
    const BootClock clock = bootClock_();
    const auto now = advanced.advance(clock.boot, clock.uptime);
    // At the highest generation `next` would wrap to 0 and look like a rolled-back state, so the
    // request is refused instead.
    if (!now || loaded->generation == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    const std::uint64_t next = loaded->generation + 1;

    const auto tag = publisher.tag(*key);
    const std::span<const std::uint8_t> snapshotBytes(snapshot.hmac);
    const std::span<const std::uint8_t> tagBytes(tag);
    std::vector<LedgerState::Entry> inWindow;
    std::int64_t sameSnapshot = 0;
    std::int64_t samePair = 0;
    // Age is compared as unsigned, so the `entry.at <= *now` test must come first: a future entry
    // would otherwise seem hugely old and drop out. An entry exactly one window old has expired.
    for (const auto& entry : loaded->entries) {
        // An entry from the future cannot come from a state this system
        // sealed; it is counted as inside the window rather than trusted away.
        if (entry.at <= *now && *now - entry.at >= caps_.window) continue;
        inWindow.push_back(entry);
        if (!std::ranges::equal(entry.snapshot, snapshotBytes)) continue;
        ++sameSnapshot;
        if (std::ranges::equal(entry.publisher, tagBytes)) ++samePair;
    }
    const auto inWindowCount = static_cast<std::int64_t>(inWindow.size());
    // All three caps must have room. With the standard caps, a snapshot with four entries in the
    // window refuses a fifth publisher, although that pair has none yet.
    const bool grant = samePair < caps_.perSnapshotAndPublisher && sameSnapshot < caps_.perSnapshot &&
                       inWindowCount < caps_.perDevice;

    advanced.generation = next;
    if (grant) {
        advanced.entries = std::move(inWindow);
        advanced.entries.push_back(LedgerState::Entry{.snapshot = {snapshotBytes.begin(), snapshotBytes.end()},
                                                      .publisher = {tagBytes.begin(), tagBytes.end()},
                                                      .at = *now});
        // The grant is answered only after the write succeeds, so a run is not admitted without
        // being recorded. From generation 7, `seen_` stays 7 on a failed write and becomes 8 on a
        // good one.
        if (!store_.persist(advanced, *key)) return std::nullopt;
        seen_ = next;
        return Reservation{snapshot, publisher};
    }
    // A refusal keeps every entry, expired or not, and records the clock
    // only when it moved.
    if (advanced.boot != loaded->boot || advanced.uptime != loaded->uptime) {
        // The answer is a refusal whether or not this write succeeds; `seen_` follows only a state
        // that was really written.
        if (store_.persist(advanced, *key)) seen_ = next;
    }
    return std::nullopt;
}

}  // namespace tarnu
