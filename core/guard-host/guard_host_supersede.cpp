// Repository notice bookkeeping: notices taken out of the digest with their
// holds, a project root's host-owned notices retired, a project's successor
// raised in place of its own held copies (or its predecessors let go when a
// dismissal covers it), and a project's notices reconciled after a checkup
// of the repository guard.
#include <algorithm>

#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"
#include "core/guard-notices/retention.h"

namespace tarnu {
namespace {

using Copy = RepoNoticePendingCopy;

// A repository notice about the project at this root.
bool isOfRoot(const GuardNotice& notice, const FileURL& root) {
    // A notice of another guard, or one that yields no project root, belongs to no root here.
    if (!(notice.guardID == GuardID::repo())) return false;
    const auto noticeRoot = Copy::projectRoot(notice);
    return noticeRoot && *noticeRoot == root;
}

}  // namespace

// Answers the ids in the order the notices were given, which need not be digest order. An empty
// list returns before anything is marked or saved, so a caller may pass on a selection that came
// out empty.
std::vector<Uuid> GuardHost::dropDigestNotices(const std::vector<GuardNotice>& notices) {
    requireIsolated("dropDigestNotices");
    if (notices.empty()) return {};
    for (const GuardNotice& n : notices) forgetHold(n);
    std::erase_if(digest_, [&notices](const GuardNotice& n) { return after_checkup::containsEqual(notices, n); });
    markChanged();
    recordHostRemoved(notices);
    std::vector<Uuid> ids;
    ids.reserve(notices.size());
    for (const GuardNotice& n : notices) ids.push_back(n.id);
    // Saved once, after the holds, the digest and the removal record have all changed, however
    // many notices were dropped.
    saveState();
    return ids;
}

// Gathers copies first and drops them afterwards, because dropDigestNotices erases from the very
// digest this loop walks. When nothing is selected, that call returns without a save.
std::vector<Uuid> GuardHost::retireRootDigestNotices(const FileURL& root, const std::unordered_set<Uuid>& excluding) {
    requireIsolated("retireRootDigestNotices");
    const std::unordered_set<Uuid> foreign = foreignIDs();
    const NoticeSubject project = NoticeSubject::project(root);
    std::vector<GuardNotice> selected;
    for (const GuardNotice& n : digest_) {
        if (!(n.guardID == GuardID::repo()) || !(n.subject == project) || foreign.contains(n.id) ||
            excluding.contains(n.id))
            continue;
        // An external provenance record keeps a notice even if foreignIDs does not name it. A
        // notice without a record is still retired.
        const auto provenance = repoNoticeRetirement_.provenance.find(n.id);
        if (provenance != repoNoticeRetirement_.provenance.end() && provenance->second.isExternal()) continue;
        selected.push_back(n);
    }
    return dropDigestNotices(selected);
}

// A dismissal without a stamp is judged by the notice's kind, one with a stamp by whether it
// matches this version of the notice. No dismissal covers nothing.
bool GuardHost::dismissalCoversCopy(const GuardNotice& notice, const std::optional<HostState::Dismissal>& dismissal) {
    if (!dismissal) return false;
    if (!dismissal->stamp) return dismissal->covers(notice.kind);
    return matchesVersion(*dismissal, notice);
}

// Ends in one of three ways: an empty result with the digest untouched, the predecessors dropped
// without a replacement, or the successor put in their place. The checks that give an empty result
// come before the first change, so no path stops halfway.
RepoSupersession GuardHost::supersedeRepoNotice(const FileURL& root, const GuardNotice& successor, bool rulesCurrent) {
    requireIsolated("supersedeRepoNotice");
    using Disposition = RepoSupersession::Disposition;
    const std::vector<GuardNotice> predecessors =
        RepoFullDisplayRefresh::candidateNotices(root, repoNoticeRetirement_, foreignIDs());
    // The digest is split in two: `others` keeps its order and becomes the new digest if the
    // successor is raised.
    std::vector<GuardNotice> others;
    for (const GuardNotice& n : digest_)
        if (!after_checkup::containsEqual(predecessors, n)) others.push_back(n);
    std::optional<HostState::Dismissal> active;
    if (const auto tag = dismissalTag(successor)) {
        if (const auto found = dismissed_.find(*tag); found != dismissed_.end()) {
            const HostState::Dismissal& d = found->second;
            // A stamped dismissal counts at any age, since it is tied to a version. An unstamped
            // one counts only within the seven days.
            if (d.stamp || SevenDays::within(d.since, now_())) active = d;
        }
    }
    if (predecessors.empty()) return {};
    // The successor's id is already held by a notice that would stay, so adding it would put two
    // entries with one id in the digest.
    if (std::any_of(others.begin(), others.end(), [&](const GuardNotice& n) { return n.id == successor.id; }))
        return {};
    // Reads the digest at the moment of the call, so it has to run before the digest is replaced.
    // Predecessors known from the retirement records but no longer in the digest are left out, and
    // so are their ids in the result.
    const auto oldNotices = [&] {
        std::vector<GuardNotice> old;
        for (const GuardNotice& n : digest_)
            if (after_checkup::containsEqual(predecessors, n)) old.push_back(n);
        return old;
    };

    // Here the successor is not raised. The predecessors go only if the rules are current, the
    // dismissal covers none of them, and the successor has at most five findings, each of a
    // covered kind: five pass, six do not. A successor without a findings list skips those last
    // two tests.
    if (dismissalCoversCopy(successor, active)) {
        if (!rulesCurrent) return {};
        for (const GuardNotice& p : predecessors)
            if (dismissalCoversCopy(p, active)) return {};
        const auto& findings = successor.facts.repoFindings;
        if (findings && findings->size() > 5) return {};
        if (findings)
            for (const RepoNoticeFinding& f : *findings)
                if (!active->covers(f.kind)) return {};
        return RepoSupersession{.ids = dropDigestNotices(oldNotices()), .disposition = Disposition::dismissedOnly};
    }

    // A stamped dismissal that reaches this point did not match the successor and is spent. An
    // unstamped one stays stored. `active` is a copy, so its tag outlives the erased entry.
    if (active && active->stamp) dismissed_.erase(active->tag);
    // Old holds go before the new one is entered, because a predecessor with the same guard and
    // subject shares the successor's key.
    for (const GuardNotice& p : predecessors) forgetHold(p);
    const std::int64_t epoch = offEpochOf(GuardID::repo());
    if (successor.risk == RiskLevel::high) {
        checkupHeld_.insert_or_assign(FindingKey{successor.guardID, successor.subject}, successor.id);
        heldEpoch_.insert_or_assign(successor.id, epoch);
    }
    // Issued without an epoch, so NoticeProducerProvenance::shows answers false for this entry
    // when a caller names one.
    noticeProvenance_.ownership.insert_or_assign(
        successor.id, NoticeProducerProvenance::Ownership{successor, NoticeLane::own(), std::nullopt});
    noticeProvenance_.producers.insert_or_assign(successor.id, successor);
    refreshRepoCopies();
    repoNoticeRetirement_.recordCopy(successor, Copy::Source::held(NoticeLane::own()));
    listedEpoch_.insert_or_assign(successor.id, ListedEpoch{GuardID::repo(), epoch, now_()});
    const std::vector<GuardNotice> old = oldNotices();
    // Erased before the insert below; the other way round, a predecessor sharing the successor's
    // id would unlist it.
    for (const GuardNotice& n : old) checkupListed_.erase(n.id);
    if (host_records::isListable(successor)) checkupListed_.insert(successor.id);
    others.push_back(successor);
    digest_ = std::move(others);
    markChanged();
    recordHostRemoved(old);
    saveState();
    std::vector<Uuid> ids;
    ids.reserve(old.size());
    for (const GuardNotice& n : old) ids.push_back(n.id);
    return RepoSupersession{.ids = std::move(ids), .disposition = Disposition::replaced};
}

// Settles each covered project root on its own: its old notices retire, one successor takes over,
// or the root is left alone.
void GuardHost::reconcileCheckupRepoNotices(const std::vector<GuardNotice>& notices,
                                            const std::unordered_set<NoticeSubject>& covered,
                                            const std::unordered_set<Uuid>& replaceable) {
    requireIsolated("reconcileCheckupRepoNotices");
    const GuardID repo = GuardID::repo();
    if (covered.empty() || isCancelled() || halted_ || !settings_.isEnabled(repo) || !guardIsOn(repo)) return;
    refreshRepoCopies();
    std::unordered_set<Uuid> freshIDs;
    for (const GuardNotice& n : notices) freshIDs.insert(n.id);
    // Project roots in the order of their text, so the saves and removals
    // come in one order whatever the set's.
    std::vector<FileURL> roots;
    for (const NoticeSubject& subject : covered)
        if (const auto* project = std::get_if<NoticeSubject::Project>(&subject.value)) roots.push_back(project->root);
    std::sort(roots.begin(), roots.end(), [](const FileURL& a, const FileURL& b) { return a.text() < b.text(); });
    for (const FileURL& root : roots) {
        const NoticeSubject project = NoticeSubject::project(root);
        // One digest notice that is neither replaceable nor fresh blocks the whole root.
        if (std::any_of(digest_.begin(), digest_.end(), [&](const GuardNotice& n) {
                return n.guardID == repo && n.subject == project && !replaceable.contains(n.id) &&
                       !freshIDs.contains(n.id);
            }))
            continue;
        std::vector<GuardNotice> selected;
        // A low notice without a check scope does not count as a result, so a root with nothing
        // else goes down the retiring path below.
        for (const GuardNotice& n : notices)
            if (n.guardID == repo && n.subject == project &&
                (n.risk == RiskLevel::medium || n.risk == RiskLevel::high || n.checkScope))
                selected.push_back(n);
        if (selected.empty()) {
            retireRootDigestNotices(root, freshIDs);
            continue;
        }
        // With two or more results there is no single successor to choose.
        if (selected.size() > 1) continue;
        std::vector<GuardNotice> matching;
        for (const Copy& copy : repoNoticeRetirement_.hostCopies)
            if (isOfRoot(copy.notice(), root) && !freshIDs.contains(copy.notice().id)) matching.push_back(copy.notice());
        const auto successor = RepoFullDisplayRefresh::matchingNotices(selected, root, matching);
        if (!successor || (releasedThisRun_ && releasedThisRun_->contains(successor->id))) continue;
        // When the successor is already in the digest, its id is among the fresh ones, so retiring
        // removes the older notices and leaves it in place.
        if (std::any_of(digest_.begin(), digest_.end(), [&](const GuardNotice& n) { return n.id == successor->id; }))
            retireRootDigestNotices(root, freshIDs);
        else
            supersedeRepoNotice(root, *successor, true);
    }
}

}  // namespace tarnu
