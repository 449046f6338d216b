#pragma once
// The repository scanner: the full static check of one project folder and
// the quick checks that reuse its pieces.
//
// `scan` builds one snapshot of the folder, walks it, collects what the
// project runs by itself, follows what that reaches, judges every command,
// loader, dependency and unchecked file, scores the hits into at most six
// findings with their evidence, and returns one verdict with the project's
// fingerprint and whether the files stayed put while they were read. Nothing
// throws: every part that did not run to its end leaves a gap token.
//
// `openTimeCheck` judges, within 0.2 s, only what runs when the folder is
// opened in an editor or by a coding agent; `terminalHookListing` and
// `scoreTerminalHookPrefix` serve the git fast path of the gate check.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/findings/finding.h"
#include "core/base/canonical_path.h"
#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "core/foundation/scoped_local.h"
#include "core/guard/analysis_incomplete.h"
#include "repo/hidden/finding_evidence_builder.h"
#include "repo/knownbad/known_bad_packages.h"
#include "repo/reach/reachability.h"
#include "repo/scan/repo_hit.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_verdict.h"
#include "repo/scan/scan_limits.h"
#include "repo/scanner/trigger_hit.h"
#include "repo/triggers/trigger.h"
#include "repo/triggers/trigger_rules.h"

namespace tarnu {

class RepoSnapshotCarry;

namespace RepoScanner {

inline constexpr std::int64_t rulesVersion = RepoFindingEvidenceBuilder::rulesVersion;
// Published for callers; the scan does not cut its findings by it.
inline constexpr std::size_t maxFindings = 6;
inline constexpr std::int64_t commandAnalysisVersion = 1;

// ---- the full check ----

// `deadline` counts from the moment the scan starts its clock; `knownBad` is
// called at most once, and only when a dependency rule has a package to
// compare.
RepoVerdict scan(const FileURL& root, std::chrono::nanoseconds deadline, Budget budget,
                 std::function<KnownBadPackages()> knownBad, std::string knowledgeEpoch);
// With the shipped knowledge epoch.
RepoVerdict scan(const FileURL& root, std::chrono::nanoseconds deadline, Budget budget,
                 std::function<KnownBadPackages()> knownBad);
// With the built-in tables and the shipped knowledge epoch.
RepoVerdict scan(const FileURL& root, std::chrono::nanoseconds deadline, Budget budget);

// While a carry is bound (task-local, inherited by child tasks), every scan
// of the folder it serves lists and reads through it: a later scan takes the
// clean listings and whole-file reads of an earlier one with the status they
// were taken with, instead of asking the disk again (see
// `RepoSnapshotCarry`). The gate check binds one around the standard and the
// extended pass of a first answer; unbound, each scan has a carry of its own.
const ScopedLocal<std::shared_ptr<RepoSnapshotCarry>>& carriedReads();

// Runs `scan` under a retry claim for the run inputs an earlier verdict left
// unread, when that verdict names some and has no fixed required gap; the
// new verdict and whether it proved them.
std::pair<RepoVerdict, bool> provingRequiredGraph(const std::optional<RepoVerdict>& after,
                                                  const std::function<RepoVerdict()>& scan);

// ---- the command analysis ----

struct CommandAnalysis {
    std::vector<RepoHit> hits{};
    bool incomplete = false;  // the analysis of some command stopped short
};

// The judgement of one command: script analysis, every trigger-rule verdict
// and the strongest.
RepoCommandAnalysis analyzeCommand(const std::string& command);

// Every trigger with a command (but those labelled "main") judged and turned
// into its hit, in trigger order; then the project-settings hits (a
// workspace-trust switch raises the folder-open task hits of task files to
// high), the agent-instruction hits and the agent-settings hits.
CommandAnalysis analyzeCommands(const std::vector<Trigger>& triggers, RepoSnapshot& snapshot);

// ---- evidence ----

// The scorer's findings, each paired by position with its hit, completed
// with evidence read from the hit's file (code context, snippet, withheld
// when it looks secret); with `changedAt`, also the content change time.
std::vector<Finding> attachEvidence(const std::vector<Finding>& findings, const std::vector<RepoHit>& hits,
                                    RepoSnapshot& snapshot, const std::vector<Trigger>& triggers,
                                    const std::vector<Reachability::Entry>& reached, bool changedAt = true);

// The latest change time of the files a finding stands on; no time when the
// finding also depends on other files, or a file has no change time.
ChangeTime contentChangedAt(const RepoHit& hit, RepoSnapshot& snapshot, const std::vector<Trigger>& triggers,
                            const std::vector<Reachability::Entry>& reached);

// ---- the open-time check and the git fast path ----

RepoVerdict openTimeCheck(const FileURL& root);

// The first components of the editor task and agent configuration files that
// lie in a folder: a change in one of these can change an open-time verdict.
const std::unordered_set<std::string>& openTimeFolders();

struct TerminalHookListing {
    std::vector<std::string> names{};
    bool opened = false;
    std::int32_t error = 0;
    // "overCap", "unreadable", "budget", "dataless" or "cancelled"; absent
    // when the listing ran to its end.
    std::optional<std::string> cut{};

    bool operator==(const TerminalHookListing&) const = default;
};

// Lists a hooks folder (no link followed) under the smaller of `limit` and
// `terminalHookEntryLimit`, until `until` on the continuous clock.
TerminalHookListing terminalHookListing(const std::string& folder, std::int64_t limit, Instant until);

// Judges only the given hook files as git-hook triggers; absent without
// touching the disk when there are none, the task is cancelled or `until`
// has passed. A hook verdict is always incomplete and never stable.
std::optional<RepoVerdict> scoreTerminalHookPrefix(const FileURL& root, const std::vector<FileURL>& files,
                                                   bool configured, Instant until);

// Judges one pre-commit configuration a typed command names, by its project
// path, as the full check judges one an installed hook names: the findings
// of its commands, and an unchecked run input when it cannot be read whole.
// A file that is not there gives a clean verdict. Always incomplete and
// never stable.
RepoVerdict judgePreCommitConfiguration(const FileURL& root, const std::string& path, Instant until);
// The same for the lefthook configuration LEFTHOOK_CONFIG names.
RepoVerdict judgeLefthookConfiguration(const FileURL& root, const std::string& path, Instant until);
// The same for a repository's ".pre-commit-hooks.yaml" that
// `pre-commit try-repo` runs.
RepoVerdict judgePreCommitHooks(const FileURL& root, const std::string& path, Instant until);

}  // namespace RepoScanner
}  // namespace tarnu
