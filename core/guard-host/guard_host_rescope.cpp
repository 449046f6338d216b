// Dismissals after a checkup: each dismissal of a checked guard narrowed to
// the finding kinds the checkup still reports under its tag, or dropped when
// it has nothing left to silence. Dismissals of kept subjects, of subjects
// the checkup did not read and project stops stay as they are.
#include <algorithm>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host.h"
#include "ledger/key_labels.h"

namespace tarnu {
namespace {

// Whether a checkup notice still counts for the dismissals of its subject:
// a high finding always; a low or medium one of a built-in guard other
// than the clipboard's, unless it is about a session-bound omission.
bool countsForDismissals(const GuardNotice& notice) {
    if (notice.risk == RiskLevel::high) return true;
    if (notice.risk != RiskLevel::low && notice.risk != RiskLevel::medium) return false;
    if (notice.guardID.isPlugin() || notice.guardID == GuardID::clipboard()) return false;
    const auto* omission = std::get_if<NoticeSubject::PathColumnOmission>(&notice.subject.value);
    return !omission || omission->omission.identity.isPersistent();
}

}  // namespace

namespace after_checkup {

// A medium dismissal covers low and medium notices but not a high one. A stamped dismissal is not
// tied to finding kinds, so its risk alone decides.
bool covers(const HostState::Dismissal& dismissal, const GuardNotice& notice) {
    return dismissal.risk >= notice.risk && (dismissal.stamp || dismissal.covers(notice.kind));
}

// Compares whole notices, so one with the same id but changed content is not found.
bool containsEqual(const std::vector<GuardNotice>& notices, const GuardNotice& notice) {
    return std::find(notices.begin(), notices.end(), notice) != notices.end();
}

// Ordering by name makes the first kind of a set, and the saved list of kinds, independent of the
// enum's numbering.
bool KindOrder::operator()(FindingKind a, FindingKind b) const { return toString(a) < toString(b); }

// Returns the dismissal unchanged, a narrowed copy, or nothing when it is to be dropped. Example:
// a dismissal of kinds A, B and C with main kind A, where the checkup reports B, C and D, leaves B
// and C covered. The main kind becomes B and the list becomes B, C.
std::optional<HostState::Dismissal> rescoped(const HostState::Dismissal& dismissal, const Scope& scope) {
    // Without `readTags` the checkup counts as having read everything. With an empty set it read
    // nothing, and all dismissals stay.
    if (!scope.guards.contains(dismissal.guardID) || scope.keptTags.contains(dismissal.tag) ||
        (dismissal.content && dismissal.content->starts_with(KeyLabels::projectStopMarker)) ||
        (scope.readTags && !scope.readTags->contains(dismissal.tag)))
        return dismissal;
    const auto reported = scope.kinds.find(dismissal.tag);
    // A stamped dismissal has no kinds to narrow: it stays whole while its tag is reported in
    // either set, and goes otherwise.
    if (dismissal.stamp) {
        if (reported == scope.kinds.end() && !scope.extraTags.contains(dismissal.tag)) return std::nullopt;
        return dismissal;
    }
    if (reported == scope.kinds.end()) return std::nullopt;
    Kinds covered;
    for (FindingKind k : reported->second)
        if (dismissal.covers(k)) covered.insert(k);
    if (covered.empty()) return std::nullopt;
    HostState::Dismissal narrowed = dismissal;
    // The main kind must be among those still covered. After this line a single covered kind is
    // always the main kind, and the separate list is not needed.
    if (!covered.contains(narrowed.kind)) narrowed.kind = *covered.begin();
    if (covered.size() == 1 && *covered.begin() == narrowed.kind)
        narrowed.kinds.reset();
    else
        narrowed.kinds = std::vector<FindingKind>(covered.begin(), covered.end());
    return narrowed;
}

}  // namespace after_checkup

// Turns the checkup's notices and subjects into sets of tags, then passes each dismissal through
// `rescoped`. The result is changed in memory and is not saved here.
void GuardHost::rescopeDismissals(const std::vector<GuardNotice>& fresh, const std::unordered_set<GuardID>& guards,
                                  const std::unordered_set<NoticeSubject>& kept,
                                  const std::optional<std::unordered_set<NoticeSubject>>& read) {
    requireIsolated("rescopeDismissals");
    after_checkup::Scope scope{.guards = guards};
    for (const GuardNotice& n : fresh) {
        if (!countsForDismissals(n)) continue;
        // A notice for which no tag can be made supports no dismissal.
        if (auto tag = DismissalTag::make(n.guardID, n.subject, tagKey_)) scope.kinds[*tag].insert(n.kind);
    }
    const bool anyStamped =
        std::any_of(dismissed_.begin(), dismissed_.end(), [](const auto& entry) { return entry.second.stamp.has_value(); });
    // Only the stamped branch of `rescoped` reads these tags, so they are skipped when no
    // dismissal has a stamp. The notices are not filtered by `countsForDismissals` here: even a
    // clean one keeps a stamped dismissal, under its plain tag or the approval tag of its kind.
    if (!guards.empty() && anyStamped) {
        for (const GuardNotice& n : fresh) {
            const auto tag = dismissalTag(n);
            if (!tag) continue;
            scope.extraTags.insert(*tag);
            scope.extraTags.insert(approvalTag(*tag, n.kind));
        }
    }
    // Must run before `dismissed_` is replaced, since the approval tags are derived from the
    // stamped dismissals in it.
    scope.keptTags = dismissalTags(kept, guards);
    if (read) scope.readTags = dismissalTags(*read, guards);
    std::unordered_map<std::string, HostState::Dismissal> rewritten;
    rewritten.reserve(dismissed_.size());
    for (const auto& [tag, dismissal] : dismissed_)
        if (auto left = after_checkup::rescoped(dismissal, scope)) rewritten.emplace(tag, std::move(*left));
    dismissed_ = std::move(rewritten);
}

std::vector<std::string> GuardHost::subjectTags(const GuardID& guardID,
                                                const std::unordered_set<NoticeSubject>& subjects) const {
    return guard_host_support::dismissalTags(subjects, guardID, tagKey_);
}

// Gives the plain tags of the subjects for each guard, plus approval tags for the kinds that guard
// has stamped dismissals of. Two plain tags and three stamped kinds give up to 2 + 2 * 3 = 8 tags.
std::unordered_set<std::string> GuardHost::dismissalTags(const std::unordered_set<NoticeSubject>& subjects,
                                                         const std::unordered_set<GuardID>& guards) const {
    std::unordered_set<std::string> tags;
    if (subjects.empty()) return tags;
    for (const GuardID& g : guards) {
        const std::vector<std::string> ofGuard = subjectTags(g, subjects);
        tags.insert(ofGuard.begin(), ofGuard.end());
        after_checkup::Kinds stamped;
        for (const auto& [tag, d] : dismissed_)
            if (d.guardID == g && d.stamp) stamped.insert(d.kind);
        for (FindingKind k : stamped)
            for (const std::string& t : ofGuard) tags.insert(approvalTag(t, k));
    }
    return tags;
}

}  // namespace tarnu
