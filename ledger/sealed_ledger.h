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
// The ledger is an actor whose serial executor ("tarnu.ledger") runs every
// method of one object, one at a time. No method suspends part-way: each
// waits on nothing but the ledger's file lock, so no call can interleave
// with another. Tasks await the `...Async` forms; synchronous callers on
// plain threads call the plain ones, which run the same body on the executor
// and wait for it (never from a pool thread: see `SerialExecutor::runSync`).
// Nothing throws, logs or prints.
//
// Reservations cap the sealed runs of detection packs: per snapshot and
// publisher, per snapshot, and per device, within a sliding window of ledger
// age (the ledger's own clock, which counts monotonic time since each boot,
// sleep included, and ignores the wall clock).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/executor.h"
#include "core/async/task.h"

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

    // The same on the ledger's executor, for tasks.
    Task<std::optional<SnapshotKey>> snapshotKeyAsync(std::vector<std::uint8_t> bytes);
    Task<std::optional<SymmetricKey>> derivedKeyAsync(std::string purpose);
    Task<std::optional<SymmetricKey>> existingDerivedKeyAsync(std::string purpose);
    Task<std::optional<Reservation>> reserveAsync(SnapshotKey snapshot, PublisherID publisher);

    static constexpr const char* executorLabel = "tarnu.ledger";
    const std::shared_ptr<SerialExecutor>& executor() const { return executor_; }

    const LedgerStore& store() const { return store_; }
    const Caps& caps() const { return caps_; }
    // The highest state generation this object has loaded or written.
    std::uint64_t seen() const;
    Task<std::uint64_t> seenAsync() const;

private:
    // The bodies of the methods; on the executor only.
    std::optional<SnapshotKey> snapshotKeyHere(std::span<const std::uint8_t> bytes);
    std::optional<SymmetricKey> derivedKeyHere(std::string_view purpose);
    std::optional<Reservation> reserveHere(const SnapshotKey& snapshot, const PublisherID& publisher);
    std::optional<SymmetricKey> existingDerivedKeyHere(std::string_view purpose);
    // Only while the ledger lock is held.
    std::optional<DeviceKey> currentKey();

    LedgerStore store_;
    Caps caps_;
    std::shared_ptr<SerialExecutor> executor_ = SerialExecutor::make(executorLabel);
    std::optional<DeviceKey> key_;
    std::uint64_t seen_ = 0;
    BootClock::Source bootClock_;
};

}  // namespace tarnu
