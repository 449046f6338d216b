#pragma once
// What one trigger becomes: the hit a repository check reports for a
// collected trigger and the judgement of its command (which finding kind,
// rule, risk, family and why), including the findings the command verdict
// alone does not give (a folder-open task, a dev-container command on the
// host, an active git hook, an agent hook at session start, install scripts
// that run files from odd places or start the app, git settings that run a
// command on almost every git command or when a prompt shows git status).
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/guard/analysis_incomplete.h"
#include "repo/scan/repo_hit.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"
#include "repo/triggers/trigger_rules.h"

namespace tarnu {

// The judgement of one trigger command, handed to the trigger hit builder;
// it lives only while that trigger is analysed.
struct RepoCommandAnalysis {
    std::optional<TriggerRules::Verdict> classification{};
    std::vector<TriggerRules::Verdict> classifications{};
    std::optional<AnalysisIncomplete::Reason> incompleteReason{};

    bool operator==(const RepoCommandAnalysis&) const = default;
};

namespace TriggerRules {

// The hit for `trigger`, whose command line is `command`, or none. The
// trigger's file is read at most once, to place the hit when the trigger
// has no key path; a git setting's command is followed through the
// project's run scripts (from the root, to depth 3). Those reads record
// their gaps on the snapshot.
std::optional<RepoHit> hit(const Trigger& trigger, const std::string& command, RepoSnapshot& snapshot,
                           const RepoCommandAnalysis& analysis);
// The text whose first occurrence in the trigger's file places the hit.
std::string searchKey(const Trigger& trigger);
// "kind/rule" of every high verdict of the command that is not a vendor
// installer fetch, scoped as the trigger's own hit would be.
std::set<std::string> highIDs(const Trigger& trigger, const RepoCommandAnalysis& analysis);
// The command, trimmed of white space other than line breaks, is git's own
// file-system monitor hook.
bool isWatchmanHook(std::string_view command);

}  // namespace TriggerRules
}  // namespace tarnu
