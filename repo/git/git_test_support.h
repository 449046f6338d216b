#pragma once
// Test support: running git in a temporary folder, and small checks of a
// snapshot's records.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "repo/scan/repo_snapshot.h"

namespace tarnu::testing {

// Runs git with a clean configuration of its own (no user or system files).
inline int git(const std::filesystem::path& in, const std::string& arguments) {
    const std::string command = "cd '" + in.string() +
                                "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t "
                                "GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t git " +
                                arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool hasGap(const RepoSnapshot& s, const std::string& token) {
    return std::find(s.skipped.begin(), s.skipped.end(), token) != s.skipped.end();
}

inline bool hasUnchecked(const RepoSnapshot& s, const std::string& file, const std::string& reason) {
    return std::any_of(s.unchecked.begin(), s.unchecked.end(),
                       [&](const RepoSnapshot::Unchecked& u) { return u.file == file && u.reason == reason; });
}

}  // namespace tarnu::testing
