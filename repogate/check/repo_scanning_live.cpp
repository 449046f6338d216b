// The two ready-made scanning records, bound to the repository scanner and
// the known-bad package tables.
#include "core/async/task.h"
#include "core/base/identity.h"
#include "repo/git/git_config.h"
#include "repo/knownbad/known_bad_packages.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scanner/repo_scanner.h"
#include "repogate/check/repo_check.h"

namespace tarnu {

namespace {

std::optional<FileURL> homeURL() { return FileURL::fromPath(TarnuIdentity::homeFolder().string(), true); }

// Fills a record whose closures forward to RepoScanner, KnownBadPackages and RepoCheck. live()
// hands it out as built, while installed() starts from it and replaces `knowledgeEpoch` and
// `scan`, so a change to either closure here has to be carried over there as well.
RepoScanning bound() {
    RepoScanning out;
    out.rulesVersion = RepoScanner::rulesVersion;
    // Names the tables that `scan` below judges by. A stored verdict whose epoch differs from this
    // answer counts as stale for knowledge, so both closures must use the same epoch.
    out.knowledgeEpoch = []() -> std::optional<std::string> { return KnownBadPackages::shippedKnowledgeEpoch(); };
    // The home folder is asked for at every call.
    out.root = [](const FileURL& url) -> std::optional<FileURL> {
        const auto home = homeURL();
        // Without a home URL the answer is that there is no root, and the scanner isn't asked.
        if (!home) return std::nullopt;
        return RepoScanner::root(url, *home);
    };
    // Same question as `root`, but the caller's probe goes along by pointer and is borrowed for
    // the length of the call.
    out.probedRoot = [](const FileURL& url, RootProbe& probe) -> std::optional<FileURL> {
        const auto home = homeURL();
        if (!home) return std::nullopt;
        return RepoScanner::root(url, *home, &probe);
    };
    out.fingerprint = [](const FileURL& root, const std::vector<std::string>& watched) {
        return RepoScanner::fingerprint(root, watched);
    };
    out.observe = [](const FileURL& root, const std::vector<std::string>& watched) -> RepoScanning::Observed {
        return RepoScanner::observe(root, watched);
    };
    out.scan = [](const FileURL& root, Duration deadline, RepoScanner::Budget budget) {
        // The tables go in as a function and the epoch as a finished string, which is the one the
        // verdict is stamped with.
        return RepoScanner::scan(root, deadline, budget, &KnownBadPackages::bundled,
                                 KnownBadPackages::shippedKnowledgeEpoch());
    };
    out.rereadGitConfig = [](const FileURL& root) { return RepoScanner::rereadGitConfig(root); };
    out.openTime = [](const FileURL& root) -> std::optional<RepoVerdict> { return RepoScanner::openTimeCheck(root); };
    out.stampsHold = &RepoCheck::stampsHold;
    out.provingRequiredGraph = [](const std::optional<RepoVerdict>& after, const RepoScanning::ScanOnce& once) {
        return RepoScanner::provingRequiredGraph(after, once);
    };
    out.scoreTerminalHookPrefix = [](const FileURL& root, const std::vector<FileURL>& files, bool configured,
                                     Instant until) {
        return RepoScanner::scoreTerminalHookPrefix(root, files, configured, until);
    };
    out.judgePreCommitConfiguration = [](const FileURL& root, const std::string& path, Instant until) {
        return RepoScanner::judgePreCommitConfiguration(root, path, until);
    };
    out.judgeLefthookConfiguration = [](const FileURL& root, const std::string& path, Instant until) {
        return RepoScanner::judgeLefthookConfiguration(root, path, until);
    };
    out.judgePreCommitHooks = [](const FileURL& root, const std::string& path, Instant until) {
        return RepoScanner::judgePreCommitHooks(root, path, until);
    };
    // Gathers the aliases from the repository's git settings through a snapshot of its own with a
    // time limit. An empty list means the settings were read and hold no alias; nullopt means the
    // reading was not complete.
    out.gitAliases = [](const FileURL& top) -> std::optional<std::vector<std::pair<std::string, std::string>>> {
        const Clock& clock = Clock::system();
        const RepoSnapshotCaps caps = RepoSnapshotCaps::standard([] { return isCancelled(); });
        // The deadline is an instant on `clock`, so the snapshot is given that same clock below to
        // measure it by.
        const Instant until = clock.now() + GitConfig::rereadTime;
        auto creation = RepoSnapshot::creationFor(top.standardized(), caps, clock.now(), until);
        creation.clock = &clock;
        RepoSnapshot snapshot(std::move(creation));
        std::vector<std::pair<std::string, std::string>> aliases;
        GitConfig::gatherRepository(snapshot, [&](std::string_view key, std::string_view value, const std::string&) {
            // "alias.NAME": the section and name come lower-cased.
            if (!key.starts_with("alias.")) return;
            // Six is the length of "alias.", so "alias.co" leaves "co".
            const std::string_view name = key.substr(6);
            // A key with a further dot, such as "alias.co.x", leaves "co.x" and is passed over, as
            // is a bare "alias.". A name that is set twice is kept twice, in the order reported.
            if (name.empty() || name.find('.') != std::string_view::npos) return;
            aliases.emplace_back(std::string(name), std::string(value));
        });
        // One skipped item may have held an alias, so the whole list is given up instead of being
        // returned with a gap.
        if (!snapshot.skipped.empty()) return std::nullopt;
        return aliases;
    };
    return out;
}

}  // namespace

RepoScanning RepoScanning::live() { return bound(); }

const RepoScanning& RepoScanning::installed() {
    // Built once, at the first call, even when several threads arrive together; later calls return
    // the same object, so callers may keep the reference.
    static const RepoScanning record = [] {
        RepoScanning out = bound();
        // The delta file as it is now; its reads share the standard file's
        // cache.
        const KnownBadDelta::File& delta = KnownBadDelta::File::standard();
        // The closure outlives this initializer. It captures the file object itself and not the
        // local name, so it relies on File::standard() returning an object that lasts as long as
        // the record.
        out.knowledgeEpoch = [&delta]() -> std::optional<std::string> { return KnownBadPackages::currentEpoch(delta); };
        out.scan = [&delta](const FileURL& root, Duration deadline, RepoScanner::Budget budget) {
            // Taken before the scan asks for the tables. If the delta changes in between, the
            // verdict carries the older epoch and is found stale at the next comparison; the other
            // order could stamp old tables with the new epoch.
            const std::string epoch = KnownBadPackages::currentEpoch(delta);
            return RepoScanner::scan(
                root, deadline, budget, [&delta] { return KnownBadPackages::current(delta, &KnownBadPackages::bundled); },
                epoch);
        };
        return out;
    }();
    return record;
}

}  // namespace tarnu
