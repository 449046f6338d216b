#pragma once
// What a scan learns only from the whole picture once its rules have run:
// whether the project's ".git" is a link to a git folder outside it, which
// required inputs are marked as not worth retrying, and (on the snapshot)
// the hits for unchecked files and the told digest.
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/file_url.h"

namespace tarnu::RepoScanner {

struct ExternalGitLink {
    struct ::stat status {};  // the link status of the project's ".git"
    std::string realPath;     // where it leads
};

// The project's ".git" when it is a symbolic link to a place outside the
// real root; none when `skip` is set, and for a ".git" folder or file.
std::optional<ExternalGitLink> externalGitLink(const FileURL& root, bool skip);

// The texts after "required-no-retry:" in the tokens, byte for byte.
std::set<std::string> requiredNoRetryLabels(const std::vector<std::string>& tokens);

}  // namespace tarnu::RepoScanner
