// The dependency rule pass: the required reads, the walked files, the steps
// after reading, the matching and the order of the hits.
#include <algorithm>
#include <unordered_set>

#include "repo/deps/dependency_pass.h"
#include "repo/deps/dependency_readers.h"
#include "repo/scan/repo_path_rules.h"

namespace tarnu::DependencyRules {

namespace {

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The root dependency files, then the workspace files of every npm workspace
// the root package.json declares, normalised, first of any duplicates kept.
std::vector<std::string> candidates(const RepoSnapshot& snapshot) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string& path) {
        std::string normal = RepoPathRules::normalize(path);
        if (seen.insert(normal).second) out.push_back(std::move(normal));
    };
    for (std::string_view name : rootFileNames()) add(std::string(name));
    if (snapshot.declaredWorkspaces)
        for (const std::string& workspace : *snapshot.declaredWorkspaces)
            for (std::string_view name : workspaceFileNames())
                add(workspace.empty() ? std::string(name) : workspace + "/" + std::string(name));
    return out;
}

struct Collections {
    std::vector<RootPackage> roots;
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    std::vector<DependencySourceLocations::CargoSource> cargoSources;
    std::set<std::string> readLockfiles;
};

// Reads the required candidates in order; a missing one is passed over, one
// that cannot be read is an unchecked file with its install label. Stops
// after a read that failed for lack of budget or because the scan was
// cancelled. The set of every path reached.
std::set<std::string> readRequired(RepoSnapshot& snapshot, Collections& c) {
    std::set<std::string> attempted;
    for (const std::string& path : candidates(snapshot)) {
        attempted.insert(path);
        if (!snapshot.exists(path)) continue;
        const std::optional<std::string> text = snapshot.read(path, lockfileCap(path, snapshot));
        if (text) {
            readDependencyFile(path, *text, c.roots, c.packages, c.remotes, c.cargoSources, snapshot, c.readLockfiles);
            continue;
        }
        const auto failed = snapshot.failures.find(path);
        const RepoSnapshot::Failure failure =
            failed == snapshot.failures.end() ? RepoSnapshot::Failure::unreadable : failed->second;
        snapshot.noteUnchecked({.file = path,
                                .reason = std::string(RepoSnapshot::toString(failure)),
                                .trigger = installHint(path) + path,
                                .moment = RepoMoment::install});
        snapshot.noteGap("run-input:" + path);
        if (failure != RepoSnapshot::Failure::budget) snapshot.noteGap("required-no-retry:" + path);
        if (failure == RepoSnapshot::Failure::budget || failure == RepoSnapshot::Failure::cancelled) break;
    }
    return attempted;
}

}  // namespace

std::vector<RepoHit> findings(RepoSnapshot& snapshot, std::int64_t& uncompared, const KnownBadSource& knownBadSource) {
    Collections c;
    const std::set<std::string> attempted = readRequired(snapshot, c);

    bool deadlineNoted = false;
    for (std::size_t i = 0; i < snapshot.files.size(); ++i) {
        const std::string path = snapshot.files[i];
        const std::string_view name = i < snapshot.fileNames.size() ? std::string_view(snapshot.fileNames[i])
                                                                    : RepoPathRules::lastComponent(path);
        if (attempted.contains(path)) continue;
        if (!contains(lockfileNames(), name) && !contains(manifestNames(), name) && !isRequirementList(name)) continue;
        if (RepoPathRules::isFixturePath(path)) continue;
        if (snapshot.clock.now() >= snapshot.deadline) {
            if (!deadlineNoted) snapshot.noteGap("deadline");
            deadlineNoted = true;
            continue;
        }
        const std::optional<std::string> text = snapshot.read(path, lockfileCap(path, snapshot));
        if (!text) continue;
        readDependencyFile(path, *text, c.roots, c.packages, c.remotes, c.cargoSources, snapshot, c.readLockfiles);
    }

    attachCargoSources(c.cargoSources, c.remotes);
    pinReleases(c.remotes, c.readLockfiles, snapshot);
    if (std::any_of(c.remotes.begin(), c.remotes.end(), [](const Remote& r) { return r.source == Source::release; })) {
        if (const std::optional<std::string> owner = projectOwner(snapshot)) {
            for (Remote& remote : c.remotes) {
                if (!remote.owner) continue;
                std::string lowered = *remote.owner;
                for (char& ch : lowered)
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                if (lowered == *owner) remote.sameOwner = true;
            }
        }
    }

    std::optional<KnownBadPackages> slot;
    const auto loadKnownBad = [&]() -> const KnownBadPackages& {
        if (!slot) {
            slot.emplace(knownBadSource());
            const bool deltaMatters = !c.roots.empty() ||
                                      std::any_of(c.packages.begin(), c.packages.end(), [](const Package& p) {
                                          return p.eco == KnownBadPackages::Ecosystem::npm ||
                                                 p.eco == KnownBadPackages::Ecosystem::pypi;
                                      });
            if (slot->unavailable() || (slot->deltaUnread() && deltaMatters)) snapshot.noteGap("known-bad-table");
        }
        return *slot;
    };

    std::vector<RepoHit> hits;
    if (!c.roots.empty()) {
        for (RepoHit& h : rootFindings(c.roots, loadKnownBad())) hits.push_back(std::move(h));
    }
    if (!c.packages.empty()) {
        const KnownBadPackages& knownBad = loadKnownBad();
        std::vector<PackageMatch> pairs;
        for (const Package& package : c.packages) {
            const std::optional<std::string_view> version =
                package.version ? std::optional<std::string_view>(*package.version) : std::nullopt;
            if (auto match = knownBad.match(package.eco, package.name, version, false, false))
                pairs.emplace_back(package, *match);
        }
        std::stable_sort(pairs.begin(), pairs.end(), [](const PackageMatch& a, const PackageMatch& b) {
            const Package& x = a.first;
            const Package& y = b.first;
            if (x.file != y.file) return x.file < y.file;
            if (x.name != y.name) return x.name < y.name;
            return x.version.value_or("") < y.version.value_or("");
        });
        std::vector<Package> whole;
        std::vector<PackageMatch> releases;
        for (const PackageMatch& pair : pairs) {
            if (pair.second.wholeName) whole.push_back(pair.first);
            else releases.push_back(pair);
        }
        for (RepoHit& h : wholeNameFindings(whole)) hits.push_back(std::move(h));
        for (RepoHit& h : releaseFindings(releases)) hits.push_back(std::move(h));

        // Names declared without a version elsewhere pinned count as compared.
        std::unordered_set<BadKey, BadKeyHash> pinnedKeys;
        for (const Package& package : c.packages)
            if (package.version) pinnedKeys.insert(BadKey::make(package.eco, package.name, std::nullopt));
        std::unordered_set<BadKey, BadKeyHash> counted;
        for (const Package& package : c.packages) {
            if (package.version) continue;
            BadKey key = BadKey::make(package.eco, package.name, std::nullopt);
            if (pinnedKeys.contains(key) || counted.contains(key)) continue;
            const auto match = knownBad.match(package.eco, package.name, std::nullopt, true, false);
            if (match && !match->wholeName) counted.insert(std::move(key));
        }
        uncompared = static_cast<std::int64_t>(counted.size());
    }
    if (auto remote = remoteFinding(c.remotes)) hits.push_back(std::move(*remote));
    if (auto binary = binaryLockfileFinding(snapshot)) hits.push_back(std::move(*binary));
    return hits;
}

}  // namespace tarnu::DependencyRules
