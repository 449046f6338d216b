// The host's side of the repository notice bookkeeping: its own copies,
// rebuilt after every change of the digest, the source a copy stands on, the
// recovery capture the application asks for, and the bindings a repository
// recheck takes and later tests.
#include <algorithm>

#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"
#include "core/guard-notices/retention.h"

namespace tarnu {
namespace {

using Copy = RepoNoticePendingCopy;
using Source = RepoNoticePendingCopy::Source;

bool isRepoProjectNotice(const GuardNotice& n) {
    return n.guardID == GuardID::repo() && std::holds_alternative<NoticeSubject::Project>(n.subject.value);
}

// Whether the copy is about the notice's project.
bool concerns(const Copy& copy, const std::optional<FileURL>& root) {
    // Without a root nothing matches, so a notice whose project cannot be told is never paired
    // with another such notice.
    return root && isRepoProjectNotice(copy.notice()) && Copy::projectRoot(copy.notice()) == root;
}

}  // namespace

// Builds the copies anew from the digest: one held copy for each repository project notice, with
// its lane, and one more for each own-lane representative. The same notice can therefore appear
// under two sources.
void GuardHost::refreshRepoCopies() {
    requireIsolated("refreshRepoCopies");
    std::vector<Copy> copies;
    std::vector<GuardNotice> repoNotices;
    for (const GuardNotice& n : digest_) {
        if (!isRepoProjectNotice(n)) continue;
        const auto community = communityInDigest_.find(n.id);
        // The community lane is looked up first, so an id known as both community and external
        // counts as community.
        NoticeLane lane = community != communityInDigest_.end() ? NoticeLane::community(community->second)
                          : externalInDigest_.contains(n.id)    ? NoticeLane::external()
                                                                : NoticeLane::own();
        copies.emplace_back(n, Source::held(std::move(lane)));
        repoNotices.push_back(n);
    }
    if (!repoNotices.empty()) {
        std::unordered_set<Uuid> foreign = externalInDigest_;
        for (const auto& [id, pack] : communityInDigest_) foreign.insert(id);
        const auto held = GuardHeldSnapshot::collect(repoNotices, foreign, {}, foreign, noticeProvenance_.producers,
                                                     noticeProvenance_.ownership);
        for (const auto& representative : held.ownLaneRepresentatives())
            copies.emplace_back(representative.notice, Source::ownLane());
    }
    // This returns early only if there was nothing before either. When the last project notice has
    // just left the digest, the stored copies are not empty and the revisions below still have to
    // be renewed.
    if (copies.empty() && repoNoticeRetirement_.hostCopies.empty()) return;
    // The revisions are renewed from the difference between old and new copies, so this must run
    // before hostCopies is overwritten.
    repoNoticeRetirement_.renewRevisions(repoNoticeRetirement_.hostCopies, copies);
    repoNoticeRetirement_.hostCopies = std::move(copies);
}

// The caller's source holds only for a notice that is not foreign. An id known as external,
// community or recently presented external is put in the external lane whatever the caller says.
Copy GuardHost::pendingCopy(const GuardNotice& notice, Source source) const {
    const bool foreign = host_records::holdsRecent(presentedExternal_, notice.id) ||
                         externalInDigest_.contains(notice.id) || communityInDigest_.contains(notice.id) ||
                         repoNoticeRetirement_.isExternalCopy(notice.id);
    return Copy(notice, foreign ? Source::held(NoticeLane::external()) : std::move(source));
}

std::vector<FileURL> GuardHost::captureRepoNoticeRecovery(const std::vector<GuardNotice>& presenter,
                                                          const std::vector<GuardNotice>& historical) {
    requireIsolated("captureRepoNoticeRecovery");
    // The digest may have changed since the last rebuild, and the live copies read below must
    // agree with it.
    refreshRepoCopies();
    const Date now = now_();
    std::vector<Copy> told;
    for (const GuardNotice& n : presenter)
        if (isRepoProjectNotice(n)) told.push_back(pendingCopy(n, Source::presenter()));
    for (const GuardNotice& n : historical)
        if (isRepoProjectNotice(n)) told.push_back(pendingCopy(n, Source::checkup()));
    // Replaces the whole earlier set, even with an empty one, so copies the application no longer
    // names drop out. It comes before the captures, which take in the live copies and the
    // revisions as they stand afterwards.
    repoNoticeRetirement_.replaceExternalCopies(told);

    std::vector<Copy> candidates;
    for (Copy& copy : repoNoticeRetirement_.liveCopies()) {
        // Live copies count towards recovery only if they have a check scope and are at most seven
        // days old; the recent full-display copies are added below under the same length of time.
        const GuardNotice& n = copy.notice();
        if (isRepoProjectNotice(n) && n.checkScope && SevenDays::within(n.createdAt, now)) candidates.push_back(std::move(copy));
    }
    for (Copy& copy : repoNoticeRetirement_.recentFullDisplayCopies(now, SevenDays::length)) candidates.push_back(std::move(copy));
    const std::vector<FileURL> roots = RepoNoticeRetirementState::recoveryRoots(candidates);

    // Captures belong to a running check of the repository guard, so the call must be the one the
    // retirement state was opened for. Outside such a check the roots are still returned, but
    // nothing is captured.
    const bool checking = checking_ && checking_->id == GuardID::repo() && repoNoticeRetirement_.call == checking_->call;
    if (checking && !halted_ && settings_.isEnabled(GuardID::repo()) && guardIsOn(GuardID::repo())) {
        for (const FileURL& root : roots) {
            // A root keeps its first capture; taking it again would hide changes made since then
            // from retirementBindings.
            if (repoNoticeRetirement_.captures.contains(root)) continue;
            const Uuid revision = repoNoticeRetirement_.revision(root);
            repoNoticeRetirement_.captures.emplace(
                root, RepoNoticeRetirementState::Capture{repoNoticeRetirement_.liveCopies(), revision});
        }
    }
    return roots;
}

// Ties each complete notice of a recheck to the captured copies it may later retire. The bindings
// are only returned, not stored, and a call other than the current one gets none.
std::vector<RepoNoticeRetirementState::Binding> GuardHost::retirementBindings(const std::vector<GuardNotice>& notices,
                                                                              const void* owner, const Uuid& call) {
    requireIsolated("retirementBindings");
    std::vector<RepoNoticeRetirementState::Binding> out;
    if (repoNoticeRetirement_.call != call || !settings_.isEnabled(GuardID::repo()) || !guardIsOn(GuardID::repo()))
        return out;
    const std::vector<Copy> live = repoNoticeRetirement_.liveCopies();
    for (const GuardNotice& n : notices) {
        if (!isRepoProjectNotice(n)) continue;
        const auto root = Copy::projectRoot(n);
        if (!root) continue;
        const auto capture = repoNoticeRetirement_.captures.find(*root);
        if (capture == repoNoticeRetirement_.captures.end()) continue;
        const RepoNoticeRetirementState::Capture captured = capture->second;
        const Uuid revision = repoNoticeRetirement_.revision(*root);
        std::vector<Copy> kept;
        // If the project's revision has moved since the capture, nothing is kept and the notice
        // gets no binding.
        if (captured.revision == revision) {
            for (const Copy& copy : captured.copies) {
                if (!concerns(copy, root)) continue;
                // Copies that have gone since the capture are left out. If A and B were captured
                // and only B is live now, the binding covers B alone.
                const bool stillLive = std::any_of(live.begin(), live.end(),
                                                   [&](const Copy& l) { return concerns(l, root) && l == copy; });
                if (stillLive) kept.push_back(copy);
            }
        }
        if (kept.empty()) continue;
        // No recorded epoch counts as 0, and bindingHolds reads it the same way, so the two agree
        // until an epoch is recorded or changed.
        const auto epoch = offEpoch_.find(GuardID::repo());
        out.push_back(RepoNoticeRetirementState::Binding{
            .full = n,
            .owner = owner,
            .call = call,
            .activation = static_cast<int>(epoch == offEpoch_.end() ? 0 : epoch->second),
            .capture = {std::move(kept), captured.revision},
        });
    }
    return out;
}

// Tests a binding again at the moment of use, since the guard, the call, the notice or the project
// may have changed while the recheck was waiting. One difference is enough to refuse, and nothing
// is changed here.
bool GuardHost::bindingHolds(const RepoNoticeRetirementState::Binding& binding) {
    requireIsolated("bindingHolds");
    if (halted_ || !settings_.isEnabled(GuardID::repo()) || !guardIsOn(GuardID::repo())) return false;
    const auto guard = guards_.find(GuardID::repo());
    // The owner is compared by address, so another guard object registered under the same id does
    // not inherit the binding.
    if (guard == guards_.end() || guard->second.get() != binding.owner) return false;
    const auto epoch = offEpoch_.find(GuardID::repo());
    if ((epoch == offEpoch_.end() ? 0 : epoch->second) != binding.activation) return false;
    if (repoNoticeRetirement_.call != binding.call) return false;
    // The binding must have been stored under its notice's id with the same notice; one fresh from
    // retirementBindings does not hold until then.
    const auto stored = repoNoticeRetirement_.bindings.find(binding.full.id);
    if (stored == repoNoticeRetirement_.bindings.end() || !(stored->second.full == binding.full)) return false;
    // The notice must still be recorded as the host's own, unchanged and for the same occurrence.
    const auto producer = noticeProvenance_.ownership.find(binding.full.id);
    if (producer == noticeProvenance_.ownership.end() || !(producer->second.lane == NoticeLane::own()) ||
        !(producer->second.notice == binding.full) || !producer->second.notice.occurrence.matches(binding.full.occurrence))
        return false;
    if (!isRepoProjectNotice(binding.full)) return false;
    const auto root = Copy::projectRoot(binding.full);
    // Last, the project's revision must be the captured one; a renewal by refreshRepoCopies in
    // between makes the binding void.
    return root && repoNoticeRetirement_.revision(*root) == binding.capture.revision;
}

}  // namespace tarnu
