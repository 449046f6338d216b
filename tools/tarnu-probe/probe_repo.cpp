// Probe operations on the repository verdict model and the project snapshot.
//
//   tarnu-probe repo verdict-json < verdict.json
//   tarnu-probe repo walk DIR [--budget standard|extended|background] [--deadline-ms N]
//   tarnu-probe repo stamps DIR [PATH...]
//   tarnu-probe repo fingerprint DIR [PATH...]
//   tarnu-probe repo root DIR [--home H]
//
// verdict-json reads a verdict from standard input and writes it back in its
// encoded form; a failure prints {"error": "<the reader's message>"} and
// exits 1. walk lists DIR as a scan's walk does and prints the files in walk
// order with the gap tokens; stamps prints the stamp lines of the stamped
// set and the given paths; fingerprint prints their fingerprint (and the
// trusted one, or null); root prints the project root of DIR (or null).
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "core/foundation/ordered_document.h"
#include "probe.h"
#include "probe_repo_support.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_root_finding.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_verdict.h"
#include "repo/scanner/scanner_driver.h"

namespace tarnu::probe {
namespace {

const Command verdictJson{"repo", "verdict-json", "< verdict.json", [](Args& args) {
    args.done();
    try {
        const auto verdict = RepoVerdict::fromJsonText(readInput());
        std::cout << verdict.toJson().dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << "\n";
        return 0;
    } catch (const nlohmann::json::exception& e) {
        printJson({{"error", e.what()}});
        return 1;
    }
}};


std::vector<std::string> remaining(Args& args) {
    std::vector<std::string> out;
    while (auto p = args.positional()) out.push_back(*p);
    return out;
}

template <typename Set>
nlohmann::json sortedList(const Set& set) {
    std::vector<std::string> items(set.begin(), set.end());
    std::sort(items.begin(), items.end());
    return items;
}

const Command walkCommand{"repo", "walk", "DIR [--budget B] [--deadline-ms N]", [](Args& args) {
    const std::string budgetText = args.option("--budget").value_or("standard");
    const long long deadlineMs = parseInteger(args.option("--deadline-ms").value_or("10000"), "--deadline-ms");
    const FileURL root = folderURL(args.requiredPositional("DIR"));
    args.done();
    RepoScanner::Budget budget = RepoScanner::Budget::standard;
    if (budgetText == "extended") budget = RepoScanner::Budget::extended;
    else if (budgetText == "background") budget = RepoScanner::Budget::background;
    else if (budgetText != "standard") throw UsageError("unknown budget: " + budgetText);

    const auto caps = RepoSnapshotCaps::forBudget(budget, [] { return false; });
    const Instant start = ContinuousClock::now();
    const Instant deadline = start + milliseconds(deadlineMs);
    RepoSnapshot snapshot(RepoSnapshot::creationFor(root, caps, start, deadline));
    snapshot.walk(RepoScanner::walkDeadline(ContinuousClock::now(), snapshot.runDeadline, caps.walkShare));

    nlohmann::json failures = nlohmann::json::object();
    for (const auto& [path, failure] : snapshot.failures) failures[path] = std::string(RepoSnapshot::toString(failure));
    printJson({{"files", snapshot.files},
               {"skipped", snapshot.skipped},
               {"refusedLinks", sortedList(snapshot.refusedLinks)},
               {"partialListings", sortedList(snapshot.partialListings)},
               {"failures", failures},
               {"walkDigest", snapshot.told["walk|"]},
               {"weakTimes", snapshot.weakTimes}});
    return 0;
}};

std::vector<std::string> stampedWith(const std::vector<std::string>& watched) {
    std::vector<std::string> paths = RepoScanner::stampedManifests();
    paths.insert(paths.end(), watched.begin(), watched.end());
    return paths;
}

const Command stampsCommand{"repo", "stamps", "DIR [PATH...]", [](Args& args) {
    const FileURL root = folderURL(args.requiredPositional("DIR"));
    const auto watched = remaining(args);
    args.done();
    const auto stamps = RepoScanner::stamps(stampedWith(watched), root, std::nullopt);
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& [path, line] : stamps) lines.push_back(line);
    printJson({{"count", stamps.size()}, {"lines", lines}});
    return 0;
}};

const Command fingerprintCommand{"repo", "fingerprint", "DIR [PATH...]", [](Args& args) {
    const FileURL root = folderURL(args.requiredPositional("DIR"));
    const auto watched = remaining(args);
    args.done();
    const auto trusted = RepoScanner::trustedFingerprint(root, watched);
    printJson({{"fingerprint", RepoScanner::fingerprint(root, watched)},
               {"trusted", trusted ? nlohmann::json(*trusted) : nlohmann::json(nullptr)}});
    return 0;
}};

const Command rootCommand{"repo", "root", "DIR [--home H]", [](Args& args) {
    const auto homeText = args.option("--home");
    const std::string dir = args.requiredPositional("DIR");
    args.done();
    const char* envHome = std::getenv("HOME");
    const std::string home = homeText ? *homeText : std::string(envHome ? envHome : "/");
    std::string absolute = dir;
    if (!absolute.starts_with('/')) {
        const char* pwd = std::getenv("PWD");
        absolute = std::string(pwd ? pwd : ".") + "/" + dir;
    }
    const auto containing = FileURL::fromPath(absolute, false);
    if (!containing) throw UsageError("not a path: " + dir);
    const auto found = RepoScanner::root(*containing, folderURL(home));
    printJson({{"root", found ? nlohmann::json(found->path()) : nlohmann::json(nullptr)}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
