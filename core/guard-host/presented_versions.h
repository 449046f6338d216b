#pragma once
// Which notice versions the guard host put before the user in the last
// seven days, kept across launches so a version is not shown again within
// them. Keys and subjects are the host's keyed digests (64 lower-case
// hexadecimal characters); this value never computes them and checks their
// form only when it reads them back from saved state.
//
// Seven-day windows are inclusive: an entry is within the window when now
// minus its time is at most 604800 s, and a time in the future is within it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/findings/json_coding.h"
#include "core/guard-host/host_state.h"

namespace tarnu {

struct PresentedVersions {
    static constexpr std::size_t maxEntries = 500;

    struct Shown {
        Date at{};
        std::optional<std::string> subject{};
        bool operator==(const Shown&) const = default;
    };

    // The live memory, by version key.
    std::unordered_map<std::string, Shown> shown{};
    // Saved entries kept when the host works under a tag key other than the
    // one that made them; saved back in place of `shown`.
    std::vector<HostState::Presented> carried{};

    // Remembers the version; beyond 500 entries the oldest leave (equal
    // times: the smaller key first), the one just recorded included.
    void record(const std::string& key, std::optional<std::string> subject, Date at);
    bool shownWithin(const std::string& key, Date now) const;
    // Removes the entries of that subject; whether any went.
    bool forgetSubject(const std::string& subject);
    // Removes the entries outside the window from `shown` and `carried`.
    void dropExpired(Date now);
    // `shown` when the tags are trusted, else `carried`; oldest first.
    std::vector<HostState::Presented> savedEntries(bool tagsTrusted) const;
    // Cleans saved entries (a malformed tag drops the entry, a malformed
    // subject is cleared, a future time becomes `now`, expired entries go,
    // the newest of each tag stays, at most 500, newest first) and merges
    // them into `shown` without overwriting (trusted) or makes them
    // `carried` (untrusted).
    void restoring(const std::vector<HostState::Presented>& entries, bool tagsTrusted, Date now);

    // Exactly 64 characters, each of 0-9 and a-f.
    static bool isHostKey(std::string_view text);

    bool operator==(const PresentedVersions&) const = default;
};

}  // namespace tarnu
