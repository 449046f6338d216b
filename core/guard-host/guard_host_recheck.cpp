// The recheck of the project behind a held or shown repository notice:
// queued like a checkup, admitted twice (before and after the guard's scan),
// and turned into one attempt whatever happens. Nothing the result depends
// on may have moved while the guard scanned: the checking marker, the host,
// the guard object, the admission and the root's revision are read again.
#include <algorithm>

#include "core/guard-host/action_policy.h"
#include "core/guard-host/guard_host.h"
#include "core/guard-notices/retention.h"

namespace tarnu {
namespace {

using Attempt = RepoProjectAttempt;
using Outcome = RepoProjectAttempt::Outcome;

// The result points into the notice and is valid only as long as that notice is. Subjects other
// than projects give null.
const FileURL* projectRoot(const GuardNotice& notice) {
    const auto* project = std::get_if<NoticeSubject::Project>(&notice.subject.value);
    return project ? &project->root : nullptr;
}

// A check scope is enough by itself, so a notice below medium risk can also be selected.
bool isSelected(const GuardNotice& n) {
    return n.guardID == GuardID::repo() && (n.risk == RiskLevel::medium || n.risk == RiskLevel::high || n.checkScope);
}

}  // namespace

// Chains the work onto the checkup tail and waits for its attempt. The request is captured by
// value and the host by shared pointer, because the body may start long after this call. The
// counter raised here is lowered by recheckBody.
Task<RepoProjectAttempt> GuardHost::recheckRepoProject(RepoProjectRecheckRequest request) {
    co_await enter();
    ++rechecksQueued_;
    auto self = shared_from_this();
    std::function<Task<RepoProjectAttempt>()> body = [self, request] { return self->recheckBody(request); };
    auto run = runChained<RepoProjectAttempt>(checkupTail_, executor(), std::move(body));
    co_return co_await std::move(run);
}

// Finds the shown notice a request may recheck when no held copy serves. Each condition that fails
// gives nullopt, and the result is a copy, so later changes to the shown list do not reach it.
std::optional<GuardNotice> GuardHost::shownRecheckCandidate(const RepoProjectRecheckRequest& request) const {
    requireIsolated("shownRecheckCandidate");
    const auto& occurrence = request.shownOccurrence();
    // The id alone is not enough: the request must also name the occurrence that was on screen.
    if (!occurrence) return std::nullopt;
    const auto shown = shownUnhandled_.notices.find(request.noticeID());
    if (shown == shownUnhandled_.notices.end()) return std::nullopt;
    const GuardNotice& n = shown->second;
    if (!n.occurrence.matches(*occurrence)) return std::nullopt;
    // A repository project notice without a check scope, medium or high,
    // that offers project trust.
    if (!(n.guardID == GuardID::repo()) || !isRepoFullDisplayNotice(n)) return std::nullopt;
    // A notice in the digest, removed by the host or foreign to it is no candidate. recheckBody
    // relies on the digest part when it lists removed ids.
    if (std::any_of(digest_.begin(), digest_.end(), [&](const GuardNotice& d) { return d.id == n.id; }) ||
        hostRemoved_.contains(n.id) || foreignIDs().contains(n.id))
        return std::nullopt;
    const auto owned = noticeProvenance_.ownership.find(n.id);
    // The ownership record must be in the host's own lane and hold an equal notice, with the
    // occurrence matched as well.
    if (owned == noticeProvenance_.ownership.end() || !(owned->second.lane == NoticeLane::own()) ||
        !(owned->second.notice == n) || !owned->second.notice.occurrence.matches(*occurrence))
        return std::nullopt;
    if (repoNoticeRetirement_.isExternalCopy(n.id)) return std::nullopt;
    const auto& retired = repoNoticeRetirement_.retired;
    if (std::find(retired.begin(), retired.end(), n) != retired.end()) return std::nullopt;
    if (SevenDays::beyond(n.createdAt, now_())) return std::nullopt;
    return n;
}

// Prefers a recent held copy and looks for a shown notice only if there is none. recheckBody calls
// this before and after the scan and compares the two results.
std::optional<RecheckAdmission> GuardHost::recheckAdmission(const RepoProjectRecheckRequest& request) {
    requireIsolated("recheckAdmission");
    const Date now = now_();
    std::optional<RepoNoticePendingCopy> held;
    for (const RepoNoticePendingCopy& copy : repoNoticeRetirement_.hostCopies)
        if (copy.notice().id == request.noticeID() &&
            repoNoticeRetirement_.isRecentFullDisplayCopy(copy, now, SevenDays::length)) {
            held = copy;
            break;
        }
    std::optional<GuardNotice> shown;
    if (!held) shown = shownRecheckCandidate(request);
    return RecheckAdmission::admit(std::move(held), request.shownOccurrence(), std::move(shown));
}

// Evidence decides when both notices have it, and evidence on one side alone means a different
// finding. Without any, both presentation versions must be present and equal; two missing versions
// do not match.
bool GuardHost::isSameRepoFinding(const GuardNotice& fresh, const GuardNotice& shown) {
    if (fresh.repoProjectEvidence && shown.repoProjectEvidence) return *fresh.repoProjectEvidence == *shown.repoProjectEvidence;
    if (fresh.repoProjectEvidence || shown.repoProjectEvidence) return false;
    return fresh.repoPresentationVersion && shown.repoPresentationVersion &&
           *fresh.repoPresentationVersion == *shown.repoPresentationVersion;
}

// Runs one recheck: checks the guard and admission, scans the root, confirms that nothing moved
// meanwhile, then applies the result. Host records are changed only after those second checks,
// apart from the refreshed copies and the checking marker.
Task<RepoProjectAttempt> GuardHost::recheckBody(RepoProjectRecheckRequest request) {
    co_await enter();
    // Lowered as soon as the body starts, so the counter covers rechecks that wait and not the one
    // running.
    --rechecksQueued_;
    const Uuid attemptID = *GuardNoticeOccurrence::issue().value;
    std::optional<FileURL> root;
    // The root is captured by reference: answers given before it is set carry none, later ones
    // carry the project's root.
    const auto answer = [&](Outcome outcome, std::vector<Uuid> removed = {}, std::optional<Uuid> successor = {},
                            std::vector<GuardNotice> fresh = {}) {
        return Attempt(attemptID, request.noticeID(), root, std::move(outcome), std::move(removed), successor,
                       std::move(fresh));
    };
    // Dereferences root, so it may be called only after root has been set.
    const auto unreadable = [&] {
        const bool missing = volumeMissing_ ? volumeMissing_(*root) : FilePresence::onMissingVolume(root->path());
        return answer(Outcome::unreadable(missing ? Attempt::Unreadable::driveNotConnected
                                                  : Attempt::Unreadable::other));
    };

    // The shared pointer stays in the frame and keeps the guard alive during the scan, even if
    // guards_ lets go of it. The raw pointer below depends on that, and is null when there is no
    // guard or it cannot recheck.
    std::shared_ptr<TarnuGuard> guard;
    if (const auto it = guards_.find(GuardID::repo()); it != guards_.end()) guard = it->second;
    auto* rechecking = dynamic_cast<RepoProjectRechecking*>(guard.get());
    if (!rechecking || halted_ || !settings_.isEnabled(GuardID::repo()) || !guardIsOn(GuardID::repo()))
        co_return answer(Outcome::refused(Attempt::Refusal::guardUnavailable));
    refreshRepoCopies();
    const auto admission = recheckAdmission(request);
    if (!admission) co_return answer(Outcome::refused(Attempt::Refusal::notOwnFullHold));
    // The held copy comes first; the shown notice is read only when there is none.
    const GuardNotice notice = admission->held ? admission->held->notice() : *admission->shown;
    if (!(notice.guardID == GuardID::repo()) || !projectRoot(notice))
        co_return answer(Outcome::refused(Attempt::Refusal::notOwnFullHold));
    root = *projectRoot(notice);
    // Read before the scan and compared after it, so that a result is not applied to a root whose
    // revision has changed.
    const Uuid revision = repoNoticeRetirement_.revision(*root);
    if (isCancelled()) co_return answer(Outcome::incomplete(Attempt::Incomplete::cancelled));
    // Without injected probes, the file system is asked.
    const FilePresence presence = presence_ ? presence_(*root) : FilePresence::of(root->path());
    switch (presence) {
        case FilePresence::gone: co_return answer(Outcome::missing());
        case FilePresence::unknown: co_return unreadable();
        case FilePresence::present: break;
    }

    // A new id marks this scan. If the marker is cleared or replaced during the await, the ids
    // differ and the result is dropped as cancelled.
    const Uuid call = *GuardNoticeOccurrence::issue().value;
    checking_ = Checking{GuardID::repo(), call};
    std::optional<RepoProjectCheck> check;
    // A scan that throws is one that did not finish.
    try {
        auto scan = rechecking->recheckProject(*root);
        check.emplace(co_await std::move(scan));
    } catch (...) {
    }
    const bool sameCall = checking_ && checking_->call == call;
    checking_.reset();
    if (!sameCall || !check) co_return answer(Outcome::incomplete(Attempt::Incomplete::cancelled));
    if (halted_ || isCancelled()) co_return answer(Outcome::incomplete(Attempt::Incomplete::cancelled));
    // Compares the guard object itself, so a guard replaced during the scan ends the attempt even
    // under the same id.
    if (const auto it = guards_.find(GuardID::repo()); it == guards_.end() || it->second != guard)
        co_return answer(Outcome::incomplete(Attempt::Incomplete::cancelled));
    refreshRepoCopies();
    // The whole admission must be equal: if a held copy ran out during the scan and a shown notice
    // took its place, the attempt is skipped.
    if (recheckAdmission(request) != admission) co_return answer(Outcome::incomplete(Attempt::Incomplete::skipped));
    if (!(repoNoticeRetirement_.revision(*root) == revision))
        co_return answer(Outcome::incomplete(Attempt::Incomplete::skipped));
    if (std::holds_alternative<RepoProjectCheck::Outcome::Unreadable>(check->outcome.value)) co_return unreadable();
    if (const auto* reason = std::get_if<Attempt::Incomplete>(&check->outcome.value))
        co_return answer(Outcome::incomplete(*reason));

    // The filter looks at the notice as the policy admitted it, and that form is the one kept.
    std::vector<GuardNotice> selected;
    for (const GuardNotice& n : check->notices)
        if (auto admitted = ActionPolicy::admit(n, NoticeLane::own()); admitted && isSelected(*admitted))
            selected.push_back(std::move(*admitted));
    // A missing version on either side counts as not current.
    const bool rulesCurrent =
        check->rulesVersion && check->currentRulesVersion && *check->rulesVersion == *check->currentRulesVersion;
    const std::optional<GuardNotice>& shown = admission->shown;
    if (selected.empty()) {
        // An empty result means clean only under the current rules. Otherwise the attempt is
        // incomplete and no notice is removed.
        if (!rulesCurrent) co_return answer(Outcome::incomplete(Attempt::Incomplete::skipped));
        if (shown) {
            recordHostRemoved({*shown});
            saveState();
        }
        std::vector<Uuid> removed = retireRootDigestNotices(*root, {});
        // Added by hand because a shown candidate is not in the digest, so retiring the root's
        // digest notices does not cover it.
        if (shown) removed.push_back(shown->id);
        co_return answer(Outcome::complete(Attempt::Complete::clean), std::move(removed));
    }
    if (shown) {
        // One notice with the same risk and the same finding confirms what is shown. One high
        // notice where medium was shown, or two notices, counts as changed. Neither answer alters
        // the host's records; the fresh notices travel in the attempt.
        if (selected.size() == 1 && selected.front().risk == shown->risk && isSameRepoFinding(selected.front(), *shown))
            co_return answer(Outcome::complete(Attempt::Complete::positive));
        std::vector<GuardNotice> fresh;
        for (const GuardNotice& n : selected) fresh.push_back(RepoProjectAttempt::freshNotice(n));
        co_return answer(Outcome::complete(Attempt::Complete::changed), {}, std::nullopt, std::move(fresh));
    }
    // From here a held copy is being rechecked, and exactly one notice must succeed it; with two
    // the attempt is skipped.
    if (selected.size() != 1) co_return answer(Outcome::incomplete(Attempt::Incomplete::skipped));
    // Gathers the host's copies for this root, not just the requested one. Paths are compared in
    // standardized form, so two spellings of one root still meet.
    std::vector<GuardNotice> matching;
    const std::string rootPath = root->standardized().path();
    for (const RepoNoticePendingCopy& copy : repoNoticeRetirement_.hostCopies) {
        const GuardNotice& n = copy.notice();
        const FileURL* copyRoot = projectRoot(n);
        if (n.guardID == GuardID::repo() && copyRoot && copyRoot->standardized().path() == rootPath) matching.push_back(n);
    }
    const auto successor = RepoFullDisplayRefresh::matchingNotices(selected, *root, matching);
    if (!successor) co_return answer(Outcome::incomplete(Attempt::Incomplete::skipped));
    RepoSupersession superseded = supersedeRepoNotice(*root, *successor, rulesCurrent);
    // A finding covered by a dismissal completes the attempt with the removed ids but no
    // successor. Of the other dispositions only replaced goes on.
    if (superseded.disposition == RepoSupersession::Disposition::dismissedOnly)
        co_return answer(Outcome::complete(Attempt::Complete::dismissedOnly), std::move(superseded.ids));
    if (superseded.disposition != RepoSupersession::Disposition::replaced)
        co_return answer(Outcome::incomplete(Attempt::Incomplete::skipped));
    forgetHostRemoved({*successor});
    // The guard is told of the successor only after the host has replaced the old notices, and the
    // attempt is answered once that call has finished.
    auto presented = rechecking->recheckPresented(*successor);
    co_await std::move(presented);
    co_return answer(Outcome::complete(Attempt::Complete::positive), std::move(superseded.ids), successor->id);
}

}  // namespace tarnu
