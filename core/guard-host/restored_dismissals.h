#pragma once
// The dismissals the guard host takes from its saved state: only
// well-formed dismissals of built-in guards, dated no later than the
// present, with the facts a remembered item keeps and a clean place, one per
// tag, the newest 1000.
#include <cstddef>
#include <vector>

#include "core/findings/json_coding.h"
#include "core/guard-host/host_state.h"
#include "core/guard-notices/retention.h"

namespace tarnu::host_records {

// The most dismissals the host keeps.
inline constexpr std::size_t maxRestoredDismissals = DismissalCap::count;

// The saved dismissals, in their stored order, cleaned: a tag that is not 64
// lower-case hexadecimal characters or a guard that is not one of the ten
// built-in ones drops the dismissal; a `since` after `now` becomes `now`;
// the facts become their rememberable subset; the place is cleaned to 64
// characters and dropped when that leaves it empty or holding "/". Newest
// first (`host_order::newestFirst`); of each tag the first in that order
// survives; at most `maxRestoredDismissals`. Never fails.
std::vector<HostState::Dismissal> restoredDismissals(std::vector<HostState::Dismissal> saved, Date now);

}  // namespace tarnu::host_records
