/*
 * Tests whether a folder can be listed, and condenses a list of unseen folders into counts per
 * reason word.
 */
#include "repogate/guard/repo_access.h"

#include <dirent.h>

#include <cerrno>

#include "repogate/check/repo_gap_summary.h"

namespace tarnu {

std::int32_t RepoAccess::list(const std::string& folder) {
    errno = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return errno;
    // readdir() returns null both at the end and on failure and sets errno only on failure, so a
    // zero left here means an empty folder.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    // Saved first because closedir() may overwrite errno.
    const int error = errno;
    ::closedir(dir);
    return entry != nullptr ? 0 : error;
}

std::string RepoGapSummary::unseenSummary(const std::vector<RepoAccess::Unseen>& unseen) {
    using Unseen = RepoAccess::Unseen;
    // The map sorts the words, so the text doesn't depend on the input's order. Two AwaitingAccess
    // and one UntilCheckup give "untilCheckup=3".
    std::map<std::string, std::int64_t> counts;
    for (const auto& item : unseen) {
        std::string name;
        if (const auto* refused = std::get_if<Unseen::Refused>(&item.value)) {
            name = std::string(CoverageGap::toString(refused->reason));
        } else if (std::holds_alternative<Unseen::AwaitingAccess>(item.value) ||
                   std::holds_alternative<Unseen::UntilCheckup>(item.value)) {
            name = "untilCheckup";
        } else if (std::holds_alternative<Unseen::AccessRefused>(item.value)) {
            name = "folderAccess";
        } else {
            name = "untilDownloads";
        }
        ++counts[name];
    }
    return countText(counts);
}

}  // namespace tarnu
