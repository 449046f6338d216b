// Cargo.lock and Cargo.toml, read line by line, and the tie between a Cargo
// git remote and the source location of its declaration.
#include <map>
#include <tuple>

#include "repo/deps/dependency_patterns.h"
#include "repo/deps/dependency_readers.h"
#include "repo/deps/dependency_text.h"
#include "repo/deps/source_classification.h"
#include "repo/settings/settings_text.h"

namespace tarnu::DependencyRules {

const std::vector<std::string_view>& cratesRegistrySources() {
    // Product data: the public crates registry as a lockfile names it, in its
    // git index form and its sparse index form.
    static const std::vector<std::string_view> sources{"registry+https://github.com/rust-lang/crates.io-index",
                                                       "sparse+https://index.crates.io/"};
    return sources;
}

namespace {

void appendCargoRemote(std::vector<Remote>& remotes, std::string_view spec, std::string_view what,
                       std::string_view file, std::optional<std::string> repository, std::int64_t line) {
    std::optional<Remote> remote = remoteFrom(spec, what, file);
    if (!remote) return;
    remote->cargoRepository = std::move(repository);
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

std::optional<std::string> quotedLookup(std::string_view key, std::string_view value) {
    const auto groups = quotedLookupPattern(key).search(value);
    if (!groups || !(*groups)[0]) return std::nullopt;
    const std::string& match = *(*groups)[0];
    const std::size_t open = match.find('"');
    const std::size_t close = match.find('"', open + 1);
    return match.substr(open + 1, close - open - 1);
}

}  // namespace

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
    const auto finish = [&] {
        if (!inPackage) return;
        inPackage = false;
        if (!block.name) {
            complete = false;
            return;
        }
        if (block.name->empty() || !block.version) complete = false;
        if (!block.source) return;
        const std::string& source = *block.source;
        for (std::string_view registry : cratesRegistrySources()) {
            if (source == registry) {
                appendCrate(packages, *block.name, block.version, file);
                return;
            }
        }
        if (source.starts_with("git+")) {
            const std::optional<DependencySourceLocations::GitSource> git = DependencySourceLocations::gitSource(source);
            appendCargoRemote(remotes, source, *block.name, file,
                              git ? std::optional(git->repository) : std::nullopt, block.sourceLine);
            return;
        }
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
        if (line.starts_with("[")) {
            finish();
            sawHeader = true;
            if (line == "[metadata]") sawMarker = true;
            continue;
        }
        const std::optional<TriggerRules::SettingsEntry> entry = TriggerRules::settingsEntry(line);
        if (!entry) continue;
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
            lockVersion = entry->value;
            sawMarker = true;
        }
    }
    finish();
    if (lockVersion && *lockVersion != "3" && *lockVersion != "4") return false;
    if (sawContent && !sawMarker) return false;
    return complete;
}

void readCargoManifest(std::string_view text, std::string_view file, std::vector<Package>& packages,
                       std::vector<Remote>& remotes) {
    bool inDependencies = false;
    struct Pending {
        std::string name{};
        std::optional<std::string> package{};
        std::optional<std::string> git{};
        std::int64_t gitLine = 0;
        bool localOnly = false;
    };
    std::optional<Pending> pending;
    const auto finish = [&] {
        if (!pending) return;
        const std::string name = pending->package ? *pending->package : pending->name;
        if (pending->git) {
            appendCargoRemote(remotes, gitSpec(*pending->git), name, file, pending->git, pending->gitLine);
        } else if (!pending->localOnly) {
            appendCrate(packages, name, std::nullopt, file);
        }
        pending.reset();
    };
    LineCursor lines(text, true);
    while (std::optional<std::string_view> raw = lines.next()) {
        const std::string_view line = trimBlanks(*raw);
        if (line.starts_with("[")) {
            finish();
            const auto groups = cargoTablePattern().search(line);
            if (!groups) {
                inDependencies = false;
            } else if (groups->size() < 2 || !(*groups)[1]) {
                inDependencies = true;
            } else {
                inDependencies = false;
                pending = Pending{.name = std::string(trimChars(*(*groups)[1], "\"'"))};
            }
            continue;
        }
        if (line.starts_with("#")) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimChars(trimBlanks(line.substr(0, equals)), "\"'");
        const std::string_view value = line.substr(equals + 1);
        if (pending) {
            if (key == "package") {
                pending->package = std::string(trimChars(value, " \"'"));
            } else if (key == "git") {
                pending->git = std::string(trimChars(value, " \"'"));
                pending->gitLine = lines.number();
            } else if (key == "path" || key == "workspace") {
                pending->localOnly = true;
            }
            continue;
        }
        if (!inDependencies || key.empty() || key.find('.') != std::string_view::npos) continue;
        const std::optional<std::string> package = quotedLookup("package", value);
        const std::string name = package ? *package : std::string(key);
        if (const std::optional<std::string> git = quotedLookup("git", value)) {
            appendCargoRemote(remotes, gitSpec(*git), name, file, *git, lines.number());
        } else if (!cargoLocalPattern().found(value)) {
            appendCrate(packages, name, std::nullopt, file);
        }
    }
    finish();
}

void attachCargoSources(const std::vector<DependencySourceLocations::CargoSource>& cargoSources,
                        std::vector<Remote>& remotes) {
    const std::vector<DependencySourceLocations::CargoSource> pairedSources = DependencySourceLocations::paired(cargoSources);
    using Key = std::tuple<std::string, std::string, std::int64_t>;
    std::map<Key, std::vector<std::size_t>> positions;
    for (std::size_t i = 0; i < cargoSources.size(); ++i) {
        const auto& record = cargoSources[i];
        const auto& point = record.manifest ? record.manifest : record.lockfile;
        if (!point) continue;
        positions[Key{record.package, point->file, point->line}].push_back(i);
    }
    for (Remote& remote : remotes) {
        if (!remote.cargoLine) continue;
        const auto found = positions.find(Key{remote.what, remote.file, *remote.cargoLine});
        if (found == positions.end() || found->second.size() != 1) continue;
        const std::size_t at = found->second[0];
        const auto& record = cargoSources[at];
        if (remote.cargoRepository) {
            if (*remote.cargoRepository != record.repository) continue;
        } else if (!record.lockfile) {
            continue;
        }
        remote.cargoSource = pairedSources[at];
    }
}

}  // namespace tarnu::DependencyRules
