#pragma once
// Which git work tree a project folder belongs to, found with open
// descriptors from a watched folder that the caller has opened, so that a
// tree changed while it is looked at (a folder swapped for a link, a ".git"
// entry replaced, a path onto another volume) never attributes a project to
// a work tree it does not belong to.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/canonical_path.h"
#include "core/foundation/file_url.h"
#include "core/foundation/shown_file.h"
#include "core/repo-state/repo_worktree.h"

namespace tarnu {

namespace RepoWorktreeProbe {

inline constexpr std::size_t maxComponents = 64;
inline constexpr std::int64_t maxGitFile = 4096;

// The parts of an absolute path after its leading "/", split at every "/"
// (empty parts kept), each read as UTF-8 with ill-formed sequences replaced.
std::vector<std::string> pathComponents(const std::string& path);
// The project's components below the watched folder, whose components must
// match the project's first ones without regard to letter case.
std::optional<std::vector<std::string>> relativeComponents(const std::string& project, const std::string& watched);
// The walk down from the open watched folder `descriptor` (on `device`) to
// the project and up to the nearest ".git". `descriptor` is never closed.
std::optional<RepoWorktreeMembership> worktreeMembership(const std::string& project, const ShownFile::ID& expected,
                                                         const std::string& base,
                                                         const std::vector<std::string>& components, int descriptor,
                                                         std::uint64_t device);
bool gitMarkerIsSound(int folder, std::uint64_t device, std::uint64_t inode, std::uint16_t type);
// The path opens as a folder, without a link in any component, onto the node.
bool opensAsNode(const std::string& path, std::uint64_t device, std::uint64_t inode, std::uint16_t type);

}  // namespace RepoWorktreeProbe

}  // namespace tarnu
