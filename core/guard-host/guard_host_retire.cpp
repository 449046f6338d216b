// Waiting notices a checkup no longer supports leave the digest.
#include "core/guard-host/guard_host.h"

namespace tarnu {

void GuardHost::retireSuperseded(const std::vector<GuardNotice>&, const std::unordered_set<NoticeSubject>&,
                                 const GuardID&, const std::unordered_set<Uuid>&) {
    requireIsolated("retireSuperseded");
}

}  // namespace tarnu
