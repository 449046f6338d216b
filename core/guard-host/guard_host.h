#pragma once
// The guard host: the one long-lived engine object through which the
// application owns every guard. It is an actor: every operation runs on its
// own serial executor, one at a time, and an asynchronous operation reads
// the state again after each of its suspensions. Nothing here is locked.
//
// This header is the single definition of the host's stored state. The
// operations are grouped by the file beside this header that defines them,
// in the order of those files, each block headed by the file's name and
// subject; the constants and types the blocks share come first, the stored
// state last, in its declaration order.
//
// Main-executor callbacks are always called after a hop to the main
// executor, never on the host's own; the probes (`now`, `exists`, `presence`,
// `volumeMissing`, `communityTrusted`, `admissionObserved`, `agingSleep`,
// `extensionStartWait`) are called directly and must be safe from any
// thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/actor.h"
#include "core/async/continuation.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/findings/json_coding.h"
#include "core/findings/scan_report.h"
#include "core/base/canonical_path.h"
#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "core/base/uuid.h"
#include "core/guard-host/checkup_progress_gate.h"
#include "core/guard-host/checkup_reconcile.h"
#include "core/guard-host/checkup_runs.h"
#include "core/guard-host/community_lane.h"
#include "core/guard-host/guard_host_support.h"
#include "core/guard-host/host_records.h"
#include "core/guard-host/host_state.h"
#include "core/guard-host/host_state_store.h"
#include "core/guard-host/native_preview_lifecycle.h"
#include "core/guard-host/paste_publication.h"
#include "core/guard-host/presented_versions.h"
#include "core/guard-host/remembered_items.h"
#include "core/guard-host/shown_unhandled_notices.h"
#include "core/guard-host/tag_records.h"
#include "core/guard-notices/alert_budget.h"
#include "core/guard-notices/checkup_result.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/guard_protocols.h"
#include "core/guard-notices/handled_choice.h"
#include "core/guard-notices/held_paste_budget.h"
#include "core/guard/guard_id.h"
#include "core/guard/guard_requirement.h"
#include "core/guard/guard_settings.h"
#include "core/guard/guard_start_error.h"
#include "core/repo-notices/repo_full_display_refresh.h"
#include "core/repo-notices/repo_notice_retirement.h"
#include "core/repo-notices/repo_project_recheck.h"
#include "core/repo-notices/repo_worktree_join.h"
#include "core/repo-state/repo_worktree.h"
#include "ledger/symmetric_key.h"

namespace tarnu {

class GuardHost final : public Actor,
                        public RepoHighDisplaySink,
                        public PasteRunHost,
                        public std::enable_shared_from_this<GuardHost> {
public:
    // ---- Constants --------------------------------------------------------
    static constexpr Duration packStartDrainLimit = std::chrono::seconds(10);
    static constexpr std::string_view packStartDrainFailureReason =
        "Tarnu couldn't start this pack in time. Turn it off and on to try again.";
    // The longest the run waits for the extensions guard's start.
    static constexpr Duration checkupExtensionsWait = std::chrono::milliseconds(750);
    // The failed text of a start that threw something without a text.
    static constexpr std::string_view startFailedText = "The guard couldn't start.";

    // ---- Types -------------------------------------------------------------
    using Wait = std::function<Task<void>(Duration)>;

    // The constructor's labelled parameters, in their order; then what this
    // system adds so that tests decide every interleaving and every instant.
    struct Parameters {
        std::vector<std::shared_ptr<TarnuGuard>> guards{};
        std::shared_ptr<GuardSettingsStore> store{};
        // The application passes its own budgets; these stand in for tests.
        AlertBudget budget = AlertBudget::external();
        AlertBudget externalBudget = AlertBudget::external();
        HeldPasteBudget heldPasteBudget = HeldPasteBudget::standard();
        std::function<void(const ScanReport&, const GuardID&)> presentReport{};
        std::function<void(const GuardNotice&)> presentNotice{};
        std::function<void(const GuardNotice&)> noticeRecounted{};
        std::function<RepoWorktreeJoin(const GuardNotice&)> joinRepoWorktree{};  // optional
        std::function<void(const GuardNotice&, bool)> finishRepoWorktreeJoin{};
        std::function<void(const PastePublication&)> checkStatusChanged{};
        std::function<void(const std::optional<GuardCheckStatus>&)> seedsStatusChanged{};
        std::function<void()> digestChanged{};
        std::function<void(const GuardID&, const GuardState&)> stateChanged{};
        std::function<void(const AlertAdmission&)> admissionObserved{};
        std::function<bool(const GuardNotice&)> holdsQuietly{};  // optional
        std::function<Date()> now{};
        std::function<bool(const FileURL&)> exists{};
        std::function<FilePresence(const FileURL&)> presence{};
        std::function<bool(const FileURL&)> volumeMissing{};
        std::shared_ptr<CommunityLaneStore> communityLane{};
        std::function<bool(const PackKey&)> communityTrusted{};
        std::function<void(const PackKey&, bool)> communityShown{};
        std::optional<Duration> holdsStartsForRestore{};
        TaskClock* packStartDrainClock = nullptr;  // absent: the continuous clock
        Wait extensionStartWait{};                 // absent: `extensionStartSleep`
        std::string home{};

        // What the host's serial executor runs on (absent: the shared pool).
        std::shared_ptr<Executor> executor{};
        // The continuous clock that the restore hold and the default aging
        // wait sleep on (absent: the system's).
        TaskClock* continuousClock = nullptr;
        // The aging wait, given seconds (absent: a sleep on `continuousClock`
        // that a cancellation ends without error).
        std::function<Task<void>(double)> agingSleep{};
    };

    using CheckupEvents = std::function<void(const CheckupEvent&)>;
    using Sample = CheckupSample;
    using Gate = CheckupProgressGate;

    // The test access structs that reach the private operations and state.
    friend struct AdmissionTestAccess;
    friend struct DecidesTestAccess;
    friend struct AfterCheckupTestAccess;
    friend struct GuardHostStartAccess;
    friend struct GuardHostTestAccess;

private:
    // One queued install or uninstall step of a guard id.
    struct PluginStep {
        bool done = false;
        std::vector<Continuation<void>> waiters{};
    };

    // ---- guard_host.cpp: construction, the restore hold, the host's executor ----
public:
    // A ready-made `extensionStartWait`: sleeps on the continuous clock and
    // throws `CancellationError` when the waiting task is cancelled.
    static Task<void> extensionStartSleep(Duration duration);

    // Cannot fail. Reads the settings store once and the community lane
    // store once (at one `now()`), and arms the restore hold when asked.
    static std::shared_ptr<GuardHost> make(Parameters parameters);

    // Use `make`; public only for `std::make_shared`.
    struct Token {
        explicit Token() = default;
    };
    GuardHost(Token, Parameters parameters);
    ~GuardHost() override;

    // Read by the application from any thread.
    const Uuid& pastePublicationID() const { return pastePublicationID_; }

    // Answers true unless the presence check reports the path gone: the
    // ready-made `exists` probe.
    static bool fileExists(const FileURL& url);

    // What a guard's sink call reaches; each answer runs on the host.
    Task<void> notice(const GuardNotice& notice) override;
    Task<void> settle(const GuardNotice&) override { co_return; }
    Task<void> recount(const GuardNotice&) override { co_return; }

    // The synchronous operations never suspend and must be called on the
    // host's executor; `isolated` is their form for tasks elsewhere.
    template <typename F>
    auto isolated(F f) -> Task<decltype(f(std::declval<GuardHost&>()))> {
        auto self = shared_from_this();
        co_await enter();
        co_return f(*self);
    }

    // The end of the hold on starts: the waiters are resumed in order and
    // no later start waits.
    void resumeRestoreWaiters();
    // Whether starts wait for a restore now.
    bool holdsStartsForRestore() const { return restoreWaiters_.has_value(); }
    // Waits while the restore hold is on (at once when it is not).
    Task<void> waitForRestore();

    // Hands the host the store every later save goes to. The restore does
    // this once at start; until it exists, tests and the probe call it.
    void attachStateStore(std::shared_ptr<HostStateStore> store);

private:
    bool guardIsOn(const GuardID& id) const;
    void requireIsolated(const char* operation) const;
    // Calls `f` on the main executor.
    static void onMain(std::function<void()> f);

    static Task<void> restoreHold(std::weak_ptr<GuardHost> host, TaskClock* clock, Duration duration);

    // ---- guard_host_acknowledged.cpp: the user's dismissal of a shown notice ----
public:
    // The user's dismissal of a notice, checked against what the user saw,
    // written before the host changes, answered with its reach.
    GuardDismissalOutcome dismissAcknowledged(const GuardNotice& notice);
    GuardDismissalOutcome dismissAcknowledged(const GuardNotice& notice, GuardAction action, DismissalBinding binding);
    GuardDismissalOutcome stopShowingRepoProject(const GuardNotice& notice);

    // ---- guard_host_admission.cpp: the admission pipeline ------------------
public:
    Task<void> notice(const GuardNotice& notice, const NoticeLane& lane) override;
    Task<void> update(const GuardNotice& notice) override;

    // The admission pipeline.
    Task<void> admitNotice(GuardNotice notice, NoticeLane lane, std::optional<PackInstanceToken> instance,
                           bool alreadyShown, std::optional<std::int64_t> repoEpoch);
    bool repoEpochIsCurrent(std::int64_t epoch) const;
    void releaseRepoAdmission(const RepoWorktreeIdentity& identity);

    // ---- guard_host_bookkeeping.cpp: the notice bookkeeping for the probe ----
public:
    // The notice bookkeeping by property name, for the probe and for
    // debugging (ids as upper-case text, instants as seconds since 1970).
    nlohmann::json bookkeeping() const;

    // ---- guard_host_changes.cpp: change marking, the held count, the waiting views ----
public:
    // Keeps the derived bookkeeping in line with the notice lists, then
    // asks for one deferred publication.
    void markChanged();
    void schedulePublication();

    // The distinct notices the budgets held back since the checkup was last
    // visited, with the count's revision. Acknowledging a visit empties the
    // count, raises the revision, re-arms the held-paste aging and asks for
    // one publication; it answers the snapshot after it.
    AlertBudgetHeldCountSnapshot alertBudgetHeldCountSnapshot() const;
    AlertBudgetHeldCountSnapshot acknowledgeCheckupVisit();

    // The digest notices of the last week whose subject is not gone; those
    // of them not filed through the external or community lanes; the first
    // position in `notices` of an id released in this checkup run.
    std::vector<GuardNotice> waiting() const;
    std::vector<GuardNotice> ownWaiting() const;
    std::optional<std::size_t> firstReleasedThisRun(const std::vector<GuardNotice>& notices) const;
    // The notices, in order, less those released in this checkup run; the
    // notices of `guard`, in order, that are not among the released ones.
    std::vector<GuardNotice> removingReleasedThisRun(const std::vector<GuardNotice>& notices) const;
    std::vector<GuardNotice> unreleased(const std::vector<GuardNotice>& notices, const GuardID& guard) const;

private:
    // The one path for every property with change observers.
    void setOmittedHolds(std::unordered_map<Uuid, OmittedHold> holds);
    void omittedHoldsChanged();
    void setExternalInDigest(std::unordered_set<Uuid> ids);
    void setCommunityInDigest(std::unordered_map<Uuid, PackKey> map);
    void externalOrCommunityChanged();

    // ---- guard_host_checkup_entry.cpp: the checkup entry points and their chain ----
public:
    // The application's four checkup entry points, each run queued behind
    // the one before it (checkups and rechecks never overlap):

    // One guard (`only` present) or all; a set of guards (an empty set
    // visits none and is incomplete); the first checkup after setup; one
    // guard over chosen folders (refused at once unless every label is a
    // checkup root and the guard checks folders).
    Task<CheckupResult> checkup(std::optional<GuardID> only, std::vector<GuardID> order, CheckupEvents events);
    Task<CheckupResult> checkup(std::unordered_set<GuardID> only, std::vector<GuardID> order, CheckupEvents events);
    Task<CheckupResult> firstCheckup(std::unordered_set<GuardID> allowed, std::vector<GuardID> order,
                                     CheckupEvents events);
    Task<CheckupResult> checkup(GuardID only, std::set<CheckupLocationLabel> folders, CheckupEvents events);
    // Whether a guard offers a checkup (true for an id nobody registered).
    bool offersCheckup(const GuardID& id) const;

    // The parts of a run, on the host: queued behind the run before it.
    Task<CheckupResult> queueCheckup(CheckupRunArguments arguments);

    // ---- guard_host_checkup_found.cpp: findings during a checkup -----------
public:
    // A finding handed over while a guard's checkup runs; the release of
    // the held findings a run does not keep.
    Task<void> takeCheckupFinding(GuardNotice notice, GuardID id, std::shared_ptr<TarnuGuard> guard, Uuid call,
                                  CheckupEvents events);
    void releaseFoundHeld(const std::unordered_set<FindingKey>& keeping);

    // ---- guard_host_checkup_guard.cpp: one guard's admission, the extensions wait, its call ----
public:
    Task<bool> admitToCheckup(GuardID id, std::shared_ptr<TarnuGuard> guard,
                              std::optional<std::unordered_set<GuardID>> allowed, bool notFirstRun,
                              CheckupResult& result, CheckupEvents events);
    Task<void> awaitExtensionsStart(Instant deadline);
    Task<CheckupResult> runGuardCheckup(std::shared_ptr<TarnuGuard> guard, GuardID id, CheckupEvents events,
                                        std::optional<std::set<CheckupLocationLabel>> folders, Instant deadline,
                                        Uuid call);
    static Task<void> checkupFoundTask(std::weak_ptr<GuardHost> host, GuardNotice notice, GuardID id,
                                       std::weak_ptr<TarnuGuard> guard, Uuid call, CheckupEvents events);

    // ---- guard_host_checkup_result.cpp: one guard's checkup result ---------
public:
    // What one guard's checkup call leaves for the handling of its result.
    struct GuardCheckupCall {
        GuardID id;
        std::shared_ptr<TarnuGuard> guard;  // the object admitted
        Uuid call;
        Instant started;
        Instant returned;
        std::unordered_set<Uuid> digestBefore;
    };
    Task<void> afterGuardCheckup(GuardCheckupCall call, CheckupResult guardResult, const CheckupRunArguments& run,
                                 CheckupResult& runResult);

    // ---- guard_host_checkup_run.cpp: the run over the chosen guards --------
public:
    Task<CheckupResult> runCheckup(CheckupRunArguments arguments);
    // Delivers one event on the main executor and waits for the callback.
    Task<void> sendCheckupEvent(CheckupEvents events, CheckupEvent event);

    // ---- guard_host_decisions.cpp: what the user's decisions left, for the probe ----
public:
    // What the user's decisions left, by property name, for the probe:
    // pasteIntent, pasteRevision, offEpoch, resetAt and
    // savedStateUnavailableAt (seconds since 1970), tagsSaved, the handled
    // choices and the number of released ids.
    nlohmann::json decisions() const;

    // ---- guard_host_deferred.cpp: deferred starts and the settle wait ------
public:
    // Deferred starts and the settle wait.
    void scheduleDeferredStart(const GuardID& id, std::optional<GuardStartDeferred> deferral, Uuid ticket);
    Task<void> resumeDeferredStart(GuardID id, Uuid ticket, bool ready, bool joinAgain);
    bool deferralIsCurrent(const GuardID& id, const Uuid& ticket) const;
    void clearDeferral(const GuardID& id, const Uuid& ticket);
    Task<void> startIfEnabled(GuardID id);
    Task<void> stopAndSetOff(std::shared_ptr<TarnuGuard> guard);
    Task<bool> settlePasteStart(std::shared_ptr<TarnuGuard> guard, std::uint64_t run);
    Task<void> startsSettled(Duration within);
    void resumeStartWaiters();

private:
    static Task<void> deferredStartTask(std::weak_ptr<GuardHost> host, GuardID id, Uuid ticket,
                                        std::optional<GuardStartDeferred> deferral);
    static Task<void> restartTask(std::weak_ptr<GuardHost> host, GuardID id);
    static Task<void> settleTimer(std::shared_ptr<GuardHost> host, Duration within);

    // ---- guard_host_dismissal_gate.cpp: the dismissal gate -----------------
public:
    // The dismissal gate; may drop version-bound dismissals that no longer
    // match.
    bool passesDismissals(const GuardNotice& notice, const NoticeLane& lane);
    // Whether the id is in the external or community lanes or was shown
    // through one of them.
    bool isExternalBacked(const Uuid& id) const;
    bool isPresentedExternal(const Uuid& id) const;

    // ---- guard_host_drain.cpp: the pack-instance drain ---------------------
public:
    // Pack-instance drain.
    Task<PackDrainResult> waitForPackDrain(std::shared_ptr<TarnuGuard> guard, PackInstanceToken instance,
                                           TaskClock& clock);
    void resumeDrainWaiter(const GuardID& id, const Uuid& waiter, PackDrainResult result);
    Task<void> finishPackOffAfterDrain(GuardID id);

private:
    static Task<void> drainTimer(std::weak_ptr<GuardHost> host, TaskClock* clock, Instant deadline, GuardID id,
                                 Uuid waiter);

    // ---- guard_host_expiry.cpp: the seven-day retention and expiry ---------
public:
    // The seven-day retention of dismissals; whether any went.
    bool pruneDismissals(Date now);
    // The seven-day expiry sweep.
    void expire();

    // ---- guard_host_filing.cpp: filing by lane, held-paste aging -----------
public:
    // Filing in the digest by lane.
    void fileExternal(const GuardNotice& notice);
    void recordOmittedHolds(const std::vector<GuardNotice>& notices);
    void fileCommunity(const GuardNotice& notice, const PackKey& pack);

    // Held-paste aging.
    void rearmAging();
    void agingWoke(Date at);
    void forgetOmittedHolds(const std::optional<GuardNotice>& after);

private:
    static Task<void> agingWait(std::weak_ptr<GuardHost> host, std::function<Task<void>(double)> sleep,
                                double seconds, Date at);

    // ---- guard_host_folding.cpp: filing own notices, folding, the host's removals ----
public:
    // Filing own notices, folding and the host's removals.
    void fileOwn(const GuardNotice& notice);
    void refreshDigestCopy(const GuardNotice& notice, const NoticeLane& lane);
    void dropDisplacedShown(const GuardNotice& displaced, const GuardNotice& by);
    bool foldIntoWaiting(const GuardNotice& notice);
    void foldWaitingRepoNotices();
    void recordHostRemoved(const std::vector<GuardNotice>& notices);
    void forgetHostRemoved(const std::vector<GuardNotice>& notices);
    bool clipboardListingEnded(const GuardNotice& notice) const;

    // ---- guard_host_handled.cpp: handled choices and remembered items ------
public:
    // Handled choices: recorded, trimmed to the recent few, observed on the
    // main executor.
    void recordHandled(HandledChoice::Choice choice, FindingKind kind, std::optional<std::string> place);
    void recordHandled(HandledChoice::Choice choice, FindingKind kind, const NoticeSubject& subject);
    std::vector<HandledChoice> handledLately();
    void observeHandled(std::function<void(const std::vector<HandledChoice>&)> observer);
    void publishHandled();
    // Remembered items of the host and of the guards that remember things.
    Task<std::vector<RememberedItem>> remembered();
    Task<RememberedList> rememberedList();
    // Forgets one remembered item: a host dismissal of the guard, else the
    // guard's own item (the guard's answer).
    Task<std::optional<bool>> forget(GuardID guard, std::string item);
    Task<void> forgetAll(GuardID guard);
    void dropDismissals(const GuardID& guard);

    // ---- guard_host_holds.cpp: holds, release and resolution ---------------
public:
    // Why a notice may not come back into the digest.
    enum class HoldRefusal { released, retired, policy };
    std::optional<HoldRefusal> hold(const GuardNotice& notice);
    bool wasRemoved(const GuardNotice& notice) const;
    // Release and resolution.
    void release(const Uuid& id);
    bool release(const Uuid& id, const GuardNoticeOccurrence& occurrence);
    void resolve(const std::unordered_set<Uuid>& ids);

    // ---- guard_host_install.cpp: install steps, removal, switch-off, community drop ----
public:
    // Install, removal and switch-off.
    Task<void> enqueuePluginOp(GuardID id, std::function<Task<void>()> step);
    Task<void> installPackGuard(std::shared_ptr<TarnuGuard> guard, PackKey key);
    Task<void> removeGuard(std::shared_ptr<TarnuGuard> guard);
    Task<void> turnOff(std::shared_ptr<TarnuGuard> guard, bool wasEnabled);

    // A community pack's notices leave the host; allowing lifts the refusal.
    Task<void> dropCommunity(PackKey key);
    Task<void> allowCommunity(PackKey key);

private:
    static Task<void> pluginStepBody(std::shared_ptr<GuardHost> host, std::shared_ptr<PluginStep> previous,
                                     std::shared_ptr<PluginStep> step, std::function<Task<void>()> body);
    Task<void> awaitPluginStep(std::shared_ptr<PluginStep> step);

    // ---- guard_host_lifecycle.cpp: enabled starts, retries, restarts, install, stop all ----
public:
    // What the application asks; each runs on the host.
    Task<void> startEnabled();
    Task<void> retryPending();
    Task<void> retryPending(GuardID id);
    Task<void> restartIfOn(GuardID id);
    // Halts the host for good and stops its guards; waits at most five
    // seconds for starts in flight.
    Task<void> stopAll();
    // False at once for an id without a pack key; true once done.
    Task<bool> install(std::shared_ptr<TarnuGuard> guard);
    Task<bool> uninstall(GuardID id);

private:
    Task<void> startChain(std::vector<GuardID> ids);
    // The plug-in steps of install and uninstall.
    Task<void> replacePackGuard(std::shared_ptr<TarnuGuard> guard, PackKey key);
    Task<void> removePackGuard(GuardID id, PackKey key);

    // ---- guard_host_listing.cpp: listed rows after a checkup ---------------
public:
    // Listed low and medium rows in step with the guard's latest checkup:
    // covered rows no longer reported leave, fresh ones are listed unless
    // dismissed or represented (`refreshed` ids skip that test).
    void listCheckupFindings(const std::vector<GuardNotice>& fresh, const GuardID& guardID,
                             const std::unordered_set<NoticeSubject>& covered, const std::unordered_set<Uuid>& eligible,
                             const std::unordered_set<Uuid>& refreshed);

    // ---- guard_host_live_rows.cpp: repository high-risk rows ---------------
public:
    Task<void> addRepoHighRows(const RepoHighDisplay& rows, const Uuid& notice,
                               const GuardNoticeOccurrence& occurrence) override;

    // ---- guard_host_moves.cpp: moved files ---------------------------------
public:
    // A file moved: its notices, holds and (within one place) dismissals
    // follow it.
    void moved(const FileMove& move);

    // ---- guard_host_observed.cpp: what the guards observe now --------------
public:
    Task<void> nothingToRaise(const NoticeSubject& subject, const GuardID& from,
                              std::optional<CheckScope> scope) override;
    Task<void> observed(const GuardNotice& notice) override;

    // Version-bound dismissals against what the guards observe now: those a
    // current notice no longer matches go; the ids still covered come back.
    std::unordered_set<Uuid> confirmVersionDismissals(const std::vector<GuardNotice>& notices);
    bool settleDeviceCheckDismissals(const std::vector<GuardNotice>& notices,
                                     const std::unordered_set<NoticeSubject>& scope, const GuardID& guardID);
    // False only for a repository dismissal whose content is `tag`.
    static bool keepsDismissal(const HostState::Dismissal& dismissal, const std::string& tag);

    // ---- guard_host_paste_run.cpp: the paste run's sink and hold cards -----
public:
    // The paste run sink's own operations.
    Task<void> pasteRunUpdate(const GuardNotice& notice, std::uint64_t generation) override;
    Task<void> pasteRunSettle(const GuardNotice& notice, std::uint64_t generation) override;
    Task<void> pasteRunRecount(const GuardNotice& notice, std::uint64_t generation) override;

    // The paste run: ordered omitted holds.
    static std::vector<std::pair<Uuid, OmittedHold>> sortedOmittedHolds(
        const std::unordered_map<Uuid, OmittedHold>& holds);
    // Whether two paste notices are one hold card.
    static bool isSameHoldCard(const GuardNotice& self, const GuardNotice& other);

    // ---- guard_host_purges.cpp: digest purges, the held-notice snapshot ----
public:
    // Digest purges and the held-notice snapshot; the purge answers how many
    // notices left.
    std::int64_t retireLongLineRepoRows();
    bool withdrawClipboardNotices();
    std::int64_t deferredCount() const;
    GuardHeldSnapshot heldNoticeSnapshot() const;

    // ---- guard_host_recheck.cpp: the project recheck -----------------------
public:
    // Checks the project behind a held or shown repository notice again,
    // queued like a checkup.
    Task<RepoProjectAttempt> recheckRepoProject(RepoProjectRecheckRequest request);

    // The recheck's admission, its shown candidate and its same-finding test.
    std::optional<RecheckAdmission> recheckAdmission(const RepoProjectRecheckRequest& request);
    std::optional<GuardNotice> shownRecheckCandidate(const RepoProjectRecheckRequest& request) const;
    static bool isSameRepoFinding(const GuardNotice& fresh, const GuardNotice& shown);
    Task<RepoProjectAttempt> recheckBody(RepoProjectRecheckRequest request);

    // ---- guard_host_reconcile.cpp: the checkup holds after a checkup -------
public:
    // What the host does with a guard's fresh checkup notices (this block and
    // those of the rescope, retire, listing and supersede files): each runs
    // synchronously on the host's executor, never fails and does not save
    // unless said (the checkup routine saves).
    //
    // Brings the checkup holds in line with `fresh` of `guards`: adopts the
    // repository refresh successors of subjects in `read`, picks one high
    // notice per finding key, releases holds no longer reported, re-scopes
    // the dismissals of `guards` and holds each chosen notice neither
    // dismissed nor represented. Subjects in `kept` keep holds and
    // dismissals. Keys and tags are walked in the order of their text.
    CheckupReconciliation reconcileCheckup(const std::vector<GuardNotice>& fresh,
                                           const std::unordered_set<GuardID>& guards,
                                           const std::unordered_set<NoticeSubject>& kept,
                                           const std::optional<std::unordered_set<NoticeSubject>>& read);
    // The checkup bookkeeping by property name, for the probe: digest ids
    // in order, checkupHeld (tag of the key to id), heldEpoch, checkupListed
    // and hostRemoved ids sorted, and the dismissals by tag (guardID, kind,
    // kinds, risk, stamped).
    nlohmann::json afterCheckup() const;
    // The reconcile's tests.
    bool hasLiveEquivalent(const GuardNotice& notice, const FindingKey& key, const std::string& tag) const;
    bool isTrustableProjectNotice(const GuardNotice& notice) const;
    bool digestHasTrustableProject(const Uuid& id) const;
    bool digestHasOwnProjectNotice(const Uuid& id) const;
    // The ids filed or shown through the external or community lanes.
    std::unordered_set<Uuid> foreignIDs() const;

    // ---- guard_host_repo_copies.cpp: repository notice copies and recovery ----
public:
    // Repository notice copies and recovery.
    void refreshRepoCopies();
    RepoNoticePendingCopy pendingCopy(const GuardNotice& notice, RepoNoticePendingCopy::Source source) const;
    std::vector<FileURL> captureRepoNoticeRecovery(const std::vector<GuardNotice>& presenter,
                                                   const std::vector<GuardNotice>& historical);
    std::vector<RepoNoticeRetirementState::Binding> retirementBindings(const std::vector<GuardNotice>& notices,
                                                                       const void* owner, const Uuid& call);
    bool bindingHolds(const RepoNoticeRetirementState::Binding& binding);

    // ---- guard_host_reports.cpp: scan reports ------------------------------
public:
    Task<void> report(const ScanReport& report, const GuardID& from) override;

    // ---- guard_host_rescope.cpp: dismissals narrowed to the kinds still reported ----
public:
    // The dismissal re-scope step of the reconcile, on its own.
    void rescopeDismissals(const std::vector<GuardNotice>& fresh, const std::unordered_set<GuardID>& guards,
                           const std::unordered_set<NoticeSubject>& kept,
                           const std::optional<std::unordered_set<NoticeSubject>>& read);
    // The subject tags of each guard and subject, with the approval tags of
    // the guard's stamped kinds; a guard is skipped for no subjects.
    std::unordered_set<std::string> dismissalTags(const std::unordered_set<NoticeSubject>& subjects,
                                                  const std::unordered_set<GuardID>& guards) const;
    // The subject tag of the guard and each subject, in the set's order;
    // a subject without a tag is left out.
    std::vector<std::string> subjectTags(const GuardID& guardID, const std::unordered_set<NoticeSubject>& subjects) const;

    // ---- guard_host_restore.cpp: the restore of the saved state at launch ----
public:
    // The restore of the saved host state at launch.
    Task<void> restore(std::shared_ptr<HostStateStore> store, std::optional<SymmetricKey> tags);
    bool onSinceLaunch(const GuardID& id) const;

    // ---- guard_host_retire.cpp: digest removals after a checkup ------------
public:
    // The notices' ids leave the digest, recorded as host removals.
    void removeFromDigest(const std::vector<GuardNotice>& notices);
    // The checkup hold of the notice's key when it holds this notice, and
    // the notice's held epoch, go.
    void forgetHold(const GuardNotice& notice);
    // Waiting digest notices of `guardID` about `covered` subjects, of ids in
    // `eligible`, that the fresh results no longer support leave the digest.
    void retireSuperseded(const std::vector<GuardNotice>& fresh, const std::unordered_set<NoticeSubject>& covered,
                          const GuardID& guardID, const std::unordered_set<Uuid>& eligible);

    // ---- guard_host_save.cpp: the saved host state -------------------------
public:
    // The saved host state.
    void saveState();
    HostState snapshot(const std::vector<GuardNotice>& digest, const std::unordered_set<Uuid>& external,
                       const std::unordered_map<Uuid, PackKey>& community, const std::unordered_set<Uuid>& held,
                       const std::vector<HostState::Dismissal>& dismissals,
                       const std::optional<std::vector<HandledChoice>>& handled,
                       const std::optional<GuardNotice>& leavingOut) const;
    // The same with the dismissals by reference; when `deferred` is given,
    // the record's dismissals and (when chosen at the cap) its rows are left
    // for the caller to fill from what it says.
    HostState snapshot(const std::vector<GuardNotice>& digest, const std::unordered_set<Uuid>& external,
                       const std::unordered_map<Uuid, PackKey>& community, const std::unordered_set<Uuid>& held,
                       const std::vector<const HostState::Dismissal*>& dismissals,
                       const std::optional<std::vector<HandledChoice>>& handled,
                       const std::optional<GuardNotice>& leavingOut, HostState::Deferred* deferred) const;

    // ---- guard_host_stamps.cpp: version stamps of dismissals ---------------
public:
    // Version stamps of dismissals bound to one version of their subject.
    std::optional<std::string> versionStamp(const GuardNotice& notice, bool legacy) const;
    std::optional<std::string> stampTag(const host_tags::StampVersion& record) const;
    // May rewrite the stored stamp of a dismissal renumbered across devices.
    bool matchesVersion(const HostState::Dismissal& dismissal, const GuardNotice& notice);
    bool carryAcrossRenumber(const HostState::Dismissal& dismissal, const GuardNotice& notice);
    bool stampMatchesRenumbered(const std::string& stamp, const GuardID& guardID, const FileURL& file,
                                const ShownFile::ID& identity) const;
    std::optional<std::string> movedStamp(const std::string& stamp, const GuardID& guardID, const FileMove& move) const;
    // The device numbers a renumbered volume may have had.
    static const std::vector<std::uint64_t>& renumberDevices();

    // ---- guard_host_start.cpp: the start machine, pack notices -------------
public:
    using OnDeferred = std::function<void(GuardStartDeferred)>;
    // The start machine: every path that turns a guard on ends here.
    Task<void> start(GuardID id, std::optional<Uuid> recovery = std::nullopt, OnDeferred onDeferred = {});
    // The guard object is the registered one and, for a pack guard, the
    // instance its current one.
    bool isCurrent(const TarnuGuard& guard, const std::optional<PackInstanceToken>& instance) const;
    // Ends the guard's operation in flight when it is still `op`.
    void finishStart(const GuardID& id, const StartOperation& op);

    // A pack guard's notice: the admission pipeline in the community lane of
    // its pack, with its instance.
    Task<void> packNotice(GuardNotice notice, PackKey key, PackInstanceToken instance);

private:
    static Task<void> emitPackNotice(std::weak_ptr<GuardHost> host, PackKey key, GuardNotice notice,
                                     PackInstanceToken instance);
    // The sub-procedures of a start's outcome; true: start again.
    Task<bool> stopAfterLapse(std::shared_ptr<TarnuGuard> guard, std::optional<PackInstanceToken> instance);
    Task<bool> stopAfterLostRun(std::shared_ptr<TarnuGuard> guard);
    Task<bool> stopAfterSwitchOff(std::shared_ptr<TarnuGuard> guard, std::optional<PackInstanceToken> instance);

    // ---- guard_host_status.cpp: state and status publication, registration ----
public:
    Task<void> incomplete(AnalysisIncomplete incomplete) override;
    Task<void> pasteRunIncomplete(AnalysisIncomplete incomplete, std::uint64_t generation) override;

    // What the application asks; each runs on the host.
    // The registered ids: the built-ins in their order, then the others by
    // raw value. `state` is `off` for a guard without one; `isEnabled` asks
    // the settings in force.
    std::vector<GuardID> registered() const;
    GuardState state(const GuardID& id) const;
    bool isEnabled(const GuardID& id) const;

    // The paste guard's publication and the two published check statuses
    // (on the host).
    PastePublication pastePublication() const;
    std::optional<std::uint64_t> activePasteRun() const;
    const std::optional<GuardCheckStatus>& pasteCheckStatus() const { return pasteCheckStatus_; }
    const std::optional<GuardCheckStatus>& seedsCheckStatus() const { return seedsCheckStatus_; }
    // Ends the paste run in progress: a new generation, no run, no status.
    void endPasteRun();
    // Lets a checkup that waits for this guard's start go on.
    void finishCheckupStartWaiter(const GuardID& id);

    // Every change of a guard's state: recorded, then `stateChanged`, then
    // the paste publication for "paste", then the seeds status cleared when
    // "seeds" leaves `on`; returns after the main-executor calls ran.
    Task<void> setState(GuardState state, GuardID id);
    // Check statuses: clearing the paste guard's, and the seeds guard's.
    Task<void> clearPasteStatus();
    Task<void> setSeedsStatus(std::optional<GuardCheckStatus> status);

private:
    static Task<void> onMainThen(std::shared_ptr<GuardHost> host, std::function<void()> call);
    std::int64_t offEpochOf(const GuardID& id) const;

    // ---- guard_host_supersede.cpp: repository notice bookkeeping after a checkup ----
public:
    // Repository notice bookkeeping. Dropping notices from the digest with
    // their holds, answering their ids and saving (nothing for none).
    std::vector<Uuid> dropDigestNotices(const std::vector<GuardNotice>& notices);
    // The host-owned repository notices of the project root, but foreign
    // ids and `excluding`, dropped.
    std::vector<Uuid> retireRootDigestNotices(const FileURL& root, const std::unordered_set<Uuid>& excluding);
    // A project's successor raised in place of the own held copies of its
    // root; `rulesCurrent`: whether the check ran the current rules.
    RepoSupersession supersedeRepoNotice(const FileURL& root, const GuardNotice& successor, bool rulesCurrent);
    bool dismissalCoversCopy(const GuardNotice& notice, const std::optional<HostState::Dismissal>& dismissal);
    // After the repository guard's checkup: each covered project's notices
    // replaced by its one successor, or retired when it raised nothing;
    // `replaceable`: the ids the caller may replace.
    void reconcileCheckupRepoNotices(const std::vector<GuardNotice>& notices,
                                     const std::unordered_set<NoticeSubject>& covered,
                                     const std::unordered_set<Uuid>& replaceable);

    // ---- guard_host_switch.cpp: switching guards, the paste toggle ---------
public:
    // The application's toggle intents for the paste guard: taken only
    // from this host and when newer than the last one taken.
    Task<void> setPasteEnabled(PasteToggleIntent intent);
    PastePublication acknowledgePasteIntent(const PasteToggleIntent& intent);
    // Switching a guard on or off.
    Task<void> setEnabled(GuardID id, bool enabled);

    // ---- guard_host_tags.cpp: dismissal tags, project-stop dismissals ------
public:
    // Dismissal tags.
    std::optional<std::string> dismissalTag(const GuardNotice& notice) const;
    std::optional<std::string> contentTag(const GuardNotice& notice) const;
    std::string approvalTag(const std::string& base, FindingKind kind) const;
    bool isCoveredByExtensionDismissal(const GuardNotice& notice);
    void recordDismissal(const FindingKey& key, const GuardNotice& notice);
    // Stores a dismissal under its tag and trims the map to its limit.
    void storeDismissal(HostState::Dismissal dismissal);

    // Repository tags and project-stop dismissals.
    std::optional<std::string> projectStopTag(const NoticeSubject& subject) const;
    std::optional<std::string> projectItemTag(const NoticeSubject& subject, const std::string& item) const;
    std::optional<std::string> externalProjectTag(const NoticeSubject& subject) const;
    std::optional<std::string> externalVerdictTag(const GuardNotice& notice) const;
    bool isCoveredByProjectStop(const GuardNotice& notice) const;
    bool isDismissed(const GuardNotice& notice, const std::string& tag) const;
    std::optional<HostState::Dismissal> projectStopDismissal(const GuardNotice& notice, Date since) const;
    std::optional<std::string> presentationKey(const GuardNotice& notice) const;
    std::optional<std::string> repoPresentationTag(const GuardNotice& notice) const;
    std::optional<std::string> shownScopeTag(const GuardID& guardID, const NoticeSubject& subject,
                                             const std::optional<CheckScope>& scope) const;

    // ---- guard_host_trust.cpp: acknowledged actions, repository trust ------
public:
    // An action carried out by the notice's guard, with the host's own
    // bookkeeping of a trusted repository project; and the retirement of
    // that project's older copies it allows, once.
    Task<GuardActionOutcome> performAcknowledged(GuardAction action, GuardNotice notice);
    std::vector<RepoNoticePendingCopy> acknowledgeAcceptedRepoTrust(const Uuid& id,
                                                                    const GuardNoticeOccurrence& occurrence);

    // ---- The stored state's own types --------------------------------------
private:
    struct AgingWake {
        Date at{};
        TaskHandle task{};
    };
    struct DeferredStart {
        Uuid ticket{};
        TaskHandle task{};
    };
    struct CheckupStartWaiter {
        GuardID id{};
        std::function<void()> ready{};  // the sending end of the stream
    };
    struct Checking {
        GuardID id{};
        Uuid call{};
    };
    struct ListedEpoch {
        GuardID guardID{};
        std::int64_t epoch = 0;
        Date at{};
    };

    // ---- Stored state, in declaration order ---------------------------------
    Uuid pastePublicationID_;
    std::optional<GuardCheckStatus> pasteCheckStatus_{};
    std::uint64_t pasteGeneration_ = 0;
    std::uint64_t pasteRevision_ = 0;
    std::uint64_t pasteIntent_ = 0;
    std::optional<std::uint64_t> pasteRun_{};
    bool pasteRunStarted_ = false;
    std::optional<GuardCheckStatus> pastePendingStatus_{};
    std::function<void(const PastePublication&)> checkStatusChanged_;
    std::optional<GuardCheckStatus> seedsCheckStatus_{};
    std::function<void(const std::optional<GuardCheckStatus>&)> seedsStatusChanged_;
    std::unordered_map<GuardID, std::shared_ptr<TarnuGuard>> guards_{};
    std::unordered_map<GuardID, PackInstanceToken> packInstances_{};
    std::unordered_map<GuardID, std::shared_ptr<PluginStep>> pluginOps_{};
    std::shared_ptr<GuardSettingsStore> store_;
    GuardSettings settings_{};
    // What the settings store told of a failure: the stored switches could
    // not be read at the load (the switches are their defaults, not the
    // user's), or the last change of a switch was not saved. Each checkup
    // run reports them in its log.
    bool settingsUnreadable_ = false;
    bool settingsNotSaved_ = false;
    std::unordered_map<GuardID, GuardState> states_{};
    std::unordered_map<GuardID, StartOperation> starting_{};
    std::unordered_map<GuardID, std::unordered_map<Uuid, PackDrainWaiter>> startDrainWaiters_{};
    std::unordered_map<GuardID, Uuid> packDrainRevisions_{};
    std::unordered_map<GuardID, PackInstanceToken> packOffAfterDrain_{};
    AlertBudget budget_;
    AlertBudget externalBudget_;
    HeldPasteBudget heldPasteBudget_;
    std::unordered_map<Uuid, OmittedHold> omittedHolds_{};
    std::optional<AgingWake> agingWake_{};
    Date agingServed_{};  // the distant past
    std::function<Task<void>(double)> agingSleep_;
    std::function<void(const AlertAdmission&)> admissionObserved_;
    RecentIDs settledHolds_{};
    RecentIDs ranHeld_{};
    AlertBudgetHeldCount alertBudgetHeldCount_{};
    std::function<bool(const GuardNotice&)> holdsQuietly_;
    DeferredPublication deferredPublication_;
    std::vector<GuardNotice> digest_{};
    ShownUnhandledNotices shownUnhandled_{};
    NoticeProducerProvenance noticeProvenance_{};
    RepoNoticeRetirementState repoNoticeRetirement_{};
    RepoFullDisplayRefresh repoFullDisplayRefresh_{};
    std::unordered_set<Uuid> externalInDigest_{};
    std::unordered_map<Uuid, PackKey> communityInDigest_{};
    std::unordered_set<PackKey> droppedCommunity_{};
    CommunityLane communityLane_{};
    std::shared_ptr<CommunityLaneStore> communityLaneStore_;
    std::shared_ptr<HostStateStore> stateStore_{};
    LastSavedHostState savedState_{};
    // The saved row and encoded length of each row the last snapshot
    // measured, so that a save at the row cap copies and encodes only the
    // rows that changed.
    mutable HostState::SavedRows savedRows_{};
    std::vector<HandledChoice> handled_{};
    bool handledChanged_ = false;
    std::function<void(const std::vector<HandledChoice>&)> handledObserver_{};
    std::shared_ptr<CheckupTail> checkupTail_{};
    std::optional<std::vector<Continuation<void>>> restoreWaiters_{};
    std::unordered_set<GuardID> startAgain_{};
    std::unordered_map<GuardID, DeferredStart> deferredStarts_{};
    std::optional<CheckupStartWaiter> checkupStartWaiter_{};
    bool halted_ = false;
    std::vector<Continuation<void>> startWaiters_{};
    std::optional<std::unordered_set<Uuid>> releasedThisRun_{};
    std::optional<Checking> checking_{};
    std::unordered_map<FindingKey, Uuid> foundHeld_{};
    std::optional<Date> savedStateUnavailableAt_{};
    std::optional<Date> resetAt_{};
    std::function<bool(const PackKey&)> communityTrusted_;
    RecentIDs presentedExternal_{};
    RecentIDs ranShown_{};
    RecentIDs released_{};
    RecentIDs repoTrusted_{};
    std::unordered_map<FindingKey, Uuid> checkupHeld_{};
    std::unordered_set<Uuid> checkupListed_{};
    std::unordered_set<Uuid> restoredCheckupIDs_{};
    std::unordered_set<Uuid> restoredActionIDs_{};
    std::vector<HostState::Unlisted> unlistedCheckup_{};
    std::unordered_map<Uuid, GuardNotice> hostRemoved_{};
    std::unordered_map<std::string, HostState::Dismissal> dismissed_{};
    std::unordered_map<GuardID, std::unordered_set<std::string>> uniqueContent_{};
    SymmetricKey tagKey_;
    bool tagsSaved_ = false;
    std::vector<HostState::Dismissal> carriedDismissals_{};
    PresentedVersions presentedVersions_{};
    std::unordered_map<GuardID, std::int64_t> offEpoch_{};
    std::unordered_map<Uuid, std::int64_t> heldEpoch_{};
    std::unordered_map<Uuid, ListedEpoch> listedEpoch_{};
    GuardSettings launchSettings_{};
    std::function<void(const ScanReport&, const GuardID&)> presentReport_;
    std::function<void(const GuardNotice&)> presentNotice_;
    std::function<RepoWorktreeJoin(const GuardNotice&)> joinRepoWorktree_;
    std::function<void(const GuardNotice&, bool)> finishRepoWorktreeJoin_;
    std::unordered_map<RepoWorktreeIdentity, std::vector<Continuation<void>>> repoAdmissionWaiters_{};
    std::function<void(const GuardNotice&)> noticeRecounted_;
    std::function<void(const PackKey&, bool)> communityShown_;
    std::function<void(const GuardID&, const GuardState&)> stateChanged_;
    std::function<Date()> now_;
    std::function<bool(const FileURL&)> exists_;
    std::function<FilePresence(const FileURL&)> presence_;
    std::function<bool(const FileURL&)> volumeMissing_;
    std::string home_;
    TaskClock* packStartDrainClock_;
    Wait extensionStartWait_;
    std::int64_t rechecksQueued_ = 0;

    // Not of the model: the clock the host's own sleeps use, and the task
    // of the restore hold.
    TaskClock* continuousClock_;
    TaskHandle restoreHoldTask_{};
};

}  // namespace tarnu
