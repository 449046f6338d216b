#pragma once
// How long the guard host's memories last and how many dismissals it keeps:
// the one seven-day window and the one dismissal cap, with the comparisons
// the callers make of them. Each caller names its own edge: an instant
// exactly seven days old is still `within` the window, not yet `beyond` it,
// and already `atLeast` seven days old; an instant in the future is within.
#include <chrono>
#include <cstddef>

#include "core/findings/json_coding.h"

namespace tarnu {

struct SevenDays {
    static constexpr std::chrono::seconds length{604'800};

    // now - at <= seven days.
    static constexpr bool within(Date at, Date now) { return now - at <= length; }
    // now - at > seven days.
    static constexpr bool beyond(Date at, Date now) { return now - at > length; }
    // now - at >= seven days.
    static constexpr bool atLeast(Date at, Date now) { return now - at >= length; }
};

struct DismissalCap {
    static constexpr std::size_t count = 1000;

    // count <= 1000.
    static constexpr bool within(std::size_t size) { return size <= count; }
    // count > 1000.
    static constexpr bool beyond(std::size_t size) { return size > count; }

    // Above the cap, the oldest entry of a map of dismissals by tag other
    // than `kept` (smallest `since`, then smallest tag) leaves: one a call.
    template <class Map>
    static void trim(Map& map, const typename Map::key_type& kept) {
        if (within(map.size())) return;
        auto oldest = map.end();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it->first == kept) continue;
            if (oldest == map.end() || it->second.since < oldest->second.since ||
                (it->second.since == oldest->second.since && it->first < oldest->first))
                oldest = it;
        }
        if (oldest != map.end()) map.erase(oldest);
    }
};

}  // namespace tarnu
