/*
 * Turns a budget into a full record of scan limits. Limits that vary come from a constant table
 * with one column per budget, the others from fixed constants. The caller's cancellation test is
 * moved into the record, so it is kept as a function and not as an answer.
 */
#include "repo/scan/scan_limits.h"

#include <array>

namespace tarnu {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

// One column of three values per field that varies, indexed by the budget.
struct Table {
    // The first value, the standard one, has to equal `terminalHookEntryLimit` in the header,
    // which is written there separately.
    std::array<std::int64_t, 3> entries{20'000, 60'000, 300'000};
    std::array<std::int64_t, 3> perFile{512 * KiB, 1 * MiB, 2 * MiB};
    std::array<std::int64_t, 3> runPathFile{2 * MiB, 8 * MiB, 16 * MiB};
    std::array<std::int64_t, 3> lockfile{16 * MiB, 32 * MiB, 64 * MiB};
    std::array<std::int64_t, 3> totalBytes{24 * MiB, 64 * MiB, 256 * MiB};
    std::array<std::int64_t, 3> reachableFiles{200, 1'000, 4'000};
    std::array<std::int64_t, 3> importDepth{8, 16, 32};
    std::array<double, 3> walkShare{0.4, 0.4, 0.5};
    std::array<Duration, 3> runPathTime{milliseconds(1'500), milliseconds(3'000), milliseconds(20'000)};
    std::array<std::int64_t, 3> runPathBytes{8 * MiB, 32 * MiB, 128 * MiB};
};

constexpr Table table{};
// These three limits are the same for each budget.
constexpr std::int64_t fixedDepth = 12;
constexpr std::int64_t fixedLinks = 2'000;
constexpr std::int64_t fixedRequiredParents = 2'304;

}  // namespace

std::string_view RepoScanner::toString(Budget budget) {
    switch (budget) {
        case Budget::standard: return "standard";
        case Budget::extended: return "extended";
        case Budget::background: return "background";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return "standard";
}

RepoSnapshotCaps RepoSnapshotCaps::forBudget(RepoScanner::Budget budget, std::function<bool()> cancelled) {
    // The enumerator's position is the column number: standard 0, extended 1, background 2.
    // Reordering the enumerators or adding one means changing each array of the table too, as the
    // index is not checked.
    const auto i = static_cast<std::size_t>(budget);
    return RepoSnapshotCaps{
        .entries = table.entries[i],
        .listingEntries = table.entries[i],
        .depth = fixedDepth,
        .perFile = table.perFile[i],
        .runPathFile = table.runPathFile[i],
        .lockfile = table.lockfile[i],
        .totalBytes = table.totalBytes[i],
        .reachableFiles = table.reachableFiles[i],
        .importDepth = table.importDepth[i],
        .walkShare = table.walkShare[i],
        .runPathTime = table.runPathTime[i],
        .runPathBytes = table.runPathBytes[i],
        .links = fixedLinks,
        .requiredParents = fixedRequiredParents,
        .cancelled = std::move(cancelled),
    };
}

RepoSnapshotCaps RepoSnapshotCaps::standard(std::function<bool()> cancelled) {
    return forBudget(RepoScanner::Budget::standard, std::move(cancelled));
}

}  // namespace tarnu
