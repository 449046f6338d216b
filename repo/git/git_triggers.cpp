// The git hooks collector and the git configuration collector.
#include <fnmatch.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/base/canonical_path.h"
#include "core/base/identity.h"
#include "repo/triggers/run_input.h"
#include "repo/git/git_config.h"
#include "repo/git/git_triggers.h"
#include "repo/git/hook_manager_triggers.h"
#include "repo/git/hook_manager_configs.h"
#include "repo/git/hook_wrappers.h"
#include "repo/scan/repo_snapshot_support.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/workflow/dev_workflow_rules.h"
#include "repo/triggers/npm_scripts.h"
#include "repo/workflow/template_hook.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu::TriggerMap {

namespace {

constexpr std::string_view hooksPathReason = "core.hooksPath";

struct Candidate {
    std::string path;
    std::optional<std::string> reason;
    // A hooks folder git fills from its template when it makes the repository.
    bool fromTemplate = false;
};

std::string lastPart(std::string_view path) { return std::string(RepoPathRules::lastComponent(path)); }

// The hook a file of a hooks folder runs as: its name when that is one of
// git's hook names, or the hook whose former file pre-commit keeps beside
// its wrapper as "<hook>.legacy" (the wrapper runs it on every call); none
// for any other file.
std::optional<std::string> hookOfFile(std::string_view path) {
    std::string_view name = RepoPathRules::lastComponent(path);
    if (name.ends_with(".legacy")) name.remove_suffix(7);
    if (!DevWorkflowRules::hookNames().contains(std::string(name))) return std::nullopt;
    return std::string(name);
}

bool namesGitHook(std::string_view path) { return hookOfFile(path).has_value(); }

// The clone check's own hook, copied in from the product's template, is no
// hook of the project.
bool isTemplateCopy(std::string_view path, const std::string& text) {
    return TemplateHook::sameAsTemplate({TemplateHook::Read::Kind::bytes, text},
                                        TemplateHook::written(RepoPathRules::lastComponent(path)));
}

void noteUnreadable(RepoSnapshot& snapshot, const std::string& file) {
    snapshot.noteUnchecked({.file = file, .reason = "unreadable", .trigger = file, .moment = RepoMoment::gitHook,
                            .count = std::nullopt});
}

// A hook file's trigger; it runs at the hook it is named for, and at any
// other whose file reaches it (added later).
Trigger hookTrigger(std::string file, std::string label, std::optional<std::string> text,
                    std::optional<std::string> reason) {
    std::vector<std::string> hooks;
    if (std::optional<std::string> hook = hookOfFile(label)) hooks.push_back(std::move(*hook));
    return Trigger{.action = Trigger::Action::commit,
                   .source = Trigger::Source::gitHook,
                   .file = std::move(file),
                   .label = std::move(label),
                   .command = std::move(text),
                   .reason = std::move(reason),
                   .hooks = std::move(hooks)};
}

}  // namespace

namespace {

// Which hook managers' configurations the scan read.
struct ManagerReads {
    bool lefthook = false;
    bool preCommit = false;
};

std::vector<Trigger> managerTriggers(RepoSnapshot& snapshot, ManagerReads& reads) {
    ManagerConfigReads read;
    std::vector<Trigger> out = managerConfigTriggers(snapshot, read);
    reads.lefthook = read.lefthook;
    reads.preCommit = read.preCommit;
    return out;
}

// How a hook file is judged: by its own text, or, for a wrapper a hook
// manager wrote, by the configuration it runs. Such a wrapper keeps an empty
// command: it runs nothing of its own, but when the configuration it runs
// was not read it still tells of an active hook.
struct Judged {
    std::optional<std::string> command;
    bool managed = false;
};

// The project path a wrapper's absolute program path reaches, as written
// or as the file system resolves it (a link out of the project and back).
std::optional<std::string> programInProject(const std::string& program, const RepoSnapshot& snapshot) {
    if (auto inside = GitConfig::projectPath(program, "", snapshot)) return inside;
    if (const auto real = CanonicalPath::real(program)) return snapshot.relativeToRealRoot(*real);
    return std::nullopt;
}

// A lefthook wrapper's own program path: outside the project it is the
// user's install; inside it only lefthook's own packages under the top
// node_modules folder are one.
bool isInstalledProgram(const std::string& program, const RepoSnapshot& snapshot) {
    const auto inside = programInProject(program, snapshot);
    if (!inside) return true;
    for (const std::string_view package : {"node_modules/lefthook/", "node_modules/@evilmartians/lefthook/",
                                           "node_modules/@evilmartians/lefthook-installer/"})
        if (inside->starts_with(package)) return true;
    // The per-platform packages: node_modules/lefthook-<os>-<cpu>/bin/lefthook.
    const std::string_view rest = std::string_view(*inside).substr(std::min(inside->size(), std::size_t{13}));
    return inside->starts_with("node_modules/lefthook-") && rest.find('/') != std::string_view::npos &&
           rest.substr(rest.find('/')) == "/bin/lefthook";
}

// The interpreter a pre-commit wrapper runs: the user's own only outside
// the project.
bool isOutsideInterpreter(const std::string& interpreter, const RepoSnapshot& snapshot) {
    return !programInProject(interpreter, snapshot);
}

struct WrapperJudge {
    RepoSnapshot& snapshot;
    const ManagerReads& reads;
    // The configurations' commands; pre-commit configurations a wrapper
    // names are added here.
    std::vector<Trigger>& managed;
    std::unordered_set<std::string> configsRead{};
    // The pre-commit wrappers seen, by the configuration they run: the hook
    // git runs each as and the hook type it passes ("" when it names none).
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> installed{};
    // The lefthook wrappers seen: the hook git runs each as and the hook
    // whose commands it runs.
    std::vector<std::pair<std::string, std::string>> lefthookRuns{};

    // The wrapper's text judged by the configuration it runs, when it is a
    // wrapper as its manager writes it.
    Judged judge(const std::string& file, std::string text) {
        const auto wrapper = HookWrappers::recognise(text);
        if (!wrapper) return {std::move(text), false};
        switch (wrapper->manager) {
            case HookWrappers::Manager::lefthook:
                for (const auto& program : wrapper->programs) {
                    if (!isInstalledProgram(program, snapshot)) return {std::move(text), false};
                }
                lefthookRuns.emplace_back(lastPart(file), wrapper->hook);
                return {std::string(), reads.lefthook};
            case HookWrappers::Manager::preCommit:
                if (!isOutsideInterpreter(wrapper->interpreter, snapshot)) return {std::move(text), false};
                shadowingPackage(file);
                return {std::string(), preCommitConfig(wrapper->config, file, wrapper->hook)};
            case HookWrappers::Manager::simpleGitHooks: {
                const std::string hook = lastPart(file);
                const bool configured = std::any_of(managed.begin(), managed.end(), [&](const Trigger& t) {
                    return t.label == hook && t.command == wrapper->command &&
                           (t.file == "package.json" || std::ranges::find(HookManagerConfigs::simpleGitHooksFiles, t.file) !=
                                                           std::end(HookManagerConfigs::simpleGitHooksFiles));
                });
                if (!configured) return {std::move(text), false};
                return {std::string(), true};
            }
            case HookWrappers::Manager::husky: return {std::move(text), false};
        }
        return {std::move(text), false};
    }

    // A hook or package script (`file`) that sets LEFTHOOK_CONFIG for the
    // lefthook or git it runs (in front of the command, or declared before
    // it) runs the configuration it names: one in the project is read as
    // lefthook's main file, any other is an unchecked run input of `file`.
    void lefthookNamed(const std::string& file, const std::string& text) {
        if (text.find("LEFTHOOK_CONFIG") == std::string::npos) return;
        for (const RepoTrigger& t : RepoTriggers::matchAll(text)) {
            if (!t.lefthookConfiguration) continue;
            const std::string& written = *t.lefthookConfiguration;
            const auto inside = written.find_first_of("$`") == std::string::npos
                                    ? GitConfig::projectPath(written, "", snapshot)
                                    : std::nullopt;
            if (!inside) {
                Reachability::noteUnreadRunInput(snapshot,
                                                 {.file = written, .reason = "unreadable", .trigger = file,
                                                  .moment = RepoMoment::gitHook, .count = std::nullopt},
                                                 false);
                continue;
            }
            if (!configsRead.insert(*inside).second) continue;
            for (Trigger& named : lefthookConfigTriggers(snapshot, *inside)) managed.push_back(std::move(named));
        }
    }

    // A hook, package script or configured command (`file`, run in the
    // project folder `folder`) that runs `pre-commit try-repo REPO` runs the
    // hooks of REPO's hook list.
    void tryRepoNamed(const std::string& file, const std::string& folder, const std::string& text) {
        for (Trigger& hook : tryRepoTriggers(snapshot, file, folder, text, configsRead)) managed.push_back(std::move(hook));
    }

    // The wrapper runs `python -mpre_commit` from the work tree's top, where
    // a pre_commit module of the project comes first on the import path:
    // its files run at the hook the wrapper is installed as.
    void shadowingPackage(const std::string& wrapper) {
        std::vector<std::string> files;
        if (snapshot.exists("pre_commit.py") || snapshot.isRefused("pre_commit.py")) files.emplace_back("pre_commit.py");
        std::size_t kept = 0;
        for (const std::string& listed : snapshot.files) {
            if (!listed.starts_with("pre_commit/") || !listed.ends_with(".py")) continue;
            if (++kept > HookWrappers::sourcedKept) {
                snapshot.noteGap(std::string(RepoGapTokens::reachable));
                break;
            }
            files.push_back(listed);
        }
        const std::string hook = lastPart(wrapper);
        for (const std::string& file : files) {
            auto text = GitConfig::readRunInput(file, wrapper, snapshot);
            if (!text) continue;
            managed.push_back(hookTrigger(file, hook, std::move(*text), std::nullopt));
            managed.back().hooks = {hook};
        }
    }

    // Whether the configuration a pre-commit wrapper names was read; one
    // other than the default file is read here, its commands judged.
    bool preCommitConfig(const std::string& config, const std::string& wrapper, const std::string& type) {
        const auto inside = GitConfig::projectPath(config, "", snapshot);
        if (inside) installed[*inside].emplace_back(lastPart(wrapper), type);
        return readPreCommitConfig(inside, config, wrapper);
    }

    // A pre-commit configuration named from `from`, by its project path
    // (none when it lies outside the project: recorded unchecked).
    bool readPreCommitConfig(const std::optional<std::string>& inside, const std::string& written,
                             const std::string& from) {
        if (!inside) {
            Reachability::noteUnreadRunInput(snapshot,
                                             {.file = written, .reason = "unreadable", .trigger = from,
                                              .moment = RepoMoment::gitHook, .count = std::nullopt},
                                             false);
            return false;
        }
        if (*inside == HookManagerConfigs::preCommitFile) return reads.preCommit;
        if (configsRead.contains(*inside)) return true;
        const auto text = GitConfig::readRunInput(*inside, from, snapshot);
        if (!text) {
            // Watched while absent: pre-commit reads it once it comes.
            if (!snapshot.stamps.contains(*inside)) {
                for (auto& [path, line] : RepoScanner::stamps({*inside}, snapshot.root, snapshot.weakTimes))
                    snapshot.stamps.emplace(path, std::move(line));
            }
            return false;
        }
        configsRead.insert(*inside);
        for (Trigger& t : preCommitConfigTriggers(snapshot, *inside, *text)) managed.push_back(std::move(t));
        return true;
    }
};

// The pre-commit installs of the project's package scripts (those of the
// package files an install runs): the configuration each names with "-c"
// is read as one a wrapper names, relative to the folder the script runs
// in (pre-commit falls back to the project root for a path not there), and
// the hook types "-t" names install its hooks. A configuration outside the
// project, or in a folder the script's line does not tell, is unchecked. A
// script that sets LEFTHOOK_CONFIG for the lefthook or git it runs runs the
// configuration it names, as a hook that sets it does.
void scriptInstalls(RepoSnapshot& snapshot, WrapperJudge& judge) {
    for (const std::string& file : requiredPackageFiles(snapshot)) {
        const auto text = snapshot.read(file, snapshot.caps.runPathFile, true);
        if (!text || (text->find("pre-commit") == std::string::npos && text->find("LEFTHOOK_CONFIG") == std::string::npos))
            continue;
        const JSONC::Parsed parsed = JSONC::parse(*text, true);
        const JSONValue* scripts = parsed.object ? parsed.object->find("scripts") : nullptr;
        const JSONObject* table = scripts ? scripts->asObject() : nullptr;
        if (!table) continue;
        const std::string folder(snapshot_support::parentOf(file));
        for (const auto& [name, value] : table->members()) {
            const std::string* command = value.asString();
            if (!command) continue;
            const std::string from = file + " scripts." + name;
            judge.lefthookNamed(from, *command);
            if (command->find("pre-commit") == std::string::npos) continue;
            judge.tryRepoNamed(from, folder, *command);
            for (const RepoTrigger& t : RepoTriggers::matchAll(*command)) {
                if (t.command != "pre-commit" || (!t.configuration && t.hookTypes.empty())) continue;
                const std::string written = t.configuration.value_or(std::string(HookManagerConfigs::preCommitFile));
                std::optional<std::string> inside;
                if (!t.folderUnknown && !(t.directory && t.directory->starts_with('~'))) {
                    const std::string where =
                        t.directory ? RepoTriggers::joinDirectory(folder.empty() ? std::nullopt : std::optional(folder),
                                                                  *t.directory)
                                    : folder;
                    const std::string joined = written.starts_with('/') || where.empty() ? written : where + "/" + written;
                    inside = GitConfig::projectPath(joined, "", snapshot);
                    if (inside && !snapshot.exists(*inside) && !snapshot.isRefused(*inside) && !written.starts_with('/'))
                        inside = GitConfig::projectPath(written, "", snapshot);
                }
                if (inside)
                    for (const std::string& type : t.hookTypes) judge.installed[*inside].emplace_back(type, type);
                if (t.configuration) judge.readPreCommitConfig(inside, written, from);
            }
        }
    }
}

// The hooks that run the managers' commands, as their installed wrappers
// tell: a wrapper runs the commands of the hook it names at the git hook it
// is installed as, and a pre-commit hook whose stages are not named runs at
// every hook type installed for its configuration. A wrapper that names no
// hook leaves the hooks of the commands it may run unknown.
void addInstalledHooks(std::vector<Trigger>& managed, const WrapperJudge& judge) {
    for (Trigger& t : managed) {
        if (t.hooks.empty()) continue;
        std::vector<std::string> hooks = t.hooks;
        const auto add = [&](const std::string& hook) {
            if (std::ranges::find(hooks, hook) == hooks.end()) hooks.push_back(hook);
        };
        const auto names = [&](const std::string& hook) { return std::ranges::find(t.hooks, hook) != t.hooks.end(); };
        bool unknown = false;
        for (const auto& [at, hook] : judge.lefthookRuns) {
            if (hook.empty()) unknown = true;
            else if (names(hook)) add(at);
        }
        if (const auto found = judge.installed.find(t.file); found != judge.installed.end()) {
            for (const auto& [at, type] : found->second) {
                if (type.empty()) {
                    unknown = true;
                } else if (t.atInstalledHooks) {
                    add(type);
                    add(at);
                } else if (names(type)) {
                    add(at);
                }
            }
        }
        if (unknown) hooks.clear();
        t.hooks = std::move(hooks);
    }
}

// How deep the files a hook sources beside it are followed.
constexpr int deepestSourcing = 4;

// The hooks a text runs a manager's `run` command for (`lefthook run
// pre-push`, through any launcher), each as written after `run` and its
// options ("" where no word follows); none when it runs no such command.
std::vector<std::string> managerRuns(std::string_view text, std::string_view manager) {
    std::vector<std::string> out;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (std::size_t at = text.find(manager); at != std::string_view::npos; at = text.find(manager, at + 1)) {
        std::size_t next = at + manager.size();
        if (next >= text.size() || !blank(text[next])) continue;
        while (next < text.size() && blank(text[next])) ++next;
        if (!text.substr(next).starts_with("run") || (next + 3 < text.size() && !blank(text[next + 3]) &&
                                                       text[next + 3] != '\n' && text[next + 3] != ';' &&
                                                       text[next + 3] != '&' && text[next + 3] != '|'))
            continue;
        next += 3;
        std::string word;
        for (;;) {
            while (next < text.size() && blank(text[next])) ++next;
            std::size_t end = next;
            while (end < text.size() && !blank(text[end]) && text[end] != '\n' && text[end] != ';' && text[end] != '&' &&
                   text[end] != '|')
                ++end;
            word.assign(text.substr(next, end - next));
            next = end;
            if (!word.starts_with('-')) break;
        }
        if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front())
            word = word.substr(1, word.size() - 2);
        out.push_back(std::move(word));
        if (out.size() >= 16) break;
    }
    return out;
}

// A hook or a manager's command that runs a manager for another hook
// (`lefthook run pre-push`, `pre-commit run --hook-stage pre-push`): the
// commands of that hook run wherever the one that calls them runs. Where
// the hook run cannot be told, the manager's commands may run at any hook.
void addHooksRunByCommands(const std::vector<Trigger>& hooks, std::vector<Trigger>& managed, const WrapperJudge& judge) {
    const auto isPreCommit = [&](const Trigger& t) {
        return t.file == HookManagerConfigs::preCommitFile || judge.installed.contains(t.file) ||
               judge.configsRead.contains(t.file);
    };
    const auto isSimpleGitHooks = [](const Trigger& t) {
        return t.file == "package.json" || std::ranges::find(HookManagerConfigs::simpleGitHooksFiles, t.file) !=
                                               std::end(HookManagerConfigs::simpleGitHooksFiles);
    };
    // Each round may let a command reach one hook further.
    for (int round = 0; round < 4; ++round) {
        bool changed = false;
        const auto spread = [&](const Trigger& caller) {
            if (!caller.command || caller.command->empty()) return;
            const std::string& text = *caller.command;
            const std::vector<std::string> named = managerRuns(text, "lefthook");
            const bool lefthook = !named.empty();
            const bool preCommit = !managerRuns(text, "pre-commit").empty();
            if (!lefthook && !preCommit) return;
            // A hook named by a variable, or not at all, may be any.
            const bool unknown = std::ranges::any_of(named, [](const std::string& hook) {
                return !HookManagerConfigs::isGitHook(hook);
            });
            for (Trigger& target : managed) {
                if (&target == &caller || target.hooks.empty() || isSimpleGitHooks(target)) continue;
                const bool reached = isPreCommit(target) ? preCommit
                                                         : lefthook && (unknown || std::ranges::any_of(named, [&](const std::string& h) {
                                                                           return std::ranges::find(target.hooks, h) != target.hooks.end();
                                                                       }));
                if (!reached) continue;
                // pre-commit's stages and lefthook's unnamed runs: any hook.
                if (caller.hooks.empty() || isPreCommit(target) || unknown) {
                    target.hooks.clear();
                    changed = true;
                    continue;
                }
                for (const std::string& hook : caller.hooks) {
                    if (std::ranges::find(target.hooks, hook) != target.hooks.end()) continue;
                    target.hooks.push_back(hook);
                    changed = true;
                }
            }
        };
        for (const Trigger& t : hooks) spread(t);
        for (std::size_t i = 0; i < managed.size(); ++i) spread(managed[i]);
        if (!changed) break;
    }
}

}  // namespace

std::vector<Trigger> hookManagerTriggers(RepoSnapshot& snapshot) {
    ManagerReads reads;
    return managerTriggers(snapshot, reads);
}

std::vector<Trigger> gitHookTriggers(RepoSnapshot& snapshot) {
    std::vector<Candidate> candidates;
    // A file of a hooks folder is a hook only under one of git's hook names
    // (never a ".sample" one); a helper beside the hooks is reached through
    // the hooks that source it. A hook that is a link the project cannot
    // follow is still a hook git runs.
    const auto addFiles = [&](const std::string& folder, const std::optional<std::string>& reason, bool fromTemplate) {
        std::vector<std::string> refused;
        for (auto& file : snapshot.listRunInput(folder, false, [&](const std::string& link) { refused.push_back(link); })) {
            if (!namesGitHook(file)) continue;
            candidates.push_back({std::move(file), reason, fromTemplate});
        }
        for (auto& link : refused) {
            if (namesGitHook(link)) candidates.push_back({std::move(link), reason, fromTemplate});
        }
    };
    addFiles(".husky", std::nullopt, false);
    addFiles(".githooks", std::nullopt, false);

    // git takes the last value.
    std::optional<std::string> hooksPath;
    std::string hooksPathFile;
    // git runs hooks in the work tree `core.worktree` names (from the git
    // folder of its file), where a relative hooks folder is found.
    std::optional<std::string> workTree;
    GitConfig::gather(snapshot, [&](std::string_view key, std::string_view value, const std::string& file) {
        if (key == "core.hookspath") {
            hooksPath = std::string(value);
            hooksPathFile = file;
        } else if (key == "core.worktree" && !value.empty()) {
            std::string root = snapshot.rootPath;
            while (root.size() > 1 && root.ends_with('/')) root.pop_back();
            const std::string folder(snapshot_support::parentOf(file));
            const std::string gitDir = file.starts_with('/') ? folder : root + "/" + folder;
            workTree = GitConfig::worktreeFolder(value, gitDir);
        }
    });
    // With core.hooksPath set git runs the hooks of that folder only: the
    // files left in a git directory's hooks folder do not run.
    if (!hooksPath) {
        for (const auto& dir : GitConfig::gitDirs(snapshot))
            addFiles(RepoPathRules::normalize(dir + "/hooks"), std::nullopt, true);
    }
    std::optional<std::string> outsideHooksPath;
    // An absolute or home-relative folder, and any under another work tree,
    // is placed as the fast path's probe places it (another user's home is
    // looked up here); a relative one stays as written, from the top, as it
    // is shown.
    if (hooksPath && !hooksPath->empty() && (workTree || hooksPath->starts_with('/') || hooksPath->starts_with('~'))) {
        auto placed = GitConfig::hooksFolder(*hooksPath, workTree.value_or(snapshot.rootPath),
                                             TarnuIdentity::homeFolder().string());
        if (!placed) placed = GitConfig::expandHome(*hooksPath);
        if (placed) {
            hooksPath = std::move(*placed);
        } else {
            Reachability::noteUnreadRunInput(snapshot,
                                             {.file = *hooksPath, .reason = "unreadable", .trigger = hooksPathFile,
                                              .moment = RepoMoment::gitHook, .count = std::nullopt},
                                             false);
            hooksPath.reset();
        }
    }
    if (hooksPath) {
        if (const auto inside = GitConfig::projectPath(*hooksPath, "", snapshot)) {
            addFiles(*inside, std::string(hooksPathReason), false);
        } else {
            outsideHooksPath = hooksPath;
        }
    }

    ManagerReads reads;
    std::vector<Trigger> managed = managerTriggers(snapshot, reads);
    WrapperJudge judge{snapshot, reads, managed};
    scriptInstalls(snapshot, judge);

    std::vector<Trigger> out;
    std::unordered_set<std::string> seen;
    // The files a hook sources from its own folder run with it: each is
    // judged as part of the hook, unless it is one of husky's runners. The
    // runner of husky 9 runs the hook of the same name one folder up, which
    // is then a hook as well.
    // Each sourced file once, with husky's runner it is, if any.
    std::unordered_map<std::string, std::optional<HookWrappers::Runner>> sourcedFiles;
    // The project files a hook's text names beside it or from the top: a
    // pattern gives every listed file it matches; one that leaves the
    // project is an unchecked run input of the hook.
    const auto helperFiles = [&](const std::string& text, const std::string& folder) {
        std::vector<std::string> files;
        for (const auto& helper : HookWrappers::helpersBeside(text)) {
            const std::string base = helper.fromTop ? std::string() : folder;
            if (helper.path.find_first_of("*?[") != std::string::npos) {
                const std::string pattern = RepoPathRules::normalize(base.empty() ? helper.path : base + "/" + helper.path);
                if (pattern.starts_with("..")) continue;
                // A pattern in the last part only: that folder's files.
                const std::size_t slash = pattern.rfind('/');
                const std::string parent = slash == std::string::npos ? std::string() : pattern.substr(0, slash);
                const bool lastOnly = parent.find_first_of("*?[") == std::string::npos;
                const std::vector<std::string> names =
                    lastOnly ? snapshot.listRunInput(parent, false) : snapshot.files;
                std::size_t matched = 0;
                for (const std::string& listed : names) {
                    if (::fnmatch(pattern.c_str(), listed.c_str(), FNM_PATHNAME | FNM_PERIOD) != 0) continue;
                    if (++matched > HookWrappers::sourcedKept) {
                        snapshot.noteGap(std::string(RepoGapTokens::reachable));
                        break;
                    }
                    files.push_back(listed);
                }
                continue;
            }
            if (auto path = GitConfig::projectPath(helper.path, base, snapshot)) {
                files.push_back(std::move(*path));
            } else {
                snapshot.noteUnchecked({.file = helper.path, .reason = "unreadable", .trigger = folder,
                                        .moment = RepoMoment::gitHook, .count = std::nullopt});
                snapshot.noteGap(std::string(RepoGapTokens::runInputPrefix) + helper.path);
            }
        }
        return files;
    };
    const auto followSourced = [&](const std::string& hookFile, const std::string& text,
                                   const std::optional<std::string>& reason) {
        struct Step {
            std::string file;
            std::string text;
            int depth;
        };
        std::vector<Step> steps{{hookFile, text, 0}};
        bool reachesHookAbove = false;
        while (!steps.empty()) {
            Step step = std::move(steps.back());
            steps.pop_back();
            if (step.depth >= deepestSourcing) continue;
            const std::string folder(snapshot_support::parentOf(step.file));
            for (const std::string& helper : helperFiles(step.text, folder)) {
                const std::optional<std::string> path = helper;
                std::optional<HookWrappers::Runner> runner;
                if (const auto known = sourcedFiles.find(*path); known != sourcedFiles.end()) {
                    runner = known->second;
                } else {
                    auto sourcedText = GitConfig::readRunInput(*path, hookFile, snapshot);
                    if (sourcedText) runner = HookWrappers::runner(*sourcedText);
                    sourcedFiles.emplace(*path, runner);
                    if (sourcedText && !runner) {
                        steps.push_back({*path, *sourcedText, step.depth + 1});
                        out.push_back(hookTrigger(*path, lastPart(hookFile), std::move(*sourcedText), reason));
                        // It runs at the hook that reaches it, whatever its
                        // own name (a pre-commit that runs the pre-push file).
                        out.back().hooks = {lastPart(hookFile)};
                    }
                }
                if (runner == HookWrappers::Runner::runsFolderAbove) {
                    reachesHookAbove = true;
                    const std::string above(snapshot_support::parentOf(snapshot_support::parentOf(*path)));
                    candidates.push_back({RepoPathRules::normalize(above.empty() ? lastPart(hookFile)
                                                                                 : above + "/" + lastPart(hookFile)),
                                          reason, false});
                }
            }
        }
        return reachesHookAbove;
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate c = candidates[i];
        if (!seen.insert(c.path).second) continue;
        auto text = GitConfig::readRunInput(c.path, c.path, snapshot);
        if (!text) continue;
        if (c.fromTemplate && isTemplateCopy(c.path, *text)) continue;
        const bool stub = HookWrappers::isHuskyStub(*text);
        // A manager's wrapper names only the manager's own program files.
        const auto wrapper = HookWrappers::recognise(*text);
        const bool wrapperOnly = wrapper && wrapper->manager != HookWrappers::Manager::husky;
        const bool runsHookAbove = !wrapperOnly && followSourced(c.path, *text, c.reason);
        judge.lefthookNamed(c.path, *text);
        judge.tryRepoNamed(c.path, "", *text);
        Judged judged = judge.judge(c.path, std::move(*text));
        // husky's stub runs nothing of its own: the hook it reaches is judged.
        if (stub && runsHookAbove) judged = {std::string(), true};
        out.push_back(hookTrigger(c.path, hookOfFile(c.path).value_or(lastPart(c.path)), std::move(judged.command),
                                  std::move(c.reason)));
        out.back().managed = judged.managed;
    }

    struct Folder {
        GitConfig::Outside place;
        std::optional<std::string> reason;
        bool fromTemplate = false;
    };
    std::vector<Folder> folders;
    for (const auto& dir : GitConfig::outsideGitDirs(snapshot).dirs)
        folders.push_back({GitConfig::outside("hooks", dir.path, dir.label), std::nullopt, true});
    if (outsideHooksPath)
        folders.push_back({GitConfig::outside(*outsideHooksPath, snapshot.rootPath, ""), std::string(hooksPathReason), false});
    for (auto& folder : folders) {
        if (!seen.insert(folder.place.path).second) continue;
        auto hooks = GitConfig::outsideHookFiles(folder.place.path, folder.place.label, snapshot);
        if (hooks.incomplete) noteUnreadable(snapshot, folder.place.label);
        for (auto& file : hooks.files) {
            if (folder.fromTemplate && isTemplateCopy(file.label, file.text)) continue;
            judge.lefthookNamed(file.label, file.text);
            judge.tryRepoNamed(file.label, "", file.text);
            Judged judged = judge.judge(file.label, std::move(file.text));
            std::string label = lastPart(file.label);
            out.push_back(hookTrigger(std::move(file.label), std::move(label), std::move(judged.command), folder.reason));
            out.back().managed = judged.managed;
        }
    }
    // A manager's configured command that runs `pre-commit try-repo` runs
    // that repository's hooks, as a hook file that runs it does (both
    // managers run their commands from the work tree's top; a lefthook
    // command's root is a `cd` in front of it). The hooks so added are
    // followed in turn; each hook list is read once.
    for (std::size_t i = 0; i < managed.size(); ++i) {
        if (!managed[i].command || managed[i].command->find("try-repo") == std::string::npos) continue;
        const std::string file = managed[i].file;
        const std::string command = *managed[i].command;
        judge.tryRepoNamed(file, "", command);
    }
    addInstalledHooks(managed, judge);
    addHooksRunByCommands(out, managed, judge);
    for (auto& t : managed) out.push_back(std::move(t));
    return out;
}

std::vector<Trigger> gitConfigTriggers(RepoSnapshot& snapshot) {
    if (isLink(".git", snapshot) && GitConfig::gitDirs(snapshot).empty()) {
        noteUnreadable(snapshot, ".git");
    } else if (GitConfig::outsideGitDirs(snapshot).refused) {
        noteUnreadable(snapshot, ".git");
    }
    std::vector<Trigger> out;
    GitConfig::gather(snapshot, [&](std::string_view key, std::string_view value, const std::string& file) {
        const auto canonical = GitConfig::commandKey(key);
        if (!canonical) return;
        auto command = GitConfig::command(value, *canonical);
        if (!command) return;
        out.push_back(Trigger{.action = Trigger::Action::commit,
                              .source = Trigger::Source::gitConfig,
                              .file = file,
                              .label = std::string(key),
                              .command = std::move(command),
                              .reason = *canonical});
    });
    return out;
}

}  // namespace tarnu::TriggerMap
