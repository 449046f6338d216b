/*
 * Sends project notices to the guard's sink and keeps what the guard remembers about each shown
 * notice in step with later verdicts. A delivery stores a display target under the root's key, a
 * later offer merges further high-risk rows into that target, and a complete verdict with nothing
 * to raise removes it. Trust contexts are carried forward separately, by notice id. Each task
 * calls enter() first and again after awaiting a sink or the main executor. Other guard work can
 * run during such an await, so entries of state_ found before it must be looked up again.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "core/async/executor.h"
#include "core/base/owned_descriptor.h"
#include "core/foundation/protected_places.h"
#include "core/guard/checkup_folder_scope.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/verdicts/repo_worktree_membership.h"

namespace tarnu {

namespace {

// The key of a project root in the guard's maps: its standardized path.
std::string rootKey(const FileURL& root) { return RepoGuardPaths::standardized(root.path()); }

// O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor out
// of programs started meanwhile.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

// An incomplete verdict changes nothing, because a check that skipped something cannot show that
// the project has nothing to raise. The findings themselves are not looked at here: any complete
// verdict clears the root, so the choice of verdict lies with the caller.
Task<void> RepoGuard::clearIfComplete(RepoVerdict verdict) {
    co_await enter();
    if (!verdict.isComplete()) co_return;
    const std::string key = rootKey(verdict.root);
    state_.raised.erase(key);
    state_.displayTargets.erase(key);
    // The local copy keeps the sink alive through the await, even if state_.sink is replaced
    // meanwhile.
    if (const auto sink = state_.sink) {
        // Named: g++ 12 destroys a temporary argument inside `co_await` twice.
        const NoticeSubject subject = NoticeSubject::project(verdict.root);
        co_await sink->nothingToRaise(subject, id_, std::nullopt);
        co_await enter();
    }
}

Task<void> RepoGuard::deliver(std::optional<GuardNotice> notice, RepoVerdict verdict, NoticeLane lane,
                              std::shared_ptr<GuardSink> sink) {
    co_await enter();
    const std::string key = rootKey(verdict.root);
    const bool own = lane == NoticeLane::own();
    // Done before the test for a missing notice: an own-lane delivery replaces what was shown for
    // this root, so an empty one must also end the old target. Deliveries in other lanes leave it
    // alone.
    if (own) state_.displayTargets.erase(key);
    if (!notice || !sink) co_return;

    const auto rows = std::dynamic_pointer_cast<RepoHighDisplaySink>(sink);
    // repoWorktree and subjectID are dereferenced below, so both must be set. If one of these
    // conditions fails, the notice still goes out at the end of the method, but no rows can be
    // added to it later.
    if (own && rows && notice->risk == RiskLevel::high && verdict.stable && notice->repoWorktree &&
        notice->subjectID) {
        notice->repoLiveHighRows = std::make_shared<RepoLiveHighRows>();
        // Stored before the sink is awaited, with issuing set, so that an offer arriving during
        // the await finds the target and leaves its rows there instead of sending them ahead of
        // the notice.
        state_.displayTargets.insert_or_assign(key, DisplayTarget{
                                                        .id = notice->id,
                                                        .occurrence = notice->occurrence,
                                                        .rootID = *notice->subjectID,
                                                        .membership = *notice->repoWorktree,
                                                        .rules = verdict.rulesVersion,
                                                        .watched = verdict.watched,
                                                        .fingerprint = verdict.fingerprint,
                                                        .digest = verdict.contentDigest,
                                                        .epoch = verdict.knowledgeEpoch,
                                                        .issuing = true,
                                                        .offered = notice->repoHighDisplay,
                                                    });
        co_await sink->notice(*notice, lane);
        co_await enter();
        // Other guard work may have run while the sink had the notice.
        const auto found = state_.displayTargets.find(key);
        // The occurrence tells whether the entry is still this delivery's. If a newer delivery
        // replaced it or a clear removed it, the follow-up must not touch it.
        if (found == state_.displayTargets.end() || !(found->second.occurrence == notice->occurrence)) co_return;
        found->second.issuing = false;
        // The two differ only if an offer merged rows during the await. For example, a notice sent
        // with row a and offered row b meanwhile leads to one call with both rows.
        if (found->second.offered && found->second.offered != notice->repoHighDisplay) {
            // Copies, because the entry can change or vanish while addRepoHighRows is awaited.
            const RepoHighDisplay offered = *found->second.offered;
            const Uuid id = found->second.id;
            const GuardNoticeOccurrence occurrence = found->second.occurrence;
            co_await rows->addRepoHighRows(offered, id, occurrence);
            co_await enter();
        }
        co_return;
    }
    co_await sink->notice(*notice, lane);
    co_await enter();
}

// Adds the high-risk rows of a later verdict to the notice already shown for the same root. The
// offer is dropped without a sign to the caller unless lane, rules, epoch, folder identity,
// worktree membership and project content all agree with the stored target.
Task<void> RepoGuard::offerHighRows(RepoVerdict verdict, NoticeLane lane, std::optional<ShownFile::ID> rootID,
                                    RepoCheck check) {
    co_await enter();
    if (!(lane == NoticeLane::own()) || !verdict.stable || verdict.cancelled()) co_return;
    if (!verdict.highDisplay || verdict.highDisplay->rows.empty()) co_return;
    const std::string key = rootKey(verdict.root);
    const auto found = state_.displayTargets.find(key);
    if (found == state_.displayTargets.end()) co_return;
    // A copy: its id and occurrence are still needed after the map has been searched again.
    const DisplayTarget target = found->second;
    if (target.offered && *target.offered == *verdict.highDisplay) co_return;
    if (verdict.rulesVersion != target.rules) co_return;
    // Compared only when the target recorded an epoch.
    if (target.epoch && verdict.knowledgeEpoch != target.epoch) co_return;
    if (!rootID || !ShownFile::ID::sameVersion(rootID, target.rootID)) co_return;
    const auto rows = std::dynamic_pointer_cast<RepoHighDisplaySink>(state_.sink);
    if (!rows) co_return;
    // Read again now instead of trusting the stored one, so a project that has moved to another
    // work tree gets no rows.
    const auto membership = worktreeMembership(verdict.root.path(), rootID);
    if (!membership || !(*membership == target.membership)) co_return;

    // The same project content as the shown notice.
    const bool sameWatched = target.watched == verdict.watched;
    // The digests decide only when both verdicts watched the same paths and both have one.
    // Otherwise the current state on disk must reproduce both fingerprints.
    if (sameWatched && target.digest && verdict.contentDigest) {
        if (*target.digest != *verdict.contentDigest) co_return;
    } else {
        if (!check.scanning.stampsHold || !check.scanning.stampsHold(verdict.root)) co_return;
        // The union of both lists, without duplicates: {a, b} and {b, c} give {a, b, c}. One
        // observation then serves both comparisons, so they speak of the same moment.
        std::vector<std::string> paths = target.watched;
        paths.insert(paths.end(), verdict.watched.begin(), verdict.watched.end());
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        const auto observed = check.scanning.observe ? check.scanning.observe(verdict.root, paths)
                                                     : RepoScanning::Observed{};
        if (!observed) co_return;
        if (observed(target.watched) != std::optional<std::string>(target.fingerprint)) co_return;
        if (observed(verdict.watched) != std::optional<std::string>(verdict.fingerprint)) co_return;
    }

    const RepoHighDisplay base = target.offered ? *target.offered : RepoHighDisplay::make({}, true);
    const RepoHighDisplay merged = base.merging(*verdict.highDisplay);
    // Nothing new in the offer, so the sink is not called.
    if (merged == base) co_return;
    const auto again = state_.displayTargets.find(key);
    // Recorded before the send, so the same rows offered again meet the equality tests above and
    // stop.
    if (again != state_.displayTargets.end()) again->second.offered = merged;
    // A delivery still issuing the notice offers the rows when it ends.
    if (again != state_.displayTargets.end() && again->second.issuing) co_return;
    co_await rows->addRepoHighRows(merged, target.id, target.occurrence);
    co_await enter();
}

// Gives the stored trust contexts of this root the newer verdict. Contexts from another generation
// stay as they are. Different content is accepted only if stillMatches confirms the old watched
// state and the new summary does not escalate above the old one.
Task<void> RepoGuard::carryTrustContexts(RepoVerdict verdict, StillMatches stillMatches) {
    co_await enter();
    // Contexts hold verdicts without evidence, so the new one is stripped first; otherwise the
    // comparison below would set unlike forms against each other.
    const RepoVerdict stripped = RepoVerdictCache::stripEvidence(verdict);
    const RepoRiskSummary summary = RepoRiskSummary::storedVerdict(stripped);
    std::vector<std::shared_ptr<RepoLiveTrustLimit>> limits;
    for (const Uuid& id : state_.trustOrder) {
        const auto found = state_.trustContexts.find(id);
        if (found == state_.trustContexts.end()) continue;
        TrustContext& context = found->second;
        if (!(context.verdict.root == stripped.root) || context.activation != state_.generation ||
            context.verdict == stripped) {
            continue;
        }
        if (!showsSameContent(context.verdict, stripped)) {
            if (!stillMatches || !stillMatches(context.verdict.watched, context.verdict.fingerprint)) continue;
            if (summary.escalation(RepoRiskSummary::storedVerdict(context.verdict))) continue;
        }
        context.verdict = stripped;
        // Collected as shared pointers, so the refresh after the hop does not need state_.
        if (context.limit) limits.push_back(context.limit);
    }
    if (limits.empty()) co_return;
    const std::optional<RepoTrustLimit> limit =
        stripped.needsMembershipReread() ? std::optional<RepoTrustLimit>(RepoTrustLimit::membershipUnread)
                                         : std::nullopt;
    // Live trust limits are the user interface's: refreshed on the main executor.
    co_await hopTo(MainExecutor::get());
    for (const auto& live : limits) live->refresh(limit);
    co_await enter();
}

// Shows that the folder with identity rootID lies below a watched folder, starting from an opened
// descriptor of that folder. Each step that cannot be confirmed ends in no membership or moves on
// to the next watched folder.
std::optional<RepoWorktreeMembership> RepoGuard::worktreeMembership(const std::string& root,
                                                                    const std::optional<ShownFile::ID>& rootID) const {
    if (!rootID) return std::nullopt;
    if (!admitsProject(root, state_.watching, WatchedFolder::spellingsOf(home_))) return std::nullopt;

    std::optional<CheckupFolderScope> scope;
    if (folderApprovals_) scope.emplace(home_, folderApprovals_());
    std::string base;
    if (scope) {
        const auto item = scope->watched(root);
        if (item.kind != CheckupFolderScope::Item::Kind::admitted) return std::nullopt;
        base = item.url;
    } else {
        const auto presence = ProtectedPlaces::presence(root, home_);
        const auto* outside = std::get_if<ProtectedPlaces::Presence::Outside>(&presence.value);
        if (!outside) return std::nullopt;
        base = outside->path;
    }
    if (base.empty() || base.front() != '/') return std::nullopt;

    std::vector<std::string> candidates;
    for (const WatchedFolder& folder : state_.watching) {
        if (folder.relativePath(base)) candidates.push_back(folder.stopped);
    }
    // Shortest path first, so an outer watched folder is tried before one nested in it; equal
    // lengths keep their order in state_.watching.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });

    ShownFile::ID expected = *rootID;
    expected.content.reset();
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || candidate.front() != '/') continue;
        const auto components = RepoWorktreeProbe::relativeComponents(base, candidate);
        if (!components) continue;
        if (scope && scope->watched(candidate).kind != CheckupFolderScope::Item::Kind::admitted) continue;
        const OwnedDescriptor opened{CheckupFolderScope::openAdmitted(candidate, folderFlags)};
        // A folder that is admitted but cannot be opened ends the search; narrower candidates are
        // not tried in its place.
        if (opened.get() < 0) return std::nullopt;
        const auto node = NodeIdentity::of(opened.get());
        if (!node) return std::nullopt;
        std::size_t cut = 0;
        // Each component counts with its slash. For base "/h/code/proj" and the component "proj",
        // cut is 5 and the prefix is the first 7 of 12 characters, "/h/code".
        for (const std::string& component : *components) cut += component.size() + 1;
        if (cut > base.size()) continue;
        const std::string prefix = base.substr(0, base.size() - cut);
        bool matches = prefix == candidate;
        if (!matches) {
            // The prefix may be another spelling of the candidate, so differing texts are settled
            // by opening both and comparing node identities.
            const OwnedDescriptor again{CheckupFolderScope::openAdmitted(prefix, folderFlags)};
            const auto there = again.get() >= 0 ? NodeIdentity::of(again.get()) : std::nullopt;
            matches = there && *there == *node;
        }
        if (!matches) continue;
        return RepoWorktreeProbe::worktreeMembership(base, expected, candidate, *components, opened.get(), node->device);
    }
    return std::nullopt;
}

std::optional<std::string> RepoGuard::worktreeKey(const std::string& root,
                                                  const std::optional<ShownFile::ID>& rootID) const {
    if (!rootID) return std::nullopt;
    const auto membership = worktreeMembership(root, rootID);
    if (!membership) return std::nullopt;
    return membership->identity().presentationKey();
}

// A path that yields no file URL gives two empty identities.
std::pair<std::optional<ShownFile::ID>, std::optional<ShownFile::ID>> RepoGuard::rootIdentities(
    const std::string& root) {
    const auto url = FileURL::fromPath(root, true);
    if (!url) return {};
    return {RepoVerdictCache::rootIdentity(*url), RepoVerdictCache::folderIdentity(*url)};
}

}  // namespace tarnu
