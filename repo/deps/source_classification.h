#pragma once
// Decides whether a dependency text names a source outside the registries
// (a git repository, a plain download, a code-host release, an insecure
// download), who owns it on the code host, and whether that owner imitates a
// well-known one; takes apart name@range and npm alias texts. Pure functions
// over constant tables.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/deps/dependency_records.h"

namespace tarnu::DependencyRules {

// Product data: the public code hosts the classification compares against
// (the code host, its archive download host, the second code host).
inline constexpr std::string_view codeHost = "github.com";
inline constexpr std::string_view codeArchiveHost = "codeload.github.com";
inline constexpr std::string_view secondCodeHost = "gitlab.com";

// The first four registry hosts: the npm registries.
const std::vector<std::string_view>& npmRegistryHosts();
const std::set<std::string, std::less<>>& wellKnownOwners();
const std::vector<std::pair<std::string_view, std::string_view>>& lookAlikes();

struct SourceKind {
    Source source;
    std::optional<std::string> host;
    bool operator==(const SourceKind&) const = default;
};

std::optional<SourceKind> sourceKind(std::string_view text);
std::optional<std::string> gitOwner(std::string_view text);
std::optional<std::string> imitatedOwner(std::string_view owner);
// The package name of a tarball address on one of the npm registries.
std::optional<std::string> registryTarballName(std::string_view address);

// What a tarball address of registry shape ("/<name>/-/<name>-<version>.tgz", scoped too) names, on
// any http or https host: a mirror or a company proxy serves the same package under the same path.
struct TarballPackage {
    std::string name;
    std::optional<std::string> version;  // absent when the file name does not carry one
    bool operator==(const TarballPackage&) const = default;
};
std::optional<TarballPackage> registryShapedTarball(std::string_view address);

// The package manager installs the tarball it fetches under the entry's name and runs that tarball's
// scripts: appends the tarball's own package for matching when the address is of registry shape and
// names another package or version than the entry (or always, with `alwaysAppend`, for an address the
// entry is kept as a remote for).
void appendTarballPackage(std::vector<Package>& packages, std::string_view address, std::string_view name,
                          const std::optional<std::string>& version, bool alwaysAppend, std::string_view file);

struct NameAndRange {
    std::string_view name;
    std::string_view range;
};
std::optional<NameAndRange> splitAtVersion(std::string_view text);

struct AliasParts {
    std::string_view name;
    std::optional<std::string_view> range;
};
std::optional<AliasParts> npmAlias(std::string_view text);

struct AliasTarget {
    std::string name;
    std::optional<std::string> version;
    bool operator==(const AliasTarget&) const = default;
};
std::optional<AliasTarget> aliasTarget(std::string_view text);

// The remote a dependency specification names, when it names one: source and
// host from the classification, the owner and its look-alike, `url` = the
// specification; everything else at its default.
std::optional<Remote> remoteFrom(std::string_view spec, std::string_view what, std::string_view file);

// `remoteFrom`, appended to the list; answers whether it appended.
bool appendRemote(std::vector<Remote>& remotes, std::string_view spec, std::string_view what, std::string_view file);

}  // namespace tarnu::DependencyRules
