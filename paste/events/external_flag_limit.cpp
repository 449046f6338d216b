#include "paste/events/external_flag_limit.h"

#include <algorithm>

namespace tarnu {

bool ExternalFlagLimit::admit(std::string_view key, Instant now, Duration perKey, std::int64_t perMinute) {
    // Instants are kept in admission order but a caller may pass one earlier
    // than the last: every entry is judged by its own age.
    std::erase_if(recent, [&](Instant at) { return now - at >= window; });
    std::erase_if(last, [&](const auto& entry) { return now - entry.second >= perKey; });
    const std::string owned(key);
    if (last.contains(owned)) return false;
    if (perMinute <= 0 || static_cast<std::int64_t>(recent.size()) >= perMinute) return false;
    last.emplace(owned, now);
    recent.push_back(now);
    return true;
}

}  // namespace tarnu
