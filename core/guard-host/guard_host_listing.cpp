// The listed rows of low and medium checkup findings, in step with each
// guard's latest checkup.
#include "core/guard-host/guard_host.h"

namespace tarnu {

void GuardHost::listCheckupFindings(const std::vector<GuardNotice>&, const GuardID&,
                                    const std::unordered_set<NoticeSubject>&, const std::unordered_set<Uuid>&,
                                    const std::unordered_set<Uuid>&) {
    requireIsolated("listCheckupFindings");
}

}  // namespace tarnu
