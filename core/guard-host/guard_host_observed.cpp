// What guards tell the host besides notices: a subject that has nothing to
// raise, and a notice observed but not raised. Both forget what no longer
// applies: shown versions, dismissals of a device check or of a clean
// project's external verdict, and version-bound dismissals whose version
// moved on.
#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host.h"

namespace tarnu {

// Returns the ids of notices covered by a dismissal that is bound to a version and still matches.
// Such a dismissal is erased as soon as one notice of its group has another version. Nothing is
// saved here; observed, for one, does that itself.
std::unordered_set<Uuid> GuardHost::confirmVersionDismissals(const std::vector<GuardNotice>& notices) {
    requireIsolated("confirmVersionDismissals");
    std::unordered_set<Uuid> covered;
    if (std::none_of(dismissed_.begin(), dismissed_.end(), [](const auto& e) { return e.second.stamp.has_value(); }))
        return covered;

    std::unordered_map<std::string, std::vector<const GuardNotice*>> byTag;
    std::unordered_map<std::string, std::vector<const GuardNotice*>> byApproval;
    // Each notice with a tag joins two groups, by plain tag and by tag with kind. Two notices
    // sharing a tag but differing in kind make one group of two in byTag and two groups of one in
    // byApproval.
    for (const GuardNotice& n : notices) {
        const auto tag = dismissalTag(n);
        if (!tag) continue;
        byTag[*tag].push_back(&n);
        byApproval[approvalTag(*tag, n.kind)].push_back(&n);
    }
    const auto confirm = [&](const std::unordered_map<std::string, std::vector<const GuardNotice*>>& groups) {
        for (const auto& [tag, group] : groups) {
            const auto it = dismissed_.find(tag);
            // A dismissal without a stamp is not bound to a version: it stays as it is and adds
            // nothing to covered.
            if (it == dismissed_.end() || !it->second.stamp) continue;
            bool all = true;
            for (const GuardNotice* n : group) {
                // A renumbered device may rewrite the stored stamp: read the
                // entry anew for every notice.
                const auto current = dismissed_.find(tag);
                // Compared through a copy, because the check may rewrite the stored entry while it
                // runs.
                const HostState::Dismissal copy = current->second;
                if (!matchesVersion(copy, *n)) {
                    all = false;
                    break;
                }
            }
            if (!all) {
                // Takes the dismissal away for the whole group. Ids that the byTag pass has
                // already put in covered stay there even if the byApproval pass drops an entry.
                dismissed_.erase(tag);
                continue;
            }
            for (const GuardNotice* n : group) covered.insert(n->id);
        }
    };
    confirm(byTag);
    confirm(byApproval);
    return covered;
}

// Forgets stamped dismissals of device checks that are in scope but have no notice from this
// guard. Works for the posture and exposure guards alone and returns whether anything was erased,
// leaving the save to the caller.
bool GuardHost::settleDeviceCheckDismissals(const std::vector<GuardNotice>& notices,
                                            const std::unordered_set<NoticeSubject>& scope, const GuardID& guardID) {
    requireIsolated("settleDeviceCheckDismissals");
    if (!(guardID == GuardID::posture()) && !(guardID == GuardID::exposure())) return false;
    std::unordered_set<NoticeSubject> raised;
    for (const GuardNotice& n : notices)
        if (n.guardID.rawValue == guardID.rawValue) raised.insert(n.subject);
    std::vector<std::string> quietTags;
    for (const NoticeSubject& subject : scope) {
        if (!std::holds_alternative<NoticeSubject::DeviceCheck>(subject.value) || raised.contains(subject)) continue;
        if (auto tag = DismissalTag::make(guardID, subject, tagKey_)) quietTags.push_back(std::move(*tag));
    }
    if (quietTags.empty()) return false;
    std::unordered_set<FindingKind> kinds;
    // Kinds come only from this guard's stamped dismissals, since no others can be erased below.
    // One quiet tag and two kinds give three tags to look for.
    for (const auto& [tag, d] : dismissed_)
        if (d.guardID == guardID && d.stamp) kinds.insert(d.kind);
    std::unordered_set<std::string> tags(quietTags.begin(), quietTags.end());
    for (FindingKind kind : kinds)
        for (const std::string& tag : quietTags) tags.insert(approvalTag(tag, kind));
    const std::size_t before = dismissed_.size();
    std::erase_if(dismissed_, [&](const auto& e) {
        return e.second.guardID == guardID && e.second.stamp && tags.contains(e.first);
    });
    return dismissed_.size() != before;
}

// False only for a repository dismissal whose content equals the given tag; one without content is
// kept.
bool GuardHost::keepsDismissal(const HostState::Dismissal& dismissal, const std::string& tag) {
    return !(dismissal.guardID == GuardID::repo() && dismissal.content && *dismissal.content == tag);
}

Task<void> GuardHost::nothingToRaise(const NoticeSubject& subject, const GuardID& from,
                                     std::optional<CheckScope> scope) {
    auto self = shared_from_this();
    co_await enter();
    if (from == GuardID::seeds() && std::holds_alternative<NoticeSubject::File>(subject.value)) {
        // Clearing the status is awaited, so the host is entered again before its state is touched
        // below.
        auto cleared = setSeedsStatus(std::nullopt);
        co_await std::move(cleared);
        co_await enter();
    }
    bool changed = false;
    // A call limited to a scope leaves the device check dismissals alone.
    if (!scope) {
        // Named values: braced lists inside a coroutine are not safe here.
        const std::vector<GuardNotice> none;
        std::unordered_set<NoticeSubject> only;
        only.insert(subject);
        changed = settleDeviceCheckDismissals(none, only, from) || changed;
    }
    if (!from.isPlugin()) {
        // The call stands to the left of the "or" so that it runs even when changed is already
        // true; the other order would skip it.
        if (const auto tag = shownScopeTag(from, subject, scope)) changed = presentedVersions_.forgetSubject(*tag) || changed;
    }
    // Holds for a check of the whole project only. The tag is compared with each dismissal's
    // content, not with its key.
    if (from == GuardID::repo() && std::holds_alternative<NoticeSubject::Project>(subject.value) && !scope) {
        if (const auto project = externalProjectTag(subject)) {
            const std::size_t before = dismissed_.size();
            std::erase_if(dismissed_, [&](const auto& e) { return !keepsDismissal(e.second, *project); });
            changed = dismissed_.size() != before || changed;
        }
    }
    if (changed) saveState();
}

// Uses the notice only to drop dismissals that its version no longer matches; the covered ids are
// ignored and nothing is raised. An unset scanComplete counts as unfinished, because a partial
// scan cannot show that the version moved on.
Task<void> GuardHost::observed(const GuardNotice& notice) {
    auto self = shared_from_this();
    co_await enter();
    if (!(notice.guardID == GuardID::exposure()) ||
        !std::holds_alternative<NoticeSubject::DeviceCheck>(notice.subject.value) || !notice.facts.rowCodes ||
        notice.scanComplete != std::optional<bool>(true))
        co_return;
    // confirmVersionDismissals adds no entries of its own, so a different size afterwards means
    // that a dismissal was dropped.
    const std::size_t before = dismissed_.size();
    std::vector<GuardNotice> observedNotices;
    observedNotices.push_back(notice);
    confirmVersionDismissals(observedNotices);
    if (dismissed_.size() != before) saveState();
}

}  // namespace tarnu
