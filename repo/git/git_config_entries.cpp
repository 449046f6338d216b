// The settings of a project's whole git configuration in the order git reads
// them: the top files of every git directory and outside git directory, and
// each include where it is named. Includes are followed at most three levels
// down and each file is read once; an include's condition is never
// evaluated, so whatever git might take is read.
#include <unordered_set>

#include "repo/git/git_config.h"
#include "repo/scan/repo_path_rules.h"

namespace tarnu::GitConfig {

namespace {

constexpr int deepestInclude = 3;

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

    void projectFile(const std::string& path, int depth) {
        if (depth > deepestInclude || !visited.insert(path).second) return;
        const auto text = snapshot.readResolved(path);
        if (!text) return;
        const std::string base(folderOf(path));
        parseEach(*text, [&](std::string_view key, std::string_view value) {
            each(key, value, path);
            if (!isInclude(key)) return;
            if (const auto inside = projectPath(value, base, snapshot)) {
                projectFile(*inside, depth + 1);
            } else if (!value.starts_with('~')) {
                const Outside from = outside(base, snapshot.rootPath, "");
                const Outside target = outside(value, from.path, from.label);
                outsideFile(target.path, target.label, depth + 1);
            }
        });
    }

    void outsideFile(const std::string& path, const std::string& label, int depth) {
        if (depth > deepestInclude || !visited.insert(path).second) return;
        const auto text = readOutside(path, outsideConfigLimit, snapshot);
        if (!text) return;
        const std::string folder(folderOf(path));
        const std::string labelFolder(folderOf(label));
        parseEach(*text, [&](std::string_view key, std::string_view value) {
            each(key, value, label);
            if (!isInclude(key) || value.starts_with('~')) return;
            const Outside target = outside(value, folder, labelFolder);
            outsideFile(target.path, target.label, depth + 1);
        });
    }
};

}  // namespace

void gather(RepoSnapshot& snapshot, const Each& each) {
    Gathering g{snapshot, each};
    for (const auto& dir : gitDirs(snapshot)) {
        g.projectFile(RepoPathRules::normalize(dir + "/config"), 0);
        g.projectFile(RepoPathRules::normalize(dir + "/config.worktree"), 0);
    }
    for (const auto& dir : outsideGitDirs(snapshot).dirs) {
        for (const std::string_view name : {"config", "config.worktree"}) {
            const Outside file = outside(name, dir.path, dir.label);
            g.outsideFile(file.path, file.label, 0);
        }
    }
}

std::vector<Entry> entries(RepoSnapshot& snapshot) {
    std::vector<Entry> out;
    gather(snapshot, [&](std::string_view key, std::string_view value, const std::string& file) {
        out.push_back(Entry{std::string(key), std::string(value), file});
    });
    return out;
}

}  // namespace tarnu::GitConfig
