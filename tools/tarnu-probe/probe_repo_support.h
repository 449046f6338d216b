#pragma once
// What the repository subcommands share: the folder named on the command
// line, the budget column, a walked snapshot and its unchecked records.
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/scan_limits.h"

namespace tarnu::probe {

// The folder URL of a path given on the command line (made absolute
// against $PWD); a usage error when it names no folder path.
FileURL folderURL(const std::string& path);

// "standard", "extended" or "background"; a usage error otherwise.
RepoScanner::Budget budgetNamed(const std::string& text);

// A walked snapshot of a folder with a 10 s deadline.
struct WalkedScan {
    WalkedScan(const FileURL& root, RepoScanner::Budget budget);
    RepoSnapshotCaps caps;
    Instant start;
    RepoSnapshot snapshot;
};

// The snapshot's unchecked records, each with every field.
nlohmann::json uncheckedJson(const RepoSnapshot& snapshot);

}  // namespace tarnu::probe
