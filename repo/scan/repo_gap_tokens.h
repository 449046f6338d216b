#pragma once
// The texts of the gap tokens a repository check records: a fixed text, or
// a fixed prefix followed by a project-relative path or label. Every
// recorder and reader uses these.
#include <string_view>

namespace tarnu::RepoGapTokens {

inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view deadline = "deadline";
inline constexpr std::string_view bytes = "bytes";
inline constexpr std::string_view filePrefix = "file:";
inline constexpr std::string_view rules = "rules";
inline constexpr std::string_view runPath = "runPath";
inline constexpr std::string_view runInputPrefix = "run-input:";
inline constexpr std::string_view requiredNoRetryPrefix = "required-no-retry:";
inline constexpr std::string_view requiredNoRetryGit = "required-no-retry:.git";
inline constexpr std::string_view refusedExternalGitLink = "refused-external-git-link";
// A stamped path is a link that leaves the project: its stamp cannot show a
// change of what it leads to.
inline constexpr std::string_view refusedExternalStampedLink = "refused-external-stamped-link";
inline constexpr std::string_view independentTimeCut = "independent-time-cut";
inline constexpr std::string_view requiredCapPrefix = "required-cap:";
// "workspace-cap:" + "members", "listings" or "steps" + ":" + reached + ":"
// + cap: the limit that stopped the workspace expansion.
inline constexpr std::string_view workspaceCapPrefix = "workspace-cap:";
inline constexpr std::string_view reachable = "reachable";
inline constexpr std::string_view shippedModuleRead = "shipped module read";
inline constexpr std::string_view moduleBudget = "moduleBudget";
inline constexpr std::string_view npmScriptDepth = "npmScriptDepth";
inline constexpr std::string_view envFiles = "env files";
inline constexpr std::string_view fontAndImageFiles = "font and image files";
inline constexpr std::string_view instructionFiles = "instruction files";
inline constexpr std::string_view readmes = "readmes";
inline constexpr std::string_view workspaces = "workspaces";
inline constexpr std::string_view outsideGitUnreadable = "outsideGitUnreadable";
inline constexpr std::string_view dependencyProjectionPrefix = "dependency-projection:";
inline constexpr std::string_view knownBadTable = "known-bad-table";
inline constexpr std::string_view walk = "walk";
inline constexpr std::string_view directoryListingCut = "directory-listing-cut";
inline constexpr std::string_view workspaceDirectoryWitness = "workspace-directory-witness";
inline constexpr std::string_view walkDirectoryWitness = "walk-directory-witness";
inline constexpr std::string_view weakLinkWitness = "weak-link-witness";
inline constexpr std::string_view workspaceListingRefused = "workspace-listing-refused";
inline constexpr std::string_view workspaceListingRetried = "workspace-listing-retried";
inline constexpr std::string_view moreUnreadDirectories = "more-unread-directories";
inline constexpr std::string_view unreadablePrefix = "unreadable:";
inline constexpr std::string_view datalessPrefix = "dataless:";
inline constexpr std::string_view unknown = "unknown";

}  // namespace tarnu::RepoGapTokens
