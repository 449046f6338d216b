#include "repo/triggers/run_input.h"

#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"

namespace tarnu::Reachability {

namespace T = RepoGapTokens;

const std::unordered_set<std::string>& knownRootNames() {
    static const std::unordered_set<std::string> names = [] {
        const auto& stamped = RepoScanner::stampedManifests();
        return std::unordered_set<std::string>(stamped.begin(), stamped.end());
    }();
    return names;
}

void noteUnreadRunInput(RepoSnapshot& snapshot, RepoSnapshot::Unchecked entry, bool noRetry) {
    const std::string file = entry.file;
    snapshot.noteUnchecked(std::move(entry));
    snapshot.noteGap(std::string(T::runInputPrefix) + file);
    if (noRetry) snapshot.noteGap(std::string(T::requiredNoRetryPrefix) + file);
}

void noteUnreadRunInput(RepoSnapshot& snapshot, const std::string& file, const std::string& reason,
                        const std::string& trigger, RepoMoment moment) {
    noteUnreadRunInput(snapshot, {.file = file, .reason = reason, .trigger = trigger, .moment = moment, .count = std::nullopt},
                       reason != "budget" && reason != "deadline");
}

std::optional<std::string> readRunInput(RepoSnapshot& snapshot, const std::string& path,
                                        std::optional<std::int64_t> limit, bool runPath, const std::string& trigger,
                                        RepoMoment moment) {
    const std::string n = RepoPathRules::normalize(path);
    if (!knownRootNames().contains(n)) {
        const std::size_t slash = n.rfind('/');
        snapshot.checkRequiredParent(slash == std::string::npos ? std::string() : n.substr(0, slash), n, moment);
    }
    if (auto text = snapshot.read(n, limit, runPath)) return text;
    if (const auto failed = snapshot.failures.find(n); failed != snapshot.failures.end()) {
        if (failed->second == RepoSnapshot::Failure::cancelled) return std::nullopt;
        noteUnreadRunInput(snapshot, n, std::string(RepoSnapshot::toString(failed->second)), trigger, moment);
        return std::nullopt;
    }
    if (snapshot.caps.cancelled && snapshot.caps.cancelled()) {
        snapshot.noteGap(std::string(T::cancelled));
    } else {
        snapshot.checkRequiredDirectory(n, moment);
    }
    return std::nullopt;
}

}  // namespace tarnu::Reachability
