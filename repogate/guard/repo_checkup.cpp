// Checkups: every watched project (or those of the requested locations)
// evaluated within a time budget and a project limit, the global git hooks
// and the home's editor folder checked, and one result with one read
// summary answered. A checkup sends nothing to the sink, and answers the
// stale-checkup result whenever the guard changed under it.
#include <algorithm>

#include "platform/log.h"
#include "repogate/check/repo_gap_summary.h"
#include "repogate/guard/repo_folder_access.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_off_actor.h"
#include "repogate/installers/checkup_folder_scope.h"
#include "repogate/installers/repo_global_dev_rules.h"

namespace tarnu {

namespace {

const log::Logger logger("repo");

using Label = CheckupLocationLabel;
using Labels = std::set<Label>;

// A missing `within` means no restriction and answers `labels` whole, while an empty set answers
// nothing. So {downloads, repositories} within {downloads} gives {downloads}. The merge needs both
// sides sorted, which std::set guarantees.
Labels intersected(const Labels& labels, const std::optional<Labels>& within) {
    if (!within)
        return labels;
    Labels out;
    std::ranges::set_intersection(labels, *within, std::inserter(out, out.end()));
    return out;
}

}  // namespace

// ---- read labels --------------------------------------------------------------

void RepoGuard::ReadLabels::Locked::insert(std::string_view raw) {
    // Text that parses to no known label is dropped without a trace. Parsing happens before the
    // lock is taken, so the lock covers just the insertion.
    if (const auto label = parseCheckupLocationLabel(raw)) {
        std::lock_guard guard(lock);
        labels.insert(*label);
    }
}

// The set is copied under the lock and not emptied, so a second call answers the same labels plus
// those inserted since.
std::set<CheckupLocationLabel> RepoGuard::ReadLabels::Locked::taken() {
    std::lock_guard guard(lock);
    return labels;
}

// The callbacks capture the handles of the two label sets, not this object. What they insert while
// an evaluation runs therefore reaches the sets that `fill` reads afterwards, through any copy
// sharing those handles.
RepoOutsideReads::Admission RepoGuard::ReadLabels::admission(std::shared_ptr<const CheckupFolderScope> scope) const {
    return RepoOutsideReads::Admission{
        .scope = outsideReadScope(std::move(scope)),
        .admitted = [sets = admitted](const std::string& label) { sets->insert(label); },
        .omitted =
            [sets = omitted](const std::optional<std::string>& label) {
                // An omitted read may come without a label. It then leaves nothing to report here.
                if (label)
                    sets->insert(*label);
            },
    };
}

// Call this after the evaluation has finished, since a label inserted later would be missing from
// the copies stored here.
void RepoGuard::ReadLabels::fill(NoticeEvaluation& evaluation) const {
    evaluation.admittedRoots = admitted->taken();
    evaluation.omittedRoots = omitted->taken();
}

// ---- the read summary ---------------------------------------------------------

std::string_view RepoGuard::stopText(RepoCheckupStop stop) {
    switch (stop) {
        case RepoCheckupStop::none:
            return "none";
        case RepoCheckupStop::cancelled:
            return "cancelled";
        case RepoCheckupStop::timeBudget:
            return "timeBudget";
    }
    return "none";
}

// Works from the tallies alone and touches no guard state. The location map is filled step by step
// with `insert_or_assign`, so a later step replaces what an earlier one put under the same label.
CheckupReadSummary RepoGuard::checkupSummary(const CheckupTallies& t) {
    using Reason = CheckupUnreadReason;
    using State = CheckupLocationCoverage::State;
    using Unseen = RepoAccess::Unseen;
    // Looks the reason up with `find`, because the tallies are const and a reason without an entry
    // has to count as 0.
    const auto unread = [&](Reason reason) {
        const auto found = t.unread.find(reason);
        return found == t.unread.end() ? std::int64_t{0} : found->second;
    };
    // The skipped number is left out as soon as one location was omitted, and the user's own skips
    // are left out when there are none. An absent count is thus distinct from a stated 0.
    const CheckupReadCounts counts(t.checked, t.omitted.empty() ? std::optional(t.skipped) : std::nullopt,
                                   t.userSkipped > 0 ? std::optional(t.userSkipped) : std::nullopt);

    // Folders that wait for the downloads step are kept out of the state of the repositories and
    // get a downloads entry below. With three unseen folders, one of them `UntilDownloads`,
    // `waiting` holds two, and 2 < 3 adds that entry.
    std::vector<Unseen> waiting;
    for (const auto& [_, unseen] : t.unseen) {
        if (!std::holds_alternative<Unseen::UntilDownloads>(unseen.value))
            waiting.push_back(unseen);
    }
    // The first case that applies wins, so the order of the tests is the precedence: missing
    // access, then a stop, then unreadable parts, then limits. A run that ran out of time with 4
    // projects skipped answers `timeBudget`, because that test comes before the one on `skipped`.
    const auto state = [&]() -> State {
        if (!waiting.empty()) {
            const auto any = [&](auto&& test) { return std::ranges::any_of(waiting, test); };
            // One refusal for full disk access outranks every other waiting folder, and a
            // permission still to be given outranks the plain `unreadable` used for the rest.
            Reason reason = Reason::unreadable;
            if (any([](const Unseen& u) { return u == Unseen::refused(CoverageGap::Reason::fullDiskAccess); })) {
                reason = Reason::needsFullDiskAccess;
            } else if (any([](const Unseen& u) {
                           return u == Unseen::refused(CoverageGap::Reason::folderAccess) ||
                                  std::holds_alternative<Unseen::AwaitingAccess>(u.value) ||
                                  std::holds_alternative<Unseen::AccessRefused>(u.value) ||
                                  std::holds_alternative<Unseen::UntilCheckup>(u.value);
                       })) {
                reason = Reason::needsPermission;
            }
            // With nothing checked the location counts as not read at all; a single checked
            // project makes it partial.
            return t.checked == 0 ? State::notRead(reason) : State::partial(reason);
        }
        if (t.stop == RepoCheckupStop::cancelled || unread(Reason::stopped) > 0)
            return State::partial(Reason::stopped);
        if (unread(Reason::unreadable) > 0)
            return State::partial(Reason::unreadable);
        if (t.stop == RepoCheckupStop::timeBudget)
            return State::partial(Reason::timeBudget);
        // Skipped projects that neither a cancellation nor the time budget explains are put down
        // to the project limit if the plan was capped, and otherwise to something unreadable.
        if (t.skipped >= 1)
            return State::partial(t.capped ? Reason::itemCap : Reason::unreadable);
        if (t.capped)
            return State::partial(Reason::itemCap);
        if (unread(Reason::recentPartOnly) > 0)
            return State::partial(Reason::recentPartOnly);
        if (unread(Reason::sizeCap) > 0)
            return State::partial(Reason::sizeCap);
        if (unread(Reason::cantCompare) >= 1)
            return State::partial(Reason::cantCompare);
        return State::read();
    }();

    std::map<Label, CheckupLocationCoverage> locations;
    locations.insert_or_assign(Label::repositories,
                               CheckupLocationCoverage{.state = state, .counts = {{CheckupProgress::Unit::repos, counts}}});
    if (waiting.size() < t.unseen.size())
        locations.insert_or_assign(Label::downloads, CheckupLocationCoverage{.state = State::notRead(Reason::needsPermission)});
    if (t.hooksIncomplete)
        locations.insert_or_assign(Label::globalGitHooks, CheckupLocationCoverage{.state = State::partial(Reason::unreadable)});
    // `incomplete` belongs to the whole checkup, so one gap anywhere turns every seen location
    // partial. A label that is both seen and omitted is passed over here and reported as omitted
    // below.
    for (const Label label : t.seen) {
        if (t.omitted.contains(label))
            continue;
        locations.insert_or_assign(
            label, CheckupLocationCoverage{.state = t.incomplete ? State::partial(Reason::unreadable) : State::read()});
    }
    // Runs last, so an omitted label replaces whatever an earlier step stored for it.
    for (const Label label : t.omitted)
        locations.insert_or_assign(label, CheckupLocationCoverage{.state = State::notRead(Reason::needsPermission)});

    // `unread` counts projects, `uncompared` counts the items in them, and the items are what is
    // reported. At least 1 is stated once a project has this reason: 2 projects with 0 items give
    // 1, and 1 project with 7 items gives 7.
    const std::int64_t cantCompare = unread(Reason::cantCompare) > 0 ? std::max<std::int64_t>(t.uncompared, 1) : 0;
    std::map<Reason, std::int64_t> left = {
        {Reason::timeBudget, t.stop == RepoCheckupStop::timeBudget ? t.skipped : 0},
        {Reason::recentPartOnly, unread(Reason::recentPartOnly)},
        {Reason::sizeCap, t.largeFiles},
        {Reason::cantCompare, cantCompare},
    };
    return CheckupReadSummary({{CheckupProgress::Unit::repos, counts}}, std::move(locations), {}, std::move(left));
}

// Evaluates one project on the pool and then returns to the guard to store the outcome. `check` is
// taken by reference and changed, so the caller has to keep it alive until this task is done.
Task<RepoGuard::Evaluated> RepoGuard::evaluateOffGuard(RepoCheck& check, std::string root, EvaluationOptions options,
                                                       std::shared_ptr<const CheckupFolderScope> scope,
                                                       ReadLabels read) {
    // An admission already on `check` is dropped first. An evaluation without a scope would
    // otherwise inherit it, and one with a scope would report its labels to the wrong callbacks
    // instead of to `read`.
    check.outsideReads.reset();
    if (scope)
        check.outsideReads = read.admission(std::move(scope));
    // The check is copied after its admission was set, so the copy carries the callbacks. The
    // clock is captured as a pointer into the guard, which must outlive the evaluation.
    std::function<Evaluated()> evaluate = [check, root, options, clock = &clock_] {
        return evaluateProject(check, root, options, *clock);
    };
    // Named: g++ 12 destroys a temporary inside `co_await` twice.
    const std::shared_ptr<Executor> pool = concurrentBase(executor());
    Evaluated evaluated = co_await repo_guard::offActor(pool, std::move(evaluate));
    co_await enter();
    // Follows `enter`, because `scanReasons` belongs to the guard's state, and follows the
    // evaluation, because the label sets are complete just then.
    read.fill(evaluated.evaluation);
    if (evaluated.evaluation.scanReason)
        ++state_.scanReasons[*evaluated.evaluation.scanReason];
    co_return evaluated;
}

// Acts on a stable view alone. Nothing flagged leads to `clearIfComplete`; something flagged
// without a notice leads to `carryTrustContexts`; something flagged with a notice is left to the
// caller. Each branch enters the guard again after its wait, so the caller resumes there.
Task<void> RepoGuard::settleSeen(NoticeEvaluation evaluation) {
    if (!evaluation.seen || !evaluation.seen->stable)
        co_return;
    if (!evaluation.seenFlagged) {
        co_await clearIfComplete(*evaluation.seen);
        co_await enter();
    } else if (!evaluation.notice) {
        const StillMatches noTest;
        co_await carryTrustContexts(*evaluation.seen, noTest);
        co_await enter();
    }
}

// Carries the incomplete flag and nothing else: no notices, counts or summary gathered before the
// change get out.
CheckupResult RepoGuard::staleCheckup() {
    return CheckupResult{.incomplete = true};
}

// ---- one project --------------------------------------------------------------

Task<RepoGuard::NoticeEvaluation> RepoGuard::checkupProject(std::string root, RepoCheck check,
                                                            std::optional<std::set<CheckupLocationLabel>> labels,
                                                            bool freshFolderScope, bool needsHighDisplay) {
    co_await enter();
    // Noted before the first long wait, so that a restart of the watch during the evaluation shows
    // as a different number afterwards.
    const std::int64_t generation = state_.generation;
    const ReadLabels read;
    std::shared_ptr<const CheckupFolderScope> scope;
    if (auto made = folderScope(labels))
        scope = std::make_shared<const CheckupFolderScope>(std::move(*made));
    const EvaluationOptions options{
        .freshFolderScope = freshFolderScope,
        .needsHighDisplay = needsHighDisplay,
        .reuseHeldHistory = false,
        .raised = std::nullopt,
        .standardPass = true,
        .ignoreShown = true,
        .worktree = std::nullopt,
        .deadline = timing_.scanDeadline,
        .sensor = sensor_,
    };
    auto evaluating = evaluateOffGuard(check, root, options, scope, read);
    const Evaluated evaluated = co_await std::move(evaluating);
    NoticeEvaluation evaluation = evaluated.evaluation;
    // The evaluation is still answered, but it no longer settles or queues anything for a watch
    // that has moved on. `runCheckup` compares the generation itself and ends its walk.
    if (generation != state_.generation)
        co_return evaluation;
    auto settling = settleSeen(evaluation);
    co_await std::move(settling);
    // Background completion is queued by a full checkup alone, and not for a project with an
    // omitted location. The generation is compared once more because settling may have suspended
    // in between.
    const bool owed = evaluated.needsBackground && !labels && evaluation.omittedRoots.empty();
    if (owed && generation == state_.generation)
        enqueueCompletion(root, CompletionOwner::independent(NoticeLane::own()));
    co_return evaluation;
}

// ---- the global development hooks ---------------------------------------------

RepoGlobalDev::Result RepoGuard::globalDevelopmentHooks(std::shared_ptr<const GitConfigAccess> config,
                                                        std::string home, std::optional<CheckupFolderScope> scope,
                                                        std::optional<std::set<CheckupLocationLabel>> labels) {
    // Uses its arguments and no guard state, which is what lets `runCheckup` run it on the pool.
    bool incomplete = false;
    std::optional<GitConfigConsent::Outcome> consent;
    std::optional<std::string> hooksPath;
    std::optional<std::string> templateDir;
    // Consent is asked just for a `LocalGitConfig` under a scope. Any other configuration is read
    // directly, and with none at all both values stay empty without marking the result incomplete.
    const auto* local = dynamic_cast<const LocalGitConfig*>(config.get());
    bool readable = true;
    if (local && scope) {
        consent = local->consent(*scope, home);
        readable = consent->allowed;
    }
    if (!readable) {
        incomplete = true;
    } else if (config) {
        // Both are read even when the first read fails.
        const auto read = [&](const char* key) -> std::optional<std::string> {
            // A read that throws leaves its value empty and sets `incomplete`, so the folders are
            // still checked with whatever could be learned.
            try {
                return config->get(key);
            } catch (const std::exception&) {
                incomplete = true;
                return std::nullopt;
            }
        };
        hooksPath = read("core.hooksPath");
        templateDir = read("init.templateDir");
    }
    const auto places = RepoGlobalDev::folders(hooksPath, templateDir, home);
    const std::string vscode = standardized(home + "/.vscode");
    // Runs even when the configuration was not allowed to be read. The places then come from the
    // home folder alone, and the flags set below tell that the hooks were covered in part.
    RepoGlobalDev::Result result =
        RepoGlobalDev::check(places, vscode, scope ? &*scope : nullptr, labels, RepoGlobalDev::workflowRules());
    if (incomplete) {
        result.incomplete = true;
        result.hooksIncomplete = true;
    }
    // The labels touched by asking for consent are narrowed to the requested ones, so a checkup of
    // some locations does not report on others. Without a request all of them are kept.
    if (consent) {
        for (const Label label : intersected(consent->omitted, labels))
            result.omitted.insert(label);
        for (const Label label : intersected(consent->seenRoots, labels))
            result.seenRoots.insert(label);
    }
    return result;
}

// Serves both the notices and the plain facts of the hooks step. Each call issues a new
// occurrence, so converting the same finding twice gives two ids. A subject that makes no file URL
// falls back to the root folder.
GuardNotice RepoGuard::globalDevelopmentNotice(const RepoGlobalDev::Notice& found) {
    const auto url = FileURL::fromPath(found.subject, false);
    return GuardNotice(GuardNotice::Init{
        .id = *GuardNoticeOccurrence::issue().value,
        .guardID = GuardID::repo(),
        .kind = found.kind,
        .risk = found.risk,
        .title = found.title,
        .detail = std::nullopt,
        .subject = NoticeSubject::file(url.value_or(*FileURL::fromPath("/", true))),
        .actions = {GuardAction::revealInFinder, GuardAction::dismiss},
        .createdAt = std::chrono::system_clock::now(),
        .facts = found.facts,
        .trigger = found.trigger,
        .contentKey = found.contentKey,
    });
}

// ---- the checkup ----------------------------------------------------------------

Task<CheckupResult> RepoGuard::checkup() {
    co_await enter();
    CheckupResult result = co_await runCheckup(std::nullopt);
    co_return result;
}

// An empty set is not the same as no set: it asks for no location, whereas `checkup()` passes none
// and covers everything. The early answer names this guard in `partly`, which the stale result
// does not.
Task<CheckupResult> RepoGuard::checkup(std::set<CheckupLocationLabel> folders) {
    co_await enter();
    // Nothing is read: no locations were asked for, or no approvals exist.
    if (folders.empty() || !folderApprovals_)
        co_return CheckupResult{.incomplete = true, .partly = {GuardID::repo()}};
    CheckupResult result = co_await runCheckup(std::move(folders));
    co_return result;
}

// Settles access, plans the projects off the guard, walks them one at a time, checks the global
// hooks and builds the result. Each wait gives the guard a chance to change, so it is followed by
// `enter` and, before results are used, by a comparison with the values noted at the start. A
// missing `labels` means a full checkup.
Task<CheckupResult> RepoGuard::runCheckup(std::optional<std::set<CheckupLocationLabel>> labels) {
    co_await enter();
    using Unseen = RepoAccess::Unseen;
    const bool scoped = labels.has_value();
    // Named: g++ 12 destroys a temporary inside `co_await` twice.
    const std::shared_ptr<Executor> pool = concurrentBase(executor());

    // ---- preparation ----
    std::optional<Labels> approved;
    std::optional<CheckupFolderScope> scope;
    // `scope` is narrowed to approved locations that were also requested, while `scopeAll` keeps
    // every approved one and serves the retry roots in the plan. Both stay empty when the guard
    // has no approvals source.
    std::optional<CheckupFolderScope> scopeAll;
    std::vector<std::string> chosen;
    std::optional<RepoFolderPlan> folderPlan;
    std::int64_t generation = 0;
    std::uint64_t revision = 0;
    RepoAccess::UnseenMap unseen;
    // A scoped run takes its access number at the start and hands it to `recordAccess` at the end.
    // A full run leaves the revision as it is.
    const auto takeRevision = [&] {
        if (scoped)
            revision = ++state_.accessRevision;
    };
    if (folderApprovals_) {
        chosen = folders();
        approved = folderApprovals_();
        scopeAll.emplace(home_, *approved);
        scope.emplace(home_, intersected(*approved, labels));
        folderPlan = FolderAccessRules::plan(chosen, *scope, labels);
        generation = state_.generation;
        takeRevision();
        if (scoped) {
            // The job gets copies of the plan's folders and of the lister, so nothing on the pool
            // reads guard state.
            std::function<RepoAccess::UnseenMap()> probe = [folders = folderPlan->folders, waiting = folderPlan->unseen,
                                                            lister = lister_] {
                return FolderAccessRules::planUnseen(folders, waiting, lister);
            };
            unseen = co_await repo_guard::offActor(pool, std::move(probe));
            co_await enter();
        } else {
            state_.sight.reset();
            const RepoAccess::UnseenMap looked = co_await recheckAccess();
            co_await enter();
            // The plan's entries go in first and the recheck's replace them, so for a folder known
            // to both the fresh look counts.
            unseen = folderPlan->unseen;
            for (const auto& [url, value] : looked)
                unseen.insert_or_assign(url, value);
        }
    } else {
        std::vector<std::string> watchable = watchableFolders();
        co_await probeAdded(std::move(watchable));
        co_await enter();
        // Noted after the added folders were probed, so a change of folders during that wait does
        // not make this run stale.
        chosen = folders();
        generation = state_.generation;
        takeRevision();
        state_.sight.reset();
        unseen = co_await recheckAccess();
        co_await enter();
    }
    const bool usePlan = folderPlan.has_value();
    // A scoped run has no part in restarting the watch, so another generation at this point ends
    // it.
    if (scoped) {
        if (state_.generation != generation)
            co_return staleCheckup();
    } else {
        // A full checkup adopts a watch restarted during its access step.
        generation = state_.generation;
    }
    const auto approvalsHold = [&] { return !folderApprovals_ || folderApprovals_() == *approved; };
    // Compares the generation, the approvals and the chosen folders with the values noted above,
    // asking the approvals source again on each call. `approved` is set whenever that source
    // exists, so the dereference in `approvalsHold` holds.
    const auto fresh = [&] { return state_.generation == generation && approvalsHold() && folders() == chosen; };
    if (!fresh())
        co_return staleCheckup();

    std::vector<std::string> raised;
    if (heldEarlyRoots_) {
        raised = co_await heldEarlyRoots_();
        co_await enter();
    } else {
        // Keyed by standardized path so that two spellings of one folder give one root. `emplace`
        // keeps the first, so the spelling in `raised` wins over the one in `lastRaisedEarly`.
        std::map<std::string, std::string> byPath;
        for (const auto& [root, _] : state_.raised)
            byPath.emplace(standardized(root), root);
        for (const auto& [root, _] : state_.lastRaisedEarly)
            byPath.emplace(standardized(root), root);
        for (auto& [_, root] : byPath)
            raised.push_back(root);
    }
    if (!fresh())
        co_return staleCheckup();

    // A plan folder's unseen entry, under its chosen URL or as admitted.
    const auto unseenEntry = [&](const RepoFolderPlan::Folder& folder) -> const Unseen* {
        if (const auto found = unseen.find(folder.saved); found != unseen.end())
            return &found->second;
        if (const auto found = unseen.find(folder.url); found != unseen.end())
            return &found->second;
        return nullptr;
    };
    std::vector<std::string> readable;
    if (usePlan) {
        // A folder with an unseen entry is kept out of the plan; its gap is reported through
        // `unseen` instead.
        for (const auto& folder : folderPlan->folders) {
            if (!unseenEntry(folder))
                readable.push_back(folder.url);
        }
    } else {
        readable = watchableFolders();
    }
    const std::vector<RepoSkip> skipList =
        RepoSkips::scoped(RepoSkips::load(*defaults_), scope ? &*scope : nullptr, labels);
    const RepoSkips::Index skipIndex(skipList, scope ? readable : chosen);
    // A scoped run works with a skip list narrowed by its labels, so it must not replace the index
    // the whole guard uses.
    if (!scoped) {
        state_.skipIDs = skipIndex;
        withdrawFromAgents([this](const std::string& root) { return isSkipped(root); });
    }
    const Duration budget = timing_.checkupBudget;
    const std::int64_t limit = timing_.checkupLimit;

    RepoCheck check = check_;
    // This admission serves the planning and has no callbacks for labels. Each project gets its
    // own from `evaluateOffGuard`.
    check.outsideReads.reset();
    if (scope) {
        check.outsideReads =
            RepoOutsideReads::Admission{.scope = outsideReadScope(std::make_shared<const CheckupFolderScope>(*scope))};
    }
    std::vector<std::string> retryRoots;
    // Projects that earlier left out one of the requested locations are looked at again. One held
    // for downloads comes back when downloads is requested, and stays out when just repositories
    // is. Sorting makes the order independent of the map.
    if (scoped) {
        for (const auto& [root, held] : state_.folderRetryProjects) {
            if (std::ranges::any_of(held, [&](Label label) { return labels->contains(label); }))
                retryRoots.push_back(root);
        }
        std::ranges::sort(retryRoots);
    }
    // Changes go to this copy, which is stored after the last freshness check. A stale run
    // therefore leaves the guard's own map as it was.
    auto retry = state_.folderRetryProjects;

    std::vector<std::string> named;
    // A full run names every raised root. A scoped one names those that its scope places in a
    // requested location, and none if it has no scope.
    if (!scoped) {
        named = raised;
    } else if (scope) {
        for (const std::string& root : raised) {
            const auto label = scope->root(root);
            if (label && labels->contains(*label))
                named.push_back(root);
        }
    }
    std::function<RepoProjectRootPlan()> planning = [readable, named, limit, check, scope, retryRoots, scopeAll,
                                                     retrySkips = state_.skipIDs, skipIndex] {
        // The pointers refer to the lambda's own copies, which live as long as the job.
        // `retrySkips` is a copy of the guard's index, which in a scoped run differs from the
        // narrowed `skipIndex`.
        const RepoProjectRootPlan::Inputs inputs{
            .folders = readable,
            .raised = named,
            .limit = limit,
            .check = &check,
            .scope = scope ? &*scope : nullptr,
            .retryRoots = retryRoots,
            .retryScope = scopeAll ? &*scopeAll : nullptr,
            .retrySet = std::set<std::string>(retryRoots.begin(), retryRoots.end()),
            .retrySkips = &retrySkips,
            .skips = &skipIndex,
        };
        return RepoProjectRootPlan::plan(inputs);
    };
    const RepoProjectRootPlan plan = co_await repo_guard::offActor(pool, std::move(planning));
    co_await enter();
    // Without approvals the planned folders came from `watchableFolders`, which `fresh` does not
    // compare, so they are compared here.
    if (!fresh() || (!folderApprovals_ && watchableFolders() != readable))
        co_return staleCheckup();
    const std::int64_t userSkipped = skipIndex.countInForce(skipList, plan.kept);
    const Instant started = clock_.now();
    // The guard's scan counts run on since launch. This copy lets the log line state the
    // difference made during the run.
    const ScanTally scansBefore = state_.scanReasons;

    // ---- the project walk ----
    std::int64_t checked = 0;
    std::int64_t incompleteProjects = 0;
    bool anyIncomplete = false;
    std::int64_t largeFiles = 0;
    std::int64_t uncompared = 0;
    std::map<std::string, std::int64_t> causes;
    std::map<CheckupUnreadReason, std::int64_t> unread;
    Labels omittedLabels;
    Labels seenLabels;
    CheckupResult::Subjects readSubjects;
    std::vector<GuardNotice> notices;
    std::map<std::string, std::vector<std::string>> settleCandidates;
    RepoCheckupStop stop = RepoCheckupStop::none;
    const auto total = static_cast<std::int64_t>(plan.urls.size());
    const auto report = CheckupProgress::report();
    for (const std::string& root : plan.urls) {
        if (isCancelled()) {
            stop = RepoCheckupStop::cancelled;
            break;
        }
        // The budget is tested between projects, so a started one is finished: with a budget of 60
        // s, a project begun at 59 s and taking 10 s ends the walk at 69 s.
        if (clock_.now() - started > budget) {
            stop = isCancelled() ? RepoCheckupStop::cancelled : RepoCheckupStop::timeBudget;
            break;
        }
        const RepoCheck bound = check.admitted();
        const auto [rootID, folderID] = rootIdentities(root);
        const auto url = FileURL::fromPath(root, true);
        if (report)
            (*report)(checked, total, CheckupProgress::Unit::repos, url);
        const std::optional<std::string> key = worktreeKey(root, rootID);
        NoticeEvaluation ev = co_await checkupProject(root, bound, labels, scope.has_value(), key.has_value());
        co_await enter();
        // Leaves before anything of this evaluation is stored or counted. If the change still
        // holds at the closing check, the whole run answers the stale result.
        if (state_.generation != generation || !approvalsHold()) {
            stop = RepoCheckupStop::cancelled;
            break;
        }
        const bool whole = !ev.cancelled && !ev.incomplete && ev.stable;
        for (const Label label : intersected(ev.omittedRoots, labels))
            omittedLabels.insert(label);
        {
            // A whole evaluation settles the requested locations, or all of them in a full run,
            // and whatever was omitted this time is added back. With {downloads, repositories}
            // held and downloads requested, a whole evaluation omitting nothing leaves
            // {repositories}. An incomplete or unstable one removes nothing.
            Labels held = retry.contains(root) ? retry[root] : Labels{};
            if (!ev.cancelled && !ev.incomplete && ev.stable) {
                seenLabels.insert(ev.admittedRoots.begin(), ev.admittedRoots.end());
                if (labels)
                    std::erase_if(held, [&](Label label) { return labels->contains(label); });
                else
                    held.clear();
            }
            held.insert(ev.omittedRoots.begin(), ev.omittedRoots.end());
            if (held.empty())
                retry.erase(root);
            else
                retry.insert_or_assign(root, std::move(held));
        }
        if (ev.incomplete) {
            ++incompleteProjects;
            anyIncomplete = true;
        }
        for (const std::string& cause : ev.causes)
            ++causes[cause];
        // A cancelled evaluation counts as `stopped` alone, since the gaps it lists may come from
        // being cut short.
        const std::set<CheckupUnreadReason> reasons =
            ev.cancelled ? std::set{CheckupUnreadReason::stopped} : RepoGapSummary::unreadReasons(ev.causes, ev.incomplete);
        for (const CheckupUnreadReason reason : reasons)
            ++unread[reason];
        largeFiles += ev.largeFiles;
        if (!ev.cancelled && ev.seen && ev.seen->uncompared >= 1) {
            ++unread[CheckupUnreadReason::cantCompare];
            uncompared += ev.seen->uncompared;
        }
        if (whole && url)
            readSubjects.insert(NoticeSubject::project(*url));
        std::vector<std::string> reported;
        // The record is stored before the notice is built, and stays even if `makeNotice` answers
        // none. The previous record is read first because `insert_or_assign` replaces it.
        if (ev.notice) {
            std::optional<Raised> before;
            if (const auto found = state_.raised.find(root); found != state_.raised.end())
                before = found->second;
            state_.raised.insert_or_assign(root,
                                           Raised::recording(*ev.notice, Raised::Pass::standard, key, before, true));
            const auto collect = [&reported](const std::string& folder) { reported.push_back(folder); };
            if (auto made =
                    makeNotice(*ev.notice, rootID, folderID, bound, false, std::nullopt, key.has_value(), collect, false))
                notices.push_back(std::move(*made));
        }
        // A project can settle if it was read whole and under the rules version of this run's
        // check. Without a notice `reported` is empty, which the closing step takes as settled.
        if (whole && ev.rulesVersion && *ev.rulesVersion == bound.scanning.rulesVersion)
            settleCandidates.insert_or_assign(root, std::move(reported));
        ++checked;
        if (report)
            (*report)(checked, total, CheckupProgress::Unit::repos, url);
    }

    // ---- after the walk ----
    const std::int64_t skipped = plan.uncheckedRecoveryRoots + total - checked;
    ScanTally scans;
    for (const auto& [reason, count] : scanReasonDeltas(state_.scanReasons, scansBefore)) {
        if (count > 0)
            scans.emplace(reason, count);
    }
    std::vector<Unseen> unseenValues;
    for (const auto& [_, value] : unseen)
        unseenValues.push_back(value);
    logger.notice("repo checkup checked={} skipped={} scans: {}; since launch: {}", log::pub(checked),
                  log::pub(skipped), log::pub(RepoGapSummary::scanReasonText(scans)),
                  log::pub(RepoGapSummary::scanReasonText(state_.scanReasons)));
    logger.notice("repo checkup why: incompleteProjects={} causes={} capped={} unseen={} stop={} userSkipped={}",
                  log::pub(incompleteProjects), log::pub(RepoGapSummary::countText(causes)), log::pub(plan.capped),
                  log::pub(RepoGapSummary::unseenSummary(unseenValues)), log::pub(std::string(stopText(stop))),
                  log::pub(userSkipped));
    std::optional<RepoGlobalDev::Result> hooks;
    // A run that used up its time budget still checks the hooks; a cancelled one does not. `hooks`
    // then stays empty, which keeps the result incomplete.
    if (stop != RepoCheckupStop::cancelled && !isCancelled()) {
        std::function<RepoGlobalDev::Result()> step = [config = globalConfig_, home = home_, scope, labels] {
            return globalDevelopmentHooks(config, home, scope, labels);
        };
        hooks = co_await repo_guard::offActor(pool, std::move(step));
        co_await enter();
    }

    // ---- closing ----
    if (!fresh())
        co_return staleCheckup();
    // `partial` collects every address the plan dealt with, including waiting and absent ones, to
    // tell `recordAccess` which folders this scoped run speaks for.
    if (scoped && usePlan && state_.sink && !isCancelled()) {
        std::set<std::string> partial;
        // Unseen entries are keyed by the saved address, which may be
        // spelled apart from the admitted one.
        for (const auto& folder : folderPlan->folders) {
            partial.insert(folder.url);
            partial.insert(folder.saved);
        }
        for (const auto& [url, _] : folderPlan->unseen)
            partial.insert(url);
        partial.insert(folderPlan->absent.begin(), folderPlan->absent.end());
        recordAccess(unseen, chosen, approved, revision, partial);
    }
    // From the freshness check above to the end nothing suspends, so the state stored here and the
    // result describe the same moment.
    state_.folderRetryProjects = std::move(retry);
    if (hooks) {
        for (const auto& found : hooks->notices)
            notices.push_back(globalDevelopmentNotice(found));
        for (const std::string& path : hooks->read) {
            if (const auto url = FileURL::fromPath(path, false))
                readSubjects.insert(NoticeSubject::file(*url));
        }
    }
    if (usePlan)
        omittedLabels.insert(folderPlan->omitted.begin(), folderPlan->omitted.end());
    omittedLabels.insert(plan.omitted.begin(), plan.omitted.end());
    if (hooks) {
        omittedLabels.insert(hooks->omitted.begin(), hooks->omitted.end());
        seenLabels.insert(hooks->seenRoots.begin(), hooks->seenRoots.end());
    }
    if (usePlan) {
        for (const auto& folder : folderPlan->folders) {
            if (!folder.root)
                continue;
            const Unseen* entry = unseenEntry(folder);
            if (!entry) {
                seenLabels.insert(*folder.root);
                continue;
            }
            const Unseen& value = *entry;
            // A folder refused for a reason other than folder access is neither seen nor omitted
            // here. It still counts through `unseen`, which makes the result incomplete and sets
            // the state of the repositories.
            if (!std::holds_alternative<Unseen::Refused>(value.value) ||
                value == Unseen::refused(CoverageGap::Reason::folderAccess))
                omittedLabels.insert(*folder.root);
        }
    }
    const std::int64_t cantCompare = unread.contains(CheckupUnreadReason::cantCompare)
                                         ? unread[CheckupUnreadReason::cantCompare]
                                         : 0;
    // Projects with something that could not be compared are not reported as checked: 10 checked
    // with 2 of those give 8, and 8 < 10 also marks the result incomplete.
    const std::int64_t checkedReported = checked - cantCompare;
    bool incomplete = true;
    if (hooks) {
        incomplete = anyIncomplete || plan.capped || hooks->incomplete || plan.unread || skipped > 0 ||
                     !unseen.empty() || !omittedLabels.empty() || checkedReported < checked;
    }
    // An unread part of the plan adds one to the reason however much was missed, enough for the
    // summary to turn partial.
    if (plan.unread)
        ++unread[CheckupUnreadReason::unreadable];
    const CheckupReadSummary summary = checkupSummary(CheckupTallies{
        .checked = checkedReported,
        .skipped = skipped,
        .unseen = unseen,
        .capped = plan.capped,
        .stop = stop,
        .unread = unread,
        .largeFiles = largeFiles,
        .userSkipped = userSkipped,
        .hooksIncomplete = hooks && hooks->hooksIncomplete,
        .omitted = omittedLabels,
        .seen = seenLabels,
        .incomplete = incomplete,
        .uncompared = uncompared,
    });

    CheckupResult result{
        .notices = std::move(notices),
        .checked = checkedReported,
        .skipped = skipped,
        .readSummaries = {{GuardID::repo(), summary}},
        .cloudOnly = 0,
        .incomplete = incomplete,
    };
    std::set<std::string> raisedPaths;
    for (const auto& [root, _] : state_.raised)
        raisedPaths.insert(standardized(root));
    for (const auto& [root, reported] : settleCandidates) {
        // Each folder the notice reported must still have a raised record, compared by
        // standardized path. `all_of` is true for an empty list, so a project read whole without a
        // notice is settled.
        const bool settled = std::ranges::all_of(
            reported, [&](const std::string& folder) { return raisedPaths.contains(standardized(folder)); });
        const auto url = FileURL::fromPath(root, true);
        if (settled && url)
            result.settled.insert(NoticeSubject::project(*url));
    }
    for (const std::string& root : plan.kept) {
        if (const auto url = FileURL::fromPath(root, true))
            result.kept.insert(NoticeSubject::project(*url));
    }
    result.read = std::move(readSubjects);
    if (hooks) {
        for (const auto& fact : hooks->facts)
            result.facts.push_back(globalDevelopmentNotice(fact));
    }
    co_return result;
}

}  // namespace tarnu
