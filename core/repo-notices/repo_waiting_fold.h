#pragma once
// Whether a newer copy of a notice folds into a copy that waits to be shown:
// it takes the waiting copy's place, or the waiting copy already covers it,
// or the two stay apart. Copies with equal content keys always fold; for
// repository notices about a project a full check and an open-time check
// also fold when one lists every finding of the other. Pure functions of two
// notices.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"
#include "core/foundation/file_url.h"
#include "core/foundation/ordered_document.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard/analysis_incomplete.h"
#include "core/repo-state/repo_release_source.h"

namespace tarnu {

// A fold: `replace` or `absorb`; no fold is the absence of one.
struct RepoWaitingFold {
    enum class Case { replace, absorb };
    Case value;

    static constexpr RepoWaitingFold replace() { return {Case::replace}; }
    static constexpr RepoWaitingFold absorb() { return {Case::absorb}; }
    bool operator==(const RepoWaitingFold&) const = default;

    // What makes one listed repository finding the same as another.
    struct Identity {
        FindingKind kind = FindingKind::other;
        std::optional<std::string> rule;
        std::optional<std::string> file;
        std::optional<std::string> package;
        std::optional<std::string> version;
        std::optional<std::string> advisory;
        std::optional<std::string> host;
        std::optional<std::string> snippet;
        std::optional<std::int64_t> count;
        std::optional<RepoReleaseSource> release;

        bool operator==(const Identity&) const = default;
        std::size_t hashValue() const;
        // Keys in field order, absent fields left out.
        OrderedJson toJson() const;
    };

    struct IdentityHash {
        std::size_t operator()(const Identity& identity) const noexcept {
            return identity.hashValue();
        }
    };
    using Identities = std::unordered_set<Identity, IdentityHash>;

    // One listed finding with what a reader sees of it.
    struct Listed {
        Identity identity;
        RiskLevel risk = RiskLevel::clean;
        std::optional<AnalysisIncomplete> incomplete;
        std::optional<bool> unconfirmed;

        bool operator==(const Listed&) const = default;
        std::size_t hashValue() const;
    };

    // Replace, absorb, or no fold (absent).
    static std::optional<RepoWaitingFold> of(const GuardNotice& waiting, const GuardNotice& copy);
    // Two repository notices of one subject, kind, risk, scope and content key
    // listing the same findings.
    static bool sameFindings(const GuardNotice& a, const GuardNotice& b);
    // Every finding of the notice about a project inside the outer notice's
    // project appears in the outer notice, its file taken below the outer root.
    static bool listsNested(const GuardNotice& inner, const GuardNotice& outer);

    static Identity identity(const GuardNotice& notice);
    // The identities of the findings the notice lists, or its own without any.
    static Identities identities(const GuardNotice& notice);
    static std::vector<Listed> listed(const GuardNotice& notice);
    // The inner folder's path below the outer one ("pkg/web"), compared byte for
    // byte after "." and ".." are resolved; absent unless strictly below it.
    static std::optional<std::string> nestedPath(const FileURL& inner, const FileURL& outer);
};

}  // namespace tarnu
