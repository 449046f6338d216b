#pragma once
// What a reservation of a sealed run is made of: the publisher asking for it,
// its keyed tag, and the boot clock that drives the ledger's age.
//
// The ledger never stores a publisher's name: only the tag of its kind and
// name under the `publishers` sub-key of the device key.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "ledger/device_key.h"
#include "ledger/keyed_hash.h"

namespace tarnu {

struct PublisherID {
    std::string kind{};
    std::string name{};
    bool operator==(const PublisherID&) const = default;

    // kind "first-party", the name as given.
    static PublisherID firstParty(std::string_view name);
    // kind "catalog", name = <UTF-8 bytes of catalog in decimal> ":" catalog
    // "/" publisher; the length keeps the two apart whatever they contain.
    static PublisherID catalog(std::string_view catalog, std::string_view publisher);

    // HMAC-SHA256 under the `publishers` sub-key of kind, 0x00, name.
    KeyedHash::Tag tag(const DeviceKey& key) const;
};

// One reading of the clock that ledger age is made from: the kernel's
// identifier of the current boot ("" when it cannot be read) and the
// nanoseconds since boot of the clock that counts through sleep.
struct BootClock {
    std::string boot{};
    std::uint64_t uptime = 0;
    bool operator==(const BootClock&) const = default;

    // Where a ledger takes its readings; tests inject their own.
    using Source = std::function<BootClock()>;

    static constexpr std::string_view bootIdFile = "/proc/sys/kernel/random/boot_id";

    // The current reading: the boot identifier of this boot and
    // CLOCK_BOOTTIME.
    static BootClock now();
    // The reading from a given boot-identifier file and clock. At most 64
    // bytes are taken, up to the first zero byte; the file's final line feed
    // is not part of the identifier; invalid UTF-8 becomes U+FFFD.
    static BootClock read(const std::filesystem::path& bootId, const Clock& clock);
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::PublisherID> {
    std::size_t operator()(const tarnu::PublisherID& p) const noexcept {
        return std::hash<std::string>{}(p.kind) * 31 ^ std::hash<std::string>{}(p.name);
    }
};
