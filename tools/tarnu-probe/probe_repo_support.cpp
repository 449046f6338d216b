/*
 * Turns command-line texts into the folder and budget that a scan needs, walks a snapshot under
 * them, and renders what the walk left unchecked as JSON.
 */
#include "probe_repo_support.h"

#include <cstdlib>

#include "probe.h"
#include "repo/scanner/scanner_driver.h"

namespace tarnu::probe {

FileURL folderURL(const std::string& path) {
    std::string absolute = path;
    // With PWD "/work", "sub/x" becomes "/work/sub/x"; standardizing comes last, so it also covers
    // the joined part.
    if (!absolute.starts_with('/')) {
        const char* pwd = std::getenv("PWD");
        absolute = std::string(pwd ? pwd : ".") + "/" + path;
    }
    const auto url = FileURL::fromPath(absolute, true);
    if (!url) throw UsageError("not a folder path: " + path);
    return url->standardized();
}

RepoScanner::Budget budgetNamed(const std::string& text) {
    if (text == "standard") return RepoScanner::Budget::standard;
    if (text == "extended") return RepoScanner::Budget::extended;
    if (text == "background") return RepoScanner::Budget::background;
    throw UsageError("unknown budget: " + text);
}

// The snapshot is built from caps and start, so the header must keep declaring those two before
// it: members are initialised in declaration order.
WalkedScan::WalkedScan(const FileURL& root, RepoScanner::Budget budget)
    : caps(RepoSnapshotCaps::forBudget(budget, [] { return false; })),
      start(ContinuousClock::now()),
      snapshot(RepoSnapshot::creationFor(root, caps, start, start + milliseconds(10000))) {
    // The clock is read again because creating the snapshot has already used some time since
    // start.
    const Instant t = ContinuousClock::now();
    snapshot.walk(RepoScanner::walkDeadline(t, snapshot.runDeadline, caps.walkShare));
}

nlohmann::json uncheckedJson(const RepoSnapshot& snapshot) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& u : snapshot.unchecked) {
        out.push_back({{"file", u.file},
                       {"reason", u.reason},
                       {"trigger", u.trigger},
                       {"moment", std::string(toString(u.moment))},
                       {"count", u.count ? nlohmann::json(*u.count) : nlohmann::json(nullptr)}});
    }
    return out;
}

}  // namespace tarnu::probe
