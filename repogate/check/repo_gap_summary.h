#pragma once
// Short words for what a project check left undone: the categories of a
// verdict's gap tokens, the checkup unread reasons they stand for, the number
// of files cut, and one-line counts of scan reasons, for
// the repository guard's checkup results and log lines. Pure functions.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/guard-notices/checkup_read_summary.h"
#include "core/sensors/coverage.h"
#include "repogate/check/repo_check.h"
#include "repogate/installers/checkup_folder_scope.h"

namespace tarnu {

namespace RepoGapSummary {

// "walk", "deadline", "bytes", "reachable", "runPath", "dataless",
// "workspaces", "cancelled", "unknown".
const std::set<std::string>& categoryWords();

// The category of one gap token.
std::string category(std::string_view token);
// The categories of the tokens, sorted, without repeats; "commands" added
// when asked, "unknown" when still empty and asked.
std::vector<std::string> categories(const std::vector<std::string>& tokens, bool unknownWhenEmpty, bool commands);
CheckupUnreadReason unreadReason(std::string_view category);
std::set<CheckupUnreadReason> unreadReasons(const std::vector<std::string>& categories, bool unknownWhenEmpty);
// How many different tokens start with "file:".
std::size_t fileGapCount(const std::vector<std::string>& tokens);
// "word=count,…" in ascending word order; "none" when empty.
std::string countText(const std::map<std::string, std::int64_t>& counts);
// "raw=count raw=count" in case order; "none" when empty.
std::string scanReasonText(const std::map<RepoScanReason, std::int64_t>& counts);

}  // namespace RepoGapSummary

}  // namespace tarnu
