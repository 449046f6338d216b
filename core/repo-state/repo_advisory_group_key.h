#pragma once
// Identifies a repository notice by the malicious packages it reports rather
// than by the notice itself, so that notices about the same packages and
// advisories, raised for different project folders or at different times,
// count as one. Only notices that report nothing but known-malicious
// dependencies or compromised package versions have a key.
//
// Also the vocabulary grouping needs: the package ecosystem of a lockfile or
// manifest name, and the one form of a package name under which an
// ecosystem treats differently written names as the same package.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/finding_kind.h"
#include "core/repo-state/repo_notice_finding.h"

namespace tarnu {

struct RepoAdvisoryGroupKey {
    struct Part {
        FindingKind kind = FindingKind::other;
        std::string ecosystem{};  // "npm", "pypi", "crates" or "go"
        std::string package{};    // canonical for the ecosystem
        std::optional<std::string> advisory{};
        bool unconfirmed = false;

        // All five fields; texts under canonical equivalence, and an absent
        // advisory differs from an empty one.
        bool operator==(const Part& other) const;
        // By kind name, ecosystem, package, advisory (absent as empty text),
        // then unconfirmed false first; texts by the scalar values of their
        // NFC forms. Parts still tied differ only in an absent against an
        // empty advisory: absent first.
        bool operator<(const Part& other) const;
    };

    // Sorted ascending, without repeats.
    std::vector<Part> parts{};

    // The grouped finding kinds: repoMaliciousDependency and
    // repoCompromisedVersion.
    static const std::set<FindingKind>& kinds();

    // The key of a notice from what it reads of it: the notice's guard id,
    // whether its subject is a project, and its facts' repository findings.
    // Absent unless the guard is "repo", the subject a project, and every one
    // of at least one finding has a grouped kind, a count of exactly 1, a
    // non-empty package and a file whose name tells the ecosystem.
    static std::optional<RepoAdvisoryGroupKey> make(std::string_view guardID, bool aboutProject,
                                                    const std::optional<std::vector<RepoNoticeFinding>>& repoFindings);

    // The ecosystem of a lockfile or manifest path, by its last piece;
    // absent for any other name.
    static std::optional<std::string> ecosystem(const std::optional<std::string>& manifest);

    // "pypi": lower-cased, every run of "-", "_" and "." one "-"; "crates":
    // lower-cased, every "_" a "-"; any other ecosystem: unchanged.
    static std::string canonical(std::string_view name, std::string_view ecosystem);

    bool operator==(const RepoAdvisoryGroupKey&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoAdvisoryGroupKey::Part> {
    std::size_t operator()(const tarnu::RepoAdvisoryGroupKey::Part& part) const;
};

template <>
struct std::hash<tarnu::RepoAdvisoryGroupKey> {
    std::size_t operator()(const tarnu::RepoAdvisoryGroupKey& key) const;
};
