// The settings of a project's whole git configuration in the order git reads
// them: the top files of every git directory and outside git directory, and
// each include where it is named. Includes are followed as deep as git
// follows them and each file is read once; an include's condition is never
// evaluated, so whatever git might take is read. git reads these files
// whole at every command, so each is read whole under the run path's cap,
// and one that cannot be read, or lies deeper than git follows, is an
// unchecked run input.
#include <unordered_set>

#include "repo/triggers/run_input.h"
#include "repo/git/git_config.h"
#include "repo/scan/repo_path_rules.h"

namespace tarnu::GitConfig {

namespace {

// git stops with an error past ten levels of includes.
constexpr int deepestInclude = 10;

using Each = std::function<void(std::string_view key, std::string_view value, const std::string& file)>;

std::string_view folderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

struct Gathering {
    RepoSnapshot& snapshot;
    const Each& each;
    std::unordered_set<std::string> visited{};

    void tooDeep(const std::string& file, const std::string& from) {
        Reachability::noteUnreadRunInput(snapshot,
                                         {.file = file, .reason = "importDepth", .trigger = from,
                                          .moment = RepoMoment::gitHook, .count = deepestInclude},
                                         false);
    }

    // An include's value as git finds it: "~" expanded; none (recorded)
    // when the home cannot be told.
    std::optional<std::string> includeValue(std::string_view value, const std::string& from) {
        auto expanded = expandHome(value);
        if (!expanded) {
            Reachability::noteUnreadRunInput(snapshot,
                                             {.file = std::string(value), .reason = "unreadable", .trigger = from,
                                              .moment = RepoMoment::gitHook, .count = std::nullopt},
                                             false);
        }
        return expanded;
    }

    void projectFile(const std::string& path, int depth, const std::string& from) {
        if (depth > deepestInclude) return tooDeep(path, from);
        if (!visited.insert(path).second) return;
        const auto text = RepoPathRules::isContained(path) ? readRunInput(path, from, snapshot) : snapshot.readResolved(path);
        if (!text) return;
        const std::string base(folderOf(path));
        parseEach(*text, [&](std::string_view key, std::string_view value) {
            each(key, value, path);
            if (!isInclude(key)) return;
            const auto target = includeValue(value, path);
            if (!target || target->empty()) return;
            if (const auto inside = projectPath(*target, base, snapshot)) {
                projectFile(*inside, depth + 1, path);
            } else {
                const Outside from = outside(base, snapshot.rootPath, "");
                const Outside there = outside(*target, from.path, from.label);
                outsideFile(there.path, there.label, depth + 1, path);
            }
        });
    }

    void outsideFile(const std::string& path, const std::string& label, int depth, const std::string& from) {
        if (depth > deepestInclude) return tooDeep(label, from);
        if (!visited.insert(path).second) return;
        const auto text = readOutside(path, snapshot.caps.runPathFile, snapshot, label);
        if (!text) return;
        const std::string folder(folderOf(path));
        const std::string labelFolder(folderOf(label));
        parseEach(*text, [&](std::string_view key, std::string_view value) {
            each(key, value, label);
            if (!isInclude(key)) return;
            const auto target = includeValue(value, label);
            if (!target || target->empty()) return;
            const Outside there = outside(*target, folder, labelFolder);
            outsideFile(there.path, there.label, depth + 1, label);
        });
    }
};

// The top files of the git directories given, then of the outside ones.
void readDirs(Gathering& g, const std::vector<std::string>& dirs) {
    for (const auto& dir : dirs) {
        for (const std::string_view name : {"/config", "/config.worktree"}) {
            const std::string file = RepoPathRules::normalize(dir + std::string(name));
            g.projectFile(file, 0, file);
        }
    }
    for (const auto& dir : outsideGitDirs(g.snapshot).dirs) {
        for (const std::string_view name : {"config", "config.worktree"}) {
            const Outside file = outside(name, dir.path, dir.label);
            g.outsideFile(file.path, file.label, 0, file.label);
        }
    }
}

}  // namespace

void gather(RepoSnapshot& snapshot, const Each& each) {
    Gathering g{snapshot, each};
    readDirs(g, gitDirs(snapshot));
}

void gatherRepository(RepoSnapshot& snapshot, const Each& each) {
    Gathering g{snapshot, each};
    // The git directories of the repository itself, without those of its
    // submodules: the shared one first, as git reads its "config" before
    // the work tree's own "config.worktree".
    const std::vector<std::string> dirs = gitDirs(snapshot);
    std::unordered_set<std::string> modules;
    for (const auto& dir : dirs)
        for (auto& module : moduleGitDirs(dir, snapshot)) modules.insert(std::move(module));
    std::vector<std::string> tops;
    for (const auto& dir : dirs)
        if (!modules.contains(dir)) tops.insert(tops.begin(), dir);
    readDirs(g, tops);
}

std::vector<Entry> entries(RepoSnapshot& snapshot) {
    std::vector<Entry> out;
    gather(snapshot, [&](std::string_view key, std::string_view value, const std::string& file) {
        out.push_back(Entry{std::string(key), std::string(value), file});
    });
    return out;
}

}  // namespace tarnu::GitConfig
