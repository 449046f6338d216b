// Cargo.lock, read line by line, Cargo.toml, read through the TOML tree, and the tie between a Cargo
// git remote and the source location of its declaration.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>

#include "repo/deps/dependency_patterns.h"
#include "repo/deps/dependency_readers.h"
#include "repo/deps/dependency_text.h"
#include "repo/deps/source_classification.h"
#include "repo/settings/settings_text.h"
#include "rules/formats/config_tree.h"

namespace tarnu::DependencyRules {

const std::vector<std::string_view>& cratesRegistrySources() {
    // Product data: the public crates registry as a lockfile names it, in its
    // git index form and its sparse index form.
    static const std::vector<std::string_view> sources{"registry+https://github.com/rust-lang/crates.io-index",
                                                       "sparse+https://index.crates.io/"};
    return sources;
}

namespace {

// A specification that remoteFrom turns down adds nothing. The line is kept because
// attachCargoSources later finds the declaration by package, file and line.
void appendCargoRemote(std::vector<Remote>& remotes, std::string_view spec, std::string_view what,
                       std::string_view file, std::optional<std::string> repository, std::int64_t line) {
    std::optional<Remote> remote = remoteFrom(spec, what, file);
    if (!remote) return;
    remote->setCargoRepository(std::move(repository));
    remote->cargoLine = line;
    remotes.push_back(std::move(*remote));
}

void appendCrate(std::vector<Package>& packages, std::string name, std::optional<std::string> version,
                 std::string_view file) {
    packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::crates,
                               .name = std::move(name),
                               .version = std::move(version),
                               .file = std::string(file)});
}

// The git specification of a Cargo.toml git value.
std::string gitSpec(std::string_view git) { return git.starts_with("git") ? std::string(git) : "git+" + std::string(git); }

}  // namespace

// Returns false when the lock was not fully understood. Records are added while reading, so the
// lists may have grown even then.
bool readCargoLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                   std::vector<Remote>& remotes) {
    bool complete = true;
    bool sawContent = false;
    bool sawMarker = false;
    bool sawHeader = false;
    bool inPackage = false;
    std::optional<std::string> lockVersion;
    struct Block {
        std::optional<std::string> name;
        std::optional<std::string> version;
        std::optional<std::string> source;
        std::int64_t sourceLine = 0;
    } block;
    // Closes the open package block and does nothing when none is open. It runs at each table
    // header and once after the last line, since the last block has no header after it.
    const auto finish = [&] {
        if (!inPackage) return;
        inPackage = false;
        if (!block.name) {
            complete = false;
            return;
        }
        // The result is marked incomplete, but the block is still recorded with what it has.
        if (block.name->empty() || !block.version) complete = false;
        // Cargo writes no source for a package of the workspace itself or one taken from a path,
        // so there is nothing to record.
        if (!block.source) return;
        const std::string& source = *block.source;
        // The whole source must be equal. Another registry falls through to the prefixes below and
        // leaves no record, without making the result incomplete.
        for (std::string_view registry : cratesRegistrySources()) {
            if (source == registry) {
                appendCrate(packages, *block.name, block.version, file);
                return;
            }
        }
        // When the source cannot be split, the remote is kept without a repository, and
        // attachCargoSources then asks for a lockfile record.
        if (source.starts_with("git+")) {
            const std::optional<DependencySourceLocations::GitSource> git = DependencySourceLocations::gitSource(source);
            appendCargoRemote(remotes, source, *block.name, file,
                              git ? std::optional(git->repository) : std::nullopt, block.sourceLine);
            return;
        }
        // Known kinds of source that need no record. A source of a kind not listed makes the
        // result incomplete.
        for (std::string_view prefix : {"registry+", "sparse+", "path+", "directory+", "local-registry+"})
            if (source.starts_with(prefix)) return;
        complete = false;
    };
    LineCursor lines(text, true);
    while (std::optional<std::string_view> raw = lines.next()) {
        const std::string_view line = trimBlanks(stripTomlComment(*raw));
        if (!line.empty()) sawContent = true;
        if (line == "[[package]]") {
            finish();
            block = Block{};
            inPackage = true;
            sawMarker = true;
            sawHeader = true;
            continue;
        }
        // Any other table ends the package too, so a name under [[patch.unused]] is not taken for
        // the package before it.
        if (line.starts_with("[")) {
            finish();
            sawHeader = true;
            if (line == "[metadata]") sawMarker = true;
            continue;
        }
        const std::optional<TriggerRules::SettingsEntry> entry = TriggerRules::settingsEntry(line);
        if (!entry) continue;
        // A repeated key replaces the earlier value. The source's line number is stored now
        // because the cursor has moved on by the time the block is closed.
        if (inPackage) {
            if (entry->key == "name") {
                block.name = entry->value;
            } else if (entry->key == "version") {
                block.version = entry->value;
            } else if (entry->key == "source") {
                block.source = entry->value;
                block.sourceLine = lines.number();
            }
        } else if (!sawHeader && entry->key == "version") {
            // Before the first header, "version" is the format number of the lock. Inside a
            // package it is the crate's version, and in other tables it is ignored.
            lockVersion = entry->value;
            sawMarker = true;
        }
    }
    finish();
    // Formats 3 and 4 are accepted, and so is a lock without a version line.
    if (lockVersion && *lockVersion != "3" && *lockVersion != "4") return false;
    // Text with content but no package, metadata table or format version is not taken for a lock.
    // Empty or comment-only text passes with no records.
    if (sawContent && !sawMarker) return false;
    return complete;
}

namespace {

using ConfigTree::Node;

// A null node gives null, so lookups can be chained through tables that may be absent.
const Node* tableAt(ConfigTree::Walk& walk, const Node* node, std::string_view key) {
    const Node* value = node ? walk.get(node, key) : nullptr;
    return value && value->kind == Node::Kind::mapping ? value : nullptr;
}

// The node must not be null here. A missing key, a table or a typed scalar gives null.
const Node* stringNode(ConfigTree::Walk& walk, const Node* node, std::string_view key) {
    const Node* value = walk.get(node, key);
    return value && value->kind == Node::Kind::scalar && !value->typed ? value : nullptr;
}

// One dependency as declared, its texts still in the tree: a crate from the
// registry when it has no `git` value.
struct Declared {
    // The name and the pointers refer to the parsed tree, so a Declared must not outlive it.
    std::string_view name;
    const std::string* git = nullptr;
    const Node* gitNode = nullptr;
};

// One dependency table: a crate from the registry per entry, a git remote
// for an entry with `git`, nothing for one taken from disk or from the
// workspace.
void readDependencies(ConfigTree::Walk& walk, const Node* dependencies, std::vector<Declared>& declared) {
    if (!dependencies) return;
    for (const auto& [key, value] : walk.entries(dependencies)) {
        const Node* spec = walk.resolve(value);
        if (!spec || key.empty()) continue;
        // The short form, as in serde = "1": the key is the crate's name. The version requirement
        // is not kept.
        if (spec->kind != Node::Kind::mapping) {
            declared.push_back(Declared{.name = key});
            continue;
        }
        // For foo = { package = "bar" } the key is a local alias and the crate is "bar".
        const Node* package = stringNode(walk, spec, "package");
        const std::string* renamed = package ? walk.scalar(package) : nullptr;
        const std::string_view name = renamed ? std::string_view(*renamed) : key;
        // Checked before path and workspace, so an entry with both git and path is a remote. The
        // node is kept for its offset, from which the line is found.
        if (const Node* gitNode = stringNode(walk, spec, "git")) {
            const std::string* git = walk.scalar(gitNode);
            if (!git) continue;
            declared.push_back(Declared{.name = name, .git = git, .gitNode = gitNode});
        } else if (!walk.get(spec, "path") && !walk.get(spec, "workspace")) {
            declared.push_back(Declared{.name = name});
        }
    }
}

}  // namespace

bool readCargoManifest(std::string_view text, std::string_view file, std::vector<Package>& packages,
                       std::vector<Remote>& remotes) {
    // The temporary tree lives until the called overload returns, by which time the names have
    // been copied into the records.
    return readCargoManifest(ConfigTree::parse(text, ConfigTree::Format::toml), text, file, packages, remotes);
}

bool readCargoManifest(const ConfigTree::Tree& tree, std::string_view text, std::string_view file,
                       std::vector<Package>& packages, std::vector<Remote>& remotes) {
    ConfigTree::Walk walk(tree);
    const Node* root = walk.root();
    if (!root) return false;
    std::vector<Declared> declared;
    // Cargo accepts the underscore spellings as well as the dashed ones.
    static constexpr std::string_view kinds[] = {"dependencies", "dev-dependencies", "build-dependencies",
                                                 "dev_dependencies", "build_dependencies"};
    const auto readAll = [&](const Node* holder) {
        for (const std::string_view kind : kinds) readDependencies(walk, tableAt(walk, holder, kind), declared);
    };
    readAll(root);
    // Tables such as [target.'cfg(unix)'.dependencies] lie one level deeper, with the same kinds
    // under each target.
    if (const Node* targets = tableAt(walk, root, "target")) {
        for (const auto& [cfg, target] : walk.entries(targets)) readAll(walk.resolve(target));
    }
    // Dependencies shared by the workspace are declared here, which is why member entries with
    // "workspace" are skipped above.
    readAll(tableAt(walk, root, "workspace"));
    // Must come before any record is made: a walk that ran out may have missed entries, and
    // returning now leaves both lists as they were.
    if (walk.exhausted()) return false;
    // The records are made once their number is known: a manifest of tens of
    // thousands of dependencies holds each list once, at its size, rather
    // than growing it (and, while it grows, holding it twice).
    const auto remoteCount = static_cast<std::size_t>(
        std::count_if(declared.begin(), declared.end(), [](const Declared& d) { return d.git != nullptr; }));
    std::vector<Package> readPackages;
    std::vector<Remote> readRemotes;
    readPackages.reserve(declared.size() - remoteCount);
    readRemotes.reserve(remoteCount);
    ConfigTree::LineOf lineOf(text);
    // A git value that already starts with "git" is used as it is, and another gets "git+" in
    // front. The remote's repository is the value as written.
    for (const Declared& d : declared) {
        if (d.git)
            appendCargoRemote(readRemotes, gitSpec(*d.git), d.name, file, *d.git, lineOf(d.gitNode->offset));
        else
            appendCrate(readPackages, std::string(d.name), std::nullopt, file);
    }
    // An empty target takes over the new buffer by swap, without another allocation. Otherwise the
    // records are moved to the end, and those already there keep their order.
    const auto append = [](auto& to, auto& from) {
        if (to.empty()) {
            to.swap(from);
            return;
        }
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    append(packages, readPackages);
    append(remotes, readRemotes);
    return true;
}

void attachCargoSources(const std::vector<DependencySourceLocations::CargoSource>& cargoSources,
                        std::vector<Remote>& remotes) {
    // One list for every remote that takes a location from it: each remote
    // holds a pointer into the list, not a copy of its record.
    const auto pairedSources = std::make_shared<const std::vector<DependencySourceLocations::CargoSource>>(
        DependencySourceLocations::paired(cargoSources));
    using Key = std::tuple<std::string, std::string, std::int64_t>;
    // Maps package, file and line to positions in cargoSources. Several records can share a key,
    // so each key holds a list.
    std::map<Key, std::vector<std::size_t>> positions;
    for (std::size_t i = 0; i < cargoSources.size(); ++i) {
        const auto& record = cargoSources[i];
        // The manifest position is preferred, and the lockfile one is used when there is no
        // manifest. A record with neither cannot be matched.
        const auto& point = record.manifest ? record.manifest : record.lockfile;
        if (!point) continue;
        positions[Key{record.package, point->file, point->line}].push_back(i);
    }
    for (Remote& remote : remotes) {
        if (!remote.cargoLine) continue;
        const auto found = positions.find(Key{remote.what, remote.file, *remote.cargoLine});
        // Two records under one key are ambiguous: with positions 0 and 2 in the list the size is
        // 2, and the remote stays without a source.
        if (found == positions.end() || found->second.size() != 1) continue;
        const std::size_t at = found->second[0];
        const auto& record = cargoSources[at];
        // A known repository must agree with the record. Without one, package and line are enough
        // only for a record that has a lockfile position.
        if (const std::optional<std::string> repository = remote.cargoRepository()) {
            if (*repository != record.repository) continue;
        } else if (!record.lockfile) {
            continue;
        }
        // The pointer shares ownership of the whole list while pointing at one element, so the
        // list lives as long as any remote uses it. The index comes from cargoSources, so the
        // paired list must keep the same order and length.
        remote.cargoSource = std::shared_ptr<const DependencySourceLocations::CargoSource>(pairedSources,
                                                                                         &(*pairedSources)[at]);
    }
}

}  // namespace tarnu::DependencyRules
