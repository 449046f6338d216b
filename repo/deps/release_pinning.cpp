// Whether a project's lockfiles pin each code-host release it downloads, and
// the owner of the project's own origin repository.
#include <algorithm>
#include <unordered_set>
#include <map>

#include "repo/deps/dependency_pass.h"
#include "repo/git/git_config.h"
#include "repo/deps/source_classification.h"
#include "repo/scan/repo_path_rules.h"

namespace tarnu::DependencyRules {

namespace {

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Folds ASCII letters alone, so the result does not depend on the locale and other bytes pass
// through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Empty pieces are kept: "acme/" gives "acme" and "", and an empty text gives one empty piece. The
// pieces point into `text`, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string joinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    return std::string(folder) + "/" + std::string(name);
}

}  // namespace

const std::vector<std::string>& originPrefixes() {
    static const std::vector<std::string> prefixes{"git@" + std::string(codeHost) + ":",
                                                   "ssh://git@" + std::string(codeHost) + "/",
                                                   "https://" + std::string(codeHost) + "/"};
    return prefixes;
}

// Sets `pinned` on releases named in a package.json or a counted lockfile and leaves other remotes
// as they are. The addresses are gathered in a pass of their own first, because a release may
// stand in the list before the lockfile entry that pins it.
void pinReleases(std::vector<Remote>& remotes, const std::set<std::string>& readLockfiles, RepoSnapshot& snapshot) {
    std::map<std::string, std::set<std::string>> withIntegrity;
    std::map<std::string, std::set<std::string>> withoutIntegrity;
    for (const Remote& remote : remotes) {
        if (!remote.url || !contains(lockfileNames(), lastComponent(remote.file))) continue;
        (remote.integrity ? withIntegrity : withoutIntegrity)[remote.file].insert(*remote.url);
    }
    // The lockfiles found beside a file, by folder, so that the snapshot is asked once for a
    // folder; an empty list is remembered too.
    std::map<std::string, std::vector<std::string>> present;
    for (Remote& remote : remotes) {
        if (remote.source != Source::release || !remote.url) continue;
        const std::string_view name = lastComponent(remote.file);
        if (name != "package.json" && !contains(countedLockfileNames(), name)) continue;
        const std::size_t slash = remote.file.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : remote.file.substr(0, slash);
        auto found = present.find(folder);
        if (found == present.end()) {
            std::vector<std::string> lockfiles;
            for (std::string_view lockName : countedLockfileNames()) {
                const std::string path = RepoPathRules::normalize(joinPath(folder, lockName));
                // A refused lockfile still counts as present. Leaving it out would let the
                // remaining lockfiles decide alone; here it has to be in `readLockfiles` like the
                // others.
                if (snapshot.exists(path) || snapshot.isRefused(path)) lockfiles.push_back(path);
            }
            found = present.emplace(folder, std::move(lockfiles)).first;
        }
        const std::vector<std::string>& lockfiles = found->second;
        // Each lockfile of the folder has to list this very address with integrity, and not once
        // without it. If one of two lockfiles lacks the address, the release is not pinned. The
        // emptiness test is needed because all_of is true for an empty list.
        remote.pinned = !lockfiles.empty() && std::all_of(lockfiles.begin(), lockfiles.end(), [&](const std::string& path) {
            if (!readLockfiles.contains(path)) return false;
            const auto with = withIntegrity.find(path);
            if (with == withIntegrity.end() || !with->second.contains(*remote.url)) return false;
            const auto without = withoutIntegrity.find(path);
            return without == withoutIntegrity.end() || !without->second.contains(*remote.url);
        });
    }
}

std::optional<std::string> ownerOfOrigin(std::string_view address) {
    // `rest` and `pieces` are views into this string, so it has to live until the owner is copied
    // out.
    const std::string value = lower(trimBlanks(address));
    std::string_view rest;
    bool matched = false;
    for (const std::string& prefix : originPrefixes()) {
        if (value.starts_with(prefix)) {
            rest = std::string_view(value).substr(prefix.size());
            matched = true;
            break;
        }
    }
    if (!matched) return std::nullopt;
    const std::vector<std::string_view> pieces = split(rest, '/');
    if (pieces.empty() || pieces.front().empty()) return std::nullopt;
    const auto nonEmpty = std::count_if(pieces.begin(), pieces.end(), [](std::string_view p) { return !p.empty(); });
    if (nonEmpty <= 1) return std::nullopt;
    return std::string(pieces.front());
}

std::optional<std::string> projectOwner(RepoSnapshot& snapshot) {
    // "config" and "config.worktree" of the project's git directories, but
    // those of submodules; entries of included files do not count.
    std::unordered_set<std::string> files;
    for (const std::string& dir : GitConfig::gitDirs(snapshot)) {
        const std::vector<std::string_view> parts = split(dir, '/');
        if (std::find(parts.begin(), parts.end(), std::string_view("modules")) != parts.end()) continue;
        for (std::string_view name : {"config", "config.worktree"})
            files.insert(RepoPathRules::normalize(joinPath(dir, name)));
    }
    if (files.empty()) return std::nullopt;
    const std::vector<GitConfig::Entry> entries = GitConfig::entries(snapshot);
    // Walks backwards so that the last origin address wins. If that one is not on the code host
    // the answer is empty; earlier entries are not tried.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (!files.contains(entry->file) || lower(entry->key) != "remote.origin.url") continue;
        return ownerOfOrigin(entry->value);
    }
    return std::nullopt;
}

}  // namespace tarnu::DependencyRules
