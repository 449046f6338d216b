/*
 * Collects the commands an editor starts when a folder or workspace is opened. For each task file
 * it indexes the tasks by name and by npm key, seeds a worklist with those that run on folder
 * open, and follows `dependsOn` breadth first. Shell tasks give their own command lines; npm tasks
 * are resolved through a package.json to the scripts npm would run. Task indexes and visited sets
 * belong to one file, while the set of seen triggers and the cache of scripts are shared by the
 * whole pass. Unread inputs are recorded on the snapshot.
 */
#include "repo/collectors/editor_task_triggers.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "repo/collectors/collector_paths.h"
#include "repo/triggers/run_input.h"
#include "repo/collectors/parse_issue_records.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/project_variables.h"
#include "rules/project-files/editor_tasks.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::TriggerMap {
namespace {

namespace T = RepoGapTokens;
using Failure = RepoSnapshot::Failure;

constexpr std::string_view npmPrefix = "npm: ";
constexpr std::string_view folderSeparator = " - ";
// Bounds the ways one label is divided into script and folder: with the undivided reading, at most
// 17 candidates come from a label.
constexpr std::size_t maxFolderSplits = 16;
constexpr std::string_view workspaceSuffix = ".code-workspace";

// Null stands both for an absent member and for one that is not a string, so callers treat a
// wrongly typed value as missing.
const std::string* stringMember(const JSONObject& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    return value ? value->asString() : nullptr;
}

// No folder and an empty one both mean the root's package.json; "web" gives "web/package.json".
// The result is normalized, so a folder leading out of the project shows as a leading "..", which
// `npmTaskTriggers` tests for.
std::string packageFileOf(const std::optional<std::string>& folder) {
    if (!folder || folder->empty()) return "package.json";
    return RepoPathRules::normalize(*folder + "/package.json");
}

std::string parentFolder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// A path that normalizes to nothing becomes no path, so that its key equals that of a task without
// one.
std::optional<std::string> pathBytes(std::string_view text) {
    std::string n = RepoPathRules::normalize(text);
    if (n.empty()) return std::nullopt;
    return n;
}

// The names of a task: its label, identifier and task name, and for an npm
// task without a label string "npm: " + script; each once.
std::vector<std::string> taskNames(const JSONObject& task, const std::optional<NpmKey>& npm) {
    // Without the duplicate check, a task whose label and taskName agree would be entered twice
    // under the same name in the caller's index.
    std::vector<std::string> names;
    const auto add = [&](const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (std::string_view member : {"label", "identifier", "taskName"})
        if (const auto* text = stringMember(task, member)) add(*text);
    if (npm && !stringMember(task, "label")) add(std::string(npmPrefix) + npm->script);
    return names;
}

void noteTaskFileFailure(RepoSnapshot& s, const std::string& path, Failure failure) {
    // A cancelled scan leaves its one "cancelled" gap as the only trace.
    if (failure == Failure::cancelled) return;
    Reachability::noteUnreadRunInput(s,
                                     {.file = path, .reason = std::string(RepoSnapshot::toString(failure)),
                                      .trigger = path, .moment = RepoMoment::folderOpen, .count = std::nullopt},
                                     failure != Failure::budget);
}

// The task files, then the workspace files, whose "tasks" member holds
// what a task file holds. The root's are listed (the open-time check has no
// walk); the walk's list gives those below it, which an editor opens by
// name.
std::vector<std::string> taskFilesOf(RepoSnapshot& s) {
    std::vector<std::string> taskFiles = editorTaskFiles();
    const auto isWorkspaceFile = [](std::string_view name) {
        // The strict size test leaves out a file named just ".code-workspace", which has no name
        // before the suffix.
        return name.size() > workspaceSuffix.size() && name.ends_with(workspaceSuffix);
    };
    std::vector<std::string> root;
    for (const std::string& file : s.folderContents(std::string()).files)
        if (isWorkspaceFile(RepoPathRules::lastComponent(file))) root.push_back(file);
    // Sorted so that the order of triggers does not depend on the order of the folder listing.
    std::sort(root.begin(), root.end());
    taskFiles.insert(taskFiles.end(), root.begin(), root.end());
    for (std::size_t k = 0; k < s.files.size(); ++k) {
        const std::string& file = s.files[k];
        // Files at the root were taken from the listing above; taking them here too would process
        // them twice.
        if (file.find('/') == std::string::npos) continue;
        // `fileNames` runs parallel to `files` but may be shorter, so the name is cut from the
        // path where no entry exists.
        const std::string_view name = k < s.fileNames.size() ? std::string_view(s.fileNames[k]) : RepoPathRules::lastComponent(file);
        if (isWorkspaceFile(name) && !RepoPathRules::isFixturePath(file)) taskFiles.push_back(file);
    }
    return taskFiles;
}

}  // namespace

bool nestedAutoDetectIsOff(const JSONValue& value) {
    const JSONObject* object = value.asObject();
    if (!object) return false;
    const auto* text = stringMember(*object, "autoDetect");
    return text && *text == "off";
}

// Reads both spellings, "npm.autoDetect": "off" and "npm": {"autoDetect": "off"}. When both are
// present both must say off: a flat "off" beside a nested "on" gives false, and so does a nested
// object without `autoDetect`. With neither present the answer is false, leaving detection on.
bool autoDetectIsOff(std::string_view key, const JSONObject& settings) {
    const JSONValue* flat = settings.find(std::string(key) + ".autoDetect");
    const JSONValue* nested = settings.find(key);
    if (!flat && !nested) return false;
    if (flat && !(flat->asString() && *flat->asString() == "off")) return false;
    if (nested) return nestedAutoDetectIsOff(*nested);
    return true;
}

// Detection counts as on when the settings are absent, unread or yield no object, so that a
// doubtful case follows more tasks and not fewer. Switching off either "npm" or "task" is enough
// to turn it off.
bool npmAutoDetect(RepoSnapshot& s) {
    const auto text = s.read(".vscode/settings.json", std::nullopt, false, true);
    if (!text) return true;
    const auto parsed = JSONC::parse(*text, false);
    if (!parsed.object) return true;
    return !(autoDetectIsOff("npm", *parsed.object) || autoDetectIsOff("task", *parsed.object));
}

// Needs type "npm" and a non-empty script string. A path that is not a string is ignored, which
// makes the key point at the root's package.json.
std::optional<NpmKey> npmTaskKey(const JSONObject& task) {
    const auto* type = stringMember(task, "type");
    const auto* script = stringMember(task, "script");
    if (!type || *type != "npm" || !script || script->empty()) return std::nullopt;
    NpmKey key{.script = *script};
    if (const auto* path = stringMember(task, "path")) key.path = pathBytes(*path);
    return key;
}

// `dependsOn` may be one element or an array of them. Strings become names to look up later;
// objects count only when they form an npm key, and other elements are dropped.
std::vector<Dependency> taskDependencies(const JSONObject& task) {
    std::vector<Dependency> out;
    const JSONValue* member = task.find("dependsOn");
    if (!member) return out;
    const auto take = [&](const JSONValue& element) {
        if (const auto* name = element.asString()) {
            out.push_back(Dependency{Dependency::Name{*name}});
        } else if (const auto* object = element.asObject()) {
            if (auto key = npmTaskKey(*object)) out.push_back(Dependency{std::move(*key)});
        }
    };
    if (const auto* array = member->asArray()) {
        for (const auto& element : *array) take(element);
    } else {
        take(*member);
    }
    return out;
}

bool isExcludedNpmFolder(const std::optional<std::string>& folder) {
    const std::string packageFile = packageFileOf(folder);
    // Compares whole path components, so "my_node_modules/package.json" is not excluded.
    for (std::string_view component : RepoPathRules::splitPath(packageFile))
        if (component == "node_modules" || component == ".vscode-test") return true;
    return false;
}

// Script names and folders may themselves contain " - ", so a label is read in all its possible
// ways up to the limit. "npm: build - web - app" gives the script "build - web - app" at the root,
// "build" in "web - app", and "build - web" in "app". Wrong readings cost little, as a script
// missing from its package.json yields no trigger.
std::vector<TaskNode> detectedNpmTasks(std::string_view label, const std::string& taskFile, RepoSnapshot& s) {
    if (!label.starts_with(npmPrefix)) return {};
    const std::string_view rest = label.substr(npmPrefix.size());
    std::vector<std::size_t> offsets;
    // The search moves on by one character, not by the separator's length, so that overlapping
    // separators as in " - - " are both found.
    for (std::size_t at = rest.find(folderSeparator); at != std::string_view::npos; at = rest.find(folderSeparator, at + 1)) {
        // Tested before the push: exactly 16 separators pass without a record, and the seventeenth
        // adds "fanOut" and ends the search.
        if (offsets.size() == maxFolderSplits) {
            s.noteUnchecked({.file = taskFile, .reason = "fanOut", .trigger = taskFile + " \u00B7 dependsOn",
                             .moment = RepoMoment::folderOpen, .count = static_cast<std::int64_t>(maxFolderSplits)});
            break;
        }
        offsets.push_back(at);
    }
    std::vector<NpmKey> candidates{NpmKey{.script = std::string(rest)}};
    for (std::size_t at : offsets)
        candidates.push_back(NpmKey{.script = std::string(rest.substr(0, at)),
                                    .path = pathBytes(rest.substr(at + folderSeparator.size()))});
    std::vector<TaskNode> out;
    for (auto& key : candidates) {
        if (key.script.empty() || isExcludedNpmFolder(key.path)) continue;
        out.emplace_back().value.emplace<NpmKey>(std::move(key));
    }
    return out;
}

std::vector<Trigger> npmTaskScriptTriggers(std::string_view script, const std::string& packageFile, const JSONObject& scripts) {
    std::vector<Trigger> out;
    std::vector<std::string> names;
    // "install" stands for the npm command itself, which is emitted even when the package has no
    // scripts; the lifecycle scripts follow if present. Another name, such as "build", gives
    // "prebuild", "build" and "postbuild", skipping those that are absent or not strings.
    if (script == "install") {
        out.push_back(Trigger{.action = Trigger::Action::open, .source = Trigger::Source::npmTask, .file = packageFile,
                              .label = "install", .command = "npm install"});
        names = {"preinstall", "install", "postinstall", "prepublish", "preprepare", "prepare", "postprepare"};
    } else {
        names = {"pre" + std::string(script), std::string(script), "post" + std::string(script)};
    }
    for (const std::string& name : names) {
        const auto* text = stringMember(scripts, name);
        if (!text) continue;
        out.push_back(Trigger{.action = Trigger::Action::open, .source = Trigger::Source::npmTask, .file = packageFile,
                              .label = "scripts." + name, .command = *text});
    }
    return out;
}

// Resolves a key to one package.json and returns the triggers of its script. With `walkUp`, used
// for tasks declared in a task file, the search climbs to the nearest package.json and records a
// failure to find one. Without it, used for detected tasks, the path is taken as it stands and an
// absent file passes silently, since the key may be just one reading of a label.
std::vector<Trigger> npmTaskTriggers(const NpmKey& key, bool walkUp, RepoSnapshot& s, ScriptsCache& cache) {
    const std::string start = packageFileOf(key.path);
    if (start == ".." || start.starts_with("../")) {
        if (walkUp)
            s.noteUnchecked({.file = start, .reason = "unreadable", .trigger = start, .moment = RepoMoment::folderOpen, .count = std::nullopt});
        return {};
    }
    std::string packageFile = start;
    if (walkUp) {
        bool found = false;
        bool refused = false;
        // Climbs one folder at a time: "a/b/package.json", then "a/package.json", then
        // "package.json", whose empty parent ends the loop.
        for (;;) {
            if (s.exists(packageFile)) {
                found = true;
                break;
            }
            // A refused file ends the climb, as it may be the package that applies; going further
            // up could pick the scripts of a different one. The read below then deals with it.
            if (s.isRefused(packageFile)) {
                refused = true;
                break;
            }
            const std::string folder = parentFolder(packageFile);
            if (folder.empty()) break;
            packageFile = packageFileOf(parentFolder(folder));
        }
        if (!found && !refused) {
            s.noteUnchecked({.file = start, .reason = "unreadable", .trigger = start, .moment = RepoMoment::folderOpen, .count = std::nullopt});
            return {};
        }
    }
    // An entry is stored even when the read fails, with no scripts in it. A package.json shared by
    // many tasks is thus read once in the pass, and its failure or parse issues are recorded once.
    auto cached = cache.find(packageFile);
    if (cached == cache.end()) {
        JSONObject scripts;
        if (const auto text = s.read(packageFile, s.caps.runPathFile, true)) {
            auto parsed = JSONC::parse(*text, false);
            noteParseIssues(s, packageFile, parsed.issues, RepoMoment::folderOpen,
                            [](const JSONC::Path& path) { return path[0] == "scripts"; });
            if (parsed.object)
                if (const JSONValue* member = parsed.object->find("scripts"); member && member->asObject())
                    scripts = *member->asObject();
        } else if (const auto failed = s.failures.find(RepoPathRules::normalize(packageFile));
                   failed != s.failures.end() && failed->second != Failure::cancelled) {
            s.noteUnchecked({.file = packageFile, .reason = std::string(RepoSnapshot::toString(failed->second)),
                             .trigger = packageFile, .moment = RepoMoment::folderOpen, .count = std::nullopt});
        }
        cached = cache.emplace(packageFile, std::move(scripts)).first;
    }
    return npmTaskScriptTriggers(key.script, packageFile, cached->second);
}

// Appends the triggers not yet in `seen`, keeping their order. The task file is set before the
// lookup, so that triggers are compared in the form they are stored in. The insertion copies the
// trigger, which leaves it free to be moved into the result.
void appendNewTriggers(std::vector<Trigger> triggers, std::unordered_set<Trigger>& seen, std::vector<Trigger>& into,
                       const std::string* taskFile) {
    for (auto& trigger : triggers) {
        if (taskFile) trigger.taskFile = *taskFile;
        if (seen.insert(trigger).second) into.push_back(std::move(trigger));
    }
}

std::vector<Trigger> editorTaskTriggers(RepoSnapshot& s) {
    std::vector<Trigger> out;
    std::unordered_set<Trigger> seen;
    ScriptsCache cache;
    const bool autoDetect = npmAutoDetect(s);

    const std::vector<std::string> taskFiles = taskFilesOf(s);
    for (const std::string& path : taskFiles) {
        const bool workspaceFile = path.ends_with(workspaceSuffix);
        const auto text = s.read(path, s.caps.runPathFile, true);
        if (!text) {
            // No recorded failure means there is nothing to report, as for a task file the project
            // does not have.
            if (const auto failed = s.failures.find(RepoPathRules::normalize(path)); failed != s.failures.end())
                noteTaskFileFailure(s, path, failed->second);
            continue;
        }
        const auto parsed = JSONC::parse(*text, false);
        noteParseIssues(s, path, parsed.issues, RepoMoment::folderOpen,
                        [](const JSONC::Path& key) { return key[0] == "tasks"; });
        if (!parsed.object) continue;
        const JSONValue* tasksMember = parsed.object->find("tasks");
        // A workspace file nests the list one level deeper: its "tasks" member is an object whose
        // own "tasks" is the array, as in {"tasks": {"tasks": [...]}}.
        if (workspaceFile) {
            const JSONObject* inner = tasksMember ? tasksMember->asObject() : nullptr;
            tasksMember = inner ? inner->find("tasks") : nullptr;
        }
        const JSONValue::Array* array = tasksMember ? tasksMember->asArray() : nullptr;
        if (!array) continue;
        // The folder the editor puts in for ${workspaceFolder}: the project's
        // own for its task files, a workspace file's for its tasks.
        const std::string folder = workspaceFile && path.find('/') != std::string::npos ? "./" + parentFolder(path) : ".";

        // These pointers reach into `parsed`, so they are valid just for this round of the loop.
        // Elements that are not objects are left out, and indexes count the remaining ones.
        std::vector<const JSONObject*> tasks;
        std::vector<std::optional<NpmKey>> npmKeys;
        // A name or npm key can belong to several tasks, so each maps to a list of indexes, and a
        // dependency on it follows them all.
        std::unordered_map<std::string, std::vector<std::int64_t>> nameIndex;
        std::unordered_map<NpmKey, std::vector<std::int64_t>> npmIndex;
        for (const auto& element : *array) {
            const JSONObject* task = element.asObject();
            if (!task) continue;
            const auto index = static_cast<std::int64_t>(tasks.size());
            tasks.push_back(task);
            npmKeys.push_back(npmTaskKey(*task));
            for (auto& name : taskNames(*task, npmKeys.back())) nameIndex[std::move(name)].push_back(index);
            if (npmKeys.back()) npmIndex[*npmKeys.back()].push_back(index);
        }

        std::deque<TaskNode> worklist;
        std::unordered_set<TaskNode> visited;
        std::unordered_set<Dependency> expanded;
        for (std::size_t k = 0; k < tasks.size(); ++k) {
            // Tasks that do not run on folder open are not seeded, but can still be reached as
            // dependencies of those that do.
            if (!EditorTasks::runsOnFolderOpen(*tasks[k])) continue;
            TaskNode node{static_cast<std::int64_t>(k)};
            visited.insert(node);
            worklist.push_back(std::move(node));
        }
        // `visited` admits a node once, which also ends cycles: if A depends on B and B on A, A is
        // already marked when B names it.
        const auto push = [&](TaskNode node) {
            if (visited.insert(node).second) worklist.push_back(std::move(node));
        };
        while (!worklist.empty()) {
            const TaskNode node = std::move(worklist.front());
            worklist.pop_front();
            // A detected task comes from a package.json and has no task entry, hence no
            // `dependsOn` to follow.
            if (const auto* detected = std::get_if<NpmKey>(&node.value)) {
                appendNewTriggers(npmTaskTriggers(*detected, false, s, cache), seen, out, &path);
                continue;
            }
            const auto index = static_cast<std::size_t>(std::get<std::int64_t>(node.value));
            const JSONObject& task = *tasks[index];
            if (const auto& key = npmKeys[index]) {
                appendNewTriggers(npmTaskTriggers(*key, true, s, cache), seen, out, &path);
            } else {
                std::vector<Trigger> made;
                for (const auto& entry : EditorTasks::commands(task)) {
                    made.push_back(Trigger{.action = Trigger::Action::open, .source = Trigger::Source::task, .file = path,
                                           .label = "tasks[" + std::to_string(index) + "]" + entry.suffix,
                                           .command = ProjectVariables::inEditorTask(entry.line, folder)});
                }
                // No task file is passed, because `file` already names it; npm triggers name the
                // package.json there and need the task file beside it.
                appendNewTriggers(std::move(made), seen, out);
            }
            for (auto& dependency : taskDependencies(task)) {
                // Two tasks may share a dependency. Expanding it once per file also keeps an
                // over-long label from being recorded again for each task that names it.
                if (!expanded.insert(dependency).second) continue;
                if (const auto* npm = std::get_if<NpmKey>(&dependency.value)) {
                    if (const auto found = npmIndex.find(*npm); found != npmIndex.end())
                        for (std::int64_t k : found->second) push(TaskNode{k});
                    // The key may match tasks declared in this file and also a script the editor
                    // detects by itself, so both are followed. A trigger reached both ways is
                    // dropped by `seen` if equal.
                    if (autoDetect && !isExcludedNpmFolder(npm->path)) push(TaskNode{*npm});
                } else {
                    const std::string& label = std::get<Dependency::Name>(dependency.value).label;
                    if (const auto found = nameIndex.find(label); found != nameIndex.end())
                        for (std::int64_t k : found->second) push(TaskNode{k});
                    // A label can likewise name declared tasks and detected ones, so a match above
                    // does not end the search.
                    if (autoDetect)
                        for (auto& detected : detectedNpmTasks(label, path, s)) push(std::move(detected));
                }
            }
        }
    }
    return out;
}

}  // namespace tarnu::TriggerMap
