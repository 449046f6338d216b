/*
 * Sorts dependency texts by where they point and reads accounts, package names and versions out of
 * them. remoteFrom chains the main steps: sourceKind decides whether the text is a source outside
 * the registries, gitOwner finds the account, and imitatedOwner compares it with the tables.
 * Tarball addresses take a separate path through tarballPath, whose two callers put different
 * conditions on scheme and host. Alias texts go from npmAlias through splitAtVersion to
 * aliasTarget, which uses sourceKind again to turn down ranges that are sources themselves. The
 * shared state is constant tables, so the calls need no order, but some results are views into the
 * caller's text.
 */
#include "repo/deps/source_classification.h"

#include <array>

#include "repo/deps/dependency_patterns.h"
#include "repo/deps/dependency_text.h"
#include "repo/settings/settings_text.h"

namespace tarnu::DependencyRules {

const std::vector<std::string_view>& npmRegistryHosts() {
    // Product data: the npm registries among the registry hosts, in their order.
    static const std::vector<std::string_view> hosts{"registry.npmjs.org", "registry.yarnpkg.com",
                                                     "registry.npmmirror.com", "npm.pkg.github.com"};
    return hosts;
}

// Entries have to be in lower case, as imitatedOwner looks up lower-cased names. A name with "0",
// "1" or "rn" in it could not be reached by folding, which rewrites those before the lookup.
const std::set<std::string, std::less<>>& wellKnownOwners() {
    // Product data: code-host accounts of the npm world that a look-alike
    // account would imitate.
    static const std::set<std::string, std::less<>> owners{
        // organisations
        "expressjs", "lodash", "nodejs", "facebook", "vercel", "microsoft", "axios", "webpack", "babel", "jquery",
        "socketio", "mongodb", "tailwindlabs", "chalk", "inspect-js", "browserify",
        // personal accounts of prolific maintainers
        "sindresorhus", "tj", "isaacs", "ljharb", "feross",
    };
    return owners;
}

// The first column is compared with a lower-cased account, so it has to be in lower case. The
// second column has to name a member of wellKnownOwners, which the tests check.
const std::vector<std::pair<std::string_view, std::string_view>>& lookAlikes() {
    // Product data: known look-alike accounts and the account they imitate.
    static const std::vector<std::pair<std::string_view, std::string_view>> entries{
        {"expessjs", "expressjs"},
        {"experss-js", "expressjs"},
        {"ljharb-js", "ljharb"},
        {"ijharb", "ljharb"},  // the first letter swapped for a look-alike
    };
    return entries;
}

std::optional<SourceKind> sourceKind(std::string_view text) {
    if (matchesGitSpec(text)) {
        std::string stripped;
        stripped.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            if (text.compare(i, 4, "git+") == 0) {
                i += 4;
            } else {
                stripped.push_back(text[i++]);
            }
        }
        return SourceKind{Source::git, TriggerRules::urlHost(stripped)};
    }
    if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;
    std::optional<std::string> host = TriggerRules::urlHost(text);
    if (!host) return std::nullopt;
    // Stands before the scheme test, so a plain http address on a known registry gives no kind
    // instead of `insecure`.
    if (TriggerRules::knownRegistryHosts().contains(*host)) return std::nullopt;
    // Has to come before the next test, which would take the same host for a git source.
    if (*host == codeHost && text.find("/releases/download/") != std::string_view::npos)
        return SourceKind{Source::release, std::move(host)};
    if (*host == codeArchiveHost || *host == codeHost || *host == secondCodeHost)
        return SourceKind{Source::git, std::move(host)};
    const bool insecure = text.starts_with("http://") || matchesIPv4(*host);
    return SourceKind{insecure ? Source::insecure : Source::url, std::move(host)};
}

std::optional<std::string> gitOwner(std::string_view text) {
    if (text.starts_with("git+")) text.remove_prefix(4);
    struct Prefix {
        std::string_view before;
        std::string_view host;
        std::string_view after;
    };
    // The three parts of a row are matched one after the other, and an empty part matches at once.
    // They have to be in lower case, because only the text is folded in the comparison.
    static constexpr std::array<Prefix, 8> prefixes{{
        {"github:", "", ""},
        {"git@", codeHost, ":"},
        {"ssh://git@", codeHost, "/"},
        {"git://", codeHost, "/"},
        {"https://", codeHost, "/"},
        {"http://", codeHost, "/"},
        {"https://", codeArchiveHost, "/"},
        {"https://www.", codeHost, "/"},
    }};
    auto startsWithFolded = [&](std::string_view part, std::size_t at) {
        if (text.size() < at + part.size()) return false;
        for (std::size_t i = 0; i < part.size(); ++i) {
            char c = text[at + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != part[i]) return false;
        }
        return true;
    };
    std::optional<std::string_view> rest;
    for (const Prefix& prefix : prefixes) {
        std::size_t at = 0;
        if (!startsWithFolded(prefix.before, at)) continue;
        at += prefix.before.size();
        if (!startsWithFolded(prefix.host, at)) continue;
        at += prefix.host.size();
        if (!startsWithFolded(prefix.after, at)) continue;
        at += prefix.after.size();
        rest = text.substr(at);
        break;
    }
    // Without a known prefix only the "owner/repo" shorthand is left. A colon points to some other
    // scheme, as in "a:b/c", a leading "@" to a scoped package name, and a text without a slash
    // has no owner part.
    if (!rest) {
        if (text.find(':') != std::string_view::npos || text.starts_with("@") ||
            text.find('/') == std::string_view::npos)
            return std::nullopt;
        rest = text;
    }
    const std::size_t start = rest->find_first_not_of('/');
    if (start == std::string_view::npos) return std::nullopt;
    const std::string_view tail = rest->substr(start);
    const std::string_view owner = tail.substr(0, tail.find('/'));
    if (owner.empty()) return std::nullopt;
    return std::string(owner);
}

// Tries the table of known look-alikes first, then lets a genuine account pass, and folds similar
// characters last. "rnongodb" is in neither table, turns into "mongodb" and is reported as
// imitating it.
std::optional<std::string> imitatedOwner(std::string_view owner) {
    const std::string lower = lowercased(owner);
    for (const auto& [alike, real] : lookAlikes())
        if (alike == lower) return std::string(real);
    // A genuine account in other capitals, such as "WebPack", does not imitate itself.
    if (wellKnownOwners().contains(lower)) return std::nullopt;
    std::string folded;
    folded.reserve(owner.size());
    // Has to run before lower-casing, since a capital "I" resembles "l" and a small "i" does not:
    // "BabeI" becomes "babel", while "babei" stays as it is and matches nothing.
    for (char c : owner) folded.push_back(c == 'I' || c == '1' ? 'l' : c == '0' ? 'o' : c);
    folded = lowercased(folded);
    std::string merged;
    merged.reserve(folded.size());
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (folded[i] == 'r' && i + 1 < folded.size() && folded[i + 1] == 'n') {
            merged.push_back('m');
            ++i;
        } else {
            merged.push_back(folded[i]);
        }
    }
    if (wellKnownOwners().contains(merged)) return merged;
    return std::nullopt;
}

namespace {

// The package named by the path of a registry tarball address: "/<name>/-/<file>.tgz" or
// "/@scope/name/-/<file>.tgz"; the address begins with "http://" or "https://". With `underPrefix`
// the path may begin with further folders, as a proxy serving a registry under its own path does.
// Gives the name and the file name (the path's last piece, ending in ".tgz").
struct TarballPath {
    std::string name;
    // A view into the address given to tarballPath, which has to outlive it; the name is a copy.
    std::string_view file;
};
std::optional<TarballPath> tarballPath(std::string_view address, bool underPrefix) {
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    // The path: after the authority, before any query or fragment.
    std::string_view path = address.substr(schemeEnd + 3);
    const std::size_t slash = path.find_first_of("/?#");
    // An address whose "?" or "#" comes before the first slash has an empty path. Otherwise a
    // slash inside the query would be taken for the start of the path.
    path = slash == std::string_view::npos || path[slash] != '/' ? std::string_view{} : path.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    std::vector<std::string_view> pieces;
    // Drops empty pieces, so doubled or closing slashes change nothing:
    // "/chalk/-/chalk-5.6.1.tgz/" still gives three pieces with the file last.
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t next = path.find('/', at);
        if (next == std::string_view::npos) next = path.size();
        if (next > at) pieces.push_back(path.substr(at, next - at));
        at = next + 1;
    }
    // Keeps the last four pieces when the fourth from the end is a scope, else the last three:
    // "/a/b/chalk/-/chalk-5.6.1.tgz" is cut down to "chalk", "-" and the file.
    if (underPrefix && pieces.size() > 3) {
        const bool scoped = pieces.size() >= 4 && pieces[pieces.size() - 4].starts_with("@");
        pieces.erase(pieces.begin(), pieces.end() - (scoped ? 4 : 3));
    }
    std::string name;
    if (pieces.size() == 3 && !pieces[0].starts_with("@")) {
        name = std::string(pieces[0]);
    } else if (pieces.size() == 4 && pieces[0].starts_with("@") && pieces[0].size() > 1 && !pieces[1].empty()) {
        name = std::string(pieces[0]) + "/" + std::string(pieces[1]);
    } else {
        return std::nullopt;
    }
    // One of the branches above has matched, so there are three or four pieces and the index
    // cannot fall below zero.
    if (pieces[pieces.size() - 2] != "-" || !pieces.back().ends_with(".tgz") || name.empty()) return std::nullopt;
    return TarballPath{.name = std::move(name), .file = pieces.back()};
}

}  // namespace

// Stricter than registryShapedTarball: https alone, an npm registry host, and a path that is the
// package path from its start, without leading folders.
std::optional<std::string> registryTarballName(std::string_view address) {
    if (!address.starts_with("https://")) return std::nullopt;
    const std::optional<std::string> host = TriggerRules::urlHost(address);
    if (!host) return std::nullopt;
    bool npm = false;
    for (std::string_view h : npmRegistryHosts()) npm = npm || h == *host;
    if (!npm) return std::nullopt;
    std::optional<TarballPath> path = tarballPath(address, false);
    if (!path) return std::nullopt;
    return std::move(path->name);
}

std::optional<TarballPackage> registryShapedTarball(std::string_view address) {
    if (!address.starts_with("https://") && !address.starts_with("http://")) return std::nullopt;
    const std::optional<std::string> host = TriggerRules::urlHost(address);
    if (!host) return std::nullopt;
    const bool registry = TriggerRules::knownRegistryHosts().contains(*host);
    std::optional<TarballPath> path = tarballPath(address, !registry);
    if (!path) return std::nullopt;
    std::string& name = path->name;
    // The version sits in the file name after the unscoped name and a dash, as the registry writes it.
    std::string_view fileName = path->file;
    // Cannot cut too much, since tarballPath accepts only files ending in ".tgz".
    fileName.remove_suffix(std::string_view(".tgz").size());
    const std::size_t scopeEnd = name.find('/');
    const std::string_view bare = std::string_view(name).substr(scopeEnd == std::string::npos ? 0 : scopeEnd + 1);
    std::optional<std::string> version;
    // The size test demands at least one character after the dash and also keeps the index in
    // range, so "chalk-" carries no version.
    if (fileName.size() > bare.size() + 1 && fileName.starts_with(bare) && fileName[bare.size()] == '-')
        version = std::string(fileName.substr(bare.size() + 1));
    // Elsewhere than on a registry, only a file named as the registry names it counts as that package.
    if (!registry && !version) return std::nullopt;
    return TarballPackage{.name = std::move(name), .version = std::move(version)};
}

void appendTarballPackage(std::vector<Package>& packages, std::string_view address, std::string_view name,
                          const std::optional<std::string>& version, bool alwaysAppend, std::string_view file) {
    std::optional<TarballPackage> tarball = registryShapedTarball(address);
    if (!tarball) return;
    // A tarball without a version in its file name cannot contradict the entry, so the name alone
    // decides. For an entry chalk 5.6.0, an address ending in chalk-5.6.1.tgz is appended; for an
    // entry chalk 5.6.1 it is not.
    if (!alwaysAppend && tarball->name == name && (!tarball->version || tarball->version == version)) return;
    packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                               .name = std::move(tarball->name),
                               .version = std::move(tarball->version),
                               .file = std::string(file)});
}

// The search starts after a leading "@", which belongs to the scope: "@scope/pkg@^1.2.0" splits
// into "@scope/pkg" and "^1.2.0", while "@scope/pkg" has no version. Both parts are views into
// `text`.
std::optional<NameAndRange> splitAtVersion(std::string_view text) {
    const std::size_t from = text.starts_with("@") ? 1 : 0;
    const std::size_t at = text.find('@', from);
    if (at == std::string_view::npos) return std::nullopt;
    return NameAndRange{text.substr(0, at), text.substr(at + 1)};
}

// A missing range and an empty one stay distinct: "npm:real" has no range, "npm:real@" an empty
// one.
std::optional<AliasParts> npmAlias(std::string_view text) {
    if (!text.starts_with("npm:")) return std::nullopt;
    const std::string_view rest = text.substr(4);
    if (const std::optional<NameAndRange> split = splitAtVersion(rest)) return AliasParts{split->name, split->range};
    return AliasParts{rest, std::nullopt};
}

// Narrows an alias to a registry package, in strings that no longer depend on `text`. An empty
// range becomes no version.
std::optional<AliasTarget> aliasTarget(std::string_view text) {
    const std::optional<AliasParts> alias = npmAlias(text);
    if (!alias) return std::nullopt;
    if (alias->name.empty() || alias->name == "@" || alias->name.find(':') != std::string_view::npos)
        return std::nullopt;
    if (!alias->range) return AliasTarget{std::string(alias->name), std::nullopt};
    const std::string_view range = *alias->range;
    if (range.find(':') != std::string_view::npos || sourceKind(range)) return std::nullopt;
    if (range.empty()) return AliasTarget{std::string(alias->name), std::nullopt};
    return AliasTarget{std::string(alias->name), std::string(range)};
}

std::optional<Remote> remoteFrom(std::string_view spec, std::string_view what, std::string_view file) {
    std::optional<SourceKind> kind = sourceKind(spec);
    if (!kind) return std::nullopt;
    Remote remote{.source = kind->source, .file = std::string(file), .what = std::string(what),
                  .host = std::move(kind->host)};
    if (std::optional<std::string> owner = gitOwner(spec)) {
        // Has to run before the next line, which moves the owner away.
        remote.setImitates(imitatedOwner(*owner));
        remote.setOwner(std::move(owner));
    }
    // The whole specification is kept, "git+" included. pinReleases compares these texts exactly,
    // so altering them here would change which releases count as pinned.
    remote.url = std::string(spec);
    return remote;
}

// Leaves the list untouched when the specification names no outside source.
bool appendRemote(std::vector<Remote>& remotes, std::string_view spec, std::string_view what, std::string_view file) {
    std::optional<Remote> remote = remoteFrom(spec, what, file);
    if (!remote) return false;
    remotes.push_back(std::move(*remote));
    return true;
}

}  // namespace tarnu::DependencyRules
