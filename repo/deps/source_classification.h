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
std::optional<std::string> registryTarballName(std::string_view address);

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
