// The dispatch of one dependency file to the reader its name picks.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "repo/deps/dependency_pass.h"
#include "repo/deps/dependency_readers.h"
#include "repo/scan/repo_path_rules.h"

namespace tarnu {

namespace {

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A strict re-parse: standard JSON with an object at the top.
bool isStrictJSONObject(std::string_view text) {
    // The third argument turns exceptions off, so malformed text comes back as a discarded value
    // instead of throwing. The fourth keeps comments an error, so a file with // remarks fails
    // here even if a lenient reader took it.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false, false);
    return !parsed.is_discarded() && parsed.is_object();
}

}  // namespace

// Only the last path component counts, so "web/yarn.lock" is judged exactly like "yarn.lock".
bool RepoScanner::readsDependencies(std::string_view path) {
    const std::string_view name = DependencyRules::lastComponent(path);
    return contains(DependencyRules::lockfileNames(), name) || contains(DependencyRules::manifestNames(), name) ||
           DependencyRules::isRequirementList(name);
}

namespace DependencyRules {

// Narrower than lockfileNames(): Cargo.lock, for example, has a reader in the dispatch below but
// is not listed here, so it never enters readLockfiles.
const std::vector<std::string_view>& countedLockfileNames() {
    static const std::vector<std::string_view> names{"package-lock.json", "npm-shrinkwrap.json", "yarn.lock",
                                                     "pnpm-lock.yaml",    "bun.lock",            "bun.lockb"};
    return names;
}

std::optional<std::int64_t> lockfileCap(std::string_view path, const RepoSnapshot& snapshot) {
    if (contains(lockfileNames(), lastComponent(path))) return snapshot.caps.lockfile;
    return std::nullopt;
}

// Appends to the caller's collections and clears none of them, so one set can gather the records
// of many files. The name picks one reader; the steps after the chain only decide whether the file
// also enters readLockfiles.
void readDependencyFile(const std::string& path, std::string_view text, std::vector<RootPackage>& roots,
                        std::vector<Package>& packages, std::vector<Remote>& remotes,
                        std::vector<DependencySourceLocations::CargoSource>& cargoSources, RepoSnapshot& snapshot,
                        std::set<std::string>& readLockfiles) {
    const std::string_view name = RepoPathRules::lastComponent(path);
    // The two are equal only for a file at the top of the project: "package.json" passes,
    // "web/package.json" does not.
    if (path == name) readRootPackage(text, path, roots);
    // Marks where this file's remotes begin, so the pinning check below ignores those that earlier
    // files added.
    const std::size_t remotesBefore = remotes.size();
    // Stays true for the package.json and requirement readers, whose calls report no result.
    bool complete = true;
    const bool npmLock = name == "package-lock.json" || name == "npm-shrinkwrap.json";
    if (name == "package.json") {
        readManifest(text, path, packages, remotes);
    } else if (npmLock) {
        complete = readNpmLock(text, path, packages, remotes);
    } else if (name == "yarn.lock") {
        complete = readYarnLock(text, path, packages, remotes);
    } else if (name == "pnpm-lock.yaml") {
        complete = readPnpmLock(text, path, packages, remotes);
    } else if (name == "bun.lock") {
        complete = readBunLock(text, path, packages);
    } else if (name == "Pipfile.lock") {
        complete = readPipfileLock(text, path, packages, remotes);
    } else if (name == "poetry.lock" || name == "uv.lock") {
        complete = readPythonLock(text, path, packages, remotes);
    } else if (name == "Cargo.lock") {
        complete = readCargoLock(text, path, packages, remotes);
        // Source locations are collected even when the read above was incomplete.
        for (auto& source : DependencySourceLocations::lockfileSources(text, path))
            cargoSources.push_back(std::move(source));
    } else if (name == "Cargo.toml") {
        complete = readCargoManifest(*snapshot.trees.get(path, text, ConfigTree::Format::toml), text, path, packages,
                                     remotes);
        for (auto& source : DependencySourceLocations::manifestSources(text, path))
            cargoSources.push_back(std::move(source));
    } else if (name == "go.sum" || name == "go.mod") {
        complete = readGoModules(text, path, packages);
    } else {
        // The fallback for names without a branch. A newly supported file name needs its own
        // branch above, or its text is read as a requirement list.
        readRequirements(text, path, packages, remotes);
    }
    // Records added before the reader gave up stay in the collections; the file gets a gap and
    // does not enter readLockfiles.
    if (!complete) {
        snapshot.noteGap("dependency-projection:" + path);
        return;
    }
    if (!contains(countedLockfileNames(), name)) return;
    if (npmLock) {
        // A lockfile whose strongly hashed release would count as pinned must
        // also be plain JSON: a lenient read alone may not vouch for the hash.
        const bool pinsRelease = std::any_of(remotes.begin() + static_cast<std::ptrdiff_t>(remotesBefore),
                                             remotes.end(), [](const Remote& remote) {
                                                 return remote.source == Source::release && remote.integrity;
                                             });
        // Leaves without noting a gap: the packages and remotes stay, and only the entry in
        // readLockfiles is withheld.
        if (pinsRelease && !isStrictJSONObject(text)) return;
    }
    readLockfiles.insert(path);
}

}  // namespace DependencyRules
}  // namespace tarnu
