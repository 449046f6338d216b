/*
 * Backs the dependency records with fixed name tables, the grouping key and the hashes. Source
 * names go both ways through one array, and file names are settled by table lookups or a prefix
 * and suffix test. A `BadKey` has its name made canonical while it is built, so comparing and
 * hashing it later can use the plain fields. Both hashes feed exactly the fields that the
 * defaulted equality compares, so a field added to either record belongs in its hash too.
 */
#include "repo/deps/dependency_records.h"

#include <array>
#include <utility>

#include "core/findings/hash_mix.h"
#include "core/repo-state/repo_advisory_group_key.h"

namespace tarnu::DependencyRules {

namespace {
constexpr std::array<std::pair<Source, std::string_view>, 4> kSourceNames{{
    {Source::git, "git"},
    {Source::url, "url"},
    {Source::release, "release"},
    {Source::insecure, "insecure"},
}};
}  // namespace

// Falls back to "url" for a value outside the enumeration, so the result is never empty;
// `parseSource` has no such fallback and gives nothing for an unknown name.
std::string_view toString(Source source) {
    for (const auto& [value, name] : kSourceNames)
        if (value == source) return name;
    return "url";
}

std::optional<Source> parseSource(std::string_view raw) {
    for (const auto& [value, name] : kSourceNames)
        if (name == raw) return value;
    return std::nullopt;
}

// Only pypi and crates names are folded: there "Foo_Bar" and "foo-bar" give one key, while npm and
// go spellings stay apart. Filling the fields by hand skips the folding.
BadKey BadKey::make(KnownBadPackages::Ecosystem eco, std::string_view name, std::optional<std::string> advisory) {
    std::string key(name);
    if (eco == KnownBadPackages::Ecosystem::pypi || eco == KnownBadPackages::Ecosystem::crates)
        key = RepoAdvisoryGroupKey::canonical(name, toString(eco));
    return BadKey{.eco = eco, .name = std::move(key), .advisory = std::move(advisory)};
}

const std::set<std::string, std::less<>>& placeholderNames() {
    static const std::set<std::string, std::less<>> names{std::string(aDependency), std::string(aRequirement),
                                                          std::string(pipIndex)};
    return names;
}

const std::vector<std::string_view>& lockfileNames() {
    static const std::vector<std::string_view> names{"package-lock.json", "npm-shrinkwrap.json", "yarn.lock",
                                                     "pnpm-lock.yaml",    "bun.lock",            "poetry.lock",
                                                     "uv.lock",           "Pipfile.lock",        "Cargo.lock",
                                                     "go.sum"};
    return names;
}

const std::vector<std::string_view>& manifestNames() {
    static const std::vector<std::string_view> names{"package.json", "Cargo.toml", "go.mod"};
    return names;
}

const std::vector<std::string_view>& workspaceFileNames() {
    static const std::vector<std::string_view> names{"package.json", "package-lock.json", "npm-shrinkwrap.json",
                                                     "yarn.lock",    "pnpm-lock.yaml",    "bun.lock"};
    return names;
}

const std::vector<std::string_view>& rootFileNames() {
    // Starts from a copy of the workspace table and adds eight names, 6 + 8 = 14, so a name added
    // to `workspaceFileNames` is looked for at the root as well. Each table is built on first use,
    // so this call does not depend on initialisation order.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out = workspaceFileNames();
        for (std::string_view name : {"poetry.lock", "uv.lock", "Pipfile.lock", "requirements.txt", "Cargo.toml",
                                      "Cargo.lock", "go.mod", "go.sum"})
            out.push_back(name);
        return out;
    }();
    return names;
}

bool isRequirementList(std::string_view name) {
    return name.starts_with("requirements") && name.ends_with(".txt");
}

std::string_view lastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // A path that ends in "/" gives an empty view.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tarnu::DependencyRules

namespace {
// The leading 1 or 0 keeps an absent text apart from an empty one in the hash input, just as
// equality does.
void feedOptional(tarnu::HashMix& mix, const std::optional<std::string>& text) {
    mix.add(text ? 1 : 0);
    if (text) mix.of(*text);
}
}  // namespace

std::size_t std::hash<tarnu::DependencyRules::Package>::operator()(
    const tarnu::DependencyRules::Package& package) const noexcept {
    tarnu::HashMix mix;
    mix.of(std::string(tarnu::toString(package.eco))).of(package.name);
    feedOptional(mix, package.version);
    mix.of(package.file);
    return mix.value();
}

std::size_t std::hash<tarnu::DependencyRules::BadKey>::operator()(
    const tarnu::DependencyRules::BadKey& key) const noexcept {
    tarnu::HashMix mix;
    mix.of(std::string(tarnu::toString(key.eco))).of(key.name);
    feedOptional(mix, key.advisory);
    return mix.value();
}
