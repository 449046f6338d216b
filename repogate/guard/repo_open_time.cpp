// The open-time raise: a change to one of a project's open-time folders is
// judged at once with the scanner's quick open-time check, and a warranted
// verdict is raised as an open-time notice and remembered until the project
// is judged in full.
#include "platform/log.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_off_actor.h"

namespace tarnu {

namespace {

const log::Logger logger("repo");

// What an early raise records of the quick verdict it was made from.
RepoGuardRaised::Version quickVersion(const RepoVerdict& quick) {
    return RepoGuardRaised::Version{
        .fingerprint = quick.fingerprint,
        .watched = quick.watched,
        .contentDigest = quick.contentDigest,
        .read = quick.presentationRead(),
        .summary = RepoRiskSummary::storedVerdict(quick),
        .delivered = false,
    };
}

}  // namespace

std::optional<RepoGuard::OpenTimeJudgement> RepoGuard::openTimeJudgement(const RepoCheck& check,
                                                                         const std::string& root,
                                                                         const std::optional<std::string>& worktree) {
    const auto url = FileURL::fromPath(root, true);
    if (!url)
        return std::nullopt;
    const auto before = check.cache.entry(*url);
    if (before && !check.staleReason(*before) && before->verdict.isComplete())
        return std::nullopt;
    const auto trusted = RepoVerdictCache::trustedBaseline(before);
    auto quick = check.openTimeVerdict(*url);
    if (!quick)
        return std::nullopt;
    auto entry = check.cache.entry(*url);
    if (!warrantsNotice(*quick, entry))
        return OpenTimeJudgement{.verdict = std::move(*quick), .entry = std::move(entry), .raise = false};
    // The user's allowance still covers it.
    if (check.cache.staysWithinTrust(*quick, entry, trusted))
        return std::nullopt;
    // The trusted version, already shown in this worktree.
    if (check.cache.baselineHolds(*quick, entry, trusted) &&
        entry->escalationShown(RepoRiskSummary::storedVerdict(*quick), worktree))
        return std::nullopt;
    return OpenTimeJudgement{.verdict = std::move(*quick), .entry = std::move(entry), .raise = true};
}

Task<void> RepoGuard::raiseAtOpenTime(std::string folder) {
    co_await enter();
    const auto scope = approvalScope();
    const RepoCheck check = checkCopy(scope);
    if (!scopeAdmits(scope, folder))
        co_return;
    const auto folderURL = FileURL::fromPath(folder, true);
    if (!folderURL)
        co_return;
    const auto found = state_.probe ? check.root(*folderURL, *state_.probe) : check.root(*folderURL);
    if (!found)
        co_return;
    const std::string root = standardized(found->path());
    if (!scopeAdmits(scope, root))
        co_return;
    if (!state_.sink)
        co_return;
    handToAgents(root);

    const std::int64_t generation = state_.generation;
    const auto [rootID, targetID] = rootIdentities(root);
    const std::optional<std::string> key = worktreeKey(root, rootID);
    std::function<std::optional<OpenTimeJudgement>()> judge = [check, root, key] {
        return openTimeJudgement(check, root, key);
    };
    const std::shared_ptr<Executor> base = concurrentBase(executor());
    const auto judgement = co_await repo_guard::offActor(base, std::move(judge));
    co_await enter();
    if (!judgement || generation != state_.generation)
        co_return;
    const RepoVerdict& quick = judgement->verdict;

    if (!judgement->raise) {
        if (!quick.isComplete())
            co_return;
        state_.lastRaisedEarly.erase(root);
        if (const std::shared_ptr<GuardSink> sink = state_.sink) {
            // Named: g++ 12 destroys a temporary argument inside `co_await` twice.
            const NoticeSubject subject = NoticeSubject::project(quick.root);
            co_await sink->nothingToRaise(subject, id_, CheckScope::openTime);
        }
        co_return;
    }

    const std::shared_ptr<GuardSink> sink = state_.sink;
    if (!sink)
        co_return;
    if (const auto early = state_.lastRaisedEarly.find(root);
        early != state_.lastRaisedEarly.end() && (!key || early->second.worktree == key)) {
        const auto& entry = judgement->entry;
        const bool strict =
            entry && entry->allowedFingerprint && *entry->allowedFingerprint == entry->verdict.fingerprint;
        if (early->second.alreadyCovers(quick, std::nullopt, true, strict))
            co_return;
        // The same findings over other content (a quick verdict taken while
        // the project was still arriving): the notice already shown is the
        // project's one notice; the record and its rows follow the newer
        // verdict.
        if (const auto summary = early->second.latestSummary();
            summary && nothingNewAbove(RepoRiskSummary::storedVerdict(quick), *summary, strict)) {
            early->second.versions.insert_or_assign(Raised::Pass::standard, quickVersion(quick));
            state_.raisedEarly.insert(root);
            co_await recordShownUnderGate(check, quick, judgement->entry, false, key);
            co_await enter();
            if (generation == state_.generation)
                co_await offerHighRows(quick, NoticeLane::own(), rootID, check);
            co_return;
        }
    }
    Raised raised{.worktree = key};
    raised.versions[Raised::Pass::standard] = quickVersion(quick);
    state_.lastRaisedEarly.insert_or_assign(root, std::move(raised));
    state_.raisedEarly.insert(root);
    logger.info("repo raised at open time findings={}", log::pub(static_cast<std::int64_t>(quick.findings.size())));

    const std::optional<GuardNotice> notice =
        makeNotice(quick, rootID, targetID, check, true, judgement->entry, true, nullptr, false);
    co_await deliver(notice, quick, NoticeLane::own(), sink);
    co_await enter();
    if (generation != state_.generation)
        co_return;
    co_await recordShownUnderGate(check, quick, judgement->entry, false, key);
}

}  // namespace tarnu
