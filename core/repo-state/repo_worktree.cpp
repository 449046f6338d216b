/*
 * Gives a work tree a stable text key and a hash, and finds where a project lies below its top
 * folder. Folder paths lose their trailing slashes before they are compared, and whatever follows
 * the root must consist of plain folder names. A membership is built through that same path check,
 * so holding one means its project lay inside the tree.
 */
#include "core/repo-state/repo_worktree.h"

#include <string_view>

#include "core/findings/hash_mix.h"

namespace tarnu {

namespace {

std::string folderPathOf(const FileURL& url) {
    // Stripping stops at one character, so "/src/app//" becomes "/src/app" while "/" stays whole.
    std::string path = url.path();
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path;
}

// True when every piece of a path below the top folder names a folder
// inside it: none is empty, "." or "..".
bool staysInside(std::string_view rest) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rest.find('/', start);
        const std::string_view piece =
            rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Judged before the end test, so the last piece counts too: "pkg/.." is refused at its
        // second piece, and an empty rest at its first.
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

void mixNode(HashMix& h, const NodeIdentity& node) {
    h.of(node.device).of(node.inode).of(node.type);
}

void mixIdentity(HashMix& h, const FileURL& root, const NodeIdentity& directory, const NodeIdentity& marker,
                 const std::optional<std::string>& volume) {
    h.of(root);
    mixNode(h, directory);
    mixNode(h, marker);
    // Without this flag an absent volume and an empty one could feed the hash alike.
    h.add(volume ? 1 : 0);
    if (volume) h.of(*volume);
}

}  // namespace

std::string RepoWorktreeIdentity::presentationKey() const {
    const auto node = [](const NodeIdentity& id) { return std::to_string(id.inode) + ":" + std::to_string(id.type); };
    if (volume_ && !volume_->empty() && directory_.device == marker_.device) {
        return "volume:" + *volume_ + ":" + node(directory_) + "/" + node(marker_);
    }
    return std::to_string(directory_.device) + ":" + node(directory_) + "/" + std::to_string(marker_.device) + ":" +
           node(marker_);
}

std::optional<std::string> RepoWorktreeIdentity::relativeProject(const FileURL& project) const {
    const std::string rootPath = folderPathOf(root_);
    const std::string projectPath = folderPathOf(project);
    if (rootPath == projectPath) return std::string();
    // A root of "/" already ends in the separator; adding another would give "//", which
    // "/src/app" does not start with.
    const std::string prefix = rootPath == "/" ? "/" : rootPath + "/";
    if (!projectPath.starts_with(prefix)) return std::nullopt;
    std::string rest = projectPath.substr(prefix.size());
    // A bare prefix test would let "app/../apple", "app//etc" or "app/./x"
    // through, a project path that climbs out or names the top folder twice.
    if (!staysInside(rest)) return std::nullopt;
    return rest;
}

std::size_t RepoWorktreeIdentity::hashValue() const {
    HashMix h;
    mixIdentity(h, root_, directory_, marker_, volume_);
    return h.value();
}

std::optional<RepoWorktreeMembership> RepoWorktreeMembership::make(RepoWorktreeIdentity identity,
                                                                   const FileURL& project) {
    // Worked out before the identity is moved into the result.
    auto relative = identity.relativeProject(project);
    if (!relative) return std::nullopt;
    return RepoWorktreeMembership(std::move(identity), std::move(*relative));
}

std::size_t RepoWorktreeMembership::hashValue() const {
    HashMix h;
    h.add(identity_.hashValue()).of(relativeProject_);
    return h.value();
}

}  // namespace tarnu
