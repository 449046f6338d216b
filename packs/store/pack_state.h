#pragma once
// The pack store's remembered state: one record per installed or added pack
// (which version runs, which waits, which came before, which must never run
// again, where added versions came from, what the user consented to), and
// the state file packs.v1.json that holds them.
//
// The file is outside input on disk: it is read without following a link,
// only when it is a regular file of the user that no one else may change
// (others may read it; it is written 0600), at most 8 MiB and nested at
// most 32 deep. A file that cannot be read whole is moved aside as
// "packs.v1.json.bad-<digest of its bytes>" (a fresh UUID in place of the
// digest when its bytes could not be read, or when that name holds other
// bytes); one with unreadable records has a copy of its bytes set aside
// once under their digest and is written again without them, only once the
// copy is on disk. Only the newest few files set aside are kept. It is
// plain JSON of a fixed form: a process of the same user can rewrite it.
// What the reader moves aside or writes again is the very file it read: a
// file another process put in its place meanwhile is left there (or kept
// beside it, never removed) and read in its turn.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/pack_identity.h"
#include "packs/origins/pack_origin.h"
#include "packs/trust/trust_tier.h"

namespace tarnu::PackState {

inline constexpr std::string_view fileName = "packs.v1.json";
inline constexpr std::string_view asideStem = "packs.v1.json.bad-";
inline constexpr std::string_view packsFolderName = "Packs";
inline constexpr std::string_view stagingPrefix = ".staging-";
inline constexpr std::int64_t stateVersion = 1;
inline constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;
inline constexpr int maxNesting = 32;
inline constexpr std::size_t digestLength = 64;

// Whether the text names a kept version: 64 lower-case hexadecimal digits.
// Every path the store builds from a digest refuses any other text, so a
// rewritten state file cannot point a delete outside the version folders.
bool isDigest(std::string_view text);

// What the user consented to.
struct Consent {
    std::uint64_t generation = 0;
    std::string fingerprint;
    std::map<std::string, std::vector<std::string>> sensors;
    TrustTier tier = TrustTier::untrusted;
    bool operator==(const Consent&) const = default;
};

// The stored state of one pack.
struct Record {
    PackKey key;
    std::string digest;   // the running version; empty: none
    std::string version;  // "MAJOR.MINOR.PATCH"; empty with an empty digest
    bool enabled = false;
    std::uint64_t requiredGeneration = 1;
    std::optional<Consent> consent;
    std::vector<std::string> revoked;
    std::optional<std::string> staged;
    std::optional<std::string> previous;
    std::optional<std::map<std::string, PackOrigin>> addedFrom;
    std::optional<std::map<std::string, std::string>> names;

    // A first install: no version, off, generation 1, nothing else.
    static Record fresh(PackKey key);

    // `addedFrom`, or nothing; an empty map stores `addedFrom` as absent.
    std::map<std::string, PackOrigin> origins() const;
    void setOrigins(std::map<std::string, PackOrigin> origins);
    // The origin of the running digest.
    std::optional<PackOrigin> origin() const;
    // The name for the language, else for "en".
    std::optional<std::string> displayName(const std::string& language) const;
    bool isRevoked(std::string_view digest) const;
    // Whether the digest is the running, staged or previous version.
    bool refersTo(std::string_view digest) const;

    bool operator==(const Record&) const = default;
};

using Records = std::unordered_map<PackKey, Record>;

nlohmann::json toJson(const Consent& consent);
nlohmann::json toJson(const Record& record);
// Absent when the element does not decode as a record, or when a digest
// in it (the running one, which may be empty, the staged, the previous, a
// revoked one or a key of `addedFrom`) is not a digest.
std::optional<Record> recordFromJson(const nlohmann::json& json);

// The records sorted by key text.
std::vector<Record> sorted(const Records& records);
// {"packs": sorted records, "version": 1}, keys sorted, two-space indent.
std::string encode(const Records& records);

// Creates `root` and publishes the state file in it (0600, flushed, one
// rename). Throws PackError notRegularFile "packs.v1.json" "write failed",
// the file untouched, after logging the cause; a state the reader would set
// aside (over 8 MiB) is refused so.
void writeState(const Records& records, const std::filesystem::path& root);

// Never fails: a missing file is no records; a file that cannot be read
// whole is moved aside; unreadable records are dropped, counted in the log,
// the file's bytes copied aside and, once the copy is made, the file
// written again without them (when it is named "packs.v1.json"; a failed
// copy or write is logged, and the file left as it is). A file that took
// the place of the one read before it moved or was written again is read
// again, a few times at most (then: no records, logged).
Records readState(const std::filesystem::path& file);
// Moves the file judged (open at `judgedFd`; -1: none could be opened,
// nothing moves) aside, named by the digest of `bytes` (what was read of
// it) or, without them, by a fresh UUID, and keeps the newest few set
// aside; when a copy of those bytes is there already, the file goes
// without a second copy. False when another file had taken the judged
// one's place: it is back, or kept beside it, and is to be read again.
bool moveAside(const std::filesystem::path& file, int judgedFd, const std::string& reason,
               std::optional<std::string_view> bytes = std::nullopt);
// Sets the bytes that were read aside under the "bad-" name of their digest
// (the file itself is not opened again), unless they are there already;
// false when the copy could not be made (not logged).
bool copyAside(const std::filesystem::path& file, std::string_view bytes);
// A fresh upper-case UUID text.
std::string freshUUIDText();

}  // namespace tarnu::PackState
