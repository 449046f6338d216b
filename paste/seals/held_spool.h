#pragma once
// The held-paste spool: a private folder ("paste-held" in the product's
// Application Support folder) with one small JSON record per held paste,
// named after the paste's reference with ".json".
//
// The checker writes a record and posts only its reference; the desktop
// application takes the record by that reference (read once, then deleted).
// Records live at most 600 s and a write is refused once 16 entries remain
// after its sweep, so the folder never grows. There is no lock: every
// publication is an atomic rename, and a take deletes what it read.
//
// The spool moves the record's JSON bytes; the record type brings its own
// coding and validation (see `HeldRecord`). Nothing here throws.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu {

// What the spool needs of a held-paste record: its reference, its JSON form
// (absent when it cannot be encoded), a decoder, and its own validation.
template <typename R>
concept HeldRecord = requires(const R& record, std::string_view bytes) {
    { record.ref } -> std::convertible_to<std::string_view>;
    { record.encoded() } -> std::same_as<std::optional<std::string>>;
    // An optional or an expected: true with the record, false without.
    { static_cast<bool>(R::decode(bytes)) };
    { *R::decode(bytes) } -> std::convertible_to<const R&>;
    { record.validated() } -> std::same_as<std::optional<R>>;
};

struct PasteHeldSpool {
    using Time = std::chrono::system_clock::time_point;

    static constexpr std::size_t maxFiles = 16;
    static constexpr double maxAge = 600.0;  // seconds
    // A record dated further than this ahead of the clock is stale too: the
    // clock was stepped back, and no record lives longer than `maxAge`.
    static constexpr double maxFutureSkew = 30.0;  // seconds
    static constexpr std::size_t maxBytes = 1024;

    std::filesystem::path directory{};

    // The spool of a home folder, and the one of the current user.
    static PasteHeldSpool live(const std::filesystem::path& home);
    static PasteHeldSpool live();

    // Publishes `json` as the record of `ref`; true when the file is in place.
    bool writeEncoded(std::string_view ref, std::string_view json, Time now) const;
    // The bytes of the fresh regular record file of `ref` (at most 1024), or
    // absent; the entry of that name is deleted whatever the outcome, unless
    // `ref` is malformed.
    std::optional<std::string> takeEncoded(std::string_view ref, Time now) const;
    // Deletes every entry older than 600 s, or whose attributes cannot be read.
    void sweep(Time now) const;

    template <HeldRecord R>
    bool write(const R& record, Time now) const {
        const std::string_view ref = record.ref;
        // A malformed reference is refused before anything else happens.
        if (!isWellFormed(ref)) return false;
        const auto json = record.encoded();
        return json && writeEncoded(ref, *json, now);
    }

    template <HeldRecord R>
    std::optional<R> take(std::string_view ref, Time now) const {
        const auto bytes = takeEncoded(ref, now);
        if (!bytes) return std::nullopt;
        const auto record = R::decode(*bytes);
        if (!record || std::string_view(record->ref) != ref) return std::nullopt;
        return record->validated();
    }

private:
    static bool isWellFormed(std::string_view ref);
};

}  // namespace tarnu
