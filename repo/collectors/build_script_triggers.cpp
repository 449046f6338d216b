/*
 * Finds the build code that Cargo and Python manifests name and turns it into required triggers.
 * The collector works through Cargo manifests as a list that grows while it is read, then takes
 * the root pyproject.toml and the local folders that requirement lists install. Both halves feed
 * the same candidate list, the same set of named files and the same target counter. The manifest
 * readers depend on nothing but the text or tree they are given, while what the collector cannot
 * read or follow is noted on the snapshot. The candidates are read last, in one batch, and a
 * trigger is returned for each file that batch hands back.
 */
#include "repo/collectors/build_script_triggers.h"

#include <unordered_map>
#include <unordered_set>

#include "repo/collectors/tool_config_triggers.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/local_packages.h"
#include "repo/triggers/run_input.h"
#include "rules/formats/config_tree.h"

namespace tarnu::TriggerMap {
namespace {

// The carriage return is stripped too, because lines are cut at "\n" and a CRLF file leaves "\r"
// at the end of each. The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The line up to a "#" outside quotes.
std::string_view withoutComment(std::string_view line) {
    // Holds the quote character that is open, or 0 outside quotes, so a "'" inside a double-quoted
    // part does not close it.
    char quote = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (quote) {
            // A backslash hides the next character inside double quotes alone: in "a\"#b" the
            // inner quote does not end the string, so the "#" is kept. Inside single quotes a
            // backslash is plain text.
            if (c == '\\' && quote == '"') ++k;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return line.substr(0, k);
        }
    }
    // Reached with no "#" at all, with "#" inside quotes, or with a quote left open to the end of
    // the line; the line is then kept whole.
    return line;
}

// Calls `each` with every line of the text, without its comment, trimmed.
template <typename F>
void forEachLine(std::string_view text, F&& each) {
    std::size_t at = 0;
    // The "<=" lets the empty piece after a final "\n" through: "a\n" gives "a" and then "", and
    // an empty text gives one empty line. Callers must therefore accept empty lines.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        each(trimmed(withoutComment(text.substr(at, end - at))));
        // For the last line `end` is the size of the text, so this moves one past it and ends the
        // loop.
        at = end + 1;
    }
}

using ConfigTree::Node;

// Takes a null node and gives null for it, so lookups can be nested, as with "workspace" and then
// "dependencies", without a check between them. A value that is not a table counts as absent.
const Node* table(ConfigTree::Walk& walk, const Node* node, std::string_view key) {
    const Node* value = node ? walk.get(node, key) : nullptr;
    return value && value->kind == Node::Kind::mapping ? value : nullptr;
}

// A string value; none for any other value.
std::optional<std::string> stringAt(ConfigTree::Walk& walk, const Node* node, std::string_view key) {
    const Node* value = node ? walk.get(node, key) : nullptr;
    // `typed` tells a bare value from a quoted one: `path = true` gives none, while `path =
    // "true"` gives the text "true".
    if (!value || value->typed) return std::nullopt;
    const std::string* text = walk.scalar(value);
    if (!text) return std::nullopt;
    return *text;
}

// The `path` of every entry of a dependency table written as a table.
void appendPaths(ConfigTree::Walk& walk, const Node* dependencies, std::vector<std::string>& out) {
    if (!dependencies) return;
    for (const auto& [name, spec] : walk.entries(dependencies)) {
        const Node* entry = walk.resolve(spec);
        // A dependency given as a plain version, such as `b = "1"`, is no mapping and has no path
        // to follow.
        if (!entry || entry->kind != Node::Kind::mapping) continue;
        if (std::optional<std::string> path = stringAt(walk, entry, "path"); path && !path->empty())
            out.push_back(std::move(*path));
    }
}

// The reason a tree or its walk leaves the text unread; empty when read.
std::string unreadOf(const ConfigTree::Tree& tree, const ConfigTree::Walk& walk) {
    // The parser's own reason comes first because it is the more exact one. Call this after the
    // last lookup, since the walk can run out during any of them.
    if (!tree.unread.empty()) return tree.unread;
    if (walk.exhausted()) return "unparsed";
    return {};
}

// A manifest the scan reads and cannot read as its tool does: an unchecked
// run input, which a larger budget cannot lift.
void noteUnreadManifest(RepoSnapshot& s, const std::string& file, const std::string& reason, std::string trigger,
                        RepoMoment moment) {
    Reachability::noteUnreadRunInput(
        s, {.file = file, .reason = reason, .trigger = std::move(trigger), .moment = moment, .count = std::nullopt}, true);
}

// "vendor/a/Cargo.toml" gives "vendor/a". A file without a slash gives "", which stands for the
// root folder throughout the collector.
std::string parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// The sets below compare paths as text, so a path is normalized before it serves as a key.
std::string join(std::string_view folder, std::string_view name) {
    return RepoPathRules::normalize(RepoPathRules::joined(folder, name));
}

}  // namespace

CargoManifest readCargoManifest(std::string_view text) {
    // The temporary tree lasts until the call returns. The manifest owns its strings, so nothing
    // in it points into the tree afterwards.
    return readCargoManifest(ConfigTree::parse(text, ConfigTree::Format::toml));
}

CargoManifest readCargoManifest(const ConfigTree::Tree& tree) {
    CargoManifest out;
    ConfigTree::Walk walk(tree);
    const Node* root = walk.root();
    if (const Node* package = table(walk, root, "package")) {
        if (const Node* build = walk.get(package, "build")) {
            const std::string* value = walk.scalar(build);
            // Quoting decides the meaning: `build = "false"` is a script path, bare `false`
            // becomes the empty string, and bare `true` leaves the field unset, just like a
            // missing key. The collector relies on telling unset from empty.
            if (value && !build->typed) out.build = *value;
            else if (value && *value == "false") out.build = std::string();
        }
    }
    static constexpr std::string_view kinds[] = {"dependencies", "dev-dependencies", "build-dependencies",
                                                 "dev_dependencies", "build_dependencies"};
    // Paths come out grouped by table kind in the order of `kinds`, not in the order of the text.
    // The order matters to the collector, which visits crates and so names files in it.
    for (const std::string_view kind : kinds) appendPaths(walk, table(walk, root, kind), out.paths);
    // Each key below "target" is a condition or platform with dependency tables of its own, hence
    // one more level of lookup.
    if (const Node* targets = table(walk, root, "target")) {
        for (const auto& [cfg, target] : walk.entries(targets))
            for (const std::string_view kind : kinds) appendPaths(walk, table(walk, walk.resolve(target), kind), out.paths);
    }
    appendPaths(walk, table(walk, table(walk, root, "workspace"), "dependencies"), out.paths);
    // "patch" has a level for the source, as in [patch.crates-io], before the crates; "replace"
    // further down holds its crates directly.
    if (const Node* patches = table(walk, root, "patch")) {
        for (const auto& [source, patch] : walk.entries(patches)) appendPaths(walk, walk.resolve(patch), out.paths);
    }
    appendPaths(walk, table(walk, root, "replace"), out.paths);
    // Asked after all lookups, and whatever was gathered is dropped, so a caller cannot mistake
    // half a manifest for a whole one.
    if (std::string unread = unreadOf(tree, walk); !unread.empty()) return CargoManifest{.unread = std::move(unread)};
    return out;
}

std::optional<BuildBackend> readBuildBackend(std::string_view text) {
    const ConfigTree::Tree tree = ConfigTree::parse(text, ConfigTree::Format::toml);
    ConfigTree::Walk walk(tree);
    BuildBackend out;
    const Node* system = table(walk, walk.root(), "build-system");
    const Node* paths = system ? walk.get(system, "backend-path") : nullptr;
    // "pkg.back:hooks" gives "pkg.back". Without a colon `find` returns npos and `substr` keeps
    // the whole text.
    if (std::optional<std::string> backend = stringAt(walk, system, "build-backend"))
        out.module = backend->substr(0, backend->find(':'));
    for (const Node* item : walk.items(paths))
        if (const std::string* path = item->typed ? nullptr : walk.scalar(item)) out.paths.push_back(*path);
    // Must come before the test for a missing backend: a text that failed to parse also lacks
    // these keys and would otherwise pass for a project with no in-tree backend.
    if (std::string unread = unreadOf(tree, walk); !unread.empty()) return BuildBackend{.unread = std::move(unread)};
    if (!paths || out.module.empty()) return std::nullopt;
    return out;
}

std::vector<Trigger> buildScriptTriggers(RepoSnapshot& s) {
    // `candidates` keeps the order in which files were first named, `named` keeps out repeats, and
    // `made` holds each trigger until its file has been read. The three are filled together by
    // `name`.
    std::vector<std::string> candidates;
    std::unordered_set<std::string> named;
    std::unordered_map<std::string, Trigger> made;
    std::size_t targets = 0;
    bool tooMany = false;

    // A named file becomes a required trigger unless the tool-configuration
    // collector already makes one of it from the listing.
    const auto name = [&](const std::string& file, Trigger::Action action, Trigger::Source source) {
        // Both conditions are needed. A file outside the listing is named here even when its name
        // matches a tool configuration, since a collector that works from the listing does not
        // meet it.
        if (s.fileSet.contains(file) && toolConfigTrigger(file, RepoPathRules::lastComponent(file))) return;
        // The first to name a file decides its action and source; a later naming changes nothing.
        if (!named.insert(file).second) return;
        candidates.push_back(file);
        made.emplace(file, Trigger{.action = action,
                                   .source = source,
                                   .file = file,
                                   .label = std::string(RepoPathRules::lastComponent(file)),
                                   .required = true});
    };
    const auto counted = [&](const std::string& declaring, RepoMoment moment) {
        if (tooMany) return false;
        // One limit covers Cargo crates and requirement folders together. The target that reaches
        // the limit still passes; the next one is noted once against the manifest that declared
        // it, and from then on each call returns false.
        if (++targets <= LocalPackages::targetLimit) return true;
        LocalPackages::noteTooMany(s, declaring, moment);
        tooMany = true;
        return false;
    };

    // Cargo: the root manifest and the listed ones, then every crate they
    // take by path.
    struct Manifest {
        std::string file;
        bool target = false;  // reached through a path dependency
    };
    std::vector<Manifest> manifests{{"Cargo.toml", false}};
    // The fixture rule applies to manifests found by listing alone. A crate in a fixture folder is
    // still read when another manifest takes it by path.
    for (const std::string& file : s.filesNamed({"Cargo.toml"}))
        if (file != "Cargo.toml" && !RepoPathRules::isFixturePath(file)) manifests.push_back({file, false});
    std::unordered_set<std::string> seen;
    // Counts by index because the body appends to `manifests`, which would invalidate iterators.
    for (std::size_t k = 0; k < manifests.size(); ++k) {
        // A copy, not a reference: the push_back at the end of the body may move the elements
        // while `m.file` is still in use.
        const Manifest m = manifests[k];
        // A manifest can wait here twice, as a listed file and as a path dependency, or under two
        // parents. The earlier entry counts, so a listed manifest stays one with `target` false.
        if (!seen.insert(m.file).second) continue;
        const std::optional<std::string> text =
            m.target ? Reachability::readRunInput(s, m.file, std::nullopt, true, "cargo build \u00B7 " + m.file,
                                                  RepoMoment::runScript)
                     : s.read(m.file, std::nullopt, true);
        if (!text) continue;
        const CargoManifest manifest = readCargoManifest(*s.trees.get(m.file, *text, ConfigTree::Format::toml));
        if (!manifest.unread.empty()) {
            noteUnreadManifest(s, m.file, manifest.unread, "cargo build \u00B7 " + m.file, RepoMoment::runScript);
            continue;
        }
        const std::string folder = parentOf(m.file);
        if (manifest.build && !manifest.build->empty()) {
            // The path is taken from the manifest's own folder. `folder` of the result holds the
            // resolved path, which here is a file; when it is empty the script cannot be followed
            // and is noted.
            const LocalPackages::Target script = LocalPackages::pathTarget(folder, *manifest.build);
            if (script.folder) name(*script.folder, Trigger::Action::open, Trigger::Source::cargo);
            else LocalPackages::noteUnread(s, m.file, script, RepoMoment::runScript);
        } else if (!manifest.build && m.target) {
            // With no `build` key, or `build = true`, cargo takes the build.rs beside the
            // manifest. `build = false` is an empty string and reaches neither branch. A refused
            // file is named as well, so that it still goes to the final read.
            if (const std::string file = join(folder, "build.rs"); s.exists(file) || s.isRefused(file))
                name(file, Trigger::Action::open, Trigger::Source::cargo);
        }
        for (const std::string& path : manifest.paths) {
            const LocalPackages::Target target = LocalPackages::pathTarget(folder, path);
            if (!target.folder) {
                LocalPackages::noteUnread(s, m.file, target, RepoMoment::runScript);
                continue;
            }
            const std::string file = join(*target.folder, "Cargo.toml");
            // The `seen` test stands first so that crates already handled, as in a dependency
            // cycle, do not use up the limit.
            if (seen.contains(file) || !counted(m.file, RepoMoment::runScript)) continue;
            s.checkRequiredParent(*target.folder, file, RepoMoment::runScript);
            manifests.push_back({file, true});
        }
    }

    // Python: the in-tree backend of a pyproject.toml, and the set-up files
    // of the folders the requirement lists install.
    const auto backend = [&](const std::string& pyproject, const std::string& text) {
        const std::optional<BuildBackend> b = readBuildBackend(text);
        if (!b) return;
        if (!b->unread.empty()) {
            noteUnreadManifest(s, pyproject, b->unread, "pip install \u00B7 " + pyproject, RepoMoment::install);
            return;
        }
        std::string module = b->module;
        // Turns the dotted module into a path: "pkg.back" becomes "pkg/back", sought below as
        // "pkg/back.py" and "pkg/back/__init__.py" in each folder of `backend-path`.
        for (char& c : module)
            if (c == '.') c = '/';
        for (const std::string& path : b->paths) {
            const LocalPackages::Target folder = LocalPackages::pathTarget(parentOf(pyproject), path);
            if (!folder.folder) {
                LocalPackages::noteUnread(s, pyproject, folder, RepoMoment::install);
                continue;
            }
            for (const std::string& file : {join(*folder.folder, module + ".py"), join(*folder.folder, module + "/__init__.py")}) {
                if (!s.exists(file) && !s.isRefused(file)) continue;
                name(file, Trigger::Action::install, Trigger::Source::python);
                break;
            }
        }
    };
    if (const std::optional<std::string> text = s.read("pyproject.toml", std::nullopt, true)) backend("pyproject.toml", *text);

    std::vector<std::string> lists;
    for (std::size_t k = 0; k < s.files.size(); ++k) {
        const std::string& file = s.files[k];
        const std::string_view base =
            k < s.fileNames.size() ? std::string_view(s.fileNames[k]) : RepoPathRules::lastComponent(file);
        if (!base.ends_with(".txt")) continue;
        // Takes "requirements-dev.txt" by its name and "requirements/base.txt" by the folder
        // directly above it.
        const bool list = base.starts_with("requirements") ||
                          RepoPathRules::lastComponent(parentOf(file)) == "requirements";
        if (list && !RepoPathRules::isFixturePath(file)) lists.push_back(file);
    }
    // Shared by all lists, so a folder that two lists install is looked into and counted once.
    std::unordered_set<std::string> folders;
    for (const std::string& list : lists) {
        const std::optional<std::string> text = s.read(list, std::nullopt, true);
        if (!text) continue;
        // pip takes a relative path from the folder it runs in; the list's
        // own folder and the root are the two it is run from.
        std::vector<std::string> bases{parentOf(list)};
        if (!bases.front().empty()) bases.emplace_back();
        forEachLine(*text, [&](std::string_view line) {
            std::optional<LocalPackages::Target> unread;
            for (const std::string& base : bases) {
                const std::optional<LocalPackages::Target> target = LocalPackages::requirementTarget(base, line);
                // No target means the line has nothing local to follow, so the other base is not
                // tried.
                if (!target) return;
                if (!target->folder) {
                    // Keeps the first failure but does not report it yet, because the other base
                    // may still give a usable folder.
                    if (!unread) unread = target;
                    continue;
                }
                // With two bases, "./lib" in "requirements/base.txt" may mean "requirements/lib"
                // or "lib"; the first that is a directory is taken. A list at the root has one
                // reading, which needs no such choice.
                if (bases.size() > 1 && !s.isDirectory(*target->folder)) continue;
                unread.reset();
                // The insertion comes before the count, so a folder already known costs nothing
                // against the limit.
                if (!folders.insert(*target->folder).second || !counted(list, RepoMoment::install)) return;
                if (const std::string setup = join(*target->folder, "setup.py"); s.exists(setup) || s.isRefused(setup))
                    name(setup, Trigger::Action::install, Trigger::Source::python);
                const std::string pyproject = join(*target->folder, "pyproject.toml");
                // The root pyproject.toml has been handled above and is left out here, for
                // instance when a list installs ".".
                if (pyproject != "pyproject.toml" && (s.exists(pyproject) || s.isRefused(pyproject))) {
                    if (const auto project = Reachability::readRunInput(s, pyproject, std::nullopt, true,
                                                                        "pip install \u00B7 " + pyproject,
                                                                        RepoMoment::install))
                        backend(pyproject, *project);
                }
                return;
            }
            if (unread) LocalPackages::noteUnread(s, list, *unread, RepoMoment::install);
        });
    }

    std::vector<Trigger> out;
    Reachability::RunInputCallbacks callbacks;
    callbacks.describe = [&made](const std::string& path) {
        // `at` finds an entry for each candidate because `name` adds to `candidates` and `made`
        // together.
        const Trigger& t = made.at(path);
        return Reachability::RunInputDescription{t.title(), t.moment()};
    };
    // The content is not needed; being handed a path is what turns its prepared trigger into a
    // result.
    callbacks.read = [&](const std::string& path, const std::string&) { out.push_back(made.at(path)); };
    Reachability::readRunInputs(candidates, callbacks, true, s);
    return out;
}

}  // namespace tarnu::TriggerMap
