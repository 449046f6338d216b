// Repository notice bookkeeping: notices taken out of the digest with their
// holds, a project root's notices retired, a successor raised in place of
// its predecessors, and a project's notices reconciled after a checkup of
// the repository guard.
#include "core/guard-host/guard_host.h"

namespace tarnu {

std::vector<Uuid> GuardHost::dropDigestNotices(const std::vector<GuardNotice>&) { return {}; }
std::vector<Uuid> GuardHost::retireRootDigestNotices(const FileURL&, const std::unordered_set<Uuid>&) { return {}; }
RepoSupersession GuardHost::supersedeRepoNotice(const FileURL&, const GuardNotice&, bool) { return {}; }
bool GuardHost::dismissalCoversCopy(const GuardNotice&, const std::optional<HostState::Dismissal>&) { return false; }
void GuardHost::reconcileCheckupRepoNotices(const std::vector<GuardNotice>&, const std::unordered_set<NoticeSubject>&,
                                            const std::unordered_set<Uuid>&) {}

}  // namespace tarnu
