#include "repo/git/hook_manager_triggers.h"

#include <fnmatch.h>

#include <set>
#include <unordered_set>

#include "repo/git/git_config.h"
#include "repo/git/hook_manager_configs.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_support.h"
#include "repo/triggers/local_packages.h"
#include "repo/triggers/run_input.h"
#include "repo/triggers/trigger_source_locations.h"
#include "rules/project-files/repo_triggers.h"
#include "rules/project-files/shell_words.h"

namespace tarnu::TriggerMap {
namespace {

namespace C = HookManagerConfigs;

// Configurations that extend others, more than this many deep, are not
// followed further.
constexpr std::size_t maxExtendsDepth = 8;
// An rc file outside the project is read up to the size of a hook file.
constexpr std::int64_t outsideRcLimit = 512 * 1024;

Trigger hookTrigger(std::string file, std::string label, std::string command) {
    return Trigger{.action = Trigger::Action::commit,
                   .source = Trigger::Source::gitHook,
                   .file = std::move(file),
                   .label = std::move(label),
                   .command = std::move(command),
                   .reason = std::nullopt};
}

class Collector {
public:
    Collector(RepoSnapshot& snapshot, ManagerConfigReads& reads) : s_(snapshot), reads_(reads) {}

    std::vector<Trigger> preCommit(const std::string& file, const std::string& text) {
        takeConfig(file, text);
        return std::move(out_);
    }

    std::vector<Trigger> preCommitHooks(const std::string& file, const std::string& text) {
        take(file, text, C::preCommitHooks(text, snapshot_support::parentOf(file)));
        return std::move(out_);
    }

    // The configuration LEFTHOOK_CONFIG names, read as lefthook's main
    // file: with the files it extends and the local files lefthook merges
    // with it.
    std::vector<Trigger> lefthookNamed(const std::string& file) {
        lefthookFile(file, 0);
        for (const std::string& name : C::lefthookFiles())
            if (name.find("-local.") != std::string::npos && (!name.starts_with(".config/") || s_.isDirectory(".config")))
                lefthookFile(name, 0);
        lefthookMerged();
        for (auto& [path, line] : RepoScanner::stamps(unstamped_, s_.root, s_.weakTimes))
            s_.stamps.emplace(path, std::move(line));
        return std::move(out_);
    }

    std::vector<Trigger> run() {
        const bool configFolder = s_.isDirectory(".config");
        const bool configRefused = !configFolder && s_.isRefused(".config");
        for (const std::string& name : C::lefthookFiles()) {
            if (name.starts_with(".config/") && !configFolder) {
                // A ".config" that leads out of the project may hold any of
                // them: it is said unread once.
                if (configRefused) unchecked(".config", "unreadable", name);
                else watch(name);
                continue;
            }
            lefthookFile(name, 0);
        }
        lefthookMerged();
        if (const auto text = read(std::string(C::preCommitFile))) {
            reads_.preCommit = true;
            takeConfig(std::string(C::preCommitFile), *text);
        }
        if (const auto text = read("package.json")) take("package.json", *text, C::simpleGitHooks(*text, true));
        for (const std::string_view name : C::simpleGitHooksFiles) {
            if (const auto text = read(std::string(name)))
                take(std::string(name), *text, C::simpleGitHooks(*text, false));
        }
        for (const std::string_view name : C::simpleGitHooksScripts) {
            // A module runs when the tool loads it, to arm the hooks: the
            // hooks it armed are the files of the hooks folder, judged
            // there; the module is code the arming command runs.
            const std::string path(name);
            if (!read(path)) continue;
            Trigger t = hookTrigger(path, "simple-git-hooks", "node " + path);
            t.action = Trigger::Action::install;
            t.source = Trigger::Source::npmScript;
            out_.push_back(std::move(t));
        }
        for (auto& [path, line] : RepoScanner::stamps(unstamped_, s_.root, s_.weakTimes))
            s_.stamps.emplace(path, std::move(line));
        return std::move(out_);
    }

private:
    struct Lefthook {
        std::string path;
        std::string text;
        C::Reading reading;
    };

    RepoSnapshot& s_;
    ManagerConfigReads& reads_;
    std::vector<Trigger> out_{};
    std::vector<std::string> unstamped_{};
    std::unordered_set<std::string> followed_{};
    std::set<std::pair<std::string, std::string>> rcs_{};
    std::vector<Lefthook> lefthook_{};

    void watch(const std::string& path) {
        if (!s_.stamps.contains(path)) unstamped_.push_back(path);
    }

    // A run input read whole under the run-path cap; a failure other than
    // absence is recorded as an unchecked run input by the read.
    std::optional<std::string> read(const std::string& path) {
        auto text = Reachability::readRunInput(s_, path, std::nullopt, true, path, RepoMoment::gitHook);
        if (!text && !s_.failures.contains(path)) watch(path);
        return text;
    }

    void unchecked(const std::string& file, const std::string& reason, const std::string& trigger) {
        Reachability::noteUnreadRunInput(s_, file, reason, trigger, RepoMoment::gitHook);
    }

    // A path a configuration names, relative to the project root, as a
    // project path; none for one outside the project.
    std::optional<std::string> inside(const std::string& written) const {
        if (written.empty() || written.starts_with('~')) return std::nullopt;
        if (written.starts_with('/')) {
            auto relative = s_.relativeToRealRoot(written);
            if (relative && !relative->empty()) return relative;
            return std::nullopt;
        }
        std::string n = RepoPathRules::normalize(written);
        if (n.empty() || !RepoPathRules::isContained(n)) return std::nullopt;
        return n;
    }

    // One trigger per command, placed at the command's own line.
    void addCommands(const std::string& file, const std::string& text, std::vector<C::Command> commands) {
        RepoTriggerSourceLocations::Offsets offsets;
        for (const auto& c : commands) offsets.insert(c.offset);
        const RepoTriggerSourceLocations::Points points = RepoTriggerSourceLocations::points(offsets, text);
        for (auto& c : commands) {
            Trigger t = hookTrigger(file, std::move(c.hook), std::move(c.command));
            t.hooks = std::move(c.hooks);
            t.atInstalledHooks = c.atInstalledHooks;
            t.sourcePath = std::vector<JSONC::SourceMap::Slot>{};
            if (const auto at = points.find(c.offset); at != points.end()) t.sourcePoint = at->second;
            out_.push_back(std::move(t));
        }
    }

    void take(const std::string& file, const std::string& text, C::Reading reading) {
        if (!reading.unread.empty()) unchecked(file, reading.unread, file);
        addCommands(file, text, std::move(reading.commands));
    }

    // A pre-commit configuration. Its hooks' environments are made in
    // pre-commit's own folders (a clone of the hook's repository, an empty
    // one for local hooks), never the project: an additional dependency's
    // relative path that stays inside that folder names none of the
    // project's files; one from the root may name any, and one that climbs
    // out of it or starts at the home folder depends on where pre-commit
    // keeps its folders: each of those is a package the install runs
    // unread.
    void takeConfig(const std::string& file, const std::string& text) {
        C::Reading reading = C::preCommit(text);
        std::unordered_set<std::string> told;
        for (const C::Reading::Dependency& d : reading.dependencies) {
            using Place = C::Reading::Dependency::Place;
            if ((d.place == Place::absolute || d.place == Place::unknown) && told.insert(d.word).second)
                LocalPackages::noteUnread(s_, file, LocalPackages::Target{.spelled = d.word, .folder = std::nullopt},
                                          RepoMoment::gitHook);
        }
        take(file, text, std::move(reading));
    }

    // One lefthook file and the files it extends, read in the order
    // lefthook merges them; judged once all are read.
    void lefthookFile(const std::string& path, std::size_t depth) {
        if (!followed_.insert(path).second) return;
        const auto text = read(path);
        if (!text) return;
        reads_.lefthook = true;
        lefthook_.push_back(Lefthook{path, *text, C::lefthook(*text, ConfigTree::formatOf(path))});
        const std::size_t at = lefthook_.size() - 1;
        for (const C::Reference& r : std::vector<C::Reference>(lefthook_[at].reading.references))
            if (r.kind == C::Reference::Kind::extends) extend(path, r.path, depth);
        for (const C::Remote& remote : std::vector<C::Remote>(lefthook_[at].reading.remotes)) this->remote(path, remote);
    }

    // A remote's files as lefthook merges them from its clone under the git
    // folder's "info/lefthook-remotes": each there is read (as a file of
    // the git folder, outside the work tree's files) and merged with the
    // project's; one that names further files (extends, scripts of the
    // clone's folders) is unread. Without the clone, or with a git folder
    // elsewhere, the remote is unread: lefthook fetches it at its next run.
    void remote(const std::string& from, const C::Remote& remote) {
        const std::string name = C::remoteFolder(remote);
        if (!s_.isDirectory(".git") || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return unchecked(from, "remotes", from);
        const std::string folder = ".git/info/lefthook-remotes/" + name;
        if (!s_.isDirectory(folder)) return unchecked(from, "remotes", from);
        for (const std::string& config : remote.configs) {
            const std::string path = RepoPathRules::normalize(folder + "/" + config);
            if (!path.starts_with(folder + "/")) {
                unchecked(from, "remotes", from);
                continue;
            }
            if (!followed_.insert(path).second) continue;
            const auto text = read(path);
            if (!text) continue;
            C::Reading reading = C::lefthook(*text, ConfigTree::formatOf(path));
            const bool namesMore = !reading.remotes.empty() ||
                                   std::ranges::any_of(reading.references, [](const C::Reference& r) {
                                       return r.kind != C::Reference::Kind::rc;
                                   });
            if (namesMore) unchecked(path, "remotes", from);
            lefthook_.push_back(Lefthook{path, *text, std::move(reading)});
        }
    }

    // lefthook merges its files into one configuration before it runs a
    // hook: the templates and source folders of any of them serve the
    // commands and scripts of all, every value any file gives judged.
    void lefthookMerged() {
        std::vector<std::pair<std::string, std::string>> templates;
        std::vector<std::string> mains;
        std::vector<std::string> locals;
        const auto once = [](std::vector<std::string>& list, const std::string& dir) {
            if (std::ranges::find(list, dir) == list.end()) list.push_back(dir);
        };
        for (const Lefthook& file : lefthook_) {
            for (const auto& t : file.reading.templates) templates.push_back(t);
            if (file.reading.sourceDir) once(mains, *file.reading.sourceDir);
            if (file.reading.sourceDirLocal) once(locals, *file.reading.sourceDirLocal);
        }
        if (mains.empty()) mains.emplace_back(C::defaultSourceDir);
        if (locals.empty()) locals.emplace_back(C::defaultSourceDirLocal);
        std::vector<std::string> dirs = mains;
        for (const std::string& dir : locals) once(dirs, dir);
        std::size_t budget = 0;
        for (const Lefthook& file : lefthook_) budget += 8 * file.text.size() + (1u << 20);
        const auto spend = [&](std::size_t n) {
            if (n > budget) return false;
            budget -= n;
            return true;
        };
        for (Lefthook& file : lefthook_) {
            std::vector<C::Command> commands;
            for (C::Command& c : file.reading.commands) {
                if (!c.templated) {
                    commands.push_back(std::move(c));
                    continue;
                }
                for (std::string& line : C::withTemplates(*c.templated, templates, spend)) {
                    C::Command one = c;
                    one.command = std::move(line);
                    if (std::ranges::find(commands, one) == commands.end()) commands.push_back(std::move(one));
                }
            }
            if (budget == 0) file.reading.unread = file.reading.unread.empty() ? "aliasExpansion" : file.reading.unread;
            for (const C::Reference& r : file.reading.references) {
                switch (r.kind) {
                    case C::Reference::Kind::extends: break;
                    case C::Reference::Kind::rc: rc(file.path, r); break;
                    case C::Reference::Kind::script: script(file.path, r, dirs, commands); break;
                }
            }
            if (!file.reading.unread.empty()) unchecked(file.path, file.reading.unread, file.path);
            addCommands(file.path, file.text, std::move(commands));
        }
    }

    void extend(const std::string& from, const std::string& written, std::size_t depth) {
        if (written.find_first_of("*?[") != std::string::npos) {
            // A pattern: lefthook expands it against the folder, whatever
            // the walk passed over.
            const std::size_t slash = written.rfind('/');
            const std::string dir = slash == std::string::npos ? std::string() : written.substr(0, slash);
            const auto folder = dir.empty() ? std::optional<std::string>("") : inside(dir);
            if (!folder || dir.find_first_of("*?[") != std::string::npos)
                return unchecked(written, "unreadable", from);
            const std::string pattern = written.substr(slash == std::string::npos ? 0 : slash + 1);
            for (const std::string& file : s_.listRunInput(*folder, false)) {
                const std::string name(RepoPathRules::lastComponent(file));
                if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) extend(from, file, depth);
            }
            return;
        }
        const auto path = inside(written);
        if (!path) return unchecked(written, "unreadable", from);
        if (depth + 1 > maxExtendsDepth) return unchecked(*path, "extendsDepth", from);
        lefthookFile(*path, depth + 1);
    }

    // An rc file is sourced by the shell that runs the hook's commands: it
    // is judged as a hook body.
    void rc(const std::string& from, const C::Reference& r) {
        const auto path = inside(r.path);
        if (!path) return outsideRc(from, r);
        if (!rcs_.emplace(*path, r.hook).second) return;
        if (auto text = read(*path)) {
            out_.push_back(hookTrigger(*path, r.hook, std::move(*text)));
            if (C::isGitHook(r.hook)) out_.back().hooks = {r.hook};
        }
    }

    // An rc file outside the project (lefthook's documented way to load a
    // version manager from the home folder) is read as an outside read and
    // judged with the hook it serves; one that cannot be is unread.
    void outsideRc(const std::string& from, const C::Reference& r) {
        const auto expanded = GitConfig::expandHome(r.path);
        if (!expanded) return unchecked(r.path, "unreadable", from);
        const GitConfig::Outside place = GitConfig::outside(*expanded, s_.rootPath, "");
        if (!rcs_.emplace(place.path, r.hook).second) return;
        if (auto text = GitConfig::readOutside(place.path, outsideRcLimit, s_, r.path)) {
            out_.push_back(hookTrigger(r.path, r.hook, std::move(*text)));
            if (C::isGitHook(r.hook)) out_.back().hooks = {r.hook};
        }
    }

    // A script runs from the hook's folder under a source folder, through
    // its runner when it has one.
    void script(const std::string& from, const C::Reference& r, const std::vector<std::string>& dirs,
                std::vector<C::Command>& commands) {
        for (const std::string& dir : dirs) {
            const auto folder = dir.empty() ? std::optional<std::string>("") : inside(dir);
            if (!folder) {
                unchecked(dir + "/" + r.hook + "/" + r.path, "unreadable", from);
                continue;
            }
            const std::string path = RepoPathRules::normalize(*folder + "/" + r.hook + "/" + r.path);
            if (!RepoPathRules::isContained(path)) {
                unchecked(path, "unreadable", from);
                continue;
            }
            if (!read(path)) continue;
            const std::string file = ShellWords::quoted(path);
            commands.push_back(C::Command{.hook = r.hook,
                                          .command = r.runner && !r.runner->empty() ? *r.runner + " " + file : file,
                                          .offset = r.offset,
                                          .hooks = C::isGitHook(r.hook) ? std::vector<std::string>{r.hook}
                                                                        : std::vector<std::string>{}});
        }
    }
};

}  // namespace

std::vector<Trigger> managerConfigTriggers(RepoSnapshot& snapshot, ManagerConfigReads& reads) {
    return Collector(snapshot, reads).run();
}

std::vector<Trigger> preCommitHooksTriggers(RepoSnapshot& snapshot, const std::string& file, const std::string& text) {
    ManagerConfigReads reads;
    return Collector(snapshot, reads).preCommitHooks(file, text);
}

std::vector<Trigger> lefthookConfigTriggers(RepoSnapshot& snapshot, const std::string& file) {
    ManagerConfigReads reads;
    return Collector(snapshot, reads).lefthookNamed(file);
}

std::vector<Trigger> preCommitConfigTriggers(RepoSnapshot& snapshot, const std::string& file, const std::string& text) {
    ManagerConfigReads reads;
    return Collector(snapshot, reads).preCommit(file, text);
}

std::vector<Trigger> tryRepoTriggers(RepoSnapshot& snapshot, const std::string& file, const std::string& folder,
                                     const std::string& text, std::unordered_set<std::string>& read) {
    std::vector<Trigger> out;
    if (text.find("try-repo") == std::string::npos) return out;
    const auto unread = [&](const std::string& what) {
        Reachability::noteUnreadRunInput(snapshot,
                                         {.file = what, .reason = "unreadable", .trigger = file,
                                          .moment = RepoMoment::gitHook, .count = std::nullopt},
                                         false);
    };
    for (const RepoTrigger& t : RepoTriggers::matchAll(text)) {
        if (!t.hooksRepository) continue;
        std::string named = *t.hooksRepository;
        if (RepoTriggers::isRemoteRepository(named)) continue;  // no project code
        if (named.starts_with("file://")) named.erase(0, 7);
        if (named.empty() || t.folderUnknown || named.find_first_of("$`") != std::string::npos ||
            (t.directory && t.directory->starts_with('~'))) {
            unread(named.empty() ? std::string("pre-commit try-repo") : named);
            continue;
        }
        const std::string where =
            t.directory ? RepoTriggers::joinDirectory(folder.empty() ? std::nullopt : std::optional(folder), *t.directory)
                        : folder;
        const std::string joined = named.starts_with('/') || where.empty() ? named : where + "/" + named;
        const auto hooksFile =
            GitConfig::projectPath(joined + "/" + std::string(HookManagerConfigs::preCommitHooksFile), "", snapshot);
        if (!hooksFile) {
            unread(named);
            continue;
        }
        // The list's hooks are judged once; the install of each call is
        // its own (a call that names a hook makes that hook's alone), each
        // asked once under a key no project path has.
        const bool listRead = !read.insert(*hooksFile).second;
        const std::string installKey = *hooksFile + '\0' + (t.tryRepoHook ? "=" + *t.tryRepoHook : std::string("*"));
        if (!read.insert(installKey).second && listRead) continue;
        const auto list = GitConfig::readRunInput(*hooksFile, file, snapshot);
        if (!list) continue;
        if (!listRead)
            for (Trigger& hook : preCommitHooksTriggers(snapshot, *hooksFile, *list)) out.push_back(std::move(hook));
        if (!HookManagerConfigs::preCommitHooks(*list, "", t.tryRepoHook).installs.empty()) {
            const std::string_view repository = snapshot_support::parentOf(*hooksFile);
            unread(repository.empty() ? std::string(".") : std::string(repository));
        }
    }
    return out;
}

}  // namespace tarnu::TriggerMap
