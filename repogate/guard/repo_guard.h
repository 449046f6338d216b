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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

    // Reads the user-defaults store only for the skip index, and only
    // without folder approvals; starts no task, logs nothing, never fails.
    static std::shared_ptr<RepoGuard> make(Init init);

    // ---- the guard protocols ----
    const GuardID& id() const override;
    std::vector<GuardRequirement> requirements() const override;
    Task<void> start(std::shared_ptr<GuardSink> sink) override;
    Task<void> stop() override;
    Task<CheckupResult> checkup() override;
    Task<CheckupResult> checkup(std::set<CheckupLocationLabel> folders) override;
    bool hasCheckup() const override { return true; }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction action,
                                                const GuardNotice& notice) override;
    // On a started guard nothing; otherwise the undo of the guard's
    // installations, awaited.
    Task<void> turnedOff() override;
    Task<RepoProjectCheck> recheckProject(FileURL at) override;
    Task<void> recheckPresented(GuardNotice notice) override;

    // ---- fixed parts, readable from any thread ----
    const std::shared_ptr<ZshIntegration>& shell() const { return shell_; }
    const std::shared_ptr<RepoGitTemplate>& template_() const { return gitTemplate_; }
    const std::shared_ptr<EditorHardening>& editors() const { return editors_; }
    const RepoCheck& check() const { return check_; }
    const std::string& home() const { return home_; }
    const Timing& timing() const { return timing_; }
    const std::shared_ptr<const GitConfigAccess>& globalConfig() const { return globalConfig_; }
    const std::shared_ptr<Lifecycle>& trustActivation() const { return trustActivation_; }
    const std::shared_ptr<StampedMemo>& stampedMemo() const { return stampedMemo_; }

    // ---- chosen folders ----
    // The chosen folders: each string of the list saved under `foldersKey`
    // as a folder (an entry that is not an absolute path, or holds a NUL
    // byte, names no folder and is left out); the default folders of `home`
    // while nothing is saved there. An empty saved list is no folders.
    static std::vector<std::string> savedFolders(const UserDefaults& defaults,
                                                 const std::string& home);
    std::vector<std::string> folders() const { return savedFolders(*defaults_, home_); }

    // ---- checkup candidates ----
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

    // Use `make`.
    explicit RepoGuard(Init init);

  private:
    friend struct RepoGuardTestAccess;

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
        std::unordered_map<std::string, Instant> firstChange;
        std::unordered_map<std::string, Instant> lastChange;
        std::optional<TaskHandle> drain;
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

    // Watching projects:
  public:
    // The user-defaults key of the stored answers for folders in protected
    // places (without folder approvals): standardized path to whether the
    // folder could be listed.
    static constexpr std::string_view accessKey = "tarnu.repo.access.v1";

    // ---- folder consent (static: no guard state, any thread) ----
    // Whether the folder's no-follow resolution against the resolved home
    // reaches a protected place (for a missing folder: whether the path it
    // reached lies in one).
    static bool isProtected(const std::string& folder, const std::string& home);
    // Whether the first run may list folders whose privacy question is not
    // answered yet: some approved location is met by the saved folders, or
    // the application's git folder exists (or cannot be examined).
    static bool firstRunMayListUnanswered(const std::set<CheckupLocationLabel>& approved,
                                          const std::string& home, const UserDefaults& defaults);

    // ---- folder consent and access (on the guard's executor) ----
    // The folders the guard may read and watch now.
    std::vector<std::string> watchableFolders() const;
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
    std::map<std::string, bool> accessAnswers() const;
    // Without folder approvals: lists the folders in protected places or on
    // other volumes and merges their answers into the stored ones.
    Task<void> probeAdded(std::vector<std::string> folders);
    // The unseen folders of one look, computed off the guard from its inputs.
    static RepoAccess::UnseenMap unseenFolders(
        const std::vector<std::string>& saved, bool downloads,
        const std::optional<std::set<CheckupLocationLabel>>& approvals, const std::string& home,
        const std::string& resolvedHome, const std::map<std::string, bool>& answers,
        const RepoAccess::Lister& lister);

    // ---- agent admission (on the guard's executor) ----
    void handToAgents(const std::string& root);
    bool isSkipped(const std::string& root) const;
    void withdrawFromAgents(const std::function<bool(const std::string&)>& where);
    void withdrawUnwatchedFromAgents();
    bool isUnwatched(const std::string& url) const;

    // ---- the watch (on the guard's executor) ----
    // Watches the watchable folders: rebuilds `watching`, withdraws the
    // roots no longer watched from agents, and runs the folder stream's pump
    // and the flag consumer as tasks of the watch.
    void beginWatching();

  private:
    // The home as its no-follow resolution against "/" carries it.
    std::string resolvedHome() const;
    void withdrawFromAgents(const std::vector<std::string>& candidates,
                            const std::set<std::string>& keeping);
};

}  // namespace tarnu
