// package-lock.json and npm-shrinkwrap.json: the flat "packages" map of
// lockfile versions 2 and 3, or the nested "dependencies" tree of version 1.
#include "repo/deps/dependency_patterns.h"
#include "repo/deps/dependency_readers.h"
#include "repo/deps/source_classification.h"

namespace tarnu::DependencyRules {

// Tells whether the sections the caller reads came through parsing intact. Lone surrogates in
// other sections do not count against them.
bool sectionClean(const JSONC::Parsed& parsed, const std::set<std::string, std::less<>>& sections) {
    if (parsed.malformed) return false;
    for (const JSONC::Issue& issue : parsed.issues) {
        if (issue.kind != JSONC::Issue::Kind::loneSurrogate) continue;
        // An issue without a path cannot be tied to a section, so it counts against all of them.
        // Testing for it first also keeps path[0] valid.
        if (issue.path.empty() || sections.contains(issue.path[0])) return false;
    }
    return true;
}

// A missing key is fine; a key that is present with anything but a string fails.
bool stringFields(const JSONObject& object, const std::vector<std::string_view>& keys) {
    for (std::string_view key : keys) {
        const JSONValue* value = object.find(key);
        if (value && !value->asString()) return false;
    }
    return true;
}

// Callers ask this once remoteFrom has found no remote. Text without a colon, such as "1.2.3",
// counts as a registry fetch, while "file:../x" does not.
bool isRegistryFetch(std::string_view resolved) {
    if (resolved.starts_with("https://") || resolved.starts_with("http://")) return true;
    return resolved.find(':') == std::string_view::npos;
}

namespace {

const std::string* stringAt(const JSONObject& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    return value ? value->asString() : nullptr;
}

bool strongIntegrityOf(const JSONObject& entry) {
    const std::string* integrity = stringAt(entry, "integrity");
    return integrity && hasStrongIntegrity(*integrity);
}

// A missing version passes, but one that is present must be a number: 2 is accepted and the string
// "2" is not.
bool versionCheck(const JSONObject& top) {
    if (top.empty()) return true;
    const JSONValue* version = top.find("lockfileVersion");
    if (!version) return true;
    const double* number = version->asNumber();
    return number && (*number == 1 || *number == 2 || *number == 3 || *number == 4);
}

// Reads the flat map, whose keys are install paths. An odd entry lowers the result to false but
// does not stop the loop, so the lists hold whatever could be read.
bool readFlatMap(const JSONC::Parsed& parsed, const JSONObject& map, bool versionOK, std::string_view file,
                 std::vector<Package>& packages, std::vector<Remote>& remotes) {
    bool complete = sectionClean(parsed, {"packages"}) && versionOK;
    constexpr std::string_view marker = "node_modules/";
    for (const auto& [key, value] : map.members()) {
        // The last marker counts because paths nest: "node_modules/a/node_modules/@s/b" gives
        // "@s/b". Keys without the marker, such as the root project, are not installed packages.
        const std::size_t last = key.rfind(marker);
        if (last == std::string::npos) continue;
        const JSONObject* entry = value.asObject();
        if (!entry) {
            complete = false;
            continue;
        }
        const JSONValue* link = entry->find("link");
        // A link points to a local folder, so there is nothing to record. This comes before the
        // type checks, which a link therefore cannot fail.
        if (link && link->asBool() && *link->asBool()) continue;
        const JSONValue* installScript = entry->find("hasInstallScript");
        if ((link && !link->asBool()) || (installScript && !installScript->asBool())) {
            // The entry is still read below; only the result records that a field had the wrong
            // type.
            complete = false;
        } else if (!stringFields(*entry, {"name", "resolved", "integrity", "version"})) {
            complete = false;
        }
        const std::string* entryName = stringAt(*entry, "name");
        // The entry's own name wins over the path, since for an alias the folder has the alias and
        // "name" the real package.
        const std::string name = entryName ? *entryName : key.substr(last + marker.size());
        const std::string* version = stringAt(*entry, "version");
        const std::optional<std::string> pinned = version ? std::optional(*version) : std::nullopt;
        if (const std::string* resolved = stringAt(*entry, "resolved")) {
            const bool installs = installScript && installScript->asBool() && *installScript->asBool();
            if (std::optional<Remote> remote = remoteFrom(*resolved, name, file)) {
                remote->installs = installs;
                remote->integrity = strongIntegrityOf(*entry);
                remotes.push_back(std::move(*remote));
                // The resolved address may name a package itself, so it is looked at besides the
                // remote. The continue then skips the push at the end of the loop, which is for
                // entries without a remote.
                appendTarballPackage(packages, *resolved, name, pinned, true, file);
                continue;
            }
            if (!isRegistryFetch(*resolved)) continue;
            // The tarball is looked at in addition to the entry's own name, which is added right
            // after, because the two can differ.
            appendTarballPackage(packages, *resolved, name, pinned, false, file);
        }
        packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                                   .name = name,
                                   .version = pinned,
                                   .file = std::string(file)});
    }
    return complete;
}

}  // namespace

// Reads one level of the nested tree and calls itself for each entry's own dependencies, appending
// to the same lists. The top level is depth 0.
bool readNpmTree(const JSONObject& tree, std::string_view file, std::vector<Package>& packages,
                 std::vector<Remote>& remotes, int depth) {
    // Levels 0 to 31 are read. At depth 32 an empty object loses nothing and is complete, but one
    // with entries is not.
    if (depth > 31) return tree.empty();
    bool complete = true;
    for (const auto& [key, value] : tree.members()) {
        const JSONObject* entry = value.asObject();
        if (!entry) {
            complete = false;
            continue;
        }
        const bool fieldsOK = stringFields(*entry, {"version", "resolved", "integrity"});
        const std::string* version = stringAt(*entry, "version");
        const bool isAlias = version && version->starts_with("npm:");
        const std::optional<AliasTarget> target = isAlias ? aliasTarget(*version) : std::nullopt;
        const std::string* resolved = stringAt(*entry, "resolved");
        bool readSource = true;
        if (!resolved && isAlias) {
            if (target)
                packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                                           .name = target->name,
                                           .version = target->version,
                                           .file = std::string(file)});
            // Without a resolved address the alias text is all there is, and it must not be taken
            // for a source below.
            readSource = false;
        }
        if (readSource) {
            // Version 1 can put a git address in the version itself, so the version stands in when
            // nothing is resolved.
            const std::string source = resolved ? *resolved : version ? *version : std::string();
            const std::optional<std::string> pinned = version ? std::optional(*version) : std::nullopt;
            if (std::optional<Remote> remote = remoteFrom(source, key, file)) {
                remote->integrity = strongIntegrityOf(*entry);
                remotes.push_back(std::move(*remote));
                // Only a resolved value is looked at as a tarball; a source taken from the version
                // is not.
                if (resolved) appendTarballPackage(packages, *resolved, key, pinned, true, file);
            } else if (isRegistryFetch(source)) {
                // Skipped for an alias, whose key is not the name of the package fetched.
                if (resolved && !isAlias) appendTarballPackage(packages, *resolved, key, pinned, false, file);
                if (!isAlias) {
                    packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                                               .name = key,
                                               .version = version ? std::optional(*version) : std::nullopt,
                                               .file = std::string(file)});
                } else if (target) {
                    // Recorded under the target's name, because the alias would match nothing in
                    // the package tables.
                    packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                                               .name = target->name,
                                               .version = target->version,
                                               .file = std::string(file)});
                }
            }
        }
        complete = complete && fieldsOK;
        // Nested dependencies are read whatever the parent turned out to be, including a remote or
        // an alias.
        if (const JSONValue* children = entry->find("dependencies")) {
            if (const JSONObject* object = children->asObject()) {
                // The call comes before "&&" on purpose: the other way round, an earlier false
                // would skip the whole subtree.
                complete = readNpmTree(*object, file, packages, remotes, depth + 1) && complete;
            } else {
                complete = false;
            }
        }
    }
    return complete;
}

// Returns true only if everything relevant was read; on false, packages and remotes may still have
// been added.
bool readNpmLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                 std::vector<Remote>& remotes) {
    const JSONC::Parsed parsed = JSONC::parse(text, false);
    if (!parsed.object) return false;
    const JSONObject& top = *parsed.object;
    const bool versionOK = versionCheck(top);
    const JSONValue* packagesValue = top.find("packages");
    // Version 2 files have both sections. The flat map wins and the tree is not read, so packages
    // are not listed twice.
    if (packagesValue && packagesValue->asObject())
        return readFlatMap(parsed, *packagesValue->asObject(), versionOK, file, packages, remotes);
    const bool clean = sectionClean(parsed, {"dependencies"});
    if (top.empty()) return clean;
    // Reaching this with a packages value means it was not an object. The tree is still read, but
    // the result stays incomplete.
    const bool complete = clean && versionOK && !packagesValue;
    const JSONValue* dependencies = top.find("dependencies");
    if (!dependencies) return complete;
    const JSONObject* tree = dependencies->asObject();
    if (!tree) return false;
    // The tree is read first here too, so that a false flag does not keep its packages from being
    // collected.
    return readNpmTree(*tree, file, packages, remotes, 0) && complete;
}

}  // namespace tarnu::DependencyRules
