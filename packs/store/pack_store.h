#pragma once
// The pack store: where the versions of the packs a user installed or added
// are kept, what each must pass before it is kept, and the operations that
// take a version in, stage and promote it, roll it back, remove it, offer it
// for consent, record the consent, enable it and load it under a lease of
// the store's activation gate.
//
// Layout under the root: packs.v1.json (the records), Packs/<catalog>/
// <pack>/<digest>/ (one folder per kept version: its manifest and every
// listed file), transient Packs/.staging-<UUID> folders, and the query
// dry runs' private work folder "tarnu-sql".
//
// The store is an actor: every operation runs on its serial executor
// "tarnu.packs"; all reading, hashing and validating of pack files runs on
// its own serial executor "tarnu.packs.validate", and every operation reads
// the records again after such a step. A change is written to the state file
// first; the records in memory are replaced only after the write succeeded.
// Every refusal is a PackError.
#include <chrono>
#include <exception>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/async/actor.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "packs/activation/activation_gate.h"
#include "packs/format/file_list.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_limits.h"
#include "packs/format/sem_ver.h"
#include "packs/origins/pack_denylist.h"
#include "packs/origins/pack_origin.h"
#include "packs/store/pack_state.h"
#include "packs/trust/loaded_pack.h"
#include "packs/trust/trust_tier.h"
#include "packs/validator/pack_validator.h"

namespace tarnu {

class PackStore final : public Actor, public std::enable_shared_from_this<PackStore> {
public:
    using Record = PackState::Record;
    using Consent = PackState::Consent;
    using Records = PackState::Records;
    using RuleCompilers = PackValidator::RuleCompilers;

    // One query dry run known to pass.
    struct DryRunPass {
        std::string pack;
        std::string catalog;
        std::string helper;
        PackLimits limits;
        std::string mode;
        bool operator==(const DryRunPass&) const = default;
    };
    struct DryRunPassHash {
        std::size_t operator()(const DryRunPass& pass) const noexcept;
    };

    static constexpr std::size_t maxAdded = 8;
    static constexpr std::size_t maxDryRunPasses = 4096;

    // Everything the store is opened with.
    struct Setup {
        std::filesystem::path root;
        std::optional<std::filesystem::path> sqlHelper;
        RuleCompilers compilers;
        std::vector<Duration> retryDelays;  // empty: one delay of 60 s
        PackDenylist denylist = PackDenylist::shipped();
        TaskClock* clock = nullptr;                 // absent: the continuous clock
        std::shared_ptr<Executor> target = nullptr;  // where both executors run; absent: the shared pool
    };

    // 1, 2, 4, 8, 16, 32 and 60 seconds.
    static const std::vector<Duration>& standardRetryDelays();
    // Application Support/Tarnu under the home folder.
    static std::filesystem::path defaultDirectory();

    // The store at `directory` with the installed SQL helper and rule
    // compilers; never fails.
    static std::shared_ptr<PackStore> open(std::filesystem::path directory);
    static std::shared_ptr<PackStore> open(std::filesystem::path directory,
                                           std::optional<std::filesystem::path> sqlHelper, RuleCompilers compilers);
    // The designated opening: reads the records, blocks denied versions,
    // saves what that changed, seeds the gate with every revoked digest and
    // sweeps left-over staging folders. Never fails.
    static std::shared_ptr<PackStore> open(Setup setup);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path packsDirectory() const { return root_ / PackState::packsFolderName; }
    ActivationGate& gate() const { return *gate_; }

    // The refusals of the trust check; the ai one for "ai.classify".
    static const PackError& untrustedSealedRaw();
    static const PackError& untrustedAI();
    // Refuses a raw-byte capability or "ai.classify" of an untrusted pack,
    // and (for every tier) the first rule name, in sorted order, among the
    // rule ids of the shipped packs.
    static void checkTrust(const ValidatedPack& pack, TrustTier tier);
    static void checkTrust(const ValidatedPack& pack, TrustTier tier, const std::set<std::string>& bundledRules);
    // Creates the file new with the bytes, mode 0600, beneath the open
    // folder; never through a link. Throws std::system_error.
    static void writePrivateFile(int folder, const std::string& name, std::string_view bytes);

    // Reads.
    Task<std::optional<Record>> record(PackKey key);
    Task<std::vector<Record>> all();
    Task<bool> unsaved();

    // Versions.
    Task<ConsentCandidate> install(std::filesystem::path folder, PackKey key, SemVer coreVersion, bool coSigned,
                                   PackLimits limits);
    Task<ConsentCandidate> stage(std::filesystem::path folder, PackKey key, SemVer coreVersion, bool coSigned,
                                 PackLimits limits);
    Task<void> promote(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits);
    // Promotes only an update the consent already covers; false changes nothing.
    Task<bool> promote(PackKey key, std::string staged, std::string running, SemVer coreVersion, bool coSigned,
                       PackLimits limits);
    Task<bool> stagedIsCovered(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits);
    Task<void> dropStaged(PackKey key, std::string digest);
    Task<void> rollback(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits);
    Task<void> remove(PackKey key);

    // Consent and running.
    Task<LoadedPack> load(PackKey key, SemVer coreVersion, bool coSigned, PackLimits limits);
    Task<std::optional<PackActivation>> activation(PackKey key);
    Task<ConsentCandidate> loadForConsent(PackKey key, bool staged, SemVer coreVersion, bool coSigned,
                                          PackLimits limits);
    Task<void> consent(ConsentCandidate candidate);
    Task<void> setEnabled(PackKey key, bool enabled);
    Task<void> revoke(PackKey key, std::string digest);
    bool isDenied(const PackKey& key, std::string_view digest) const { return gate_->isDenied(key, digest); }

    // Packs added by link ("linked") or folder ("local"): the version must
    // be the one shown, one key keeps one source, at most eight run.
    Task<ConsentCandidate> installAdded(std::filesystem::path folder, PackKey key, PackOrigin origin,
                                        std::string digest, SemVer coreVersion, PackLimits limits);
    Task<ConsentCandidate> stageAdded(std::filesystem::path folder, PackKey key, PackOrigin origin,
                                      std::string digest, SemVer coreVersion, PackLimits limits);

    // For tests: what the store remembers of its dry runs and helpers.
    Task<std::size_t> dryRunPassCount();
    Task<std::optional<std::string>> helperDigestForTests();

    explicit PackStore(Setup setup);

private:
    struct Checked {
        std::filesystem::path directory;
        VerifiedFiles files;
        ValidatedPack pack;
        TrustTier tier;
    };
    struct Rechecked {
        ValidatedPack pack;
        VerifiedFiles files;
        TrustTier tier;
    };

    // Deletes a placed version that an operation refused after placing it,
    // unless the record names it.
    void discardUnnamed(const PackKey& key, const std::string& digest);
    struct DiscardOnRefusal {
        DiscardOnRefusal(PackStore& store, PackKey key, std::string digest)
            : store(store), key(std::move(key)), digest(std::move(digest)) {}
        ~DiscardOnRefusal() {
            if (std::uncaught_exceptions() > exceptions) store.discardUnnamed(key, digest);
        }
        DiscardOnRefusal(const DiscardOnRefusal&) = delete;
        DiscardOnRefusal& operator=(const DiscardOnRefusal&) = delete;
        PackStore& store;
        PackKey key;
        std::string digest;
        int exceptions = std::uncaught_exceptions();
    };

    std::filesystem::path packFolder(const PackKey& key) const;
    // Packs/<catalog>/<pack>/<digest>; absent for a text that is not a digest.
    static std::optional<std::filesystem::path> versionPath(const std::filesystem::path& packs, const PackKey& key,
                                                            std::string_view digest);
    // The version's folder; throws PackError invalidValue for a text that is
    // not a digest.
    std::filesystem::path versionFolder(const PackKey& key, const std::string& digest) const;
    static PackError notADigest(const PackKey& key);
    void removeVersion(const PackKey& key, const std::string& digest);
    void dropIfUnused(const PackKey& key, const std::string& digest);
    std::filesystem::path place(const VerifiedFiles& files, const PackKey& key, const PackLimits& limits);
    Task<std::optional<std::string>> currentHelperDigest();
    Task<Checked> checkAndPlace(std::filesystem::path folder, PackKey key, SemVer coreVersion, bool coSigned,
                                PackLimits limits);
    Task<Rechecked> recheck(PackKey key, std::string digest, Record copy, SemVer coreVersion, bool coSigned,
                            PackLimits limits);
    void refuseIfDenied(const PackKey& key, const std::optional<PackOrigin>& origin, const std::string& digest);
    void admitVersion(const PackKey& key, const std::optional<PackOrigin>& origin, const std::string& digest,
                      const std::optional<std::string>& shown);
    void commitRecord(Record record, bool refreshGate);
    // Takes the record by value: committing replaces the records it came from.
    void commitPromotion(Record current, const std::string& digest, const ValidatedPack& pack, TrustTier tier);
    void noteRevoked(const PackKey& key, const std::string& digest);
    void scheduleSaveRetry(std::size_t attempt);
    static Task<void> retryAfter(std::weak_ptr<PackStore> store, TaskClock* clock, Duration delay,
                                 std::size_t attempt);
    void retrySave(std::size_t attempt);
    std::optional<PackActivation> activationWith(const PackKey& key, std::optional<TrustTier> tier);
    // Applies the consent carry-over of a version that becomes the running one.
    void carryConsent(Record& record, const ValidatedPack& pack, TrustTier tier) const;
    bool covers(const Record& record, const ValidatedPack& pack, TrustTier tier) const;
    static std::optional<std::map<std::string, std::string>> packNames(const ValidatedPack& pack);
    void ensureRoot() const;

    // The opening's steps.
    static bool blockAtLaunch(const PackDenylist& denylist, Records& records, const std::filesystem::path& packs);
    static void sweepStaging(const std::filesystem::path& packs);

    std::filesystem::path root_;
    std::optional<std::filesystem::path> sqlHelper_;
    std::shared_ptr<SerialExecutor> validation_;
    std::unordered_set<DryRunPass, DryRunPassHash> dryRunPassed_;
    std::optional<std::string> helperDigest_;
    RuleCompilers compilers_;
    Records records_;
    std::unique_ptr<ActivationGate> gate_;
    bool unsaved_ = false;
    std::vector<Duration> retryDelays_;
    PackDenylist denylist_;
    TaskClock* clock_;
};

}  // namespace tarnu
