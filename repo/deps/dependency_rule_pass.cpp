// The dependency rule pass: the required reads, the walked files, the steps
// after reading, the matching and the order of the hits.
#include <algorithm>
#include <unordered_set>

#include "repo/deps/dependency_pass.h"
#include "repo/collectors/tool_config_triggers.h"
#include "repo/deps/dependency_readers.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/npm_scripts.h"

namespace tarnu::DependencyRules {

namespace {

// Exact and case-sensitive; a linear search is enough for tables of this size.
bool contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Both reading phases, the required files and the walked ones, append to this one set of lists, so
// the steps after reading see the whole project at once.
struct Collections {
    std::vector<RootPackage> roots;
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    std::vector<DependencySourceLocations::CargoSource> cargoSources;
    std::set<std::string> readLockfiles;
};

// The root dependency files, then those of every declared workspace,
// normalised, read in order as required run inputs. The set of every path
// reached.
std::set<std::string> readRequired(RepoSnapshot& snapshot, Collections& c) {
    std::vector<std::string> base;
    for (std::string_view name : rootFileNames()) base.emplace_back(name);
    std::vector<std::string> names;
    for (std::string_view name : workspaceFileNames()) names.emplace_back(name);
    // The root names and the per-workspace names are passed apart: a workspace is asked only for
    // the npm-family files, while the root is also asked for the Python, Cargo and Go ones.
    const std::vector<std::string> candidates = TriggerMap::workspacePaths(base, names, snapshot);
    const Reachability::RunInputCallbacks callbacks{
        .limit = [&snapshot](const std::string& path) { return lockfileCap(path, snapshot); },
        .describe =
            [](const std::string& path) {
                return Reachability::RunInputDescription{.trigger = installHint(path) + path,
                                                         .moment = RepoMoment::install};
            },
        .read =
            [&](const std::string& path, const std::string& text) {
                readDependencyFile(path, text, c.roots, c.packages, c.remotes, c.cargoSources, snapshot,
                                   c.readLockfiles);
            },
    };
    const std::unordered_set<std::string> attempted =
        Reachability::readRunInputs(candidates, callbacks, false, snapshot);
    return std::set<std::string>(attempted.begin(), attempted.end());
}

}  // namespace

// Reads everything first, then completes the remotes, then matches. The hits come out in a fixed
// order: root package, whole-name matches, release matches, the remote finding, the binary
// lockfile finding. `uncompared` is written only when at least one package was read, so the caller
// has to give it a starting value.
std::vector<RepoHit> findings(RepoSnapshot& snapshot, std::int64_t& uncompared, const KnownBadSource& knownBadSource) {
    Collections c;
    const std::set<std::string> attempted = readRequired(snapshot, c);

    bool deadlineNoted = false;
    for (std::size_t i = 0; i < snapshot.files.size(); ++i) {
        const std::string path = snapshot.files[i];
        // Takes the stored file name when there is one for this index and cuts it from the path
        // otherwise. The view may point into the local `path`, so it must not outlive this turn of
        // the loop.
        const std::string_view name = i < snapshot.fileNames.size() ? std::string_view(snapshot.fileNames[i])
                                                                    : RepoPathRules::lastComponent(path);
        // A path already handled as a required input is skipped, or its records would be made
        // twice.
        if (attempted.contains(path)) continue;
        if (!contains(lockfileNames(), name) && !contains(manifestNames(), name) && !isRequirementList(name)) continue;
        // Applies to the walked files only; the required reads above do not pass through this
        // test.
        if (RepoPathRules::isFixturePath(path)) continue;
        // Checked after the filters, so the gap is noted only when a file that should have been
        // read was left out. Later files are passed over without a second note.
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
    // Needs the complete set of read lockfiles, so it has to come after both reading phases.
    pinReleases(c.remotes, c.readLockfiles, snapshot);
    // The project's owner is looked up only if some remote is a release, but the comparison then
    // covers the remotes of every source that have an owner.
    if (std::any_of(c.remotes.begin(), c.remotes.end(), [](const Remote& r) { return r.source == Source::release; })) {
        if (const std::optional<std::string> owner = projectOwner(snapshot)) {
            for (Remote& remote : c.remotes) {
                std::optional<std::string> remoteOwner = remote.owner();
                if (!remoteOwner) continue;
                // Only A to Z are lowered, so "Acme" becomes "acme". The project's owner is
                // compared as it was returned, so it matches only if it holds no ASCII capitals.
                std::string lowered = std::move(*remoteOwner);
                for (char& ch : lowered)
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                if (lowered == *owner) remote.sameOwner = true;
            }
        }
    }

    std::optional<KnownBadPackages> slot;
    // Loads the table on first use and keeps it in `slot`, so a project without a root package or
    // packages never asks for it, and its gap is noted at most once for both users below.
    const auto loadKnownBad = [&]() -> const KnownBadPackages& {
        if (!slot) {
            slot.emplace(knownBadSource());
            // An unread delta counts as a gap only if there is a root package or an npm or pypi
            // package to compare; a project with only crates or go packages gets no note for it.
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
        // Orders by file, name and version so that the findings do not depend on reading order.
        // Versions compare as text, which puts "10.0.0" before "9.0.0", and an absent version
        // ranks with an empty one. Remaining ties, such as one name in two ecosystems, keep their
        // reading order.
        std::stable_sort(pairs.begin(), pairs.end(), [](const PackageMatch& a, const PackageMatch& b) {
            const Package& x = a.first;
            const Package& y = b.first;
            if (x.file != y.file) return x.file < y.file;
            if (x.name != y.name) return x.name < y.name;
            return x.version.value_or("") < y.version.value_or("");
        });
        std::vector<Package> whole;
        std::vector<PackageMatch> releases;
        // Splitting after the sort leaves both lists in sorted order.
        for (const PackageMatch& pair : pairs) {
            if (pair.second.wholeName) whole.push_back(pair.first);
            else releases.push_back(pair);
        }
        for (RepoHit& h : wholeNameFindings(whole)) hits.push_back(std::move(h));
        for (RepoHit& h : releaseFindings(releases)) hits.push_back(std::move(h));

        // Names declared without a version elsewhere pinned count as compared.
        std::unordered_set<BadKey, BadKeyHash> pinnedKeys;
        // The keys carry no advisory, so they group by ecosystem and canonical name alone: pypi
        // "Foo_Bar" pinned in one file covers "foo-bar" without a version in another.
        for (const Package& package : c.packages)
            if (package.version) pinnedKeys.insert(BadKey::make(package.eco, package.name, std::nullopt));
        std::unordered_set<BadKey, BadKeyHash> counted;
        for (const Package& package : c.packages) {
            if (package.version) continue;
            BadKey key = BadKey::make(package.eco, package.name, std::nullopt);
            // The second test makes the count one of distinct names and saves a repeated lookup.
            if (pinnedKeys.contains(key) || counted.contains(key)) continue;
            const auto match = knownBad.match(package.eco, package.name, std::nullopt, true, false);
            // A whole-name match needs no version and was already reported above; what remains are
            // names for which the missing version left the comparison open.
            if (match && !match->wholeName) counted.insert(std::move(key));
        }
        uncompared = static_cast<std::int64_t>(counted.size());
    }
    // These two do not depend on the package list, so they run even when no package was read.
    if (auto remote = remoteFinding(c.remotes)) hits.push_back(std::move(*remote));
    if (auto binary = binaryLockfileFinding(snapshot)) hits.push_back(std::move(*binary));
    return hits;
}

}  // namespace tarnu::DependencyRules
