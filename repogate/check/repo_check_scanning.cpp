// The check's own calls of the scanning closures, each under the check's
// outside-read admission, and the stamp test of both ready-made records.
#include "repo/scan/repo_path_rules.h"
#include "repogate/check/repo_check.h"

namespace tarnu {

RepoCheck::RepoCheck(RepoVerdictCache cache, RepoScanning scanning, FileURL home, TriggerMatch match,
                     const Clock& clock)
    : cache(std::move(cache)),
      scanning(std::move(scanning)),
      home(std::move(home)),
      match_(std::move(match)),
      clock_(&clock) {}

RepoOutsideReads::Binding RepoCheck::bindOutsideReads() const {
    if (!outsideReads) return {};
    return RepoOutsideReads::bind(*outsideReads);
}

std::optional<FileURL> RepoCheck::root(const FileURL& containing) const {
    const auto binding = bindOutsideReads();
    return scanning.root(containing);
}

std::optional<FileURL> RepoCheck::root(const FileURL& containing, RootProbe& probe) const {
    const auto binding = bindOutsideReads();
    if (scanning.probedRoot) return (*scanning.probedRoot)(containing, probe);
    return scanning.root(containing);
}

std::optional<RepoVerdict> RepoCheck::openTimeVerdict(const FileURL& root) const {
    const auto binding = bindOutsideReads();
    return scanning.openTime(root);
}

bool RepoCheck::stampsHold(const FileURL& url) {
    // The mount table names the file system of the path; change stamps hold
    // on the types whose status-change times can be trusted. A path that
    // cannot be examined holds none.
    return !RepoPathRules::hasWeakTimes(url.path());
}

}  // namespace tarnu
