#pragma once
// The git work tree a project folder lies in, as the notices of the
// repository guard carry it: the tree named by the nodes of its top folder
// and of its ".git" entry (so that another tree later found at the same path
// is another tree), and the project's place below the top folder. Both are
// values kept in memory only; the lookup that makes them reads the file
// system elsewhere.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/base/canonical_path.h"
#include "core/foundation/file_url.h"

namespace tarnu {

// The identity of a git work tree: its top folder, that folder's node, the
// node of its ".git" entry (not followed) and the volume of the project.
class RepoWorktreeIdentity {
public:
    RepoWorktreeIdentity(FileURL root, NodeIdentity directory, NodeIdentity marker, std::optional<std::string> volume)
        : root_(std::move(root)), directory_(directory), marker_(marker), volume_(std::move(volume)) {}

    const FileURL& root() const { return root_; }
    const NodeIdentity& directory() const { return directory_; }
    const NodeIdentity& marker() const { return marker_; }

    // The stable text other records key per-tree state by, so it never
    // changes form: "volume:V:inode:type/inode:type" when the volume is known
    // and non-empty and both nodes share a device; otherwise
    // "dev:inode:type/dev:inode:type", devices written whole in decimal.
    std::string presentationKey() const;
    // The project's path below the root ("" for the root itself), compared
    // byte for byte; absent outside it.
    std::optional<std::string> relativeProject(const FileURL& project) const;

    bool operator==(const RepoWorktreeIdentity&) const = default;
    // Over the root, both nodes and the volume (presence, then text).
    std::size_t hashValue() const;

private:
    FileURL root_;
    NodeIdentity directory_;
    NodeIdentity marker_;
    std::optional<std::string> volume_;
};

class RepoWorktreeMembership {
public:
    // Absent when the project is not inside the identity's root.
    static std::optional<RepoWorktreeMembership> make(RepoWorktreeIdentity identity, const FileURL& project);
    const RepoWorktreeIdentity& identity() const { return identity_; }
    const std::string& relativeProject() const { return relativeProject_; }
    bool operator==(const RepoWorktreeMembership&) const = default;
    // The identity's fields, then the relative path.
    std::size_t hashValue() const;

private:
    RepoWorktreeMembership(RepoWorktreeIdentity identity, std::string relative)
        : identity_(std::move(identity)), relativeProject_(std::move(relative)) {}
    RepoWorktreeIdentity identity_;
    std::string relativeProject_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoWorktreeIdentity> {
    std::size_t operator()(const tarnu::RepoWorktreeIdentity& id) const noexcept { return id.hashValue(); }
};

template <>
struct std::hash<tarnu::RepoWorktreeMembership> {
    std::size_t operator()(const tarnu::RepoWorktreeMembership& m) const noexcept { return m.hashValue(); }
};
