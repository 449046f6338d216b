#pragma once
// The fixed orderings of the guard host's lists, as strict predicates (a
// goes before b) for a stable sort: elements neither of which goes first
// keep their previous order.
#include <string_view>
#include <utility>

#include "core/findings/finding_kind.h"
#include "core/base/uuid.h"
#include "core/guard-host/host_records.h"
#include "core/guard-host/host_state.h"
#include "core/guard-notices/guard_notice.h"

namespace tarnu::host_order {

// The notices of a checkup run: most severe first, then newest first.
inline bool riskThenNewest(const GuardNotice& a, const GuardNotice& b) {
    if (a.risk != b.risk) return a.risk > b.risk;
    return a.createdAt > b.createdAt;
}

// Repository notices gathered from the digest.
inline bool newestFirst(const GuardNotice& a, const GuardNotice& b) { return a.createdAt > b.createdAt; }

// Dismissals as saved: oldest first, equal instants by ascending tag.
inline bool oldestFirst(const HostState::Dismissal& a, const HostState::Dismissal& b) {
    if (a.since != b.since) return a.since < b.since;
    return a.tag < b.tag;
}

// Dismissals as restored: the exact mirror, ties by descending tag.
inline bool newestFirst(const HostState::Dismissal& a, const HostState::Dismissal& b) {
    if (a.since != b.since) return a.since > b.since;
    return a.tag > b.tag;
}

// Omitted holds, oldest first.
inline bool oldestFirst(const std::pair<Uuid, OmittedHold>& a, const std::pair<Uuid, OmittedHold>& b) {
    return a.second.at < b.second.at;
}

// Kinds by the text of their raw values, not their declaration order.
inline bool rawValueOrder(FindingKind a, FindingKind b) { return toString(a) < toString(b); }

// Unsigned byte order, a proper prefix first.
inline bool byteOrder(std::string_view a, std::string_view b) {
    // std::string_view compares through char_traits<char>, which orders
    // bytes as unsigned char.
    return a < b;
}

}  // namespace tarnu::host_order
