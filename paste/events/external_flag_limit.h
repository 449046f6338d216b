#pragma once
// Admission of what another process can make this one raise: a flag is
// admitted only when its key was not admitted within `perKey` and fewer than
// `perMinute` flags were admitted in the last 60 seconds (all keys share
// that budget). A refused flag records nothing, so a key's span runs from
// its last admission, not its last attempt.
//
// A plain value without a lock: its owner (an actor) serialises the calls
// and passes the instant; the limit never reads a clock.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/clock.h"

namespace tarnu {

struct ExternalFlagLimit {
    static constexpr Duration window = std::chrono::seconds(60);

    // Each key's last admission younger than the span of the last call.
    std::unordered_map<std::string, Instant> last;
    // The admissions of the last 60 seconds, oldest first.
    std::deque<Instant> recent;

    // Prunes first (admissions 60 s old or older, key entries `perKey` old or
    // older; this stays even when the flag is refused), then admits. An
    // instant earlier than a stored one gives a negative age: that entry
    // stays and still blocks its key. `perMinute` 0 or less refuses all.
    bool admit(std::string_view key, Instant now, Duration perKey, std::int64_t perMinute);

    bool operator==(const ExternalFlagLimit&) const = default;
};

}  // namespace tarnu
