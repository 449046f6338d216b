#pragma once
// The small records the guard host keeps beside the guard model: the
// deferred publication that coalesces its change signal into one call on
// the main executor, the pack-instance token and the sink that stamps every
// notice of a pack guard with it, the provenance of the notices it issued,
// the read-only picture of its held notices, and three helpers over notice
// lists. None of them reaches a file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/async/executor.h"
#include "core/async/task.h"
#include "core/base/uuid.h"
#include "core/guard-host/host_state.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/guard_protocols.h"
#include "core/guard/budget_lane.h"
#include "core/guard/guard_id.h"
#include "core/guard/guard_notice_occurrence.h"
#include "ledger/symmetric_key.h"

namespace tarnu {

// One call of `changed` on the main executor for any number of changes made
// before the pending publication runs.
class DeferredPublication {
public:
    explicit DeferredPublication(std::function<void()> changed)
        : inner_(std::make_shared<Inner>(Inner{std::move(changed), false})) {}

    // On the host's serial executor, after a change: unless one is pending,
    // starts a task there that clears `scheduled` and, unless `halted` then
    // answers true (as it should for a host that is gone), calls `changed`
    // on the main executor.
    void publish(const std::shared_ptr<Executor>& hostExecutor, std::function<bool()> halted);

    bool scheduled() const { return inner_->scheduled; }
    void setChanged(std::function<void()> changed) { inner_->changed = std::move(changed); }

private:
    struct Inner {
        std::function<void()> changed;
        bool scheduled;
    };
    std::shared_ptr<Inner> inner_;
};

// The identity of one installed pack guard instance.
struct PackInstanceToken {
    Uuid value;
    GuardID guardID;
    // The guard object; compared, never dereferenced.
    const void* producer = nullptr;

    // A token with a fresh random value.
    static PackInstanceToken mint(GuardID guardID, const void* producer);

    bool operator==(const PackInstanceToken&) const = default;
};

// The sink of a started pack guard: every notice, whatever its lane, and
// every update go to `emit` with the sink's token; everything else is
// dropped.
class PackInstanceSink final : public GuardSink {
public:
    using Emit = std::function<Task<void>(GuardNotice, PackInstanceToken)>;

    PackInstanceSink(PackInstanceToken instance, Emit emit) : instance_(std::move(instance)), emit_(std::move(emit)) {}

    const PackInstanceToken& instance() const { return instance_; }

    Task<void> incomplete(AnalysisIncomplete) override { co_return; }
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice& notice) override { co_await emit_(notice, instance_); }
    Task<void> notice(const GuardNotice& notice, const NoticeLane&) override { co_await emit_(notice, instance_); }
    Task<void> nothingToRaise(const NoticeSubject&, const GuardID&, std::optional<CheckScope>) override { co_return; }
    Task<void> observed(const GuardNotice&) override { co_return; }
    Task<void> update(const GuardNotice& notice) override { co_await emit_(notice, instance_); }
    Task<void> recount(const GuardNotice&) override { co_return; }
    Task<void> settle(const GuardNotice&) override { co_return; }

private:
    PackInstanceToken instance_;
    Emit emit_;
};

// Which notices the host issued, in which lane and epoch, and which notices
// each guard's last finished checkup produced.
struct NoticeProducerProvenance {
    struct Ownership {
        GuardNotice notice;
        NoticeLane lane;
        std::optional<std::int64_t> epoch;
    };

    std::unordered_map<Uuid, GuardNotice> producers{};
    std::unordered_map<Uuid, Ownership> ownership{};

    // Replaces the guard's producers by the notices of its checkup that are
    // alone (or identical) under their id and are its own, and records each
    // as issued in the own lane without an epoch.
    void recordCheckup(const std::vector<GuardNotice>& notices, const GuardID& guardID);
    // Whether the host issued this very notice, in this lane (and epoch,
    // when given), with a matching occurrence.
    bool shows(const GuardNotice& notice, const NoticeLane& lane, std::optional<std::int64_t> epoch) const;
};

struct HostHeldOwnLaneRepresentative {
    GuardNotice notice;
    bool operator==(const HostHeldOwnLaneRepresentative&) const = default;
};

// The occurrences of the current own-lane copies by notice id. Any two are
// equal, which keeps them out of the snapshot's equality.
struct OwnLaneCopies {
    std::unordered_map<Uuid, GuardNoticeOccurrence> occurrences{};
    bool operator==(const OwnLaneCopies&) const { return true; }
};

// The picture of the held (waiting) notices that the host publishes.
class GuardHeldSnapshot {
public:
    explicit GuardHeldSnapshot(std::vector<GuardNotice> notices = {}) : notices_(std::move(notices)) {}

    // From the host's waiting notices, the ids of its external and community
    // notices in the digest, its own-lane waiting notices, the ids excluded
    // from the own lane, and its provenance.
    static GuardHeldSnapshot collect(std::vector<GuardNotice> notices, const std::unordered_set<Uuid>& excludedIDs,
                                     const std::vector<GuardNotice>& ownWaiting,
                                     const std::unordered_set<Uuid>& ownExcludedIDs,
                                     const std::unordered_map<Uuid, GuardNotice>& producers,
                                     const std::unordered_map<Uuid, NoticeProducerProvenance::Ownership>& ownership);

    const std::vector<GuardNotice>& notices() const { return notices_; }
    const std::vector<HostHeldOwnLaneRepresentative>& ownLaneRepresentatives() const { return representatives_; }

    // Whether the notice is the current own-lane copy of its id (two
    // unspecified occurrences are the same copy).
    bool isOwnLane(const GuardNotice& notice) const;

    // Set by the host after `collect`.
    std::int64_t omittedHeldPastes = 0;
    std::vector<HostState::Unlisted> unlistedCheckup{};
    std::unordered_set<Uuid> restoredCheckupIDs{};
    std::unordered_set<Uuid> restoredActionIDs{};
    std::optional<Date> stateLostAt{};

    bool operator==(const GuardHeldSnapshot&) const = default;

private:
    std::vector<GuardNotice> notices_;
    std::vector<HostHeldOwnLaneRepresentative> representatives_{};
    OwnLaneCopies ownLane_{};
};

namespace guard_host_support {

// For each listed position whose id is not excluded: the one distinct fresh
// notice of the same id, guard and subject whose occurrence is specified and
// differs from the listed one.
std::map<std::size_t, GuardNotice> newerOccurrences(const std::vector<GuardNotice>& listed,
                                                    const std::vector<GuardNotice>& fresh,
                                                    const std::unordered_set<Uuid>& excluded);

// The dismissal tags of the guard and each subject, in the set's order; a
// subject without a tag (a text that is not UTF-8) is left out.
std::vector<std::string> dismissalTags(const std::unordered_set<NoticeSubject>& subjects, const GuardID& guardID,
                                       const SymmetricKey& key);

// Whether some notice is a repository notice with a check scope.
bool holdsOpenTimeRepoNotice(const std::vector<GuardNotice>& notices);

}  // namespace guard_host_support

}  // namespace tarnu
