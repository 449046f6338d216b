// The reconcile of checkup holds: one hold per high-risk finding a checkup
// reports, held notices no longer reported released, and the repository
// guard's full-display successors adopted for the projects it read.
#include "core/guard-host/guard_host.h"

namespace tarnu {

CheckupReconciliation GuardHost::reconcileCheckup(const std::vector<GuardNotice>&, const std::unordered_set<GuardID>&,
                                                  const std::unordered_set<NoticeSubject>&,
                                                  const std::optional<std::unordered_set<NoticeSubject>>&) {
    requireIsolated("reconcileCheckup");
    return {};
}

bool GuardHost::hasLiveEquivalent(const GuardNotice&, const FindingKey&, const std::string&) const { return false; }
bool GuardHost::isTrustableProjectNotice(const GuardNotice&) const { return false; }
bool GuardHost::digestHasTrustableProject(const Uuid&) const { return false; }
bool GuardHost::digestHasOwnProjectNotice(const Uuid&) const { return false; }

}  // namespace tarnu
