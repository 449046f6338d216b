#pragma once
// The persisted state of the reservation ledger: the body of `ledger.v1`.
//
// JSON, compact; byte strings in padded standard Base64. When reading, every
// key is required (missing, wrong type, negative or fractional numbers,
// numbers beyond 64 bits and bad Base64 make the body undecodable), other keys
// are ignored, and the lengths of decoded byte strings are not checked.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

struct LedgerState {
    struct Entry {
        std::vector<std::uint8_t> snapshot{}; // SnapshotKey bytes
        std::vector<std::uint8_t> publisher{};// publisher tag
        std::uint64_t at = 0;                 // ledger age (ns) when granted
        bool operator==(const Entry&) const = default;
    };

    std::string boot{};           // boot identifier at the last update; "" when fresh
    std::uint64_t uptime = 0;     // nanoseconds since boot at the last update
    std::uint64_t age = 0;        // ledger age in nanoseconds at the last update
    std::uint64_t generation = 0; // write generation
    std::vector<Entry> entries{}; // oldest first

    bool operator==(const LedgerState&) const = default;

    // The compact JSON body; absent when it cannot be encoded (a boot text
    // that is not UTF-8).
    std::optional<std::string> encode() const;
    static std::optional<LedgerState> decode(std::string_view body);

    // Moves the ledger age on to a new clock reading and answers the new age.
    // Within one boot the age grows by the uptime elapsed; after a restart
    // (another boot identifier) by the whole uptime of the new boot. Fails,
    // leaving the state as it was, for an empty boot identifier, an uptime
    // that went backwards within one boot, or an age beyond 64 bits.
    std::optional<std::uint64_t> advance(std::string_view newBoot, std::uint64_t newUptime);
};

}  // namespace tarnu
