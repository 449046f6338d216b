#pragma once
// The hit a repository check reports for one trigger and the judgement of
// its command: which finding kind, rule, risk, family and why, including the
// findings the command verdict alone does not give (a folder-open task, a
// dev-container command on the host, an active git hook, an agent hook at
// session start, install scripts that run files from odd places or start the
// app, git settings that run a command on almost every git command or when a
// prompt shows git status).
//
// The trigger and the judgement of its command come in as `HitTrigger` and
// `HitAnalysis`: the facts of a collected trigger and of its command analysis
// that these rules read, so that those records bind to them one to one.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/guard/analysis_incomplete.h"
#include "repo/hidden/loader_evaluation.h"
#include "repo/scan/repo_hit.h"
#include "repo/scan/repo_snapshot.h"

namespace tarnu::TriggerRules {

// Where a trigger is declared (the trigger sources, in their order).
enum class HitSource { npmScript, task, npmTask, devcontainerHost, devcontainer, gitHook, gitConfig, agentHook,
                       toolConfig, python, cargo };

struct HitPoint {
    std::int64_t line = 0;
    std::int64_t column = 0;
    bool operator==(const HitPoint&) const = default;
};

struct HitTrigger {
    HitSource source = HitSource::npmScript;
    bool installAction = false;  // the trigger runs on install
    std::string file{};
    std::string label{};
    std::optional<std::string> command{};
    std::optional<std::string> reason{};
    bool hasSourcePath = false;  // the declaring node's key path is known
    std::optional<HitPoint> sourcePoint{};
    std::string title{};
    RepoMoment moment = RepoMoment::install;
};

// A command verdict has the same fields as a script's.
using HitVerdict = LoaderRules::ScriptVerdict;

struct HitAnalysis {
    std::optional<HitVerdict> classification{};
    std::vector<HitVerdict> classifications{};
    std::optional<AnalysisIncomplete::Reason> incompleteReason{};
};

struct HitServices {
    // Whether the run-script follower (from the project root, no package
    // folder, depth 3) names at least one project file for a command.
    std::function<bool(const std::string& command, RepoSnapshot& snapshot)> namesProjectFile{};
};

std::optional<RepoHit> hit(const HitTrigger& trigger, const std::string& command, RepoSnapshot& snapshot,
                           const HitAnalysis& analysis, const HitServices& services = {});
std::string searchKey(const HitTrigger& trigger);
std::set<std::string> highIDs(const HitTrigger& trigger, const HitAnalysis& analysis);
bool isWatchmanHook(std::string_view command);

}  // namespace tarnu::TriggerRules
