#pragma once
// The dependency rule pass: it reads every dependency file of a project
// through the scan's snapshot, hands each to the dispatch that picks its
// reader, completes the records with what needs several files (Cargo source
// locations, release pinning, the project's own code-host owner), matches the
// packages against the known-bad tables and turns the outcome into raw hits
// of the dependency family.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/findings/risk_level.h"
#include "repo/deps/dependency_records.h"
#include "repo/scan/repo_hit.h"
#include "repo/scan/repo_snapshot.h"

namespace tarnu {

namespace RepoScanner {
// Whether the readers look at a file of this path: one of the lockfile or
// manifest names, or a requirement list.
bool readsDependencies(std::string_view path);
// "<kind>/<lowercase hex SHA-256>" over the ecosystem, the name (canonical
// for pypi and crates), the version and the advisory, each as its byte count,
// ":" and its bytes.
std::string badIdentity(FindingKind kind, KnownBadPackages::Ecosystem eco, std::string_view name,
                        std::optional<std::string_view> version, std::optional<std::string_view> advisory);
}  // namespace RepoScanner

namespace DependencyRules {

// The six lockfile names whose complete reads enter `readLockfiles`.
const std::vector<std::string_view>& countedLockfileNames();

// The `lockfile` limit for the ten lockfile names; nothing (the ordinary
// per-file limit) for every other name.
std::optional<std::int64_t> lockfileCap(std::string_view path, const RepoSnapshot& snapshot);

// Reads one dependency file into the pass's collections; an incomplete read
// becomes the gap "dependency-projection:" plus the path.
void readDependencyFile(const std::string& path, std::string_view text, std::vector<RootPackage>& roots,
                        std::vector<Package>& packages, std::vector<Remote>& remotes,
                        std::vector<DependencySourceLocations::CargoSource>& cargoSources, RepoSnapshot& snapshot,
                        std::set<std::string>& readLockfiles);

// --- release pinning and the project's owner ---
const std::vector<std::string>& originPrefixes();
// Sets `pinned` on every release remote of a manifest or counted lockfile.
void pinReleases(std::vector<Remote>& remotes, const std::set<std::string>& readLockfiles, RepoSnapshot& snapshot);
// The lowercase owner of the project's origin repository on the code host.
std::optional<std::string> projectOwner(RepoSnapshot& snapshot);
// The owner of an origin address, lowercase; nothing for another shape.
std::optional<std::string> ownerOfOrigin(std::string_view address);

// --- hit assembly ---
std::string installHint(KnownBadPackages::Ecosystem eco);
std::string installHint(std::string_view file);
std::string lockfileSuffix(const std::vector<Package>& packages);
RiskLevel risk(const Remote& remote);
bool isWeaker(const Remote& a, const Remote& b);
struct ReleaseParts {
    std::string owner;
    std::string repo;
    std::string tag;
    bool operator==(const ReleaseParts&) const = default;
};
std::optional<ReleaseParts> releaseParts(std::string_view address);
RepoHit hit(const Remote& remote);
std::string groupOrderKey(const std::vector<Package>& packages);

struct BadKeyHash {
    std::size_t operator()(const BadKey& key) const noexcept { return std::hash<BadKey>{}(key); }
};
using PackageMatch = std::pair<Package, KnownBadPackages::Match>;
std::unordered_map<BadKey, std::vector<Package>, BadKeyHash> groupByName(const std::vector<Package>& packages);
std::unordered_map<BadKey, std::vector<PackageMatch>, BadKeyHash> groupByAdvisory(
    const std::vector<PackageMatch>& pairs);

std::vector<RepoHit> rootFindings(const std::vector<RootPackage>& roots, const KnownBadPackages& knownBad);
std::vector<RepoHit> wholeNameFindings(const std::vector<Package>& packages);
std::vector<RepoHit> releaseFindings(const std::vector<PackageMatch>& pairs);
// The strongest remote's hit; nothing for no remotes.
std::optional<RepoHit> remoteFinding(const std::vector<Remote>& remotes);
// The hit for a binary bun lockfile without a text one.
std::optional<RepoHit> binaryLockfileFinding(RepoSnapshot& snapshot);

// --- the pass ---
using KnownBadSource = std::function<KnownBadPackages()>;
std::vector<RepoHit> findings(RepoSnapshot& snapshot, std::int64_t& uncompared, const KnownBadSource& knownBad);

}  // namespace DependencyRules
}  // namespace tarnu
