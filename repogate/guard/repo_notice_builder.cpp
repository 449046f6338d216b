#include "repogate/guard/repo_guard.h"

namespace tarnu {

std::optional<GuardNotice> RepoGuard::makeNotice(const RepoVerdict& verdict, const std::optional<ShownFile::ID>& rootID,
                                                 const std::optional<ShownFile::ID>&, const RepoCheck&, bool openTime,
                                                 const std::optional<RepoVerdictCache::Entry>&, bool,
                                                 const std::function<void(const std::string&)>&, bool) {
    return riskyProjectNotice(verdict, rootID, std::nullopt, openTime, false);
}

GuardNotice RepoGuard::riskyProjectNotice(const RepoVerdict& verdict, const std::optional<ShownFile::ID>& rootID,
                                          const std::optional<std::set<FindingKind>>&, bool, bool) {
    return GuardNotice(GuardNotice::Init{
        .guardID = GuardID::repo(),
        .title = "Risky project",
        .subject = NoticeSubject::project(verdict.root),
        .subjectID = rootID,
    });
}

std::optional<RepoRiskSummary> RepoGuard::escalationAboveAllowance(const RepoVerdictCache::Entry&, const RepoVerdict&) {
    return std::nullopt;
}

ChangeTime RepoGuard::latestContentChange(const std::vector<Finding>&) { return {}; }

}  // namespace tarnu
