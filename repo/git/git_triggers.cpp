// The git hooks collector and the git configuration collector.
#include <unordered_set>

#include "repo/git/git_config.h"
#include "repo/git/git_triggers.h"
#include "repo/git/hook_manager_configs.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/workflow/dev_workflow_rules.h"
#include "repo/workflow/template_hook.h"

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

bool isHookName(std::string_view path) {
    return DevWorkflowRules::hookNames().contains(std::string(RepoPathRules::lastComponent(path)));
}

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

Trigger hookTrigger(std::string file, std::string label, std::string text, std::optional<std::string> reason) {
    return Trigger{.action = Trigger::Action::commit,
                   .source = Trigger::Source::gitHook,
                   .file = std::move(file),
                   .label = std::move(label),
                   .command = std::move(text),
                   .reason = std::move(reason)};
}

// One trigger per command a hook manager's configuration file names, placed
// at the command's own line.
void addConfigCommands(const std::string& file, const std::string& text,
                       std::vector<HookManagerConfigs::Command> commands, std::vector<Trigger>& out) {
    RepoTriggerSourceLocations::Offsets offsets;
    for (const auto& c : commands) offsets.insert(c.offset);
    const RepoTriggerSourceLocations::Points points = RepoTriggerSourceLocations::points(offsets, text);
    for (auto& c : commands) {
        Trigger t = hookTrigger(file, std::move(c.hook), std::move(c.command), std::nullopt);
        t.sourcePath = std::vector<JSONC::SourceMap::Slot>{};
        if (const auto at = points.find(c.offset); at != points.end()) t.sourcePoint = at->second;
        out.push_back(std::move(t));
    }
}

}  // namespace

namespace {

// Which hook managers' configurations the scan read.
struct ManagerReads {
    bool lefthook = false;
    bool preCommit = false;
};

std::vector<Trigger> managerTriggers(RepoSnapshot& snapshot, ManagerReads& reads) {
    std::vector<Trigger> out;
    // A configuration that is not there is watched as well: the hooks a
    // manager installed run what it says once it comes.
    std::vector<std::string> unstamped;
    const auto readConfig = [&](std::string_view name) {
        std::string path(name);
        auto text = snapshot.read(path, snapshot.caps.perFile);
        if (!text && !snapshot.stamps.contains(path)) unstamped.push_back(std::move(path));
        return text;
    };
    for (const std::string_view name : HookManagerConfigs::lefthookFiles) {
        if (const auto text = readConfig(name)) {
            reads.lefthook = true;
            addConfigCommands(std::string(name), *text, HookManagerConfigs::lefthook(*text), out);
        }
    }
    if (const auto text = readConfig(HookManagerConfigs::preCommitFile)) {
        reads.preCommit = true;
        addConfigCommands(std::string(HookManagerConfigs::preCommitFile), *text, HookManagerConfigs::preCommit(*text),
                          out);
    }
    if (const auto text = readConfig("package.json"))
        addConfigCommands("package.json", *text, HookManagerConfigs::simpleGitHooks(*text, true), out);
    if (const auto text = readConfig(HookManagerConfigs::simpleGitHooksFile))
        addConfigCommands(std::string(HookManagerConfigs::simpleGitHooksFile), *text,
                          HookManagerConfigs::simpleGitHooks(*text, false), out);
    for (auto& [path, line] : RepoScanner::stamps(unstamped, snapshot.root, snapshot.weakTimes))
        snapshot.stamps.emplace(path, std::move(line));
    return out;
}

// A wrapper a hook manager installed in a git directory's hooks folder runs
// what the manager's configuration says: it is judged there, when that
// configuration was read.
bool managedAndRead(const std::string& text, const ManagerReads& reads) {
    if (!DevWorkflowRules::isGeneratedHook(text)) return false;
    if (text.find("call_lefthook run \"") != std::string::npos) return reads.lefthook;
    if (text.find("# File generated by pre-commit: ") != std::string::npos) return reads.preCommit;
    return false;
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
    // the hooks that run it.
    const auto addFiles = [&](const std::string& folder, const std::optional<std::string>& reason, bool fromTemplate) {
        for (auto& file : snapshot.listRunInput(folder, false)) {
            if (!isHookName(file)) continue;
            candidates.push_back({std::move(file), reason, fromTemplate});
        }
    };
    addFiles(".husky", std::nullopt, false);
    addFiles(".githooks", std::nullopt, false);
    for (const auto& dir : GitConfig::gitDirs(snapshot))
        addFiles(RepoPathRules::normalize(dir + "/hooks"), std::nullopt, true);

    // git takes the last value.
    std::optional<std::string> hooksPath;
    GitConfig::gather(snapshot, [&](std::string_view key, std::string_view value, const std::string&) {
        if (key == "core.hookspath") hooksPath = std::string(value);
    });
    std::optional<std::string> outsideHooksPath;
    if (hooksPath) {
        if (const auto inside = GitConfig::projectPath(*hooksPath, "", snapshot)) {
            addFiles(*inside, std::string(hooksPathReason), false);
        } else if (!hooksPath->starts_with('~')) {
            outsideHooksPath = hooksPath;
        }
    }

    ManagerReads reads;
    std::vector<Trigger> managed = managerTriggers(snapshot, reads);

    std::vector<Trigger> out;
    std::unordered_set<std::string> seen;
    for (auto& c : candidates) {
        if (!seen.insert(c.path).second) continue;
        auto text = snapshot.read(c.path, snapshot.caps.perFile);
        if (!text) continue;
        if (c.fromTemplate && isTemplateCopy(c.path, *text)) continue;
        const bool wrapper = c.fromTemplate && managedAndRead(*text, reads);
        out.push_back(hookTrigger(c.path, lastPart(c.path), std::move(*text), std::move(c.reason)));
        out.back().managed = wrapper;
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
        folders.push_back(
            {GitConfig::outside(*outsideHooksPath, snapshot.rootPath, ""), std::string(hooksPathReason), false});
    for (auto& folder : folders) {
        if (!seen.insert(folder.place.path).second) continue;
        auto hooks = GitConfig::outsideHookFiles(folder.place.path, folder.place.label, snapshot);
        if (hooks.incomplete) noteUnreadable(snapshot, folder.place.label);
        for (auto& file : hooks.files) {
            if (folder.fromTemplate && isTemplateCopy(file.label, file.text)) continue;
            const bool wrapper = folder.fromTemplate && managedAndRead(file.text, reads);
            std::string label = lastPart(file.label);
            out.push_back(hookTrigger(std::move(file.label), std::move(label), std::move(file.text), folder.reason));
            out.back().managed = wrapper;
        }
    }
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
