/*
 * Builds a separate notice from one that a check raised. Only the fields assigned here carry over;
 * those left out, such as actions, excerpt and subject identity, take their defaults.
 */
#include "core/repo-notices/repo_project_recheck.h"

#include "core/repo-notices/repo_notice_retirement.h"

namespace tarnu {

GuardNotice RepoProjectAttempt::freshNotice(const GuardNotice& raised) {
    GuardNotice::Init init{.subject = raised.subject};
    init.id = randomRepoNoticeUuid();
    init.guardID = raised.guardID;
    init.kind = raised.kind;
    init.risk = raised.risk;
    init.title = raised.title;
    init.createdAt = raised.createdAt;
    init.facts = raised.facts.boundedRepoEvidence();
    init.checkScope = raised.checkScope;
    init.occurrence = GuardNoticeOccurrence::issue();
    return GuardNotice(std::move(init));
}

}  // namespace tarnu
