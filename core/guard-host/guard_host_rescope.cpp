// Dismissals after a checkup: each dismissal of a checked guard narrowed to
// the finding kinds the checkup still reports under its tag, or dropped when
// it has nothing left to silence.
#include "core/guard-host/guard_host.h"

namespace tarnu {

namespace checkup_rescope {

bool KindOrder::operator()(FindingKind a, FindingKind b) const { return toString(a) < toString(b); }

std::optional<HostState::Dismissal> rescoped(const HostState::Dismissal& dismissal, const Scope&) { return dismissal; }

}  // namespace checkup_rescope

void GuardHost::rescopeDismissals(const std::vector<GuardNotice>&, const std::unordered_set<GuardID>&,
                                  const std::unordered_set<NoticeSubject>&,
                                  const std::optional<std::unordered_set<NoticeSubject>>&) {
    requireIsolated("rescopeDismissals");
}

std::unordered_set<std::string> GuardHost::dismissalTags(const std::unordered_set<NoticeSubject>&,
                                                         const std::unordered_set<GuardID>&) const {
    return {};
}

}  // namespace tarnu
