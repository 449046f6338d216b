/*
 * Derives two text keys for a project notice from a verdict by hashing a fixed sequence of parts.
 * Both start with what was read, then feed the scope and the stored summary; the content key adds
 * the finding kinds. Sets and kinds are sorted first, since equal verdicts must give equal keys
 * whatever order they were built in.
 */
#include <algorithm>
#include <vector>

#include "core/base/unicode.h"
#include "core/repo-state/repo_parts_digest.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

std::string_view scopeLabel(std::optional<CheckScope> scope) {
    if (!scope) return "full";
    return toString(*scope);
}

// Ascending by code points of the canonically composed texts; UTF-8 byte
// order is code-point order.
std::vector<std::string> sortedTexts(const std::unordered_set<std::string>& set) {
    std::vector<std::pair<std::string, const std::string*>> keyed;
    keyed.reserve(set.size());
    for (const std::string& text : set) keyed.emplace_back(unicode::nfc(text), &text);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        // Two different texts can compose to the same form; without this tie-break their order
        // would follow the set's iteration order and change the digest.
        return *a.second < *b.second;
    });
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (const auto& [composed, text] : keyed) out.push_back(*text);
    return out;
}

// The fields both keys share after the first: the scope label, the stored
// summary's risk, its kind, its counts and its sorted members.
void feedSummary(PartsDigest& digest, const RepoVerdict& verdict, std::optional<CheckScope> scope) {
    const RepoRiskSummary summary = RepoRiskSummary::storedVerdict(verdict);
    digest.feedPart(scopeLabel(scope));
    digest.feedPart(std::to_string(rawValue(summary.risk)));
    digest.feedPart(summary.legacy ? "legacy" : "summary");
    // The counts come before the members to fix where one list ends: {a} with {b} feeds 1, 1,
    // while {a, b} with an empty set feeds 2, 0.
    digest.feedPart(std::to_string(summary.high.size()));
    digest.feedPart(std::to_string(summary.bad.size()));
    for (const std::string& member : sortedTexts(summary.high)) digest.feedPart(member);
    for (const std::string& member : sortedTexts(summary.bad)) digest.feedPart(member);
}

}  // namespace

std::string RepoGuard::contentKey(const RepoVerdict& verdict, std::optional<CheckScope> scope) {
    std::vector<std::string> kinds;
    for (const Finding& finding : verdict.findings) kinds.emplace_back(toString(finding.kind));
    // Sorting brings equal kinds together, which std::unique needs, and makes the order of
    // findings irrelevant.
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());

    PartsDigest digest;
    // The tag keeps a content digest apart from a fingerprint with the same text.
    digest.feedPart(verdict.contentDigest ? "bytes:" + *verdict.contentDigest : verdict.fingerprint);
    feedSummary(digest, verdict, scope);
    for (const std::string& kind : kinds) digest.feedPart(kind);
    return (verdict.contentDigest ? "repo2:" : "repo1:") + digest.hex();
}

std::string RepoGuard::presentationVersion(const RepoVerdict& verdict, const std::optional<std::string>& read,
                                           std::optional<CheckScope> scope) {
    PartsDigest digest;
    // The caller's read stands in for the fingerprint when given.
    digest.feedPart(read ? "read:" + *read : verdict.fingerprint);
    feedSummary(digest, verdict, scope);
    return "repoP1:" + digest.hex();
}

}  // namespace tarnu
