#pragma once
// The small records the guard host keeps to itself and the rules it applies
// to them everywhere: the key under which it remembers held findings, the
// trace of held pastes left out of the held list, why a notice was not held,
// what a project recheck was admitted against, the sink of one paste run,
// and the predicates over notices and dismissals (version binding, kind
// cover, checkup listing, project-stop levels, expiry) with the bounded
// lists of recent notice ids. None of them is written to a file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/continuation.h"
#include "core/async/task.h"
#include "core/findings/json_coding.h"
#include "core/findings/risk_level.h"
#include "core/foundation/shown_file.h"
#include "core/base/uuid.h"
#include "core/guard-host/guard_host_support.h"
#include "core/guard-host/host_state.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/guard_protocols.h"
#include "core/guard/guard_id.h"
#include "core/repo-notices/repo_notice_pending_copy.h"
#include "ledger/key_labels.h"

namespace tarnu {

// The key of the held findings maps: one guard's notices about one subject.
struct FindingKey {
    GuardID guardID;
    NoticeSubject subject;
    // The repository guard's key of a project.
    bool isRepoProject() const {
        return guardID.rawValue == "repo" && std::holds_alternative<NoticeSubject::Project>(subject.value);
    }
    bool operator==(const FindingKey&) const = default;
};

// A held paste left out of the held list: when it was raised and how many
// holds it stands for (its facts' count within 1…1000, 1 without one).
struct OmittedHold {
    static constexpr std::int64_t maxHolds = 1000;
    // The most entries the host keeps.
    static constexpr std::size_t maxEntries = 1000;

    Date at{};
    std::int64_t holds = 1;

    // The trace of a held paste notice.
    static OmittedHold of(const GuardNotice& notice);
    bool operator==(const OmittedHold&) const = default;
};

// Why `hold` did not hold a notice.
enum class HoldRefusal { released, retired, policy };

// What a project recheck was admitted against: the pending copy the
// retirement state still keeps, or else the shown notice; never both.
struct RecheckAdmission {
    std::optional<RepoNoticePendingCopy> held{};
    std::optional<GuardNotice> shown{};

    // A pending copy wins; with an occurrence, only a copy whose notice
    // matches it counts, and a copy that does not match refuses the
    // admission. Without a pending copy, the shown notice; without either,
    // none.
    static std::optional<RecheckAdmission> admit(std::optional<RepoNoticePendingCopy> pending,
                                                 const std::optional<GuardNoticeOccurrence>& occurrence,
                                                 std::optional<GuardNotice> shown);
    bool operator==(const RecheckAdmission&) const = default;
};

// What the paste run bookkeeping of the host holds, for the test of whether
// a run is still the current one.
struct PasteRunState {
    std::optional<std::uint64_t> pasteRun{};
    std::uint64_t pasteGeneration = 0;
    bool halted = false;
    bool pasteEnabled = false;

    // The run of `generation` is the one in progress, its generation has not
    // ended, the host runs and the paste guard is switched on.
    bool isCurrent(std::uint64_t generation) const;
};

// The operations of the guard host that a paste run's sink reaches. The
// handlers of the run act only while the run of `generation` is current
// (`PasteRunState::isCurrent`) and only on the notices `PasteRunSink::takes`
// lets through, tested in the same turn of the host's executor as the
// change they guard.
class PasteRunHost {
public:
    virtual ~PasteRunHost() = default;
    virtual Task<void> report(const ScanReport& report, const GuardID& from) = 0;
    virtual Task<void> notice(const GuardNotice& notice, const NoticeLane& lane) = 0;
    virtual Task<void> pasteRunIncomplete(AnalysisIncomplete incomplete, std::uint64_t generation) = 0;
    virtual Task<void> pasteRunUpdate(const GuardNotice& notice, std::uint64_t generation) = 0;
    virtual Task<void> pasteRunSettle(const GuardNotice& notice, std::uint64_t generation) = 0;
    virtual Task<void> pasteRunRecount(const GuardNotice& notice, std::uint64_t generation) = 0;
};

// The sink of one run of the paste guard. Notices and reports reach the host
// whatever the run; the run's own reports carry its generation, so a sink
// of an ended run changes nothing through them.
class PasteRunSink final : public GuardSink {
public:
    enum class Operation { update, settle, recount };

    PasteRunSink(std::shared_ptr<PasteRunHost> host, std::uint64_t generation)
        : host_(std::move(host)), generation_(generation) {}

    std::uint64_t generation() const { return generation_; }

    // Whether a run handler may act on the notice: a notice of the paste
    // guard of kind `suspiciousPaste`, with a specified occurrence for a
    // settle or a recount.
    static bool takes(Operation operation, const GuardNotice& notice);

    Task<void> incomplete(AnalysisIncomplete incomplete) override;
    Task<void> report(const ScanReport& report, const GuardID& from) override;
    Task<void> notice(const GuardNotice& notice) override;
    Task<void> notice(const GuardNotice& notice, const NoticeLane& lane) override;
    Task<void> nothingToRaise(const NoticeSubject&, const GuardID&, std::optional<CheckScope>) override { co_return; }
    Task<void> observed(const GuardNotice&) override { co_return; }
    Task<void> update(const GuardNotice& notice) override;
    Task<void> settle(const GuardNotice& notice) override;
    Task<void> recount(const GuardNotice& notice) override;

private:
    std::shared_ptr<PasteRunHost> host_;
    std::uint64_t generation_;
};

// The one start or switch-off in flight for a guard.
struct StartOperation {
    Uuid ticket{};
    const void* producer = nullptr;  // the guard object; compared, never dereferenced
    std::optional<PackInstanceToken> packInstance{};
    bool operator==(const StartOperation&) const = default;
};

enum class PackDrainResult { drained, timedOut, cancelled };

// One pack start suspended until an older instance's operation drained:
// its instance, its one-shot continuation and the timer that ends it at the
// deadline.
struct PackDrainWaiter {
    PackInstanceToken instance;
    Continuation<PackDrainResult> continuation;
    TaskHandle timer{};
};

// A list of recent notice ids, oldest first, kept to its newest
// `host_records::maxRecentIDs` by `host_records::appendRecent`.
using RecentIDs = std::vector<Uuid>;

namespace host_records {

// Whether a dismissal of the notice binds to the version of its subject.
bool bindsToVersion(const GuardNotice& notice);

// Whether a checkup may list the notice: a built-in guard other than the
// clipboard's, not about the clipboard or a session-bound omission, of low
// or medium risk.
bool isListable(const GuardNotice& notice);

// The fixed label that opens the content of a project-stop dismissal and
// its tag.
inline constexpr std::string_view projectStopMarker = KeyLabels::projectStopMarker;

// The item keys and levels of a project-stop dismissal's content: the
// marker, then "key:level" pieces joined by ","; a key of exactly 32 bytes,
// a level that is a decimal integer 0 to 3 (a leading sign and leading
// zeros are accepted). Any other piece, or no piece, gives
// none; a later key replaces an earlier one.
std::optional<std::map<std::string, RiskLevel>> projectStopLevels(const std::optional<std::string>& content);

// How many ids a recent-id list keeps.
inline constexpr std::size_t maxRecentIDs = 64;

// Appends the id, then drops the oldest ids until at most `maxRecentIDs`
// remain: the list keeps the newest in the order of their appends, however
// old. It never looks for duplicates; callers that must not append an id
// twice test membership first.
void appendRecent(const Uuid& id, RecentIDs& list);
// Whether the list holds the id: the one lookup of every recent-id list.
bool holdsRecent(const RecentIDs& list, const Uuid& id);
// Takes every entry of the id out of the list.
void dropRecent(RecentIDs& list, const Uuid& id);

// Whether the notice was raised more than seven days before `now`.
bool isOlderThanSevenDays(const GuardNotice& notice, Date now);

}  // namespace host_records

}  // namespace tarnu

// The guard id's text, then the subject.
template <>
struct std::hash<tarnu::FindingKey> {
    std::size_t operator()(const tarnu::FindingKey& key) const noexcept {
        std::size_t h = std::hash<std::string>{}(key.guardID.rawValue);
        return h ^ (std::hash<tarnu::NoticeSubject>{}(key.subject) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
