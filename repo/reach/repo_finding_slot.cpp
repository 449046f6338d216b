/*
 * Builds comparable keys for findings, merges version lists under a length limit and decides which
 * incomplete scans stay quiet. The merge splits both lists, compares versions by their normalized
 * form and writes them back in their original spelling. Apart from two constant sets built on
 * first use, nothing is kept between calls.
 */
#include "repo/reach/repo_finding_slot.h"

#include <algorithm>
#include <vector>

#include "core/base/unicode.h"
#include "core/repo-state/repo_advisory_group_key.h"

namespace tarnu {
namespace RepoFindingSlot {
namespace {

// Empty pieces are dropped, so "1.0,,2.0" gives two versions and an empty list gives none. Blanks
// are not trimmed.
std::vector<std::string> parts(std::string_view list) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string_view::npos) comma = list.size();
        if (comma > at) out.emplace_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// Versions keyed by their canonical form, which orders them by scalar value.
struct Version {
    // Used only for ordering and comparing.
    std::string key;
    // The spelling as it was given, which is what gets counted and written out.
    std::string text;
};

// The stable sort keeps equal keys in input order and unique keeps the first of them, so the
// earliest spelling wins.
void sortAndDedupe(std::vector<Version>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Version& a, const Version& b) { return a.key < b.key; });
    list.erase(std::unique(list.begin(), list.end(), [](const Version& a, const Version& b) { return a.key == b.key; }),
               list.end());
}

std::int64_t characters(std::string_view text) { return unicode::characterCount(text).value; }

}  // namespace

std::string of(FindingKind kind, const std::string& file, const std::optional<std::string>& package,
               const std::optional<std::string>& advisory) {
    const auto& advisoryKinds = RepoAdvisoryGroupKey::kinds();
    std::string out(toString(kind));
    // For other kinds the file, package and advisory are ignored, so all findings of such a kind
    // share one slot.
    if (!advisoryKinds.contains(kind)) return out;
    const std::string ecosystem = RepoAdvisoryGroupKey::ecosystem(file).value_or("");
    const std::string name = package ? RepoAdvisoryGroupKey::canonical(*package, ecosystem) : std::string();
    // The separator keeps neighbouring parts from running together, and empty parts still get
    // theirs. It is pushed as a character because appending the literal "\0" would add nothing.
    out.push_back('\0');
    out += ecosystem;
    out.push_back('\0');
    out += name;
    out.push_back('\0');
    out += advisory.value_or("");
    return out;
}

std::string of(const Finding& finding) {
    return of(finding.kind, finding.facts.file.value_or(""), finding.facts.package, finding.facts.advisory);
}

std::string unionVersions(std::string_view add, std::string_view keep) {
    std::vector<Version> base;
    // Braced initializers are evaluated left to right, so the key is made before the text is moved
    // away.
    for (auto& p : parts(keep)) base.push_back({unicode::nfc(p), std::move(p)});
    sortAndDedupe(base);
    // One comma fewer than there are versions; the loop below adds the characters of each.
    std::int64_t length = base.empty() ? 0 : static_cast<std::int64_t>(base.size()) - 1;
    for (const auto& v : base) length += characters(v.text);
    std::vector<Version> fresh;
    for (auto& p : parts(add)) {
        std::string key = unicode::nfc(p);
        // The search needs `base` sorted by key, so new versions are gathered in `fresh` instead
        // of being added here.
        const bool known = std::binary_search(base.begin(), base.end(), Version{key, {}},
                                              [](const Version& a, const Version& b) { return a.key < b.key; });
        if (!known) fresh.push_back({std::move(key), std::move(p)});
    }
    sortAndDedupe(fresh);
    for (auto& v : fresh) {
        const std::int64_t count = characters(v.text);
        // The 1 is the joining comma. A version that does not fit is skipped, not the end of the
        // loop, since a shorter one may follow. Kept versions are never dropped, even when they
        // exceed the limit alone.
        if (count + 1 + length > 120) continue;
        length += count + 1;
        base.push_back(std::move(v));
    }
    sortAndDedupe(base);
    std::string out;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (i) out.push_back(',');
        out += base[i].text;
    }
    return out;
}

}  // namespace RepoFindingSlot

namespace CoveragePolicy {

const std::unordered_set<std::string>& limitReasons() {
    static const std::unordered_set<std::string> set{"overCap", "importDepth", "fanOut", "budget", "deadline"};
    return set;
}

const std::unordered_set<std::string>& unattendedMoments() {
    static const std::unordered_set<std::string> set{"folderOpen", "agentSession"};
    return set;
}

// A missing reason makes the gap not quiet, while a missing moment counts as attended.
bool isQuietGap(FindingKind kind, const std::optional<std::string>& reason, const std::optional<std::string>& moment) {
    return kind == FindingKind::repoUncheckedRunPath && limitReasons().contains(reason.value_or("")) &&
           !unattendedMoments().contains(moment.value_or(""));
}

}  // namespace CoveragePolicy

}  // namespace tarnu
