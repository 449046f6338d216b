// The raw hits of the dependency family: the project's own bad package name,
// whole-name and release matches grouped, the strongest outside-registry
// dependency and the binary bun lockfile.
#include <algorithm>
#include <unordered_map>

#include "repo/deps/dependency_pass.h"
#include "repo/deps/source_classification.h"
#include "repo/scan/repo_path_rules.h"
#include "core/repo-state/repo_advisory_group_key.h"

namespace tarnu {

namespace {

using DependencyRules::Package;
using DependencyRules::Remote;
using DependencyRules::Source;
using Ecosystem = KnownBadPackages::Ecosystem;

// Joins the parts of a trigger or reason. The spaces are part of it, so callers append text
// directly.
constexpr std::string_view dot = " \u00b7 ";

// Spellings that pypi or crates treat as one name have to give one identity, so those two go
// through the canonical form. Names from npm and go are kept byte for byte.
std::string canonicalFor(Ecosystem eco, std::string_view name) {
    if (eco == Ecosystem::pypi) return RepoAdvisoryGroupKey::canonical(name, "pypi");
    if (eco == Ecosystem::crates) return RepoAdvisoryGroupKey::canonical(name, "crates");
    return std::string(name);
}

// Orders by file, then name, then version. A missing version compares as an empty string, and
// versions compare as text, so "1.10.0" comes before "1.9.0".
bool packageLess(const Package& a, const Package& b) {
    if (a.file != b.file) return a.file < b.file;
    if (a.name != b.name) return a.name < b.name;
    return a.version.value_or("") < b.version.value_or("");
}

// The set both removes duplicates and sorts, so evidence lists come out in path order whatever the
// order of the packages.
std::vector<std::string> distinctFiles(const std::vector<Package>& packages) {
    std::set<std::string> files;
    for (const Package& package : packages) files.insert(package.file);
    return {files.begin(), files.end()};
}

// Fills only what the hits of this family have in common; file, wording, trigger and moment are
// left to the caller.
RepoHit dependencyHit(std::string rule, FindingKind kind, RiskLevel risk) {
    RepoHit hit;
    hit.rule = std::move(rule);
    hit.kind = kind;
    hit.family = RepoHit::Family::dependency;
    hit.risk = risk;
    return hit;
}

}  // namespace

std::string RepoScanner::badIdentity(FindingKind kind, KnownBadPackages::Ecosystem eco, std::string_view name,
                                     std::optional<std::string_view> version, std::optional<std::string_view> advisory) {
    // The digest takes four parts in a fixed order. A missing version or advisory still fills its
    // place with an empty string, so it gives the same identity as an empty one. Changing the
    // order or the count would change the identities.
    const std::vector<std::string> parts{std::string(KnownBadPackages::toString(eco)), canonicalFor(eco, name),
                                         std::string(version.value_or("")), std::string(advisory.value_or(""))};
    return std::string(toString(kind)) + "/" + partsDigest(parts);
}

namespace DependencyRules {

std::string installHint(KnownBadPackages::Ecosystem eco) {
    switch (eco) {
        case Ecosystem::npm: return "npm install" + std::string(dot);
        case Ecosystem::pypi: return "pip install" + std::string(dot);
        case Ecosystem::crates: return "cargo build" + std::string(dot);
        case Ecosystem::go: return "go build" + std::string(dot);
    }
    // Reached only if the value is none of the four named ecosystems.
    return "npm install" + std::string(dot);
}

// Used where only a file is known, as for a remote. The prefix "Cargo." covers both Cargo.toml and
// Cargo.lock, and "go." covers go.mod and go.sum.
std::string installHint(std::string_view file) {
    const std::string_view name = lastComponent(file);
    if (name.starts_with("Cargo.")) return "cargo build" + std::string(dot);
    if (name.starts_with("go.")) return "go build" + std::string(dot);
    if (name.ends_with(".txt") || name == "poetry.lock" || name == "uv.lock" || name == "Pipfile.lock")
        return "pip install" + std::string(dot);
    return "npm install" + std::string(dot);
}

// Counts files, not packages: three records spread over two files give "2 lockfiles" after the
// separator, while three records in one file give an empty string.
std::string lockfileSuffix(const std::vector<Package>& packages) {
    const std::size_t count = distinctFiles(packages).size();
    if (count < 2) return "";
    return std::string(dot) + std::to_string(count) + " lockfiles";
}

// An imitated owner outranks everything else and is high whatever the source. Otherwise an install
// script raises the level by one step for a url, release or insecure source, and a release that
// isn't pinned is one step above a pinned one: pinned without a script is low, unpinned with a
// script is high. A git source stays low even with a script.
RiskLevel risk(const Remote& remote) {
    if (remote.imitates()) return RiskLevel::high;
    switch (remote.source) {
        case Source::git: return RiskLevel::low;
        case Source::url: return remote.installs ? RiskLevel::medium : RiskLevel::low;
        case Source::release:
            if (remote.installs) return remote.pinned ? RiskLevel::medium : RiskLevel::high;
            return remote.pinned ? RiskLevel::low : RiskLevel::medium;
        case Source::insecure: return remote.installs ? RiskLevel::high : RiskLevel::medium;
    }
    return RiskLevel::low;
}

// A strict order for picking the strongest remote: risk first, then the order in which the Source
// values are declared, so reordering that enum changes which remote is reported. The last two
// comparisons are reversed on purpose: at equal risk and source, the remote in "a/package.json"
// beats the one in "b/package.json", because the later path counts as weaker.
bool isWeaker(const Remote& a, const Remote& b) {
    const RiskLevel ra = risk(a);
    const RiskLevel rb = risk(b);
    if (ra != rb) return rawValue(ra) < rawValue(rb);
    if (a.source != b.source) return a.source < b.source;
    if (a.file != b.file) return b.file < a.file;
    return b.what < a.what;
}

// Accepts only a release download address on the code host, over https or http. The rest after the
// host must split into at least six pieces: "o/r/releases/download/v1/x.tgz" gives owner "o", repo
// "r" and tag "v1". The prefix comparison is case-sensitive.
std::optional<ReleaseParts> releaseParts(std::string_view address) {
    std::string_view rest;
    const std::string https = "https://" + std::string(codeHost) + "/";
    const std::string http = "http://" + std::string(codeHost) + "/";
    if (address.starts_with(https)) {
        rest = address.substr(https.size());
    } else if (address.starts_with(http)) {
        rest = address.substr(http.size());
    } else {
        return std::nullopt;
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Splits on every slash and keeps empty pieces, so the indexes below stay tied to positions:
    // "o//releases" gives "o", "" and "releases". The last piece is pushed before the loop ends.
    while (true) {
        const std::size_t at = rest.find('/', start);
        pieces.push_back(rest.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    if (pieces.size() <= 5 || pieces[2] != "releases" || pieces[3] != "download") return std::nullopt;
    // Doubled slashes can leave the owner, repo or tag empty while the count still fits, so these
    // three are checked separately.
    if (pieces[0].empty() || pieces[1].empty() || pieces[4].empty()) return std::nullopt;
    return ReleaseParts{std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[4])};
}

RepoHit hit(const Remote& remote) {
    std::string rule;
    std::string why;
    const std::optional<std::string> owner = remote.owner();
    const std::optional<std::string> imitates = remote.imitates();
    // The order of the branches sets the rule: a lookalike owner wins over a release, and a
    // release wins over an install script. A release that runs a script therefore stays
    // "D2/release" and only gets a longer sentence.
    if (imitates && owner) {
        rule = "D2/lookalike";
        why = remote.what + " comes from " + std::string(codeHost) + "/" + *owner + ", which imitates " + *imitates;
    } else if (remote.source == Source::release) {
        rule = "D2/release";
        why = remote.what + " is downloaded from a GitHub release instead of the registry";
        if (remote.installs) why += " and runs an install script";
    } else if (remote.installs) {
        rule = "D2/install";
        why = remote.what + " comes from outside the registry and runs an install script";
    } else {
        rule = "D2";
        why = remote.what + " comes from " +
              (remote.source == Source::git ? "a git repository" : "a direct download") + " instead of the registry";
    }
    // The rule is passed as a copy because it is compared again further down.
    RepoHit out = dependencyHit(rule, FindingKind::repoUntrustedSource, risk(remote));
    out.why = std::move(why);
    out.file = remote.file;
    // For a Cargo source the manifest location is preferred and the lockfile location is the
    // fallback. If there is neither, the hit keeps the remote's file and sets no line or column
    // here.
    const std::optional<DependencySourceLocations::Point> point =
        remote.cargoSource ? (remote.cargoSource->manifest ? remote.cargoSource->manifest : remote.cargoSource->lockfile)
                           : std::nullopt;
    if (point) {
        out.file = point->file;
        out.line = point->line;
        out.column = point->column;
    }
    out.host = remote.host;
    // The hint is built from the remote's own file, even when the hit now points at the Cargo
    // location set above.
    out.trigger = installHint(remote.file) + remote.what;
    out.moment = RepoMoment::install;
    // A placeholder still appears in the sentence and the trigger, but it is not reported as a
    // package.
    if (!placeholderNames().contains(remote.what)) out.package = remote.what;
    // Release and insecure sources get no reason here, and neither does a url remote that stands
    // for the pip index.
    if (remote.source == Source::git) out.reason = "gitSource";
    else if (remote.source == Source::url && remote.what != pipIndex) out.reason = "directDownload";
    // Release details are attached only under the release rule, so a lookalike has none. An
    // address that releaseParts rejects leaves the field unset, and the hit is still returned.
    if (rule == "D2/release" && remote.url) {
        if (const auto parts = releaseParts(*remote.url))
            out.release = RepoReleaseSource::make(parts->owner, parts->repo, parts->tag, remote.pinned, remote.sameOwner,
                                                  remote.installs);
    }
    return out;
}

// The smallest file and name pair stands for the whole group. The NUL between them sorts below any
// other byte, so the file decides first and a path comes before longer paths that begin with it.
// An empty group gives an empty key.
std::string groupOrderKey(const std::vector<Package>& packages) {
    std::optional<std::string> smallest;
    for (const Package& package : packages) {
        std::string key = package.file + std::string(1, '\0') + package.name;
        if (!smallest || key < *smallest) smallest = std::move(key);
    }
    return smallest.value_or("");
}

// The key leaves the advisory out, so different versions of one package in one ecosystem land
// together.
std::unordered_map<BadKey, std::vector<Package>, BadKeyHash> groupByName(const std::vector<Package>& packages) {
    std::unordered_map<BadKey, std::vector<Package>, BadKeyHash> groups;
    for (const Package& package : packages)
        groups[BadKey::make(package.eco, package.name, std::nullopt)].push_back(package);
    return groups;
}

// Here the advisory is part of the key, so one package matched by two advisories makes two groups
// and later two hits.
std::unordered_map<BadKey, std::vector<PackageMatch>, BadKeyHash> groupByAdvisory(
    const std::vector<PackageMatch>& pairs) {
    std::unordered_map<BadKey, std::vector<PackageMatch>, BadKeyHash> groups;
    for (const PackageMatch& pair : pairs)
        groups[BadKey::make(pair.first.eco, pair.first.name, pair.second.advisory)].push_back(pair);
    return groups;
}

// Checks the project's own names against the npm table. Unconfirmed matches are dropped, and each
// remaining name and version pair gives one hit, filed under the first path in sort order.
std::vector<RepoHit> rootFindings(const std::vector<RootPackage>& roots, const KnownBadPackages& knownBad) {
    // One private root is enough to switch the findings for all roots to the private wording.
    const bool somePrivate = std::any_of(roots.begin(), roots.end(), [](const RootPackage& r) { return r.isPrivate; });
    std::vector<RootPackage> sorted = roots;
    // The sort decides which file a duplicate is reported under: for the same name and version in
    // package.json and package-lock.json, the lockfile comes first because "-" sorts before ".".
    std::stable_sort(sorted.begin(), sorted.end(), [](const RootPackage& a, const RootPackage& b) {
        if (a.file != b.file) return a.file < b.file;
        if (a.name != b.name) return a.name < b.name;
        return a.version.value_or("") < b.version.value_or("");
    });
    std::vector<RepoHit> hits;
    std::unordered_map<std::string, std::size_t> seen;
    for (const RootPackage& root : sorted) {
        const std::optional<std::string_view> version =
            root.version ? std::optional<std::string_view>(*root.version) : std::nullopt;
        const auto match = knownBad.match(Ecosystem::npm, root.name, version, false, false);
        if (!match || match->unconfirmed) continue;
        // The NUL keeps name and version apart, so "a" with "bc" and "ab" with "c" can't give the
        // same key.
        const std::string key = root.name + std::string(1, '\0') + root.version.value_or("");
        if (const auto found = seen.find(key); found != seen.end()) {
            // The hit names a single file, so a second file with the same name and version is
            // recorded only through this flag.
            if (hits[found->second].file != root.file) hits[found->second].evidenceIncomplete = true;
            continue;
        }
        RepoHit out = dependencyHit("D1/root", FindingKind::repoMaliciousPackage, RiskLevel::medium);
        out.file = root.file;
        out.moment = RepoMoment::install;
        out.count = 1;
        out.package = root.name;
        // A private project keeps the medium risk set above and gets no bad identity; the other
        // two branches raise the risk to high and add one. Version and advisory are filled in only
        // when the match concerns a release and not the whole name.
        if (somePrivate) {
            out.why = "is named " + root.name + ", a name reported as malicious (OSV), and is marked private";
            out.reason = "private";
            if (!match->wholeName) {
                out.version = root.version;
                out.advisory = match->advisory;
            }
        } else if (match->wholeName) {
            out.risk = RiskLevel::high;
            out.why = "is " + root.name + ", a package reported as malicious (OSV)";
            out.badIDs.insert(RepoScanner::badIdentity(FindingKind::repoMaliciousPackage, Ecosystem::npm, root.name,
                                                       version, std::nullopt));
        } else {
            // A confirmed bad release of the project itself runs its install scripts as surely as a bad
            // name does: hold it, not a caution the shell would run past.
            out.risk = RiskLevel::high;
            out.why = "is " + root.name + "@" + root.version.value_or("") + ", a release reported as malicious (OSV)";
            out.reason = "release";
            out.version = root.version;
            out.advisory = match->advisory;
            const std::optional<std::string_view> advisory =
                match->advisory ? std::optional<std::string_view>(*match->advisory) : std::nullopt;
            out.badIDs.insert(RepoScanner::badIdentity(FindingKind::repoMaliciousPackage, Ecosystem::npm, root.name,
                                                       version, advisory));
        }
        // The size before the push is the index the new hit is about to take, so this line has to
        // stay ahead of the push_back.
        seen.emplace(key, hits.size());
        hits.push_back(std::move(out));
    }
    return hits;
}

// Gives one high hit per ecosystem and name. The packages handed in are taken as whole-name
// matches; nothing is looked up here.
std::vector<RepoHit> wholeNameFindings(const std::vector<Package>& packages) {
    std::vector<std::vector<Package>> groups;
    // The map is a temporary that the loop keeps alive, so its groups can be moved out. Its
    // iteration order is unspecified, hence the sort of the groups afterwards.
    for (auto& [key, group] : groupByName(packages)) {
        std::stable_sort(group.begin(), group.end(), packageLess);
        groups.push_back(std::move(group));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return groupOrderKey(a) < groupOrderKey(b); });
    std::vector<RepoHit> hits;
    for (const std::vector<Package>& group : groups) {
        // A group exists only because a package was put into it, so front() is valid; after the
        // sort it is the one with the smallest file.
        const Package& first = group.front();
        const std::string suffix = lockfileSuffix(group);
        RepoHit out = dependencyHit("D1", FindingKind::repoMaliciousDependency, RiskLevel::high);
        out.why = "depends on " + first.name + ", reported as malicious (OSV)" + suffix;
        out.trigger = installHint(first.eco) + first.name + suffix;
        out.file = first.file;
        out.package = first.name;
        out.moment = RepoMoment::install;
        out.count = 1;
        // Each version has an identity of its own: a group holding 1.0.0 and 1.1.0 gives one hit
        // with two entries in badIDs.
        for (const Package& package : group) {
            const std::optional<std::string_view> version =
                package.version ? std::optional<std::string_view>(*package.version) : std::nullopt;
            out.badIDs.insert(RepoScanner::badIdentity(FindingKind::repoMaliciousDependency, package.eco, package.name,
                                                       version, std::nullopt));
        }
        out.evidenceFiles = distinctFiles(group);
        hits.push_back(std::move(out));
    }
    return hits;
}

// Gives one hit per ecosystem, name and advisory. Whether a group holds a confirmed match decides
// its wording, its risk and whether it gets bad identities.
std::vector<RepoHit> releaseFindings(const std::vector<PackageMatch>& pairs) {
    std::vector<std::vector<PackageMatch>> groups;
    for (auto& [key, group] : groupByAdvisory(pairs)) groups.push_back(std::move(group));
    const auto packagesOf = [](const std::vector<PackageMatch>& group) {
        std::vector<Package> out;
        for (const auto& pair : group) out.push_back(pair.first);
        return out;
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
        return groupOrderKey(packagesOf(a)) < groupOrderKey(packagesOf(b));
    });
    std::vector<RepoHit> hits;
    for (const std::vector<PackageMatch>& group : groups) {
        // Once one match is confirmed, the unconfirmed ones are left out of the label, the file
        // count and the evidence: with 1.2.0 confirmed and 1.3.0 not, the hit names only 1.2.0. If
        // none is confirmed, the whole group is used, so worked is never empty.
        std::vector<PackageMatch> worked;
        for (const auto& pair : group)
            if (!pair.second.unconfirmed) worked.push_back(pair);
        const bool confirmed = !worked.empty();
        if (!confirmed) worked = group;
        // The advisory is part of the group key, so the first match can speak for the group.
        const std::optional<std::string> advisory = worked.front().second.advisory;
        std::vector<Package> packages = packagesOf(worked);
        std::stable_sort(packages.begin(), packages.end(), packageLess);
        const Package& first = packages.front();
        // Removes repeats and sorts as text, so 1.9.0, 1.10.0 and 1.9.0 again become
        // "1.10.0,1.9.0".
        std::set<std::string> versionSet;
        for (const Package& package : packages)
            if (package.version) versionSet.insert(*package.version);
        std::string versions;
        for (const std::string& version : versionSet) versions += (versions.empty() ? "" : ",") + version;
        std::string label = first.name + "@" + versions;
        if (advisory) label += " (" + *advisory + ")";
        const std::string suffix = lockfileSuffix(packages);
        RepoHit out = dependencyHit("D1/version", FindingKind::repoCompromisedVersion, RiskLevel::medium);
        if (confirmed)
            out.why = "uses " + label + ", a release reported to download or run malware (OSV)" + suffix;
        else
            out.why = "uses " + first.name + "@" + versions + ". Some releases of " + first.name +
                      " are reported as malicious (OSV), and Tarnu couldn't tell whether this one is among them." +
                      suffix;
        out.trigger = installHint(first.eco) + label + suffix;
        out.file = first.file;
        out.package = first.name;
        // With no known version in the group, the field stays unset instead of holding an empty
        // string.
        if (!versions.empty()) out.version = versions;
        out.advisory = advisory;
        out.versionUnconfirmed = !confirmed;
        // A group with a confirmed bad release installs malware; only a group the tables cannot decide
        // stays a caution.
        if (confirmed) out.risk = RiskLevel::high;
        out.moment = RepoMoment::install;
        out.count = 1;
        // An undecided release gets no bad identity, so badIDs holds only matches the tables
        // confirm.
        if (confirmed) {
            for (const auto& [package, match] : worked) {
                const std::optional<std::string_view> version =
                    package.version ? std::optional<std::string_view>(*package.version) : std::nullopt;
                const std::optional<std::string_view> adv =
                    match.advisory ? std::optional<std::string_view>(*match.advisory) : std::nullopt;
                out.badIDs.insert(RepoScanner::badIdentity(FindingKind::repoCompromisedVersion, package.eco,
                                                           package.name, version, adv));
            }
        }
        out.evidenceFiles = distinctFiles(packages);
        hits.push_back(std::move(out));
    }
    return hits;
}

// Reports one remote in full and folds the others into highIDs and the evidence flag.
std::optional<RepoHit> remoteFinding(const std::vector<Remote>& remotes) {
    if (remotes.empty()) return std::nullopt;
    // A single pass with isWeaker; on a full tie the earlier remote stays.
    std::size_t strongest = 0;
    for (std::size_t i = 1; i < remotes.size(); ++i)
        if (isWeaker(remotes[strongest], remotes[i])) strongest = i;
    RepoHit out = hit(remotes[strongest]);
    const auto sameIdentity = [&](const RepoHit& other) {
        return other.rule == out.rule && other.file == out.file &&
               other.package.value_or("") == out.package.value_or("");
    };
    // The loop includes the strongest remote itself. That adds its own entry to highIDs when it is
    // high, and it can't set the flag because it matches its own identity.
    for (const Remote& remote : remotes) {
        const RiskLevel level = risk(remote);
        // Low remotes neither add an identity nor mark the evidence as incomplete.
        if (rawValue(level) < rawValue(RiskLevel::medium)) continue;
        const RepoHit other = hit(remote);
        if (level == RiskLevel::high) out.highIDs.insert(std::string(toString(other.kind)) + "/" + other.rule);
        // Another remote of medium or high risk that differs in rule, file or package means this
        // hit doesn't show everything.
        if (!sameIdentity(other)) out.evidenceIncomplete = true;
    }
    return out;
}

// Looks only at the bare names, which stand for the top of the project.
std::optional<RepoHit> binaryLockfileFinding(RepoSnapshot& snapshot) {
    const auto listed = [&](std::string_view name) {
        return std::find(snapshot.fileNames.begin(), snapshot.fileNames.end(), name) != snapshot.fileNames.end();
    };
    // Either source is enough: the snapshot's own check or the list of file names.
    const bool binary = snapshot.exists("bun.lockb") || listed("bun.lockb");
    if (!binary) return std::nullopt;
    // A text lockfile suppresses the hit even when the snapshot refused it or it is merely listed.
    // The finding is about having only the binary form, not about whether the text one could be
    // read.
    if (snapshot.exists("bun.lock") || snapshot.isRefused("bun.lock") || listed("bun.lock")) return std::nullopt;
    RepoHit out = dependencyHit("D3", FindingKind::repoUntrustedSource, RiskLevel::low);
    out.file = "bun.lockb";
    out.why = "dependencies are in a binary lockfile Tarnu cannot read";
    return out;
}

}  // namespace DependencyRules
}  // namespace tarnu
