#pragma once
// The per-project verdict cache: one sealed file per project root holding
// the last verdict and what the user decided about it. Shared by the
// command-line checker (reads, adds) and the desktop application's guard.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "core/base/clock.h"

#include "core/foundation/file_url.h"
#include "core/foundation/shown_file.h"
#include "core/guard/guard_action_outcome.h"
#include "ledger/symmetric_key.h"
#include "repo/scan/repo_risk_summary.h"
#include "repo/scan/repo_verdict.h"

namespace tarnu {

// The cross-process half of the cache gate, as the cache uses it: the gate
// token (32 lowercase hex characters, or nothing), the lock taken shared
// around a checker's write and taken exclusively around a recording of the
// guard. A held lock is released when the returned value goes away.
class RepoCacheGateAccess {
public:
    virtual ~RepoCacheGateAccess() = default;
    virtual std::optional<std::string> current() const = 0;
    virtual std::shared_ptr<void> shared() const = 0;
    virtual Task<std::shared_ptr<void>> exclusive(Duration within, TaskClock& clock) const = 0;

    // The real gate beside a cache folder (its ".lock" and ".gate" files).
    static std::shared_ptr<const RepoCacheGateAccess> forFolder(const std::filesystem::path& directory);
};

class RepoVerdictCache {
public:
    enum class Pass { standard = 0, extended = 1, background = 2 };

    // The sealing key, asked anew for every load and write; it may give none.
    using Key = std::function<std::optional<SymmetricKey>()>;

    // The on/off state and generation shared by every copy of one handle.
    class Lifecycle {
    public:
        struct State {
            std::int64_t generation = 0;
            bool open = true;
        };
        State state() const;
        void reopen();
        // Generation + 1 and closed.
        void close();
        // Runs `body` under the lock with the current state.
        bool withState(const std::function<bool(const State&)>& body) const;
        bool withMutableState(const std::function<bool(State&)>& body);

    private:
        mutable std::mutex mutex_;
        State state_{};
    };

    struct Entry {
        RepoVerdict verdict;
        std::optional<std::string> allowedFingerprint{};
        std::optional<Pass> pass{};
        std::optional<RiskLevel> allowedRisk{};
        std::optional<std::set<std::string>> allowedHigh{};
        std::optional<std::set<std::string>> allowedBad{};
        std::optional<bool> allowedLegacy{};
        std::optional<std::vector<RepoRiskSummary>> shown{};
        std::optional<std::string> shownWorktree{};
        std::optional<bool> awaitingAllowedVerdict{};

        // The summary the user's trust covers.
        std::optional<RepoRiskSummary> allowedSummary() const;
        // How far `verdict` goes beyond the trusted summary.
        std::optional<RepoRiskSummary> escalation(const RepoVerdict& verdict) const;
        bool effectivelyAllows(const RepoVerdict& verdict) const;

        // A summary to raise adds nothing beyond one already shown (for
        // the worktree when one is given).
        bool escalationShown(const RepoRiskSummary& summary, const std::optional<std::string>& worktree) const;
        // The cached verdict itself was already shown.
        bool wasShown(const std::optional<std::string>& worktree) const;

        nlohmann::json toJson() const;
        // `verdict` required; every other key optional. Throws the reader's
        // errors.
        static Entry fromJson(const nlohmann::json& json);
        bool operator==(const Entry& other) const;
    };

    static constexpr std::int64_t format = 2;

    // Without `gate`, the real gate beside `directory`.
    RepoVerdictCache(std::filesystem::path directory, Key key, std::shared_ptr<Lifecycle> lifecycle,
                     std::shared_ptr<const RepoCacheGateAccess> gate = nullptr);

    // The user's Caches folder, the bundle identifier and "repo".
    static std::filesystem::path standardDirectory();
    const std::filesystem::path& directory() const { return directory_; }

    std::filesystem::path fileURL(const std::string& canonicalRoot) const;
    std::filesystem::path legacyFileURL(const FileURL& root) const;
    // The old-format file of a root already resolved (or of the path as it
    // is, when it does not resolve).
    std::filesystem::path legacyFileOf(std::string resolvedPath) const;

    std::optional<Entry> load(const std::string& canonicalRoot) const;
    // The entry of a project root; `entry` first deletes the legacy file.
    std::optional<Entry> entry(const FileURL& root) const;
    std::optional<Entry> peek(const FileURL& root) const;

    static RepoVerdict stripEvidence(const RepoVerdict& verdict);
    static bool isPartial(const RepoVerdict& verdict);
    // A high git-hook finding whose reason is not the bare hooks setting.
    static bool gitRunsRepoCode(const RepoVerdict& verdict);

    // A copy holding the gate token read now (present but empty without a
    // valid token).
    RepoVerdictCache forCLI() const;
    // The command-line checker's handle: the standard folder under `home`,
    // the checker's cache key, a fresh life cycle and the real gate, taken
    // with forCLI() once.
    static RepoVerdictCache forCLI(const std::filesystem::path& home);
    // A copy bound to the lifecycle's current generation.
    RepoVerdictCache admitted() const;
    bool isAdmitted(const Lifecycle::State& state) const;
    // Runs `body` when the write is admitted; otherwise logs and gives false.
    bool withWrite(const std::function<bool()>& body) const;
    // Seals `entry` into the file of its verdict's canonical root.
    bool writeRecord(const Entry& entry, const SymmetricKey& key) const;

    // Caches a stable verdict, merged with the current entry; the outcome is
    // only logged.
    void store(const RepoVerdict& verdict, Pass pass) const;
    // The merge and write, under an admitted write; true when written.
    bool storeLocked(const RepoVerdict& verdict, Pass pass, const SymmetricKey& key) const;
    // Records the user's trust in the cached version of `root` when `accept`
    // takes its entry.
    bool recordTrust(const FileURL& root, const std::function<bool(const Entry&)>& accept) const;
    // Forgets a project: its cache file, its legacy file and both markers.
    void remove(const FileURL& root) const;

    // ---- shown versions ----
    // The trusted fingerprint that the project on disk still has.
    static std::optional<std::string> trustedBaseline(const std::optional<Entry>& entry);
    // Nobody rewrote the entry during the scan, the fresh verdict is
    // complete and watches nothing new, and the baseline still holds.
    bool baselineHolds(const RepoVerdict& verdict, const std::optional<Entry>& entry,
                       const std::optional<std::string>& baseline) const;
    // Nothing new to raise.
    bool staysWithinTrust(const RepoVerdict& verdict, const std::optional<Entry>& entry,
                          const std::optional<std::string>& baseline) const;
    // Records the summary that a raised notice showed, under the life-cycle
    // lock; the caller holds the gate exclusively.
    void recordShown(const RepoVerdict& verdict, const std::optional<Entry>& entry, bool listingCutShown,
                     const std::optional<std::string>& worktree) const;
    // The same, taking the gate's exclusive lock for at most `within` first
    // (nothing is recorded without it); the recording runs as a task of its
    // own, which the caller awaits, before the lock is released.
    Task<void> recordShown(RepoVerdict verdict, std::optional<Entry> entry, Duration within, bool listingCutShown,
                           std::optional<std::string> worktree,
                           TaskClock& clock = TaskClock::continuous()) const;
    // The guard's check of the current entry before trust from a notice is
    // recorded; any answer but `done` is passed through.
    using TrustCheck = std::function<GuardActionOutcome(const Entry&)>;
    // Records trust for exactly the version a notice showed: only while the
    // notice's activation is still at `generation`, this copy is admitted,
    // the project folder is still the folder the notice was made for
    // (`rootID`, `targetID`) and the cached verdict is still `verdict`. Runs
    // under the activation's lock, then the life cycle's, across the check.
    GuardActionOutcome trustShown(const RepoVerdict& verdict, const std::optional<ShownFile::ID>& rootID,
                                  const std::optional<ShownFile::ID>& targetID, Lifecycle& activation,
                                  std::int64_t generation, const TrustCheck& check) const;
    // "device:inode:size:seconds.nanoseconds" of the root's cache file, "-"
    // when it cannot be examined; absent when the root is not canonical.
    std::optional<std::string> cacheFileStamp(const FileURL& root) const;
    // The identity a notice records of its project root: `ShownFile::ID::of`
    // with the root folder's own size and modification time as its content
    // stamp, so that an entry added to or removed from the folder changes it.
    static std::optional<ShownFile::ID> rootIdentity(const FileURL& root);
    // The device and inode of a folder (links followed).
    static std::optional<ShownFile::ID> folderIdentity(const FileURL& folder);

    // ---- life cycle and sweeps ----
    // Beside the cache folder: its name with ".lock" and ".gate" appended.
    std::filesystem::path gateLockURL() const;
    std::filesystem::path gateTokenURL() const;
    // Removes the gate token, closes the life cycle and renames the folder
    // aside (or clears it in place when it cannot be renamed).
    bool closeAndSetAside() const;
    // Sets the folder aside and sweeps every set-aside folder.
    bool forgetAll() const;
    bool sweepAside() const;
    // Deletes the legacy ".json" files and, when asked, both marker folders.
    bool forgetLegacy(bool markers) const;
    bool hasAllowed() const;
    // Whether anything of the cache remains on disk.
    bool hasLeftovers() const;
    const std::shared_ptr<Lifecycle>& lifecycle() const { return lifecycle_; }

    // The marker folders that the shell integration reads.
    static constexpr std::string_view gitHeldFolder = "git-held";
    static constexpr std::string_view gitAllowedFolder = "git-allowed";
    // directory/F/<canonical root>/.held (for "git-held") or .ok.
    std::optional<std::filesystem::path> markerURL(std::string_view folder, const FileURL& root) const;
    // Whether `recordTrust` could write now: there is a sealing key and, for
    // the command-line copy, a gate token that is still current.
    bool canRecordTrust() const;
    void setMarker(std::string_view folder, const FileURL& root, bool on) const;

private:
    bool setAsideLocked(Lifecycle::State& state) const;
    GuardActionOutcome trustShownLocked(const Lifecycle::State& state, const RepoVerdict& verdict,
                                        const std::optional<ShownFile::ID>& rootID,
                                        const std::optional<ShownFile::ID>& targetID, const TrustCheck& check) const;
    void recordShownLocked(const Lifecycle::State& state, const RepoVerdict& verdict, const std::optional<Entry>& entry,
                           bool listingCutShown, const std::optional<std::string>& worktree) const;
    std::filesystem::path directory_;
    Key key_;
    std::shared_ptr<Lifecycle> lifecycle_;
    std::shared_ptr<const RepoCacheGateAccess> gate_;
    std::optional<std::int64_t> admittedIn_{};
    std::optional<std::optional<std::string>> cliToken_{};
};

std::string_view toString(RepoVerdictCache::Pass pass);

}  // namespace tarnu
