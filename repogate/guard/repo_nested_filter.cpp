#include "repogate/guard/repo_guard.h"

namespace tarnu {

const std::set<FindingKind>& RepoGuard::dependencyKinds() {
    static const std::set<FindingKind> kinds{FindingKind::repoMaliciousDependency, FindingKind::repoCompromisedVersion,
                                             FindingKind::repoUntrustedSource};
    return kinds;
}

RepoVerdict RepoGuard::withoutNestedFindings(const RepoVerdict& verdict, const NestedVerdictLookup&,
                                             const LastChangeLookup&, const ProjectRootTest&) {
    return verdict;
}

bool RepoGuard::keepsFinding(const Finding&, const std::string&, NestedMemo&, const NestedVerdictLookup&,
                             const LastChangeLookup&, const ProjectRootTest&, const RepoVerdict&) {
    return true;
}

std::optional<RepoVerdict> RepoGuard::nestedVerdict(const std::string&, bool, const std::set<std::string>&,
                                                    const RepoCheck&, std::vector<std::string>&) {
    return std::nullopt;
}

std::optional<RepoVerdict> RepoGuard::currentVerdict(const std::string&, const RepoCheck&) { return std::nullopt; }

std::optional<Date> RepoGuard::lastChange(const std::string&) { return std::nullopt; }

bool RepoGuard::isProjectRoot(const std::string&, const RepoCheck&) { return false; }

bool RepoGuard::dependencyReadsInside(const std::string&, const RepoVerdict&) { return true; }

}  // namespace tarnu
