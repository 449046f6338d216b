#pragma once
// The sealed ledger: owner of the ledger folder, its device key and the keys
// derived from it.
//
// The desktop engine holds one `SealedLedger` and is the only creator of the
// device key (inside `snapshotKey` and `derivedKey`, and the reservations,
// when the ledger is fresh). Short-lived programs never create anything: they
// call the static `existingDerivedKey(directory, purpose)` and skip every
// keyed step when it answers nothing.
//
// Every method of one object runs to its end under the object's own lock,
// one at a time; none of them waits on anything but the ledger's file lock,
// so no call can interleave with another. Nothing throws, logs or prints.
//
// Reservations cap the sealed runs of detection packs: per snapshot and
// publisher, per snapshot, and per device, within a sliding window of ledger
// age (the ledger's own clock, which counts monotonic time since each boot,
// sleep included, and ignores the wall clock).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "ledger/device_key.h"
#include "ledger/ledger_store.h"
#include "ledger/reservations.h"
#include "ledger/symmetric_key.h"

namespace tarnu {

class SealedLedger {
public:
    struct Caps {
        std::int64_t perSnapshotAndPublisher;
        std::int64_t perSnapshot;
        std::int64_t perDevice;
        std::uint64_t window;  // nanoseconds of ledger age
        bool operator==(const Caps&) const = default;
        static const Caps standard;
    };

    // A granted reservation: the two arguments of the request.
    struct Reservation {
        SnapshotKey snapshot;
        PublisherID publisher;
        bool operator==(const Reservation&) const = default;
    };

    // A ledger over `directory`; touches no file.
    SealedLedger(std::filesystem::path directory, Caps caps);
    // For tests: a ledger over a store of one's own (another flush hook) and
    // a boot clock of one's own.
    SealedLedger(LedgerStore store, Caps caps, BootClock::Source bootClock = BootClock::now);

    // The ledger over home + "Library/Application Support/Tarnu".
    static SealedLedger standard(const std::filesystem::path& home);
    // The ledger folder under a home folder.
    static std::filesystem::path standardDirectory(const std::filesystem::path& home);
    // The ledger folder of the current user's home folder: where short-lived
    // programs look for the device key.
    static std::filesystem::path userDirectory();

    // The keyed identity of a snapshot's bytes. May create the device key.
    std::optional<SnapshotKey> snapshotKey(std::span<const std::uint8_t> bytes);
    std::optional<SnapshotKey> snapshotKey(std::string_view bytes);
    // The key of a purpose name. May create the device key.
    std::optional<SymmetricKey> derivedKey(std::string_view purpose);
    // The same without creating anything and without the lock.
    std::optional<SymmetricKey> existingDerivedKey(std::string_view purpose);
    // Needs no object: reads only ledger.key of `directory`.
    static std::optional<SymmetricKey> existingDerivedKey(const std::filesystem::path& directory,
                                                          std::string_view purpose);

    // Admits one sealed run of `snapshot` for `publisher`, or answers absent
    // (a cap reached, no key, a missing, damaged or rolled-back state, a
    // clock that cannot be trusted, a failed write). May create the device
    // key on a fresh folder. Holds the ledger lock from the load to the write.
    std::optional<Reservation> reserve(const SnapshotKey& snapshot, const PublisherID& publisher);

    const LedgerStore& store() const { return store_; }
    const Caps& caps() const { return caps_; }
    // The highest state generation this object has loaded or written.
    std::uint64_t seen() const;

private:
    // Only while the ledger lock is held (and the object's lock).
    std::optional<DeviceKey> currentKey();

    LedgerStore store_;
    Caps caps_;
    mutable std::mutex mutex_;
    std::optional<DeviceKey> key_;
    std::uint64_t seen_ = 0;
    BootClock::Source bootClock_;
};

}  // namespace tarnu
