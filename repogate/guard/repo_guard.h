#pragma once
// The repository guard: watches the project folders the user chose, admits
// project roots flagged by the command-line checker, parks and completes
// project scans, raises "Risky project" notices and repository sensor rows,
// answers trust actions on shown notices, installs and removes its parts (the
// zsh terminal hold, the git clone check, editor settings), runs checkups and
// rechecks, and keeps the user's skips.
//
// An actor: every mutable field sits in `state_`, which only the guard's own
// serial executor touches; work that reads files runs in tasks of its own
// that take copies and hand their answers back. Two shared objects carry
// their own locks and may be used off the actor: `trustActivation` (the
// guard's lifecycle, whose generation every watch-state reset advances) and
// the stamped memo. The fixed collaborators and callbacks may be read and
// called from any thread.
//
// A URL is an absolute path text; the path rules (`RepoGuard::displayFolder`
// and the others) are those of `RepoGuardPaths`, which the guard inherits.
//
// The operations are grouped by the file beside this header that defines
// them: repo_guard.cpp first, then the others in the order of their names,
// each block headed by the file's name and subject; the constants and types
// several blocks share come first, the stored state last, in its
// declaration order.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/async/actor.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/guard-notices/guard_protocols.h"
#include "core/guard/checkup_folder_scope.h"
#include "core/repo-notices/repo_project_recheck.h"
#include "core/sensors/push_sensor.h"
#include "paste/events/external_flag_limit.h"
#include "paste/integration/zsh_integration.h"
#include "platform/defaults.h"
#include "repo/scan/repo_root_finding.h"
#include "repogate/check/repo_check.h"
#include "repogate/guard/pending_answer.h"
#include "repogate/guard/repo_access.h"
#include "repogate/guard/repo_folder_access.h"
#include "repogate/guard/repo_guard_paths.h"
#include "repogate/guard/repo_guard_records.h"
#include "repogate/guard/repo_guard_sources.h"
#include "repogate/guard/repo_skips.h"
#include "repogate/guard/stamped_memo.h"
#include "repogate/installers/editor_hardening.h"
#include "repogate/installers/git_config_access.h"
#include "repogate/installers/repo_git_template.h"
#include "repogate/installers/repo_global_dev.h"
// From verdict to notice:
#include "repogate/verdicts/repo_gate_strings.h"

namespace tarnu {

struct RepoGuardTestAccess;

// What the guard is made of. `shell`, `gitTemplate` and `globalConfig` are
// built when absent; the other optional parts may stay absent.
struct RepoGuardInit {
    // The command-line checker the shell and git pieces run.
    std::string checkPath;
    std::shared_ptr<ZshIntegration> shell{};
    std::shared_ptr<RepoGitTemplate> gitTemplate{};
    RepoCheck check;
    std::shared_ptr<const FolderChangeSource> changes;
    std::shared_ptr<const RepoFlagSource> flags;
    std::shared_ptr<UserDefaults> defaults;
    // The user's home folder.
    std::string home;
    RepoGuardTiming timing{};
    std::shared_ptr<PushSensor> sensor{};
    // Absent: editor settings are neither added nor removed.
    std::shared_ptr<EditorHardening> editors{};
    // Told of a project root handed to AI agents.
    std::function<void(const std::string& root)> onJudged{};
    // Told of the roots withdrawn from agents.
    std::function<void(const std::vector<std::string>& roots)> onWithdrawn{};
    // Told after a trust action.
    std::function<void(bool)> onTrust{};
    // The roots whose early notices the application holds.
    std::function<Task<std::vector<std::string>>()> heldEarlyRoots{};
    // Whether the Downloads folder may be read.
    std::function<bool()> downloadsGranted;
    // Lists a folder: 0 when it can be listed, else the error number.
    std::function<std::int32_t(const std::string& folder)> lister;
    std::shared_ptr<const GitConfigAccess> globalConfig{};
    // Present: the guard works under folder approvals.
    std::function<std::set<CheckupLocationLabel>()> folderApprovals{};

    // What the guard runs on (absent: the shared pool) and the clock its
    // instants and sleeps are taken on (absent: the continuous clock).
    std::shared_ptr<Executor> target{};
    TaskClock* clock = nullptr;
};

class RepoGuard final : public Actor,
                        public FolderScopedCheckup,
                        public RepoProjectRechecking,
                        public RepoGuardPaths,
                        public std::enable_shared_from_this<RepoGuard> {
  public:
    // ---- Constants ---------------------------------------------------------
    // The most raised project roots one project root plan examines.
    static constexpr std::int64_t maximumHeldRecoveryRoots = 400;
    // The most trust contexts kept when the guard is made.
    static constexpr std::int64_t defaultTrustContextCapacity = 512;
    // The project-root finder cache's limit.
    static constexpr std::int64_t rootProbeLimit = 8192;
    // The user-defaults key of the chosen folders.
    static constexpr std::string_view foldersKey = "tarnu.repo.folders.v1";
    static constexpr const char* executorLabel = "tarnu.repo.guard";
    // The serial worker the synchronous installers run on.
    static constexpr const char* workerLabel = "tarnu.repo.installers";

    // The user-defaults key of the stored answers for folders in protected
    // places (without folder approvals): standardized path to whether the
    // folder could be listed.
    static constexpr std::string_view accessKey = "tarnu.repo.access.v1";
    // The user-defaults key set once the first sweep of old cache leftovers,
    // marker folders included, succeeded.
    static constexpr std::string_view legacySweptKey = "tarnu.repo.legacyMarkersSwept.v1";
    // The most project roots and folders one skip walk takes.
    static constexpr std::size_t maximumSkipRoots = 2000;
    static constexpr std::size_t maximumSkipVisits = 5000;

    // ---- Types -------------------------------------------------------------
    using Timing = RepoGuardTiming;
    using Coverage = RepoGuardCoverage;
    using Sight = RepoGuardSight;
    using Witness = RepoGuardWitness;
    using Parking = RepoGuardParking;
    using ParkedRoot = RepoGuardParkedRoot;
    using WatchChain = RepoGuardWatchChain;
    using CompletionOwner = RepoGuardCompletionOwner;
    using TrustContext = RepoGuardTrustContext;
    using DisplayTarget = RepoGuardDisplayTarget;
    using NoticeEvaluation = RepoGuardNoticeEvaluation;
    using Raised = RepoGuardRaised;
    using Init = RepoGuardInit;
    using Lifecycle = RepoVerdictCache::Lifecycle;
    using CompletionResult = RepoGuardCompletionResult;
    using OpenTimeJudgement = RepoGuardOpenTimeJudgement;

    // What a project evaluation is asked and what it answers.
    struct EvaluationOptions {
        // Ignore the cache and scan with reason folder-scope.
        bool freshFolderScope = false;
        // A cached verdict without a high display is scanned again.
        bool needsHighDisplay = false;
        // A current verdict holding its workspace history stands in for a scan.
        bool reuseHeldHistory = false;
        std::optional<Raised> raised{};
        bool standardPass = false;
        bool ignoreShown = false;
        std::optional<std::string> worktree{};
        Duration deadline = std::chrono::seconds(2);
        std::shared_ptr<PushSensor> sensor{};
    };
    struct Evaluated {
        NoticeEvaluation evaluation;
        bool needsBackground = false;
    };

    // The test access structs that reach the private operations and state.
    friend struct RepoNoticeTestAccess;
    friend struct RepoGuardJudgingTestAccess;
    friend struct RepoGuardTestAccess;
    friend struct RepoWatchingTestAccess;

    // ---- repo_guard.cpp: making the guard, its protocols and parts, the undo ----
  public:
    // Reads the user-defaults store only for the skip index, and only
    // without folder approvals; starts no task, logs nothing, never fails.
    static std::shared_ptr<RepoGuard> make(Init init);

    // Use `make`.
    explicit RepoGuard(Init init);
    // Cancels the guard's own tasks (the watch's, the drain and the
    // completer), which hold it weakly and end with it.
    ~RepoGuard() override;

    const GuardID& id() const override;
    std::vector<GuardRequirement> requirements() const override;
    bool hasCheckup() const override { return true; }
    // On a started guard nothing; otherwise the undo of the guard's
    // installations, awaited.
    Task<void> turnedOff() override;

    // The fixed parts, readable from any thread.
    const std::shared_ptr<ZshIntegration>& shell() const { return shell_; }
    const std::shared_ptr<RepoGitTemplate>& template_() const { return gitTemplate_; }
    const std::shared_ptr<EditorHardening>& editors() const { return editors_; }
    const RepoCheck& check() const { return check_; }
    const std::string& home() const { return home_; }
    const Timing& timing() const { return timing_; }
    const std::shared_ptr<const GitConfigAccess>& globalConfig() const { return globalConfig_; }
    const std::shared_ptr<Lifecycle>& trustActivation() const { return trustActivation_; }
    const std::shared_ptr<StampedMemo>& stampedMemo() const { return stampedMemo_; }

    // The chosen folders: each string of the list saved under `foldersKey`
    // as a folder (an entry that is not an absolute path, or holds a NUL
    // byte, names no folder and is left out); the default folders of `home`
    // while nothing is saved there. An empty saved list is no folders.
    static std::vector<std::string> savedFolders(const UserDefaults& defaults,
                                                 const std::string& home);
    std::vector<std::string> folders() const { return savedFolders(*defaults_, home_); }

  private:
    // Cancels the watch's tasks, the drain and the completer, empties what
    // belongs to one watch, and advances the generation of `trustActivation`,
    // which `generation` then equals. Raised records, trust contexts, scan
    // counts, skips and the flag limit stay.
    void resetWatchState();

    // Stores a trust context under the notice's id; when `trustOrder` is
    // full, its oldest id goes first, from both.
    void storeTrustContext(const Uuid& id, TrustContext context);

    // The undo of the guard's installations: one at a time, each waiting
    // for the one before it; `undoing` holds the newest until it ends.
    Task<void> undoInstallation();
    Task<bool> undoBody(std::shared_ptr<PendingAnswer<bool>> previous);
    // Takes out the guard's parts unless it was started meanwhile; answers
    // whether the verdict cache is to be swept.
    Task<bool> uninstallParts();
    // Runs `job` on the installers' worker; the caller goes on on its own
    // executor afterwards.
    Task<void> onWorker(std::function<void()> job);

    // ---- repo_access_observation.cpp: access looks, watch gaps, coverage ----
  public:
    // Why chosen folders are not seen now; shares a look in flight and
    // reuses an answer younger than the access debounce.
    Task<RepoAccess::UnseenMap> recheckAccess();
    std::optional<RepoAccess::Observation> currentAccessObservation() const;
    // Stores an observation of a newer revision; with `partial`, only those
    // folders' entries change.
    bool recordAccess(const RepoAccess::UnseenMap& unseen, const std::vector<std::string>& saved,
                      const std::optional<std::set<CheckupLocationLabel>>& approvals,
                      std::uint64_t revision,
                      const std::optional<std::set<std::string>>& partial = std::nullopt);
    // The stored answers; empty when missing or when any value is not a
    // Boolean.
    std::map<std::string, bool> accessAnswers() const { return accessAnswers(*defaults_); }
    static std::map<std::string, bool> accessAnswers(const UserDefaults& defaults);
    // Without folder approvals: lists the folders in protected places or on
    // other volumes and merges their answers into the stored ones.
    Task<void> probeAdded(std::vector<std::string> folders);
    // The unseen folders of one look, computed off the guard from its inputs.
    static RepoAccess::UnseenMap unseenFolders(
        const std::vector<std::string>& saved, bool downloads,
        const std::optional<std::set<CheckupLocationLabel>>& approvals, const std::string& home,
        const std::string& resolvedHome, const std::map<std::string, bool>& answers,
        const RepoAccess::Lister& lister);

    // Records a gap the folder stream of watch `generation` reported and
    // publishes the sensor's coverage with it; a stale generation is dropped.
    Task<void> noteWatchGap(FolderWatchGap gap, std::int64_t generation);
    // The sensor's coverage while running: what the chosen folders let the
    // guard see, less what the folder stream could not watch.
    void publishCoverage();

    // ---- repo_change_intake.cpp: change intake -----------------------------
  public:
    // What one batch of changed folders touched: the project roots to record
    // and the new projects holding open-time folders (sorted by path).
    struct Touched {
        std::set<std::string> touched;
        std::vector<std::string> openRoots;
        bool operator==(const Touched&) const = default;
    };
    using ChangeAdmission = std::function<bool(const std::string& url)>;

    // One merged batch from the watch: records the project roots it touched
    // for the drain, hands new and open-time projects to the open-time
    // check, and starts the drain.
    Task<void> handleChangedFolders(std::vector<std::string> batch);
    // The roots a batch touched, off the guard: grouped at noisy folders, one
    // root lookup per group, the event filter per root, and below folders
    // that lie in no project the projects that just appeared there.
    static Touched touchedRoots(const std::vector<std::string>& admitted, const RepoCheck& check,
                                RootProbe& probe, StampedMemo& memo, double since,
                                const ChangeAdmission& admit, const RepoSkips::Index& skips);
    // Whether anything exists (links followed) at one of the open-time
    // folders of the root.
    static bool holdsOpenTimeFolder(const std::string& root);

    // ---- repo_checkup.cpp: checkups ----------------------------------------
  public:
    Task<CheckupResult> checkup() override;
    Task<CheckupResult> checkup(std::set<CheckupLocationLabel> folders) override;

    // Why the project walk of a checkup ended.
    enum class RepoCheckupStop { none, cancelled, timeBudget };
    // "none", "cancelled", "timeBudget".
    static std::string_view stopText(RepoCheckupStop stop);
    // The tallies of one checkup that its read summary is made of.
    struct CheckupTallies {
        std::int64_t checked = 0;
        std::int64_t skipped = 0;
        RepoAccess::UnseenMap unseen{};
        bool capped = false;
        RepoCheckupStop stop = RepoCheckupStop::none;
        std::map<CheckupUnreadReason, std::int64_t> unread{};
        std::int64_t largeFiles = 0;
        std::int64_t userSkipped = 0;
        bool hooksIncomplete = false;
        std::set<CheckupLocationLabel> omitted{};
        std::set<CheckupLocationLabel> seen{};
        bool incomplete = false;
        std::int64_t uncompared = 0;
    };
    // The read summary of `GuardID::repo` for a checkup's tallies.
    static CheckupReadSummary checkupSummary(const CheckupTallies& tallies);
    // The answer of a checkup that found the guard changed under it.
    static CheckupResult staleCheckup();
    // Both entry points: all chosen folders, or the requested labels.
    Task<CheckupResult> runCheckup(std::optional<std::set<CheckupLocationLabel>> labels);
    // One project of a checkup: evaluated off the guard under an admission
    // that records the locations read and left out; the shown state
    // withdrawn or carried over, a background completion queued when owed.
    Task<NoticeEvaluation> checkupProject(std::string root, RepoCheck check,
                                          std::optional<std::set<CheckupLocationLabel>> labels,
                                          bool freshFolderScope, bool needsHighDisplay);
    // The global git hooks and the home's editor folder, read under the
    // scope; off the guard.
    static RepoGlobalDev::Result globalDevelopmentHooks(std::shared_ptr<const GitConfigAccess> config,
                                                        std::string home, std::optional<CheckupFolderScope> scope,
                                                        std::optional<std::set<CheckupLocationLabel>> labels);
    // A finding of that check as the guard's notice.
    static GuardNotice globalDevelopmentNotice(const RepoGlobalDev::Notice& found);

    // The checkup locations one scan's outside reads were admitted to and
    // left out of, filled from the scan's own thread, each set under its
    // own lock; read after the scan ended.
    struct ReadLabels {
        struct Locked {
            std::mutex lock;
            std::set<CheckupLocationLabel> labels;
            void insert(std::string_view raw);
            std::set<CheckupLocationLabel> taken();
        };
        std::shared_ptr<Locked> admitted = std::make_shared<Locked>();
        std::shared_ptr<Locked> omitted = std::make_shared<Locked>();
        // An admission over the scope that fills the two sets.
        RepoOutsideReads::Admission admission(std::shared_ptr<const CheckupFolderScope> scope) const;
        // The evaluation with the two sets as its admitted and omitted roots.
        void fill(NoticeEvaluation& evaluation) const;
    };
    // Evaluates `root` off the guard, the outside reads of `check` (which
    // the caller keeps past the call) admitted over `scope` (none without
    // one), and comes back on the guard with `read` filled in and the scan
    // reason counted.
    Task<Evaluated> evaluateOffGuard(RepoCheck& check, std::string root, EvaluationOptions options,
                                     std::shared_ptr<const CheckupFolderScope> scope, ReadLabels read);
    // After a stable seen verdict: clears what a complete one settles, or
    // carries the trust contexts of a flagged one that raises nothing.
    Task<void> settleSeen(NoticeEvaluation evaluation);

    // ---- repo_completion.cpp: background completion ------------------------
  public:
    // The background pass of one pending check: the cached verdict when the
    // cache already answers, else one pass of `deadline`, its sensor row and
    // the "repo completed" line (its milliseconds taken on `clock`). Touches
    // no guard state; runs in a task of its own.
    static CompletionResult completionScan(const RepoCheck& check, const std::string& root, Duration deadline,
                                           const std::shared_ptr<PushSensor>& sensor, const Clock& clock);

  private:
    // Queues a pending check unless the root is queued for that owner kind;
    // starts the completer when none runs.
    void enqueueCompletion(const std::string& root, CompletionOwner owner);
    // The completer: works `completing` from its head while `generation`
    // stays current. It holds the guard weakly, each item strongly while it
    // is worked.
    Task<void> runCompletions(std::int64_t generation);
    static Task<void> completionLoop(std::weak_ptr<RepoGuard> weak, std::int64_t generation);
    // Works the head item of `completing`; false once the completer ends.
    Task<bool> completeNext(std::int64_t generation);

    // ---- repo_completion_outcomes.cpp: what a completed check leads to -----
  private:
    // One completed item and what its scan found.
    struct CompletionItem {
        std::string root;
        CompletionOwner owner;
        NoticeLane lane;
        RepoCheck check;
        std::optional<ShownFile::ID> rootID;
        std::optional<ShownFile::ID> targetID;
        CompletionResult result;
    };
    // What a completed item leads to, decided from its result, what was
    // raised for the root before and its cache entry.
    struct CompletionPlan {
        enum class Step {
            // Nothing is shown or changed.
            nothing,
            // Everything shown for the project goes.
            withdraw,
            // High-risk rows for a notice on screen.
            offer,
            // The trust contexts carried over, then the rows offered.
            trustThenOffer,
            // A new notice.
            raise,
            // Covered by what was raised: trust carried over, the shown
            // record made when `shownRecord` (parked), then the rows offered.
            covered,
            // Nothing new above the standard version: the background version
            // recorded (delivered when `delivered`), trust carried over, the
            // shown record made (parked when `delivered`), then the rows.
            aboveStandard,
        };
        Step step = Step::nothing;
        bool shownRecord = false;
        bool delivered = false;
        bool operator==(const CompletionPlan&) const = default;
    };
    // `prior` is the root's raised record (the scanned way keeps it only for
    // the worktree key), `entry` the project's cache entry as the outcome
    // reads it, `stillCurrent` whether a raised version's fingerprint still
    // holds.
    static CompletionPlan planCompletion(const NoticeLane& lane, const CompletionResult& result,
                                         const std::optional<Raised>& prior,
                                         const std::optional<RepoVerdictCache::Entry>& entry, bool hasSink,
                                         const std::optional<std::string>& key,
                                         const std::function<bool(const Raised::Version&)>& stillCurrent);
    // What the user sees of one completed item; false when the generation
    // moved on the way.
    Task<bool> completionOutcome(CompletionItem item, std::int64_t generation);
    // Records the summary a notice showed, under the cache gate (within
    // `gateWait`) while the copy's cache is admitted; nothing otherwise.
    Task<void> recordShownUnderGate(const RepoCheck& check, const RepoVerdict& verdict,
                                    std::optional<RepoVerdictCache::Entry> entry, bool parked,
                                    std::optional<std::string> worktree);
    // Whether the check's fingerprint of the root over `watched` is still
    // `fingerprint`.
    static bool fingerprintStillCurrent(const RepoCheck& check, const std::string& root,
                                        const std::vector<std::string>& watched, const std::string& fingerprint);

    // ---- repo_drain.cpp: the drain -----------------------------------------
  public:
    // The steps of the intake and the drain that judge, probe and raise;
    // the guard's own unless a test replaces them.
    struct DrainSteps {
        std::function<std::optional<ParkedRoot>(const std::string& root, const RepoCheck& check)> cachedParking{};
        std::function<Task<bool>(std::string root, Witness witness)> probeParked{};
        std::function<Task<void>(std::string root, std::optional<Witness> witness, std::int64_t generation)>
            raiseParked{};
        // The standard check of a watch chain; it leaves its outcome in the
        // root's `chains` entry.
        std::function<Task<void>(std::string root)> judge{};
        // The open-time raise of the intake.
        std::function<Task<void>(std::string root)> openTime{};
    };

  private:
    // Takes up the roots quiet long enough (or waiting too long) once every
    // tick while changes are pending, under generation `generation`. The
    // drain holds the guard weakly: only each pass holds it, never the sleep
    // between passes, so a dropped guard is not kept by its own drain.
    Task<void> drainChanges(std::int64_t generation);
    static Task<void> drainLoop(std::weak_ptr<RepoGuard> weak, std::int64_t generation);
    // Before each tick: whether the drain goes on (current, changes pending,
    // not cancelled); else it lets `drain` go.
    Task<bool> drainGoesOn(std::int64_t generation);
    // One pass over the roots pending when it begins; false once
    // `generation` is stale.
    Task<bool> drainPass(std::int64_t generation);
    // Once nothing is pending (no drain, no completion queued or running, no
    // chain, no change waiting), hands the allocator's free memory back to
    // the system: a burst of scans leaves most of what it used free but held.
    // The root probe and the stamped memo stay: both are bounded, small, and
    // exactly what the next change of a project asks for.
    void giveBackWhenQuiet();
    // Scope and skip tests of the drain: whether the root may be judged now.
    bool drainAdmits(const std::string& root) const;
    DrainSteps drainSteps() const;

    // ---- repo_external_flags.cpp: roots flagged by the command-line checker ----
  public:
    // One root flagged by the command-line checker: judged on the external
    // lane when it lies below a watched folder through real directories and
    // the flag limit admits it; otherwise one "repo flag refused" line.
    Task<void> handleExternalFlag(std::string root);
    // The folder a flagged root is judged as: the walk below the watched
    // folders of the standardized root, then (when it reaches a protected
    // place) of the path its resolution through the protected places
    // carries; never a folder outside the watched folders or reached through
    // a link, nor one in the home's Library folder.
    static std::optional<std::string> flaggedFolder(const std::string& root,
                                                    const std::vector<std::string>& watching,
                                                    const std::string& home, const Lstat& mode = Lstat(lstatMode));

    // ---- repo_fixture_roots.cpp: fixture folders of an enclosing work tree ----
  public:
    // The enclosing git work tree that owns `root` as a fixture: the
    // nearest folder above `root` holding ".git" with a fixture folder
    // between them (the fixture folder may be `root` itself). None when no
    // such work tree lies below `home` or "/". A fixture folder is test data
    // of the project around it, never a project of its own.
    static std::optional<std::string> fixtureOwner(const std::string& root, const std::string& home);
    // The check with its root finders answering, for a root inside a fixture
    // folder of an enclosing work tree, that work tree's root.
    static RepoCheck withFixtureRoots(RepoCheck check, const std::string& home);

    // ---- repo_folder_consent.cpp: folder consent, agent admission ----------
  public:
    // Static (no guard state, any thread):

    // Whether the folder's no-follow resolution against the resolved home
    // reaches a protected place (for a missing folder: whether the path it
    // reached lies in one).
    static bool isProtected(const std::string& folder, const std::string& home);
    // Whether the first run may list folders whose privacy question is not
    // answered yet: some approved location is met by the saved folders, or
    // the application's git folder exists (or cannot be examined).
    static bool firstRunMayListUnanswered(const std::set<CheckupLocationLabel>& approved,
                                          const std::string& home, const UserDefaults& defaults);

    // On the guard's executor:

    // Whether the chosen folders cover a path in a protected place or on
    // another volume; false on a stopped guard.
    bool isGranted(const std::string& path) const;
    // Saves the chosen folders; when running, probes the added ones and
    // rechecks access.
    Task<void> setFolders(std::vector<std::string> folders);
    // Stores the list, rebuilds the skip index, withdraws newly skipped
    // roots from agents and, when running, watches anew.
    void saveFolders(const std::vector<std::string>& folders);
    // When the approved locations changed what may be watched: watches anew.
    void folderConsentChanged();
    // The checkup folder scope of the approved locations (only those in
    // `within`, when given); none without folder approvals.
    std::optional<CheckupFolderScope> folderScope(
        const std::optional<std::set<CheckupLocationLabel>>& within = std::nullopt) const;

    // Agent admission, on the guard's executor (the hand-over and the skip
    // test are in repo_judging_support.cpp).
    void withdrawFromAgents(const std::function<bool(const std::string&)>& where);
    void withdrawUnwatchedFromAgents();
    bool isUnwatched(const std::string& url) const;

  private:
    // The home as its no-follow resolution against "/" carries it.
    std::string resolvedHome() const;
    void withdrawFromAgents(const std::vector<std::string>& candidates,
                            const std::set<std::string>& keeping);

    // ---- repo_guard_candidates.cpp: checkup candidates ---------------------
  public:
    // Whether a folder is a package (a bundle shown as one file). Linux has
    // none: the default answers no for every folder.
    using PackageTest = std::function<std::optional<bool>(const std::string& folder)>;
    static std::optional<bool> noPackages(const std::string&) { return false; }

    // The subfolders of `folder`, in listing order, at most `limit`: read
    // once, without following links; hidden folders, the noisy dependency
    // and build folders, folders `include` refuses, links, packages and
    // (with `recentOnly`) folders whose status last changed before `since`
    // (seconds since 1970) are left out. A folder that cannot be opened
    // gives none. Touches no guard state.
    static std::vector<std::string> candidateFolders(
        const std::string& folder, bool recentOnly, std::int64_t limit,
        const std::function<bool(const std::string&)>& include, double since,
        const PackageTest& isPackage = noPackages);

    // ---- repo_guard_lifecycle.cpp: start, stop, installation and teardown ----
  public:
    Task<void> start(std::shared_ptr<GuardSink> sink) override;
    Task<void> stop() override;

    // For a guard that is off: the undo of the installations, unless the
    // guard was started or installed anything in this run.
    Task<void> reconcileOff();
    // Whether the terminal hold and the clone check stand.
    Task<Coverage> coverage();
    // Some cached entry records the user's trust in a project.
    bool hasAllowedProjects() const;
    Task<void> installTerminalHold(std::optional<ZshConsentFacts> shown);
    Task<void> uninstallTerminalHold();
    Task<void> installCloneCheck();
    Task<void> uninstallCloneCheck();
    Task<void> installEditorSetting(EditorProfile editor, EditorHardening::Setting setting);
    // Closes and sets aside the verdict cache and sweeps it; nothing while
    // the guard runs.
    Task<void> forgetEverything();

  private:
    // Sweeps set-aside cache folders and old entries at every start, and the
    // old marker folders until one sweep of them succeeded.
    Task<void> sweepLegacyMarkers();
    // Closes and sets aside the verdict cache under its gate lock unless
    // the guard was started meanwhile; answers whether it did.
    Task<bool> closeCache();
    // `beforeSweep`, then the sweep of the set-aside cache folders, off the
    // guard.
    Task<void> sweepSetAside();
    // The prologue of every install: `acted`, then the uninstall in flight.
    Task<void> beforeInstall();

    // ---- repo_judge_root.cpp: judging one root -----------------------------
  public:
    // The standard-pass judgment of a project root on `lane`; `watch` when
    // the root's watch chain is open and the drain ends it afterwards.
    Task<void> judgeRoot(std::string root, NoticeLane lane, bool watch);

    // ---- repo_judging_support.cpp: the watch as judging needs it, check copies ----
  public:
    // The folders the guard may read and watch now: the chosen folders, in
    // folder-approval mode those the approvals admit (as admitted), else all
    // of them with the Downloads grant and without it those outside the
    // home's Downloads folder.
    std::vector<std::string> watchableFolders() const;
    // Hands a judged root to agents: records its standardized form and
    // tells `onJudged`, unless there is no `onJudged` or a skip covers it.
    void handToAgents(const std::string& root);
    // Whether the user's skips cover the root.
    bool isSkipped(const std::string& root) const;

  private:
    // The checkup folder scope of the approvals now; none without them.
    std::shared_ptr<const CheckupFolderScope> approvalScope() const;
    // Whether `scope` (when present) admits the path as a watched folder.
    static bool scopeAdmits(const std::shared_ptr<const CheckupFolderScope>& scope, const std::string& path);
    // A copy of the check bound to the cache life cycle's current state,
    // reading outside the project under `scope` (none without one).
    RepoCheck checkCopy(const std::shared_ptr<const CheckupFolderScope>& scope) const;

    // ---- repo_nested_filter.cpp: the nested-project filter -----------------
  public:
    using NestedVerdictLookup = std::function<std::optional<RepoVerdict>(const std::string& folder)>;
    using LastChangeLookup = std::function<std::optional<Date>(const std::string& file)>;
    using ProjectRootTest = std::function<bool(const std::string& folder)>;
    // Per filtering run: a project-relative folder and its nested verdict
    // (absent: no nested project with a current verdict).
    using NestedMemo = std::unordered_map<std::string, std::optional<RepoVerdict>>;
    // The malicious-dependency, compromised-version and untrusted-source kinds.
    static const std::set<FindingKind>& dependencyKinds();
    // The verdict without the findings a nested project reports in its own
    // current verdict; unchanged (high display and evidence kept) when every
    // finding stays.
    static RepoVerdict withoutNestedFindings(const RepoVerdict& verdict, const NestedVerdictLookup& nestedVerdict,
                                             const LastChangeLookup& lastChange, const ProjectRootTest& isProjectRoot);
    static bool keepsFinding(const Finding& finding, const std::string& root, NestedMemo& memo,
                             const NestedVerdictLookup& nestedVerdict, const LastChangeLookup& lastChange,
                             const ProjectRootTest& isProjectRoot, const RepoVerdict& project);
    // The current verdict of a folder, noted in `noted`; with `raisedOnly`,
    // only for a folder among `raisedRoots` (standardized paths).
    static std::optional<RepoVerdict> nestedVerdict(const std::string& folder, bool raisedOnly,
                                                    const std::set<std::string>& raisedRoots, const RepoCheck& check,
                                                    std::vector<std::string>& noted);
    // The cached verdict of a root when no reason makes it stale.
    static std::optional<RepoVerdict> currentVerdict(const std::string& root, const RepoCheck& check);
    // The later of the modification and status-change times, without
    // following a link.
    static std::optional<Date> lastChange(const std::string& file);
    static bool isProjectRoot(const std::string& folder, const RepoCheck& check);
    static bool dependencyReadsInside(const std::string& prefix, const RepoVerdict& verdict);

    // ---- repo_notice_builder.cpp: the notice maker -------------------------
  public:
    // The "Risky project" notice of a verdict, or none when nested projects
    // report every finding; a notice that offers trust files a trust context.
    std::optional<GuardNotice> makeNotice(const RepoVerdict& verdict, const std::optional<ShownFile::ID>& rootID,
                                          const std::optional<ShownFile::ID>& targetID, const RepoCheck& check,
                                          bool openTime, const std::optional<RepoVerdictCache::Entry>& entry,
                                          bool readMembership,
                                          const std::function<void(const std::string& folder)>& onNestedFolder,
                                          bool raisedOnly);
    static GuardNotice riskyProjectNotice(const RepoVerdict& verdict, const std::optional<ShownFile::ID>& rootID,
                                          const std::optional<std::set<FindingKind>>& kinds, bool openTime,
                                          bool skipped);
    static std::optional<RepoRiskSummary> escalationAboveAllowance(const RepoVerdictCache::Entry& entry,
                                                                   const RepoVerdict& verdict);
    static ChangeTime latestContentChange(const std::vector<Finding>& findings);

    // ---- repo_notice_delivery.cpp: delivery, display targets, trust contexts ----
  public:
    // A complete verdict forgets the root's raised record and display target
    // and tells the sink there is nothing to raise.
    Task<void> clearIfComplete(RepoVerdict verdict);
    Task<void> deliver(std::optional<GuardNotice> notice, RepoVerdict verdict, NoticeLane lane,
                       std::shared_ptr<GuardSink> sink);
    Task<void> offerHighRows(RepoVerdict verdict, NoticeLane lane, std::optional<ShownFile::ID> rootID,
                             RepoCheck check);
    using StillMatches = std::function<bool(const std::vector<std::string>& watched, const std::string& fingerprint)>;
    Task<void> carryTrustContexts(RepoVerdict verdict, StillMatches stillMatches = {});
    // The git worktree the project root belongs to, walked down by
    // descriptors from the watched folder that holds it.
    std::optional<RepoWorktreeMembership> worktreeMembership(const std::string& root,
                                                             const std::optional<ShownFile::ID>& rootID) const;
    // The presentation key of that worktree, if the root belongs to one.
    std::optional<std::string> worktreeKey(const std::string& root, const std::optional<ShownFile::ID>& rootID) const;
    // A project root's identity as the verdict cache keeps it and its
    // folder's own; both absent for a path that is no file URL.
    static std::pair<std::optional<ShownFile::ID>, std::optional<ShownFile::ID>> rootIdentities(
        const std::string& root);

    // ---- repo_notice_keys.cpp: notice keys (pure) --------------------------
  public:
    // "repo2:" and the digest of the content digest, scope, stored summary
    // and finding kinds; "repo1:" on the fingerprint without a content digest.
    static std::string contentKey(const RepoVerdict& verdict, std::optional<CheckScope> scope);
    // "repoP1:" and the digest of the read (else the fingerprint), scope and
    // stored summary.
    static std::string presentationVersion(const RepoVerdict& verdict, const std::optional<std::string>& read,
                                           std::optional<CheckScope> scope);

    // ---- repo_notice_rows.cpp: finding rows (pure) -------------------------
  public:
    // The rows of every finding, highest risk first, equal risks in finding
    // order; absent when the verdict has no findings.
    static std::optional<std::vector<RepoNoticeFinding>> noticeFindingRows(const RepoVerdict& verdict);

    // ---- repo_open_time.cpp: the open-time judgment ------------------------
  public:
    // The quick open-time judgment of the project holding `folder`, raised
    // at once when it warrants a notice.
    Task<void> raiseAtOpenTime(std::string folder);
    // The open-time judgment of one root over a check copy, off the guard;
    // none when nothing is to be done at open time.
    static std::optional<OpenTimeJudgement> openTimeJudgement(const RepoCheck& check, const std::string& root,
                                                              const std::optional<std::string>& worktree);

    // ---- repo_parked_raise.cpp: a parked root raised again -----------------
  public:
    // Raises a parked root's notice again from its cached background entry.
    Task<void> raiseParkedFromCache(std::string root, std::optional<Witness> witness, std::int64_t generation);

    // ---- repo_parking.cpp: parked roots ------------------------------------
  public:
    // How a finished check parks its root: not at all without a verdict, for
    // a cancelled one or one that listed the whole project; without a
    // witness when it is unstable, its stamps do not hold or a membership
    // gap goes beyond the discovery cut; otherwise with a witness of it.
    static Parking parking(const std::optional<RepoVerdict>& verdict, bool stampsHold);
    // The parked record of a root whose cached entry is a current background
    // verdict that did not list the whole project (zero chain; a witness
    // only while its stamps hold); none otherwise. Reads the cache; touches
    // no guard state, so the drain runs it in a task of its own.
    static std::optional<ParkedRoot> cachedParking(const std::string& root, const RepoCheck& check);

  private:
    // The witness of a verdict's project state.
    static Witness witnessOf(const RepoVerdict& verdict);
    // The root's cached entry when it is a current background verdict that
    // did not list the whole project: stable, not cancelled, of the current
    // rules and knowledge epoch. None otherwise.
    static std::optional<RepoVerdictCache::Entry> currentBackgroundEntry(const std::string& root,
                                                                         const RepoCheck& check);
    // Ends the root's watch chain and parks it as `parking` says; nothing
    // without a chain.
    void parkRoot(const std::string& root, const Parking& parking);
    // Whether a parked root moved from its witness (rules, knowledge epoch,
    // then the fingerprint over the witnessed paths).
    Task<bool> probeParked(std::string root, Witness witness);
    // Parks a root after a watch-owned check of the current generation.
    void parkAfterCheck(const std::string& root, const std::optional<RepoVerdict>& verdict, bool stampsHold,
                        bool watchOwned, std::int64_t generation);

    // ---- repo_project_evaluation.cpp: project evaluation -------------------
  public:
    // Whether the cached verdict of `root` stands or the project is scanned
    // (publishing its sensor row and logging "repo scanned …"), and which
    // verdict to raise now. Touches no guard field; never fails.
    static Evaluated evaluateProject(const RepoCheck& check, const std::string& root,
                                     const EvaluationOptions& options, const Clock& clock = TaskClock::continuous());

    // ---- repo_raise_decisions.cpp: raise decisions (pure), the review pointer ----
  public:
    // Nothing new stands above `than`: no escalation, or (unless strict) one
    // of new high identities only, without a risk rise.
    static bool nothingNewAbove(const RepoRiskSummary& summary, const RepoRiskSummary& than, bool strict);
    // The verdict calls for a notice that the user's allowance in `entry`
    // does not cover.
    static bool warrantsNotice(const RepoVerdict& verdict, const std::optional<RepoVerdictCache::Entry>& entry);
    static bool showsSameContent(const RepoVerdict& a, const RepoVerdict& b);
    static bool sameFindingFacts(const Finding::Facts& a, const Finding::Facts& b);
    // The first verdict's summary holds every high and bad identity of the
    // second's of that kind (never for a legacy summary).
    static bool summaryCoversKind(const RepoVerdict& a, const RepoVerdict& b, FindingKind kind);
    // The folders of `among` (in order) that hold the file of a finding only
    // `verdict` has; none unless it has more findings than `than`.
    static std::vector<std::string> foldersWithNewFindings(const RepoVerdict& verdict, const RepoVerdict& than,
                                                           const std::vector<std::string>& among);
    static std::optional<std::set<FindingKind>> escalatedKinds(const RepoVerdict& verdict,
                                                               const std::optional<RepoRiskSummary>& escalation,
                                                               std::optional<RiskLevel> allowedRisk);
    // What the gate's review pointer asks of the guard, bound to the guard's
    // own rules: `warrantsNotice` with no entry, and the display folder of a
    // root with an empty watch list.
    static RepoReviewGuard reviewGuard();

    // ---- repo_recheck.cpp: project rechecks --------------------------------
  public:
    Task<RepoProjectCheck> recheckProject(FileURL at) override;
    Task<void> recheckPresented(GuardNotice notice) override;

    // ---- repo_recheck_admission.cpp: recheck admission (off the guard) -----
  public:
    // Whether a folder may be rechecked: a real directory below a watched
    // folder, its own project root for a recovery grant over `watching`, and
    // listable.
    static bool mayRecheck(const std::string& folder, const std::vector<std::string>& watching,
                           const RepoCheck& check, const RepoAccess::Lister& lister);

    // ---- repo_root_plans.cpp: project root plans ---------------------------
  public:
    // Pure but for file-system reads; any thread:

    // How a named folder is tested again: still a project root the guard may
    // read inside the readable folders the grant was made for.
    struct RepoRecoveryGrant {
        std::vector<std::string> folders;
        RepoCheck check;
        std::vector<std::string> homes;
        std::vector<WatchedFolder> watching;
        // Each folder's real path.
        std::vector<std::string> bases;

        RepoRecoveryGrant(std::vector<std::string> folders, RepoCheck check);
        // The project root of the folder, spelled as given when the root
        // finder names the same path; none for a folder that is not itself a
        // project root the grant lets the guard read.
        std::optional<std::string> recoveryRoot(const std::string& folder) const;
    };
    // The project roots one checkup walks, in order, and what it leaves out.
    struct RepoProjectRootPlan {
        std::vector<std::string> urls;
        bool capped = false;
        // Named roots (raised and retry ones) the plan never reached.
        std::int64_t uncheckedRecoveryRoots = 0;
        // Roots the skips cover, as met.
        std::vector<std::string> kept;
        std::set<CheckupLocationLabel> omitted;
        bool unread = false;

        struct Inputs {
            std::vector<std::string> folders{};
            std::vector<std::string> raised{};
            std::int64_t limit = 0;
            const RepoCheck* check = nullptr;
            const CheckupFolderScope* scope = nullptr;
            std::vector<std::string> retryRoots{};
            const CheckupFolderScope* retryScope = nullptr;
            std::set<std::string> retrySet{};
            const RepoSkips::Index* retrySkips = nullptr;
            const RepoSkips::Index* skips = nullptr;
        };
        // Retry roots first, then the first `maximumHeldRecoveryRoots` raised
        // roots, then the projects of each folder and its direct subfolders;
        // each root once.
        static RepoProjectRootPlan plan(const Inputs& in);
        bool operator==(const RepoProjectRootPlan&) const = default;
    };

    // ---- repo_skip_operations.cpp: skips (on the guard; the walk off it) ----
  public:
    // The stored skips, cleaned, not narrowed by any scope.
    std::vector<RepoSkip> skips() const;
    // Records a skip of the folder: its identity (`coversNew`), or the
    // project roots a walk of it finds now. A refusal is answered, nothing
    // stored.
    Task<std::optional<RepoSkip::Refusal>> addSkip(std::string folder, bool coversNew);
    // Drops the skips of the folder (even when there are none) and stores.
    void removeSkip(const std::string& folder);
    // The ids of the guard's own project notices whose projects the skips
    // cover now; `skipIDs` stays as it is.
    std::unordered_set<Uuid> skippedRows(const std::vector<GuardNotice>& notices) const;
    // Saves the list, rebuilds `skipIDs` and withdraws newly skipped roots
    // from agents.
    void storeSkips(const std::vector<RepoSkip>& list);
    // The skip index as the stored skips and the folder approvals give it
    // now.
    RepoSkips::Index skipIndexNow() const;
    // Why a skip of the folder is refused: "/" or a home spelling
    // (`homeOrTop`), a watched folder or one holding it (`holdsWatched`).
    static std::optional<RepoSkip::Refusal> skipRefusal(const std::string& folder, const std::string& home,
                                                        const std::vector<std::string>& folders);
    // Whether the folder (as given or resolved) is a watched folder or an
    // ancestor of one, letter case ignored.
    static bool holdsWatched(const std::string& folder, const std::vector<std::string>& folders);
    // The project root holding a folder, or none.
    using RootOf = std::function<std::optional<std::string>(const std::string& folder)>;
    // The project roots at and up to three levels below the folder, breadth
    // first; never entering a recorded root, at most `maximumSkipRoots`
    // roots and `maximumSkipVisits` folders.
    static std::vector<RepoSkip::Root> skipProjectRoots(const std::string& folder, const RootOf& rootOf);
    // The folder's subfolders a skip walk enters, sorted by path: no hidden,
    // noisy or linked ones. None when it cannot be listed.
    static std::vector<std::string> skipChildFolders(const std::string& folder);

    // ---- repo_trust.cpp: trust actions -------------------------------------
  public:
    Task<GuardActionOutcome> handleAcknowledged(GuardAction action,
                                                const GuardNotice& notice) override;

    // The trust admission of a cached entry for the verdict a notice showed.
    static GuardActionOutcome trustAdmission(const RepoCheck& check, const RepoVerdictCache::Entry& entry,
                                             const RepoVerdict& verdict);

    // ---- repo_watch.cpp: the watch (on the guard's executor) ---------------
  public:
    // Watches the watchable folders: rebuilds `watching`, withdraws the
    // roots no longer watched from agents, and runs the folder stream's pump
    // and the flag consumer as tasks of the watch.
    void beginWatching();

    // ---- The stored state --------------------------------------------------
  private:
    // What the guard holds while it lives, touched only on its executor.
    struct State {
        std::unordered_set<std::string> handedToAgents;
        std::shared_ptr<GuardSink> sink;
        std::vector<TaskHandle> tasks;
        std::vector<WatchedFolder> watching;
        std::vector<std::string> watchedList;
        struct SightAnswer {
            Sight key;
            Instant at;
            std::map<std::string, RepoAccess::Unseen> unseen;
        };
        std::optional<SightAnswer> sight;
        struct Look {
            Sight key;
            std::uint64_t revision = 0;
            std::shared_ptr<PendingAnswer<std::map<std::string, RepoAccess::Unseen>>> task;
        };
        std::optional<Look> looking;
        std::uint64_t accessRevision = 0;
        struct ObservationAnswer {
            std::int64_t generation = 0;
            RepoAccess::Observation value;
        };
        std::optional<ObservationAnswer> accessObservation;
        // The coverage of the last access look; absent before the first.
        std::optional<tarnu::Coverage> accessCoverage;
        // What the current watch could not watch: folders a watch limit left
        // out, and a reason when it watches nothing at all.
        struct WatchGaps {
            std::vector<std::string> folders;
            std::optional<CoverageGap::Reason> nothing;
        };
        WatchGaps watchGaps;
        std::unordered_map<std::string, Instant> firstChange;
        std::unordered_map<std::string, Instant> lastChange;
        std::optional<TaskHandle> drain;
        // How often the guard gave memory back on going quiet.
        std::int64_t quietGiveBacks = 0;
        std::unordered_map<std::string, Raised> raised;
        std::unordered_map<std::string, DisplayTarget> displayTargets;
        std::map<RepoScanReason, std::int64_t> scanReasons;
        std::int64_t trustContextCapacity = defaultTrustContextCapacity;
        std::unordered_map<Uuid, TrustContext> trustContexts;
        std::vector<Uuid> trustOrder;
        struct Completion {
            std::string root;
            CompletionOwner owner;
        };
        std::vector<Completion> completing;
        ExternalFlagLimit externalLimit;
        std::optional<TaskHandle> completer;
        std::unordered_map<std::string, WatchChain> chains;
        std::unordered_map<std::string, ParkedRoot> parked;
        std::int64_t generation = 0;
        std::unordered_set<std::string> raisedEarly;
        std::unordered_map<std::string, Raised> lastRaisedEarly;
        // Absent while an arrival batch has it out.
        std::unique_ptr<RootProbe> probe = std::make_unique<RootProbe>(rootProbeLimit);
        RepoSkips::Index skipIDs;
        std::unordered_map<std::string, std::set<CheckupLocationLabel>> folderRetryProjects;
        std::shared_ptr<PendingAnswer<bool>> undoing;
        bool acted = false;
        std::function<Task<void>()> beforeUndo = [] { return doNothing(); };
        std::function<void()> beforeSweep = [] {};
    };

    static Task<void> doNothing() { co_return; }

    // The fixed parts.
    const GuardID id_;
    const std::vector<GuardRequirement> requirements_;
    const std::shared_ptr<ZshIntegration> shell_;
    const std::shared_ptr<RepoGitTemplate> gitTemplate_;
    const std::shared_ptr<EditorHardening> editors_;
    const RepoCheck check_;
    const std::shared_ptr<const FolderChangeSource> changes_;
    const std::shared_ptr<const RepoFlagSource> flags_;
    const std::shared_ptr<UserDefaults> defaults_;
    const std::string home_;
    const std::shared_ptr<const GitConfigAccess> globalConfig_;
    const Timing timing_;
    const std::shared_ptr<PushSensor> sensor_;
    const std::function<void(const std::string&)> onJudged_;
    const std::function<void(const std::vector<std::string>&)> onWithdrawn_;
    const std::function<void(bool)> onTrust_;
    const std::function<Task<std::vector<std::string>>()> heldEarlyRoots_;
    const std::function<bool()> downloadsGranted_;
    const std::function<std::set<CheckupLocationLabel>()> folderApprovals_;
    const std::function<std::int32_t(const std::string&)> lister_;
    const std::shared_ptr<Lifecycle> trustActivation_;
    const std::shared_ptr<StampedMemo> stampedMemo_;
    TaskClock& clock_;
    const std::shared_ptr<SerialExecutor> worker_;

    State state_;

    // Replaced by tests; empty members are the guard's own steps.
    DrainSteps drainStepsOverride_{};
};

}  // namespace tarnu
