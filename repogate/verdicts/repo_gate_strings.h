#pragma once
// The gate check's texts for the shell (the reply line, the clone note, the
// scoped line), the flagged notification, and the decisions that go with
// them. Everything is a pure function of its arguments.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/file_url.h"
#include "core/foundation/language.h"
#include "platform/notify.h"
#include "repogate/verdicts/repo_check_outcome.h"

namespace tarnu {

namespace RepoGateStrings {

// The reason fact of the caution given for a project whose files kept
// changing while they were read; its headline says so.
inline constexpr std::string_view changedWhileCheckedReason = "unstable";

// "ok", or level word, source tag, headline and advice joined by TABs, each
// field with its control characters turned into spaces. No line feed.
std::string line(const RepoCheckOutcome& outcome, Language language, bool review);

// The caution line of a project whose dependencies could not be compared
// with the known-bad package tables, `missing` saying why; the form of
// `line`, with an empty source tag.
std::string uncheckedDependenciesLine(const RepoCheckOutcome& outcome, std::string_view missing, Language language);

// One line, or two joined by one line feed; no trailing line feed.
std::string cloneNote(const RepoVerdict& verdict, Language language, bool review);

// The notice that git's fsmonitor or filters were turned off for a folder.
std::string scopedLine(const FileURL& folder, bool fsmonitor, bool filter, bool trustWithheld, Language language);

// The fixed pieces the texts about a held project command are put together
// from, in English, or in Vietnamese for `Language::vi`. The variable parts
// go in unchanged: cleaning and shortening them is the caller's work. A
// count is the decimal form of a whole number above 1.
std::string riskyHeadline(std::string_view name, std::string_view issue, Language language);
std::string uncomparedDependencies(std::string_view place, Language language);
std::string atLeastOneMoreIssue(std::string_view text, Language language);
std::string atLeastMoreIssues(std::string_view text, std::string_view count, Language language);
std::string oneMoreIssue(std::string_view text, Language language);
std::string moreIssues(std::string_view text, std::string_view count, Language language);
std::string located(std::string_view text, std::string_view place, Language language);
std::string settingTurnedOff(std::string_view setting, std::string_view project, Language language);
std::string settingTurnedOffUnlisted(std::string_view setting, std::string_view project, Language language);

// The texts made of them, exposed for tests.
std::string headline(const RepoCheckOutcome& outcome, const RepoVerdict& verdict, Language language);
std::string reason(const RepoVerdict& verdict, Language language);
std::string kindPhrase(FindingKind kind, Language language);
std::optional<std::string> place(const Finding& finding, Language language);
// Cleaned; 49 characters or more become the first 23, "…" and the last 24.
std::string middleCut(std::string_view text);

}  // namespace RepoGateStrings

namespace RepoGateProtocol {
// The bundle identifier followed by ".repo.flagged".
const std::string& flaggedNotification();
inline constexpr std::string_view rootKey = "root";

// Posts the flagged notification for the verdict's root. A root whose path
// does not begin with "/" is not posted.
void postFlagged(DistributedNotifications& centre, const RepoVerdict& verdict);

// The root path of a received flagged notification: only a string that
// begins with "/".
std::optional<std::string> flaggedRoot(const Notification& notification);
}  // namespace RepoGateProtocol

// What the review pointer asks of the repository guard: whether it would
// raise a notice for a verdict with no cache entry, and the folder under
// which the desktop application can show a root (an empty watch list).
struct RepoReviewGuard {
    std::function<bool(const RepoVerdict&)> wouldRaise;
    std::function<std::optional<FileURL>(const FileURL& root, const FileURL& home)> displayFolder;
};

namespace RepoCheckNotify {
inline constexpr std::string_view testSeam = "TARNU_CHECK_TEST_STALL_MS";

// True unless debug is set and the test seam holds a decimal integer.
bool allowed(const std::map<std::string, std::string>& env, bool debug);
// A risky verdict that this call scanned (or a hook run), not a caution of
// the dependency projection alone.
bool posts(const RepoCheckOutcome& outcome, bool hook);
bool pointsAtReview(const RepoCheckOutcome& outcome, bool hook, bool notify, const FileURL& home,
                    const RepoReviewGuard& guard);
}  // namespace RepoCheckNotify

}  // namespace tarnu
