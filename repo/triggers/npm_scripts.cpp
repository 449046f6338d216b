/*
 * Finds the commands npm and node would run for the project's package files, and records what
 * could not be read along the way. workspaces expands the declared patterns into member folders,
 * requiredPackageFiles turns those into package file paths, and npmScriptTriggers reads these
 * first, adds the local packages they install, and ends with the other listed package files. The
 * snapshot is shared by all steps: it answers file questions, caches the workspace result, and
 * collects the unchecked entries and gaps. Limits on members, listings, steps and time end the
 * work early, and each such stop leaves a gap.
 */
#include "repo/triggers/npm_scripts.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_workspace_patterns.h"
#include "repo/triggers/local_packages.h"
#include "repo/triggers/run_input.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::TriggerMap {
namespace {

namespace T = RepoGapTokens;
using Failure = RepoSnapshot::Failure;

struct LifecycleRow {
    Trigger::Action action;
    std::vector<std::string_view> names;
};

// The order of rows and names is the order in which a package's script triggers are emitted,
// whatever the order in its file. A name added here also makes isLifecycleName accept it, so parse
// issues in that script start to be recorded.
const std::vector<LifecycleRow>& lifecycleTable() {
    static const std::vector<LifecycleRow> table{
        {Trigger::Action::install, {"preinstall", "install", "postinstall", "prepublish", "preprepare", "prepare", "postprepare"}},
        {Trigger::Action::run, {"predev", "dev", "postdev", "prestart", "start", "poststart", "serve", "prebuild", "build"}},
        {Trigger::Action::test, {"pretest", "test", "posttest"}},
        // What npm's stop, restart, version, pack and publish run.
        {Trigger::Action::run,
         {"prestop", "stop", "poststop", "prerestart", "restart", "postrestart", "preversion", "version",
          "postversion", "prepack", "postpack", "prepublishOnly", "publish", "postpublish"}},
    };
    return table;
}

bool isLifecycleName(std::string_view name) {
    for (const auto& row : lifecycleTable())
        for (auto n : row.names)
            if (n == name) return true;
    return false;
}

std::string join(const std::string& folder, std::string_view name) {
    return RepoPathRules::normalize(RepoPathRules::joined(folder, name));
}

// Gives "packages/a" for "packages/a/package.json" and an empty string, meaning the root, for a
// path without a slash.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}


// One call of the workspace reader. A folder a wildcard reaches is a member
// only when it holds a package file, as the package managers take it; only
// members count against the entry limit. Each folder is listed at most once
// and each (component, folder) state of a pattern is visited once; the
// folders listed are bounded by the snapshot's listing cap and the states
// visited by a fixed multiple of it.
struct Expansion {
    struct Listed {
        std::vector<std::string> folders{};
        std::vector<std::string> refused{};
    };
    std::int64_t entryLimit;
    std::int64_t listingLimit;
    std::vector<std::string> found{};
    std::int64_t listings = 0;
    // The counters and the found list run on over all patterns of one call, so the limits hold for
    // the patterns together. Only visited is cleared for each pattern.
    std::int64_t stepLimit;
    std::int64_t steps = 0;
    std::optional<std::string> failure{};
    // Which limit held: "members", "listings" or "steps".
    std::optional<std::string> heldCap{};
    // Listings are keyed by folder and not by pattern, so a second pattern over the same folder
    // costs no further listing.
    std::unordered_map<std::string, Listed> listed{};
    std::unordered_set<std::string> visited{};
};

// `retried`: a larger pass may finish what this one could not.
void noteWorkspaceInput(RepoSnapshot& s, const std::string& file, const std::string& reason, const std::string& source,
                        std::optional<std::int64_t> count, bool retried = false) {
    Reachability::noteUnreadRunInput(
        s, {.file = file, .reason = reason, .trigger = source + " \u00B7 workspaces", .moment = RepoMoment::install, .count = count},
        !retried && reason != "budget" && reason != "deadline");
}

// The name is tested before fnmatch because, with no flags set, "*" would also match a leading
// dot. "**" passed as a component matches every remaining name, as "*" does.
bool matchesComponent(const std::string& component, std::string_view name) {
    if (name == "node_modules" || name.starts_with('.')) return false;
    return ::fnmatch(component.c_str(), std::string(name).c_str(), 0) == 0;
}

bool holdsPackageFile(RepoSnapshot& s, const std::string& folder) {
    const std::string file = join(folder, "package.json");
    // A refused package file counts as held. The folder then stays a member, and the refusal can
    // be reported when the file is read.
    return s.exists(file) || s.isRefused(file);
}

// The sub-folders of a folder, listed once per reader call; a failed or cut
// listing is recorded for the pattern's source each time it is used.
const Expansion::Listed* listOnce(RepoSnapshot& s, const std::string& folder, const std::string& source, Expansion& state) {
    auto known = state.listed.find(folder);
    if (known == state.listed.end()) {
        // Counted before listing, so the call that goes over the limit lists nothing and leaves
        // the counter at the limit plus one.
        if (++state.listings > state.listingLimit) {
            state.failure = "fanOut";
            state.heldCap = "listings";
            return nullptr;
        }
        if (s.clock.now() >= s.deadline) {
            s.noteGap(std::string(T::deadline));
            state.failure = "budget";
            return nullptr;
        }
        Expansion::Listed listed;
        RepoSnapshot::FolderOptions options;
        options.required = true;
        options.workspace = true;
        // The callback refers to the local variable, so it may run only while folderContents does;
        // afterwards the variable is moved into the map.
        options.onRefusedLink = [&listed](const std::string& link) { listed.refused.push_back(link); };
        listed.folders = s.folderContents(folder, options).folders;
        known = state.listed.emplace(folder, std::move(listed)).first;
    }
    // Outside the branch above on purpose: a folder already listed for one pattern is still
    // reported for the next pattern's source. A partial listing with no recorded failure counts as
    // "unreadable".
    if (s.partialListings.contains(folder)) {
        const auto failed = s.failures.find(folder);
        const std::string reason(failed == s.failures.end() ? "unreadable" : RepoSnapshot::toString(failed->second));
        // A listing cut at its entry cap spent the pass's listing allowance,
        // which a larger pass has more of.
        noteWorkspaceInput(s, source, reason, source, std::nullopt, reason == "overCap");
    }
    // The pointer stays valid while later folders are added, since an unordered_map does not move
    // its elements when it grows.
    return &known->second;
}

void expand(RepoSnapshot& s, const std::vector<std::string>& components, const std::string& source, Expansion& state) {
    bool wildcard = false;
    std::string pattern;
    for (const auto& component : components) {
        wildcard = wildcard || component.find('*') != std::string::npos;
        pattern.append(component).push_back('/');
    }
    struct Step {
        std::string folder;
        std::size_t next;
        bool listed = false;  // shown by a listing of this reader (it or its parent)
    };
    // Depth first and in listing order, as a recursion would visit them.
    std::vector<Step> stack{{std::string(), 0}};
    state.visited.clear();
    while (!stack.empty() && !state.failure) {
        Step step = std::move(stack.back());
        stack.pop_back();
        // Counted before the check for repeats, so states reached twice use up the limit too.
        if (++state.steps > state.stepLimit) {
            state.failure = "fanOut";
            state.heldCap = "steps";
            break;
        }
        // The clock is read once in 256 steps to keep the loop cheap; listOnce checks it as well
        // before each new listing.
        if (state.steps % 256 == 0 && s.clock.now() >= s.deadline) {
            s.noteGap(std::string(T::deadline));
            state.failure = "budget";
            break;
        }
        if (!state.visited.insert(pattern + '\0' + std::to_string(step.next) + '\0' + step.folder).second) continue;
        if (step.next == components.size()) {
            // A folder named literally is taken without a package file; requiredPackageFiles
            // filters it later. An empty pattern path has no components, so the root is found on
            // the first step.
            if (wildcard && !holdsPackageFile(s, step.folder)) continue;
            state.found.push_back(step.folder);
            // Stops as soon as the limit is reached, even if no further member would follow. A
            // folder found by two patterns counts twice here, since duplicates are removed only
            // afterwards.
            if (static_cast<std::int64_t>(state.found.size()) >= state.entryLimit) {
                state.failure = "fanOut";
                state.heldCap = "members";
            }
            continue;
        }
        const std::string& component = components[step.next];
        if (component.find('*') == std::string::npos) {
            const std::string path = join(step.folder, component);
            if (step.listed) {
                // Below a wildcard the folder's own listing answers, once
                // for every literal name asked of it.
                const Expansion::Listed* listed = listOnce(s, step.folder, source, state);
                if (!listed) break;
                // The binary search relies on the listed folders being sorted by their full path;
                // an unsorted listing would make existing folders look absent.
                if (std::binary_search(listed->folders.begin(), listed->folders.end(), path)) {
                    stack.push_back({path, step.next + 1, true});
                } else if (std::find(listed->refused.begin(), listed->refused.end(), path) != listed->refused.end()) {
                    noteWorkspaceInput(s, path, "unreadable", source, std::nullopt);
                } else if (s.caseInsensitiveVolume && workspaceFolderExists(s, path, source)) {
                    stack.push_back({path, step.next + 1});
                }
                continue;
            }
            if (workspaceFolderExists(s, path, source)) stack.push_back({path, step.next + 1});
            continue;
        }
        const Expansion::Listed* listed = listOnce(s, step.folder, source, state);
        if (!listed) break;
        for (const auto& link : listed->refused) {
            if (!matchesComponent(component, RepoPathRules::lastComponent(link))) continue;
            Reachability::noteUnreadRunInput(s, {.file = link, .reason = "unreadable",
                                                 .trigger = source + " \u00B7 workspaces",
                                                 .moment = RepoMoment::install, .count = std::nullopt});
        }
        const std::size_t mark = stack.size();
        if (component == "**") stack.push_back({step.folder, step.next + 1, true});
        const std::size_t after = component == "**" ? step.next : step.next + 1;
        for (const auto& entry : listed->folders)
            if (matchesComponent(component, RepoPathRules::lastComponent(entry))) stack.push_back({entry, after, true});
        // The stack pops from the back, so the new steps are turned round: entries a, b, c would
        // otherwise be visited as c, b, a.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
}

std::vector<std::string> unique(std::vector<std::string> items) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    out.reserve(items.size());
    for (auto& item : items)
        if (seen.insert(item).second) out.push_back(std::move(item));
    return out;
}

}  // namespace

std::vector<std::string> pnpmWorkspacePatterns(std::string_view text) { return WorkspacePatterns::fromPnpm(text); }

// Returns false without a record when the folder is simply absent. An entry is left only when the
// path is refused or not contained in the project. The directory test is repeated after
// checkRequiredParent because that call can change what the snapshot knows about the path.
bool workspaceFolderExists(RepoSnapshot& s, const std::string& path, const std::string& source) {
    if (s.isDirectory(path)) return true;
    if (RepoPathRules::isContained(path) && !s.isRefused(path)) {
        s.checkRequiredParent(parentOf(path), path, RepoMoment::install);
        if (s.isDirectory(path)) return true;
        if (!s.isRefused(path)) return false;
    }
    noteWorkspaceInput(s, path, "unreadable", source, std::nullopt);
    return false;
}

std::vector<std::string> workspaces(RepoSnapshot& s, std::int64_t entryLimit) {
    const bool standardLimits = entryLimit == workspaceEntryLimit;
    // The cached list is used and filled only under the standard limit, so a call with another
    // limit neither returns nor replaces it.
    if (standardLimits && s.declaredWorkspaces) return *s.declaredWorkspaces;
    std::vector<std::pair<std::string, std::string>> patterns;
    if (const auto text = Reachability::readRunInput(s, "package.json", std::nullopt, true, "package.json", RepoMoment::install)) {
        const auto parsed = JSONC::parse(*text, false);
        if (parsed.object) {
            for (auto& pattern : WorkspacePatterns::fromPackage(parsed.object->find("workspaces")))
                patterns.emplace_back(std::move(pattern), "package.json");
        }
    }
    if (const auto text = Reachability::readRunInput(s, "pnpm-workspace.yaml", std::nullopt, true,
                                                     "pnpm install \u00B7 pnpm-workspace.yaml", RepoMoment::install)) {
        for (auto& pattern : pnpmWorkspacePatterns(*text)) patterns.emplace_back(std::move(pattern), "pnpm-workspace.yaml");
    }
    // No more folders are listed than one listing may hold entries.
    Expansion state{.entryLimit = entryLimit, .listingLimit = s.caps.listingEntries, .stepLimit = 16 * s.caps.listingEntries};
    for (const auto& [pattern, source] : patterns) {
        // Exclusions are passed over, so a folder that another pattern names stays in the result
        // even if an exclusion covers it.
        if (pattern.starts_with('!')) continue;
        const std::string n = RepoPathRules::normalize(pattern);
        if (n == ".." || n.starts_with("../")) {
            // A pattern that climbs out of the project is not expanded. The result is unused; the
            // call is made for the unchecked entry it can leave.
            workspaceFolderExists(s, n, source);
        } else {
            std::vector<std::string> components;
            for (auto piece : RepoPathRules::splitPath(n))
                if (!piece.empty()) components.emplace_back(piece);
            expand(s, components, source, state);
        }
        if (state.failure) {
            // Running out of time has already left its deadline gap where it was noticed, so only
            // a count limit adds the workspace gap here.
            if (*state.failure == "fanOut") s.noteGap(std::string(T::workspaces));
            std::optional<std::int64_t> count;
            if (state.heldCap == "members") {
                count = entryLimit;
                // The gap carries the count reached and the limit. Members stop on the limit, so
                // with a limit of 50 both numbers are 50, while listings and steps stop one past
                // theirs.
                s.noteGap(std::string(T::workspaceCapPrefix) + "members:" + std::to_string(state.found.size()) + ":" +
                          std::to_string(entryLimit));
            } else if (state.heldCap == "listings") {
                count = state.listingLimit;
                s.noteGap(std::string(T::workspaceCapPrefix) + "listings:" + std::to_string(state.listings) + ":" +
                          std::to_string(state.listingLimit));
            } else if (state.heldCap == "steps") {
                count = state.stepLimit;
                s.noteGap(std::string(T::workspaceCapPrefix) + "steps:" + std::to_string(state.steps) + ":" +
                          std::to_string(state.stepLimit));
            }
            noteWorkspaceInput(s, source, *state.failure, source, count);
            // The remaining patterns are dropped, but the members found so far are still returned
            // and, under the standard limit, cached.
            break;
        }
    }
    auto result = unique(std::move(state.found));
    if (standardLimits) s.declaredWorkspaces = result;
    return result;
}

// Puts the base paths first and then each name in each workspace folder: the name "package.json"
// and the folder "packages/a" give "packages/a/package.json". With no names the workspaces are not
// read at all.
std::vector<std::string> workspacePaths(const std::vector<std::string>& base, const std::vector<std::string>& names,
                                        RepoSnapshot& s) {
    if (names.empty()) return unique(base);
    std::vector<std::string> all = base;
    for (const auto& folder : workspaces(s))
        for (const auto& name : names) all.push_back(join(folder, name));
    return unique(std::move(all));
}

std::vector<std::string> requiredPackageFiles(RepoSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& candidate : workspacePaths({"package.json"}, {"package.json"}, s)) {
        if (!Reachability::knownRootNames().contains(candidate))
            s.checkRequiredParent(parentOf(candidate), candidate, RepoMoment::install);
        // Refused files are kept so that reading them later records the failure; absent ones are
        // dropped silently.
        if (s.exists(candidate) || s.isRefused(candidate)) out.push_back(candidate);
    }
    return out;
}

// The required files lead and duplicates keep their first place, so a file that is both required
// and listed stays among the required ones. Fixture paths are filtered from the listed files
// alone.
std::vector<std::string> packageFiles(RepoSnapshot& s, const std::optional<std::vector<std::string>>& required) {
    std::vector<std::string> all = required ? *required : requiredPackageFiles(s);
    for (const auto& file : s.filesNamed({"package.json"}))
        if (!RepoPathRules::isFixturePath(file)) all.push_back(file);
    return unique(std::move(all));
}

std::vector<Trigger> npmScriptTriggers(RepoSnapshot& s) {
    std::vector<Trigger> out;
    // The required package files come first; each local package one of
    // them installs joins them, read by its path wherever it lies, then the
    // other listed package files follow.
    std::vector<std::string> required = requiredPackageFiles(s);
    std::unordered_set<std::string> requiredSet(required.begin(), required.end());
    std::size_t localTargets = 0;
    bool tooMany = false;
    // Queues the package files of the local packages that one package file installs. A target
    // without a folder is recorded as unread; the others are appended to required, which the loop
    // below is still going through, so their own local packages are followed in turn.
    const auto followLocal = [&](const std::string& path, const JSONObject& package) {
        for (const LocalPackages::Target& target : LocalPackages::npmTargets(parentOf(path), package)) {
            if (!target.folder) {
                LocalPackages::noteUnread(s, path, target, RepoMoment::install);
                continue;
            }
            const std::string file = join(*target.folder, "package.json");
            // Ends cycles: when two local packages name each other, the second reference finds its
            // file already in the set. It also joins different spellings of one folder, and such
            // repeats do not count against the limit.
            if (requiredSet.contains(file)) continue;
            // The count runs over the whole scan and includes targets whose package file turns out
            // to be absent. The first one past targetLimit leaves a single record, and tooMany
            // then stops all later following.
            if (++localTargets > LocalPackages::targetLimit) {
                LocalPackages::noteTooMany(s, path, RepoMoment::install);
                tooMany = true;
                return;
            }
            s.checkRequiredParent(parentOf(file), file, RepoMoment::install);
            if (!s.exists(file) && !s.isRefused(file)) continue;
            requiredSet.insert(file);
            required.push_back(file);
        }
    };
    std::vector<std::string> listed;
    for (const auto& file : s.filesNamed({"package.json"}))
        if (!RepoPathRules::isFixturePath(file)) listed.push_back(file);
    std::unordered_set<std::string> done;
    // `required` grows while it is read; the listed files follow it.
    for (std::size_t at = 0; at < required.size() + listed.size(); ++at) {
        const bool isRequired = at < required.size();
        // Has to be a copy: followLocal appends to required while it uses the path, and a
        // reference into the vector could dangle after it grows. The index into listed stays right
        // because only required files add to required, so its size is fixed once the listed part
        // begins.
        const std::string path = isRequired ? required[at] : listed[at - required.size()];
        if (!done.insert(path).second) continue;
        const auto text = s.read(path, s.caps.runPathFile, true);
        const std::string key = RepoPathRules::normalize(path);
        if (!text) {
            if (const auto failed = s.failures.find(key); failed != s.failures.end()) {
                // A cancelled scan leaves its one "cancelled" gap as the only trace.
                if (failed->second == Failure::cancelled) continue;
                const std::string reason(RepoSnapshot::toString(failed->second));
                s.noteUnchecked({.file = path, .reason = reason, .trigger = path, .moment = RepoMoment::install, .count = std::nullopt});
                if (isRequired) {
                    s.noteGap(std::string(T::runInputPrefix) + path);
                    if (failed->second != Failure::budget) s.noteGap(std::string(T::requiredNoRetryPrefix) + path);
                }
                // With the read budget gone, the triggers gathered so far are returned and the
                // rest of the queue is left. A listed file that fails this way does not end the
                // loop.
                if (isRequired && failed->second == Failure::budget) return out;
            }
            continue;
        }
        const auto parsed = JSONC::parse(*text, false);
        for (const auto& issue : parsed.issues) {
            if (issue.path.empty()) continue;
            const std::string& first = issue.path[0];
            // Only issues that can hide a command count: all under "main" or "workspaces", the
            // scripts object as a whole, or a lifecycle script. An issue at scripts.lint is
            // ignored, one at scripts.install is recorded. This runs before the object check, so a
            // file that does not parse to an object is still reported.
            const bool counts = first == "main" || first == "workspaces" ||
                                (first == "scripts" && (issue.path.size() < 2 || isLifecycleName(issue.path[1])));
            if (!counts) continue;
            std::string keyPath;
            for (std::size_t k = 0; k < issue.path.size(); ++k) {
                if (k) keyPath += '.';
                keyPath += issue.path[k];
            }
            s.noteUnchecked({.file = path,
                             .reason = std::string(JSONC::toString(issue.kind)),
                             .trigger = path + " \u00B7 " + keyPath,
                             .moment = RepoMoment::install,
                             .count = issue.count});
        }
        if (!parsed.object) continue;
        if (isRequired && !tooMany) followLocal(path, *parsed.object);
        // Stands for a missing "scripts" member or one that is not an object, so the lookups below
        // need no null checks and the default commands still apply.
        static const JSONObject empty;
        const JSONObject* scripts = &empty;
        if (const auto* member = parsed.object->find("scripts"); member && member->asObject()) scripts = member->asObject();
        for (const auto& row : lifecycleTable()) {
            for (auto name : row.names) {
                const auto* value = scripts->find(name);
                if (!value || !value->asString()) continue;
                out.push_back(Trigger{.action = row.action,
                                      .source = Trigger::Source::npmScript,
                                      .file = path,
                                      .label = "scripts." + std::string(name),
                                      .command = *value->asString()});
            }
        }
        // npm supplies "node-gyp rebuild" as the install command of a package that has a
        // binding.gyp and neither of these two scripts, so a trigger is due although no script is
        // written.
        if (!scripts->contains("install") && !scripts->contains("preinstall")) {
            if (s.exists(join(parentOf(path), "binding.gyp"))) {
                out.push_back(Trigger{.action = Trigger::Action::install,
                                      .source = Trigger::Source::npmScript,
                                      .file = path,
                                      .label = "binding.gyp",
                                      .command = "node-gyp rebuild"});
            }
        }
        // Without a start script of its own, npm start runs the package's
        // server.js: that is its start script.
        if (!scripts->contains("start") && s.exists(join(parentOf(path), "server.js"))) {
            out.push_back(Trigger{.action = Trigger::Action::run,
                                  .source = Trigger::Source::npmScript,
                                  .file = path,
                                  .label = "scripts.start",
                                  .command = "node server.js"});
        }
        // The file node runs for the package folder: its main file, and, as
        // node resolves a folder without one (or with one it cannot find),
        // its index.js.
        const auto mainEntry = [&](const std::string& file) {
            out.push_back(Trigger{.action = Trigger::Action::run,
                                  .source = Trigger::Source::npmScript,
                                  .file = path,
                                  .label = "main",
                                  .command = "node " + file});
        };
        const auto* main = parsed.object->find("main");
        const std::string* mainFile = main ? main->asString() : nullptr;
        bool mainFound = false;
        if (mainFile && !mainFile->empty()) {
            // Emitted before looking for the file, so a main that does not exist still gives a
            // trigger, followed by one for index.js if that file is there.
            mainEntry(*mainFile);
            const std::string at = join(parentOf(path), *mainFile);
            // Tries the name as written, then with node's extensions, then as a folder with an
            // index file: "lib" is found through "lib.js" or "lib/index.js". Any hit keeps
            // index.js from being added below.
            for (const char* tail : {"", ".js", ".json", ".node", "/index.js", "/index.json", "/index.node"})
                mainFound = mainFound || s.exists(at + tail);
        }
        if (!mainFound && s.exists(join(parentOf(path), "index.js"))) mainEntry("index.js");
    }
    return out;
}

}  // namespace tarnu::TriggerMap
