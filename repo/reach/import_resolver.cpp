/*
 * Finds the file in a repository snapshot that an import specifier leads to, given the file that
 * imports it. Resolution tries the nearest TypeScript or JavaScript config first, then the
 * manifest's "#" imports, the "@/" and "~/" habits, local dependencies and last a node_modules
 * folder that belongs to the project. Some of these steps end the search when they find nothing,
 * so their order matters. Configs, package folders, local dependencies and workspace names are
 * read on first use and kept in members, which means the snapshot must not change during the
 * resolver's life.
 */
#include "repo/reach/import_resolver.h"

#include "repo/reach/reachability.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/npm_scripts.h"
#include "rules/project-files/jsonc.h"

namespace tarnu {
namespace {

// A path without a slash lies at the root, which is written as the empty string throughout:
// "src/a.ts" gives "src" and "a.ts" gives "".
std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// folder + "/" + name normalised; the name alone at the root.
std::string under(const std::string& folder, std::string_view name) {
    return RepoPathRules::normalize(RepoPathRules::joined(folder, name));
}

std::string replaceStars(const std::string& target, const std::string& matched) {
    std::string out;
    out.reserve(target.size() + matched.size());
    for (const char c : target) {
        if (c == '*') out += matched;
        else out.push_back(c);
    }
    return out;
}

// An unreadable file and one that holds no JSON object give the same empty answer, so callers
// cannot tell them apart.
std::optional<JSONObject> readObject(RepoSnapshot& s, const std::string& path) {
    const auto text = s.read(path);
    if (!text) return std::nullopt;
    auto parsed = JSONC::parse(*text, false);
    return std::move(parsed.object);
}

// A bare specifier split into its package name (two parts for a scoped
// package) and the subpath after it (empty without one); none when the
// name is incomplete or has an empty, "." or ".." part.
std::optional<std::pair<std::string, std::string>> packageName(const std::string& specifier) {
    const auto parts = RepoPathRules::splitPath(specifier);
    // "@scope/pkg/lib/a" gives "@scope/pkg" and "lib/a", while "@scope" alone has one part too few
    // and is rejected.
    const std::size_t nameParts = specifier.starts_with('@') ? 2 : 1;
    if (parts.size() < nameParts) return std::nullopt;
    for (std::size_t i = 0; i < nameParts; ++i)
        if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return std::nullopt;
    std::string name(parts[0]);
    if (nameParts == 2) name.append("/").append(parts[1]);
    std::string rest;
    for (std::size_t i = nameParts; i < parts.size(); ++i) {
        if (i > nameParts) rest.push_back('/');
        rest.append(parts[i]);
    }
    return std::pair{std::move(name), std::move(rest)};
}

// The dependency groups a package manager installs.
constexpr const char* kDependencyGroups[] = {"dependencies", "devDependencies", "optionalDependencies"};

// localFolder cuts the prefix off by its length and takes anything not starting with "file:" or
// "link:" as "workspace:", so a new prefix here needs a branch there as well.
bool isLocalValue(std::string_view value) {
    return value.starts_with("file:") || value.starts_with("link:") || value.starts_with("workspace:");
}

}  // namespace

// A pattern without a star wins at once if it equals the specifier, wherever it stands in the
// list. Otherwise the longest text before the star decides, and the earlier pattern wins a tie.
// The result points into the given patterns, which must outlive it.
std::optional<ImportResolver::Match> ImportResolver::match(std::string_view specifier, const Patterns& patterns) {
    std::optional<Match> best;
    std::size_t bestPrefix = 0;
    for (const auto& [pattern, targets] : patterns) {
        const std::size_t star = pattern.find('*');
        if (star == std::string::npos) {
            if (pattern == specifier) return Match{std::string(), &targets};
            continue;
        }
        const std::string_view prefix = std::string_view(pattern).substr(0, star);
        const std::string_view suffix = std::string_view(pattern).substr(star + 1);
        // Prefix and suffix must not share characters. For "a*a" and the specifier "a", 1 + 1 is
        // less than 3 and the pattern is skipped; without this the length computed below would
        // wrap around. "aa" passes with an empty match.
        if (specifier.size() + 1 < pattern.size()) continue;
        if (!specifier.starts_with(prefix) || !specifier.ends_with(suffix)) continue;
        if (best && prefix.size() <= bestPrefix) continue;
        best = Match{std::string(specifier.substr(prefix.size(), specifier.size() - prefix.size() - suffix.size())), &targets};
        bestPrefix = prefix.size();
    }
    return best;
}

// Walks nested condition objects until it reaches a string. Arrays and null give nothing, and
// objects more than three levels below the first are not opened.
std::optional<std::string> ImportResolver::conditionTarget(const JSONValue& value, int depth) {
    if (const auto* text = value.asString()) return *text;
    const auto* object = value.asObject();
    if (depth > 3 || !object) return std::nullopt;
    // This fixed order decides, not the order in the manifest: with both "import" and "require"
    // present, "require" is taken. A condition that leads to nothing lets the next one try.
    for (const char* key : {"node", "require", "import", "default"}) {
        if (const auto* member = object->find(key))
            if (auto target = conditionTarget(*member, depth + 1)) return target;
    }
    return std::nullopt;
}

// An exports value may be the target itself or a map of subpaths, where "." is the package's main
// entry. The reference points into the argument, so the manifest has to stay alive while it is
// used.
const JSONValue& ImportResolver::exportsRoot(const JSONValue& exports) {
    if (const auto* object = exports.asObject())
        if (const auto* dot = object->find(".")) return *dot;
    return exports;
}

ImportResolver::SharedMapping ImportResolver::parseConfig(const std::string& path, int depth) {
    // The limit also ends configs that extend each other in a circle.
    if (depth > 3) return nullptr;
    // The depth is part of the key because it changes the answer: a config read at depth 3 can no
    // longer load its parents, and that shortened result must not be served to a caller at depth
    // 0. Failed reads are kept as null too.
    std::string memoKey = std::to_string(depth) + "|" + path;
    if (const auto memo = parsedConfigs.find(memoKey); memo != parsedConfigs.end()) return memo->second;
    auto answer = parseConfigUncached(path, depth);
    parsedConfigs.emplace(std::move(memoKey), answer);
    return answer;
}

// Null means the file could not be read as an object. A readable config gives a mapping even when
// it sets nothing, and its paths are already relative to the snapshot root.
ImportResolver::SharedMapping ImportResolver::parseConfigUncached(const std::string& path, int depth) {
    const auto object = readObject(s, path);
    if (!object) return nullptr;
    const std::string folder = parentFolder(path);

    SharedMapping inherited;
    std::vector<const std::string*> extends;
    if (const auto* e = object->find("extends")) {
        if (const auto* text = e->asString()) {
            extends.push_back(text);
        } else if (const auto* array = e->asArray()) {
            for (const auto& element : *array)
                if (const auto* t = element.asString()) extends.push_back(t);
        }
    }
    // Only the first eight entries are looked at, and the last parent that could be read is the
    // one kept. An unreadable parent leaves the earlier one in place.
    for (std::size_t i = 0; i < extends.size() && i < 8; ++i) {
        const std::string& element = *extends[i];
        // A parent named as a package is skipped; only relative paths are followed.
        if (!element.starts_with("./") && !element.starts_with("../")) continue;
        std::string name = element;
        if (!name.ends_with(".json")) name += ".json";
        if (auto mapping = parseConfig(under(folder, name), depth + 1)) inherited = std::move(mapping);
    }

    const auto* options = object->find("compilerOptions");
    // Without options of its own the config passes on its parent's mapping unchanged, sharing the
    // same object.
    if (!options || !options->asObject()) return inherited ? inherited : std::make_shared<const Mapping>();
    const JSONObject& compiler = *options->asObject();

    Mapping out;
    if (const auto* baseUrl = compiler.find("baseUrl"); baseUrl && baseUrl->asString()) {
        out.base = under(folder, *baseUrl->asString());
    } else if (inherited) {
        // The parent's base was joined to the parent's own folder, so it must not be joined to
        // this one again.
        out.base = inherited->base;
    }
    const auto* paths = compiler.find("paths");
    if (!paths || !paths->asObject()) {
        // Paths are inherited only as a whole: a config with its own "paths" object drops those of
        // its parent.
        if (inherited) out.paths = inherited->paths;
        return std::make_shared<const Mapping>(std::move(out));
    }
    const std::string targetFolder = out.base ? *out.base : folder;
    std::size_t keys = 0;
    for (const auto& [key, value] : paths->asObject()->members()) {
        // Skipped keys count towards the 256 as well, which bounds the work on a huge config.
        if (keys++ >= 256) break;
        std::vector<std::string> targets;
        if (const auto* array = value.asArray()) {
            for (std::size_t i = 0; i < array->size() && i < 8; ++i)
                if (const auto* t = (*array)[i].asString()) targets.push_back(under(targetFolder, *t));
        }
        // A key without a usable target is left out, so a matched pattern has at least one target
        // to try.
        if (!targets.empty()) out.paths.emplace_back(key, std::move(targets));
    }
    return std::make_shared<const Mapping>(std::move(out));
}

// Returns the mapping that governs a folder, or null. The pointer is owned by the cache entry and
// stays valid when the map grows, since only the shared pointer moves.
const ImportResolver::Mapping* ImportResolver::config(const std::string& folder) {
    if (const auto cached = configs.find(folder); cached != configs.end()) return cached->second.get();
    SharedMapping mapping;
    const std::string ts = under(folder, "tsconfig.json");
    const std::string js = under(folder, "jsconfig.json");
    // The nearest config file settles the matter by existing. If it cannot be read the answer is
    // null, with no fallback to jsconfig.json or to a parent folder.
    if (s.exists(ts)) {
        mapping = parseConfig(ts, 0);
    } else if (s.exists(js)) {
        mapping = parseConfig(js, 0);
    } else if (!folder.empty()) {
        const std::string parent = parentFolder(folder);
        // This call fills the parent's cache entry, which the lookup on the next line depends on.
        // Folder and parent then share one mapping.
        config(parent);
        mapping = configs.at(parent);
    }
    // The raw pointer has to be taken before the shared pointer is moved into the cache.
    const Mapping* answer = mapping.get();
    configs.emplace(folder, std::move(mapping));
    return answer;
}

// Nearest folder at or above the given one that has a package.json: with only "web/package.json",
// "web/src/ui" gives "web". The root is the last answer whether or not it has a manifest.
std::string ImportResolver::packageFolder(const std::string& folder) {
    if (const auto cached = homes.find(folder); cached != homes.end()) return cached->second;
    std::string answer;
    if (!folder.empty()) answer = s.exists(under(folder, "package.json")) ? folder : packageFolder(parentFolder(folder));
    homes[folder] = answer;
    return answer;
}

// Decides whether node_modules is part of the project itself. It must hold a visible entry and
// show no trace of an installer, and the root must have no lock file, since any of those signs
// suggests that the folder is the product of an install.
bool ImportResolver::nodeModulesShipped() {
    if (!s.isDirectory("node_modules")) return false;
    const auto contents = s.folderContents("node_modules");
    bool visible = false;
    for (const auto* list : {&contents.files, &contents.folders})
        for (const auto& entry : *list)
            if (!RepoPathRules::lastComponent(entry).starts_with('.')) visible = true;
    if (!visible) return false;
    if (s.isDirectory("node_modules/.pnpm")) return false;
    for (const char* marker : {".package-lock.json", ".yarn-integrity", ".yarn-state.yml", ".modules.yaml"})
        if (s.exists(std::string("node_modules/") + marker)) return false;
    for (const char* lock : {"package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lock", "bun.lockb"})
        if (s.exists(lock)) return false;
    return true;
}

std::optional<std::string> ImportResolver::nodeModule(const std::string& specifier) {
    const auto split = packageName(specifier);
    if (!split) return std::nullopt;
    const std::string folder = "node_modules/" + split->first;
    // A subpath is looked up as a file below the package folder, without asking the package's
    // "exports".
    if (!split->second.empty()) return Reachability::resolveFile(under(folder, split->second), s);
    return packageEntry(folder);
}

// Prefers the target from "exports" and reads "main" only when that gives none. If the chosen
// target leads to no file, the package's index is tried last.
std::optional<std::string> ImportResolver::packageEntry(const std::string& folder) {
    if (const auto manifest = readObject(s, folder + "/package.json")) {
        std::optional<std::string> target;
        if (const auto* exports = manifest->find("exports")) target = conditionTarget(exportsRoot(*exports), 0);
        if (!target)
            if (const auto* main = manifest->find("main"); main && main->asString()) target = *main->asString();
        if (target)
            if (auto file = Reachability::resolveFile(under(folder, *target), s)) return file;
    }
    return Reachability::resolveFile(folder + "/index", s);
}

// The value must have passed isLocalValue, since the prefix is removed by position. The path in it
// is relative to home, the folder of the manifest that declares it.
std::optional<std::string> ImportResolver::localFolder(const std::string& name, const std::string& value,
                                                       const std::string& home) {
    std::string_view path;
    if (value.starts_with("file:") || value.starts_with("link:")) {
        // "file:" and "link:" are both five characters long.
        path = std::string_view(value).substr(5);
    } else {
        const std::string_view range = std::string_view(value).substr(10);  // after "workspace:"
        if (range.starts_with("./") || range.starts_with("../")) {
            path = range;
        } else {
            // A workspace package by name: "workspace:*", "workspace:^1.2.0",
            // or an alias "workspace:other@*".
            std::string wanted = name;
            // The last "@" separates an alias from its range: "other@*" gives "other" and
            // "@scope/x@^1" gives "@scope/x". An "@" at position 0 only marks a scope, so then the
            // dependency's own name is kept.
            if (const std::size_t at = range.rfind('@'); at != std::string_view::npos && at > 0)
                wanted = std::string(range.substr(0, at));
            // Built once, when a workspace name is first needed. Being optional, it can tell a
            // list not yet built from one that came out empty. If two workspaces use one name, the
            // first folder stays.
            if (!workspaceNames) {
                workspaceNames.emplace();
                for (const std::string& folder : TriggerMap::workspaces(s)) {
                    if (folder.empty()) continue;
                    const auto manifest = readObject(s, folder + "/package.json");
                    if (!manifest) continue;
                    if (const auto* n = manifest->find("name"); n && n->asString())
                        workspaceNames->emplace(*n->asString(), folder);
                }
            }
            const auto found = workspaceNames->find(wanted);
            if (found == workspaceNames->end()) return std::nullopt;
            return found->second;
        }
    }
    // An absolute or home path lies outside the project.
    if (path.empty() || path.starts_with('/') || path.starts_with('~')) return std::nullopt;
    const std::string folder = under(home, path);
    // From "packages/a", "file:../b" gives "packages/b", while a path that climbs above the root
    // normalises to a leading ".." and is refused. An empty result would be the root itself.
    if (folder.empty() || folder == ".." || folder.starts_with("../")) return std::nullopt;
    // A dependency on a file, such as a packed archive, has no folder to search and ends here.
    if (!s.isDirectory(folder)) return std::nullopt;
    return folder;
}

// Looks through the manifests from the importer's package up to the root for a dependency that
// points into the repository. The parsed local entries are kept per manifest, as an empty map if
// there are none or the manifest cannot be read.
std::optional<std::string> ImportResolver::localDependency(const std::string& specifier, const std::string& folder) {
    const auto split = packageName(specifier);
    if (!split) return std::nullopt;
    std::string home = packageFolder(folder);
    for (;;) {
        const std::string manifestPath = under(home, "package.json");
        auto known = localDependencies.find(manifestPath);
        if (known == localDependencies.end()) {
            std::unordered_map<std::string, std::string> local;
            if (const auto manifest = readObject(s, manifestPath)) {
                for (const char* group : kDependencyGroups) {
                    const auto* members = manifest->find(group);
                    if (!members || !members->asObject()) continue;
                    // emplace keeps the first value, so a name found in several groups follows the
                    // order of kDependencyGroups.
                    for (const auto& [name, value] : members->asObject()->members())
                        if (const auto* text = value.asString(); text && isLocalValue(*text)) local.emplace(name, *text);
                }
            }
            known = localDependencies.emplace(manifestPath, std::move(local)).first;
        }
        if (const auto entry = known->second.find(split->first); entry != known->second.end()) {
            const auto target = localFolder(split->first, entry->second, home);
            // The nearest manifest that declares the name locally decides. If its folder is
            // unusable, outer manifests are not asked.
            if (!target) return std::nullopt;
            if (!split->second.empty()) return Reachability::resolveFile(under(*target, split->second), s);
            return packageEntry(*target);
        }
        // The root is tested only after its own manifest has been searched.
        if (home.empty()) return std::nullopt;
        // Starting from the parent makes the loop advance; asking for the package folder of home
        // would return home again.
        home = packageFolder(parentFolder(home));
    }
}

std::optional<std::string> ImportResolver::resolve(const std::string& specifier, const std::string& importer) {
    const std::string folder = parentFolder(importer);
    // The config goes first because its patterns may redefine any specifier, including one that
    // looks like a package name. Failing to find a file here does not end the search.
    if (const auto mapping = config(folder)) {
        if (const auto m = match(specifier, mapping->paths)) {
            for (const auto& target : *m->targets)
                if (auto file = Reachability::resolveFile(replaceStars(target, m->matched), s)) return file;
        }
        // With a base, the whole specifier is also tried as a path below it: "lib/a" with base
        // "src" gives "src/lib/a".
        if (mapping->base)
            if (auto file = Reachability::resolveFile(under(*mapping->base, specifier), s)) return file;
    }
    const std::string home = packageFolder(folder);
    if (specifier.starts_with('#')) {
        if (const auto manifest = readObject(s, under(home, "package.json"))) {
            if (const auto* imports = manifest->find("imports"); imports && imports->asObject()) {
                Patterns entries;
                for (const auto& [key, value] : imports->asObject()->members())
                    if (auto target = conditionTarget(value, 0)) entries.emplace_back(key, std::vector<std::string>{under(home, *target)});
                // The match points into the local list, so it is used up before that list goes
                // away. Each entry holds exactly one target, which makes taking the first one
                // valid.
                const auto m = match(specifier, entries);
                // Once the manifest has an "imports" object, its answer is final.
                if (!m) return std::nullopt;
                return Reachability::resolveFile(replaceStars(m->targets->front(), m->matched), s);
            }
        }
    }
    const bool at = specifier.starts_with("@/");
    if (at || specifier.starts_with("~/")) {
        const std::string rest = specifier.substr(2);
        // Both roots are tried, in a different order for each sign. In package "web", "@/ui/a"
        // tries "web/src/ui/a" and then "web/ui/a", while "~/ui/a" tries them the other way round.
        const std::vector<std::string> prefixes = at ? std::vector<std::string>{"src/", ""} : std::vector<std::string>{"", "src/"};
        for (const auto& prefix : prefixes) {
            std::string candidate = prefix + rest;
            if (!home.empty()) candidate = home + "/" + candidate;
            if (auto file = Reachability::resolveFile(RepoPathRules::normalize(candidate), s)) return file;
        }
        // These forms are not package names, so the steps below have nothing to offer them.
        return std::nullopt;
    }
    // For importers inside node_modules, packages are not followed any further.
    if (importer.starts_with("node_modules/")) return std::nullopt;
    if (auto file = localDependency(specifier, folder)) return file;
    // The check reads several folders and files, so its result is kept after the first import that
    // gets this far.
    if (!shipped) shipped = nodeModulesShipped();
    if (!*shipped) return std::nullopt;
    return nodeModule(specifier);
}

}  // namespace tarnu
