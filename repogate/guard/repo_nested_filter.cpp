/*
 * Takes out of a project's verdict the findings that the verdict of a project nested inside it
 * already reports. For each finding the filter walks the folders above its file, deepest first,
 * and asks three caller-supplied lookups: the nested verdict, the file's change time and whether
 * the folder is a project root. A memo shared by the findings of one call keeps a folder from
 * being looked up twice. Any condition that fails or can't be answered leaves the finding in
 * place. The members after the filter hold the cache and file-system work behind those lookups.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/canonical_path.h"
#include "repo/deps/dependency_pass.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

// The offsets of the "/" separators of a text.
std::vector<std::size_t> slashes(std::string_view text) {
    // "a/b/x.js" gives 1 and 3; a text without a separator gives an empty list.
    std::vector<std::size_t> out;
    for (std::size_t at = text.find('/'); at != std::string_view::npos; at = text.find('/', at + 1)) out.push_back(at);
    return out;
}

std::string under(const std::string& root, std::string_view relative) {
    // The separator is added only where it is lacking, so "/" and "a" give "/a", not "//a".
    std::string out = root;
    if (out.empty() || out.back() != '/') out += '/';
    out += relative;
    return out;
}

Date timeOf(const struct timespec& at) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(at.tv_sec) +
                                                          std::chrono::nanoseconds(at.tv_nsec)));
}

}  // namespace

const std::set<FindingKind>& RepoGuard::dependencyKinds() {
    static const std::set<FindingKind> kinds{FindingKind::repoMaliciousDependency, FindingKind::repoCompromisedVersion,
                                             FindingKind::repoUntrustedSource};
    return kinds;
}

RepoVerdict RepoGuard::withoutNestedFindings(const RepoVerdict& verdict, const NestedVerdictLookup& nestedVerdict,
                                             const LastChangeLookup& lastChange, const ProjectRootTest& isProjectRoot) {
    const std::string root = standardized(verdict.root.path());
    NestedMemo memo;
    std::vector<Finding> kept;
    kept.reserve(verdict.findings.size());
    for (const Finding& finding : verdict.findings) {
        if (keepsFinding(finding, root, memo, nestedVerdict, lastChange, isProjectRoot, verdict))
            kept.push_back(finding);
    }
    // With nothing dropped the verdict goes back whole, including fields such as highDisplay that
    // the rebuild below does not carry over.
    if (kept.size() == verdict.findings.size()) return verdict;
    // The risk is worked out again from what is left: a medium finding dropped beside a low one
    // leaves low, and no findings at all leave clean.
    RiskLevel risk = RiskLevel::clean;
    for (const Finding& finding : kept) risk = std::max(risk, finding.risk);
    return RepoVerdict::make({
        .root = verdict.root,
        .rulesVersion = verdict.rulesVersion,
        .fingerprint = verdict.fingerprint,
        .watched = verdict.watched,
        .risk = risk,
        .findings = std::move(kept),
        .incomplete = verdict.incomplete,
        .skipped = verdict.skipped,
        .stable = verdict.stable,
        .scannedAt = verdict.scannedAt,
        .commandCoverage = verdict.commandCoverage,
        .commandCompleteness = verdict.commandCompleteness,
        .knowledgeEpoch = verdict.knowledgeEpoch,
        .riskSummary = verdict.riskSummary,
        .contentDigest = verdict.contentDigest,
        .uncompared = verdict.uncompared,
        .uncounted = verdict.uncounted,
        .uncountedIsLowerBound = verdict.uncountedIsLowerBound,
    });
}

bool RepoGuard::keepsFinding(const Finding& finding, const std::string& root, NestedMemo& memo,
                             const NestedVerdictLookup& nestedVerdict, const LastChangeLookup& lastChange,
                             const ProjectRootTest& isProjectRoot, const RepoVerdict& project) {
    // A finding without a file can't be placed in any folder, so no nested project can answer for
    // it.
    if (!finding.facts.file) return true;
    const std::string& file = *finding.facts.file;
    // The file's components are the pieces between its separators; the
    // prefix of k components ends at the k-th separator.
    const std::vector<std::size_t> cuts = slashes(file);
    // A file directly in the root, such as "package.json", has no folder between it and the
    // project.
    if (cuts.empty()) return true;
    // The file's change time is asked once, when a nested verdict first needs it.
    std::optional<std::optional<Date>> changed;
    // For a/b/x.js, k is 2 and then 1, which tries a/b before a. The index is unsigned, so the
    // test k >= 1 must end the loop before cuts[k - 1] could wrap.
    for (std::size_t k = cuts.size(); k >= 1; --k) {
        const std::string prefix = file.substr(0, cuts[k - 1]);
        auto found = memo.find(prefix);
        if (found == memo.end()) {
            const std::string folder = under(root, prefix);
            std::optional<RepoVerdict> nested;
            // The root test runs only once a verdict was found. A folder failing either is stored
            // in the memo as empty, so a negative answer is remembered too.
            if (auto answer = nestedVerdict(folder); answer && isProjectRoot(folder)) nested = std::move(answer);
            found = memo.emplace(prefix, std::move(nested)).first;
        }
        if (!found->second) continue;
        const RepoVerdict& inner = *found->second;
        // The outer optional says whether the time was asked for, the inner one whether it is
        // known. An unknown time rules out every prefix, and the finding stays.
        if (!changed) changed = lastChange(under(root, file));
        if (!*changed) continue;
        // A nested verdict taken before the file last changed says nothing of it.
        const auto scanned = DateCoding::standard().date(inner.scannedAt);
        // A scan time that can't be parsed counts as no answer; a scan at the very moment of the
        // change is accepted.
        if (!scanned || *scanned < **changed) continue;
        // The nested verdict names files relative to its own root: cutting a/b/x.js after a/b
        // leaves x.js.
        const std::string_view remainder = std::string_view(file).substr(cuts[k - 1] + 1);
        const auto same = std::find_if(inner.findings.begin(), inner.findings.end(), [&](const Finding& other) {
            return other.kind == finding.kind && other.facts.file == remainder &&
                   rawValue(other.risk) >= rawValue(finding.risk) && sameFindingFacts(other.facts, finding.facts);
        });
        if (same == inner.findings.end()) continue;
        if (!summaryCoversKind(inner, project, finding.kind)) continue;
        // Dependency findings need more than a match: the outer project must have read no
        // dependency file outside this prefix.
        if (dependencyKinds().contains(finding.kind) && !dependencyReadsInside(prefix, project)) continue;
        return false;
    }
    return true;
}

std::optional<RepoVerdict> RepoGuard::nestedVerdict(const std::string& folder, bool raisedOnly,
                                                    const std::set<std::string>& raisedRoots, const RepoCheck& check,
                                                    std::vector<std::string>& noted) {
    if (raisedOnly && !raisedRoots.contains(standardized(folder))) return std::nullopt;
    auto verdict = currentVerdict(folder, check);
    // Noted before the filter applies its root test, so the list can hold folders that turn out to
    // be no project root.
    if (verdict) noted.push_back(folder);
    return verdict;
}

std::optional<RepoVerdict> RepoGuard::currentVerdict(const std::string& root, const RepoCheck& check) {
    const auto url = FileURL::fromPath(root, true);
    if (!url) return std::nullopt;
    auto entry = check.cache.entry(*url);
    if (!entry || check.staleReason(*entry)) return std::nullopt;
    return std::move(entry->verdict);
}

std::optional<Date> RepoGuard::lastChange(const std::string& file) {
    struct stat status {};
    // lstat looks at a link itself, not at its target; a file that can't be examined has no known
    // change time.
    if (::lstat(file.c_str(), &status) != 0) return std::nullopt;
    // The later time counts, because a modification time can be set back while the status change
    // time still moves: 100 and 200 give 200.
    return std::max(timeOf(status.st_mtim), timeOf(status.st_ctim));
}

bool RepoGuard::isProjectRoot(const std::string& folder, const RepoCheck& check) {
    const auto url = FileURL::fromPath(folder, true);
    if (!url || !check.scanning.root) return false;
    const auto root = check.root(*url);
    // A folder inside a project resolves to the project above it, so only a folder that resolves
    // to itself passes.
    return root && standardized(root->path()) == standardized(folder);
}

bool RepoGuard::dependencyReadsInside(const std::string& prefix, const RepoVerdict& verdict) {
    // The trailing "/" keeps "webapp/package.json" from counting as inside "web". With nothing
    // watched the answer is true.
    const std::string inside = prefix + "/";
    return std::all_of(verdict.watched.begin(), verdict.watched.end(), [&](const std::string& path) {
        return !RepoScanner::readsDependencies(path) || path.starts_with(inside);
    });
}

}  // namespace tarnu
