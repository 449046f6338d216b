#pragma once
// The scan driver behind `RepoScanner::scan`, with the few seams its tests
// need: the clock, and a call just before the stability re-check (the
// moment a file changed during a scan is noticed).
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "repo/knownbad/known_bad_packages.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_verdict.h"

namespace tarnu {
class RepoSnapshotCarry;
}  // namespace tarnu

namespace tarnu::RepoScanner {

struct DriverRun {
    FileURL root;
    RepoSnapshotCaps caps;
    Duration deadline{};
    std::function<KnownBadPackages()> knownBad{};
    std::string knowledgeEpoch{};
    // The continuous clock when null.
    const Clock* clock = nullptr;
    // Called after the rules and the second cancellation check, before the
    // files are stamped again for the stability check.
    std::function<void()> beforeRestamp{};
    // Called once the snapshot exists, before the walk (tests use it to
    // replace nothing but to look at the snapshot's deadlines).
    std::function<void(const RepoSnapshot&)> onSnapshot{};
    // The carry of the scan; the bound one (`carriedReads`) when null.
    std::shared_ptr<RepoSnapshotCarry> carry{};
};

RepoVerdict runScan(const DriverRun& run);

// The walk deadline: `t` plus `share` of the time from `t` to the run
// deadline (in the past when the run deadline is).
Instant walkDeadline(Instant t, Instant runDeadline, double share);

// The keys of the snapshot's stamps, but members of the stamped set whose
// stamp is the missing-file line, ascending.
std::vector<std::string> watchedList(const StampMap& stamps);

// Whether a scan completes a bound retry claim.
bool completesRetryClaim(const RepoVerdict& verdict, bool finishedRetryGraph, bool uncheckedEmpty,
                         bool runDeadlinePassed);

}  // namespace tarnu::RepoScanner
