#pragma once
// What the guard host keeps in line after a guard's checkup: the answer of
// the reconcile of checkup holds, the disposition of a repository successor
// raised in place of its predecessors, and the pure re-scope of one stored
// dismissal against the finding kinds a checkup still reports.
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/findings/finding_kind.h"
#include "core/base/uuid.h"
#include "core/guard-host/host_state.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/notice_subject.h"
#include "core/guard/guard_id.h"

namespace tarnu {

// What the reconcile of a checkup's holds answers: the repository projects
// the full-display refresh covers, and the listable refresh successors it
// did not adopt (the listing of findings leaves their equivalence scan out).
struct CheckupReconciliation {
    std::unordered_set<NoticeSubject> refreshProjects{};
    std::unordered_set<Uuid> refreshedIDs{};
    bool operator==(const CheckupReconciliation&) const = default;
};

// What raising a repository successor did: the ids of the notices it took
// out of the digest, and whether the successor replaced them or a dismissal
// that covers it only let them go. No disposition: nothing changed.
struct RepoSupersession {
    enum class Disposition { replaced, dismissedOnly };
    std::vector<Uuid> ids{};
    std::optional<Disposition> disposition{};
    bool operator==(const RepoSupersession&) const = default;
};

namespace after_checkup {

// Whether a stored dismissal silences the notice: of no lower risk, and
// version-bound or of the notice's kind.
bool covers(const HostState::Dismissal& dismissal, const GuardNotice& notice);

// Whether the list holds a notice equal to this one (whole-notice
// equality).
bool containsEqual(const std::vector<GuardNotice>& notices, const GuardNotice& notice);

// Finding kinds in the order of their raw text.
struct KindOrder {
    bool operator()(FindingKind a, FindingKind b) const;
};
using Kinds = std::set<FindingKind, KindOrder>;

// What one checkup decides about the stored dismissals of its guards.
struct Scope {
    std::unordered_set<GuardID> guards{};
    // The finding kinds the checkup reports, by subject tag.
    std::unordered_map<std::string, Kinds> kinds{};
    // Tags a version-bound dismissal stays under besides those of `kinds`.
    std::unordered_set<std::string> extraTags{};
    // Tags of the subjects whose dismissals stay untouched.
    std::unordered_set<std::string> keptTags{};
    // Tags of the subjects the checkup read, when it records them.
    std::optional<std::unordered_set<std::string>> readTags{};
};

// The dismissal as the checkup leaves it: unchanged outside the scope (other
// guards, kept or unread subjects, project-stop contents); a standard one
// narrowed to the reported kinds it covers, or dropped when it covers none;
// a version-bound one kept while a reported kind or an extra tag names its
// tag, else dropped.
std::optional<HostState::Dismissal> rescoped(const HostState::Dismissal& dismissal, const Scope& scope);

}  // namespace after_checkup

}  // namespace tarnu
