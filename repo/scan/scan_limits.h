#pragma once
// The limits of one static check of a project folder. A caller names one of
// three budgets; the record of limits is filled from that budget's column
// of one fixed table, afresh for every scan.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/base/clock.h"

namespace tarnu {

namespace RepoScanner {

enum class Budget { standard, extended, background };

std::string_view toString(Budget budget);

}  // namespace RepoScanner

// `RepoSnapshot::Caps`.
struct RepoSnapshotCaps {
    std::int64_t entries = 0;         // directory entries the walk may list in all
    std::int64_t listingEntries = 0;  // entries of listings outside the walk (discovery, required files)
    std::int64_t depth = 0;           // deepest folder level below the root the walk enters
    std::int64_t perFile = 0;         // bytes: largest file an ordinary read takes
    std::int64_t runPathFile = 0;     // bytes: largest file a read along a run path takes
    std::int64_t lockfile = 0;        // bytes: largest lockfile the dependency readers accept
    std::int64_t totalBytes = 0;      // bytes: all file text of one scan
    std::int64_t reachableFiles = 0;  // files the reachability walk may reach
    std::int64_t importDepth = 0;     // longest chain of imports followed
    double walkShare = 0;             // share of the time to the run deadline the walk may use
    Duration runPathTime{};           // from the snapshot's start to its run deadline, at most
    std::int64_t runPathBytes = 0;    // bytes: all text read along run paths
    std::int64_t links = 0;           // links listings outside the walk may follow
    std::int64_t requiredParents = 0; // parent folders of required files that may be examined
    // Whether the scan has been cancelled; asked afresh each time, from any
    // thread.
    std::function<bool()> cancelled = [] { return false; };

    // The column of `budget`, with the given cancellation test (the flag of
    // the task that runs the scan).
    static RepoSnapshotCaps forBudget(RepoScanner::Budget budget, std::function<bool()> cancelled);
    // The `standard` column.
    static RepoSnapshotCaps standard(std::function<bool()> cancelled);
};

namespace RepoScanner {

// The default entry limit of the git hooks listing of the open-time check:
// the standard `listingEntries`.
inline constexpr std::int64_t terminalHookEntryLimit = 20'000;

}  // namespace RepoScanner

}  // namespace tarnu
