#pragma once
// The file layer of the sealed ledger: one folder (normally
// ~/Library/Application Support/Tarnu) holding
//
//   ledger.key   the device key, 32 raw bytes, mode 0600, written once
//   ledger.v1    the sealed state: "TRL1", HMAC-SHA256 of the body under the
//                `file` sub-key, then the JSON body; at most 256 KiB
//   ledger.lock  empty; its exclusive flock serialises every writer
//
// Files are read only through `readOwned` (no final link, regular file, ours,
// no group/other bits, size cap, one read) and replaced only through an
// exclusive temporary file, a flush, a rename and a flush of the folder.
// Nothing here throws, logs or prints: failures are false or absent.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ledger/device_key.h"
#include "ledger/ledger_state.h"

namespace tarnu {

// The held exclusive lock on ledger.lock; unlocks, then closes, when it ends.
class LedgerLock {
public:
    explicit LedgerLock(int fd) : fd_(fd) {}
    LedgerLock(LedgerLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    LedgerLock& operator=(LedgerLock&&) = delete;
    LedgerLock(const LedgerLock&) = delete;
    ~LedgerLock();
    int descriptor() const { return fd_; }

private:
    int fd_;
};

struct LedgerStore {
    // What a flush is about.
    enum class Synced { key, ledger, directory };
    // Answers true when everything written through the descriptor is on
    // stable storage.
    using Sync = std::function<bool(int fd, Synced kind)>;
    // Waits between two tries of the lock; tests replace it so they never
    // sleep for real.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::size_t keyBytes = 32;
    static constexpr std::size_t maxStateBytes = 262'144;
    static constexpr std::size_t sealedHeaderBytes = 36;  // magic + seal
    static constexpr std::string_view magic = "TRL1";
    static constexpr int lockTries = 100;
    static constexpr std::chrono::milliseconds lockPause{10};

    std::filesystem::path directory{};
    Sync sync = fullSync;
    Pause pause = sleepFor;

    // The full flush of a descriptor (fsync on Linux), the same for every kind.
    static bool fullSync(int fd, Synced kind);
    static void sleepFor(std::chrono::milliseconds duration);

    struct Owned {
        enum class Status { bytes, missing, unreadable };
        Status status;
        std::string bytes;  // when status is bytes
        bool operator==(const Owned&) const = default;
    };
    Owned readOwned(const std::filesystem::path& file, std::size_t limit) const;

    std::optional<LedgerLock> lock() const;
    void sweepTemporaries() const;
    static bool writeAll(std::span<const std::uint8_t> bytes, int fd);
    bool persist(const LedgerState& state, const DeviceKey& key) const;
    std::optional<LedgerState> load(const DeviceKey& key) const;

    // Key operations.
    std::optional<DeviceKey> loadKey() const;
    std::optional<DeviceKey> loadOrCreateKey() const;  // only under the lock
    bool ledgerIsFresh() const;
    std::optional<DeviceKey> createKey() const;  // only under the lock

    std::filesystem::path keyPath() const { return directory / "ledger.key"; }
    std::filesystem::path statePath() const { return directory / "ledger.v1"; }
    std::filesystem::path lockPath() const { return directory / "ledger.lock"; }
};

}  // namespace tarnu
