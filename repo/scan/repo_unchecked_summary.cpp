/*
 * Draws the closing results of a scan: gap tokens and hits from the entries noted as unchecked,
 * and one digest over what the snapshot was told. externalGitLink and requiredNoRetryLabels only
 * look, while uncheckedHits writes gaps back into the snapshot, so it belongs after the rules have
 * noted their entries. toldDigest changes nothing; it covers the told answers and the failures,
 * not the gap tokens.
 */
#include "repo/scan/repo_unchecked_summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/base/canonical_path.h"
#include "core/repo-state/repo_parts_digest.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_snapshot_support.h"

namespace tarnu {

using namespace snapshot_support;
namespace T = RepoGapTokens;

std::optional<RepoScanner::ExternalGitLink> RepoScanner::externalGitLink(const FileURL& root, bool skip) {
    if (skip) return std::nullopt;
    const std::string rootPath = root.standardized().path();
    const std::string git = joinPath(rootPath, ".git");
    const auto status = linkStatus(git);
    if (!status.ok() || !S_ISLNK(status.st.st_mode)) return std::nullopt;
    // The root is resolved only for a link: a fingerprint asks this of
    // every project.
    const auto realRoot = CanonicalPath::real(rootPath);
    if (!realRoot) return std::nullopt;
    const auto target = CanonicalPath::real(git);
    if (!target) return std::nullopt;
    // The slash ends the root at a folder boundary: with root /p/app, the target /p/app-git counts
    // as outside although it starts with the same letters. The root / already ends in one, and a
    // second would match nothing.
    const std::string below = realRoot->ends_with('/') ? *realRoot : *realRoot + "/";
    if (*target == *realRoot || target->starts_with(below)) return std::nullopt;
    return ExternalGitLink{status.st, *target};
}

std::set<std::string> RepoScanner::requiredNoRetryLabels(const std::vector<std::string>& tokens) {
    std::set<std::string> labels;
    for (const std::string& token : tokens)
        if (token.starts_with(T::requiredNoRetryPrefix)) labels.insert(token.substr(T::requiredNoRetryPrefix.size()));
    return labels;
}

std::vector<RepoHit> RepoSnapshot::uncheckedHits() {
    for (const Unchecked& entry : unchecked) {
        if (entry.file != ".git" || entry.reason != "unreadable") continue;
        if (RepoScanner::externalGitLink(root, weakTimes)) {
            noteGap(std::string(T::requiredNoRetryGit));
            noteGap(std::string(T::refusedExternalGitLink));
        }
        break;
    }
    if (RepoScanner::stampedLinkLeavingProject(root)) noteGap(std::string(T::refusedExternalStampedLink));
    // Read after the gaps above, so a required-no-retry:.git noted just now already covers the
    // .git entry here.
    const auto labels = RepoScanner::requiredNoRetryLabels(skipped);
    if (!labels.empty()) {
        // One entry cut by budget or deadline whose file has no label is enough. With labels a and
        // b, a cut on a adds nothing and a cut on c adds the token.
        for (const Unchecked& entry : unchecked) {
            if ((entry.reason == "budget" || entry.reason == "deadline") && !labels.contains(entry.file)) {
                noteGap(std::string(T::independentTimeCut));
                break;
            }
        }
    }
    std::vector<RepoHit> hits;
    hits.reserve(unchecked.size());
    for (const Unchecked& entry : unchecked) {
        hits.push_back(RepoHit{
            .rule = "U/" + entry.reason,
            .kind = FindingKind::repoUncheckedRunPath,
            .family = RepoHit::Family::unchecked,
            .risk = RiskLevel::medium,
            .file = entry.file,
            .why = "could not fully read: " + entry.reason,
            .trigger = entry.trigger,
            .moment = entry.moment,
            .reason = entry.reason,
            .count = entry.count,
        });
    }
    return hits;
}

std::string RepoSnapshot::toldDigest() const {
    PartsDigest digest;
    // The answers go in the byte order of their keys.
    std::vector<const std::pair<const std::string, std::string>*> answers;
    answers.reserve(told.size());
    for (const auto& entry : told) answers.push_back(&entry);
    // Sorting makes the digest independent of the order in which the container yields its entries.
    std::sort(answers.begin(), answers.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : answers) {
        digest.feedPart(entry->first);
        digest.feedPart(entry->second);
    }
    std::vector<std::pair<std::string_view, Failure>> failed(failures.begin(), failures.end());
    std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [path, failure] : failed) {
        // The prefix keeps a failure on x apart from a told answer keyed x: it feeds the parts
        // failed|x and overCap, after all the answers.
        digest.feedPart("failed|" + std::string(path));
        digest.feedPart(toString(failure));
    }
    return digest.hex();
}

}  // namespace tarnu
