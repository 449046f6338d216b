#pragma once
// The consumer of paste event streams in the desktop engine. A held
// high-risk paste becomes one "Risky command held in Terminal" notice for
// the guard host (external lane); repeated holds of the same paste fold into
// it with a hold count; "ran" and "cleared" posts are applied only when they
// are fresh (15 s), not replayed, belong to a hold the processor knows and
// carry the keyed proof made from that hold's digest; analyses cut short are
// reported at most once per reason in 30 s and five times a minute. Every
// path another process can trigger is limited per key and per minute, and
// every map is bounded by age or count.
//
// An actor: the two loops of `run` only take items from their streams and
// hop onto the processor for each. Nothing is persisted; a new processor
// starts empty.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/async/actor.h"
#include "core/async/task.h"
#include "core/findings/json_coding.h"
#include "core/base/uuid.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/guard_protocols.h"
#include "core/sensors/push_sensor.h"
#include "paste/events/external_flag_limit.h"
#include "paste/events/paste_event_streams.h"
#include "paste/seals/held_spool.h"
#include "rules/analysis/held_paste_record.h"

namespace tarnu {

class PasteEventProcessor final : public Actor, public std::enable_shared_from_this<PasteEventProcessor> {
public:
    using Now = std::function<Instant()>;
    using WallNow = std::function<Date()>;

    static constexpr Duration limitSpan = std::chrono::seconds(30);
    static constexpr std::int64_t limitPerMinute = 5;
    static constexpr Duration repeatSpan = std::chrono::seconds(30);      // lastNotice, counted, a repeated hold
    static constexpr Duration heldAge = std::chrono::seconds(604'800);   // held, cleared
    static constexpr Duration spentAge = std::chrono::seconds(30);
    static constexpr Duration freshness = std::chrono::seconds(15);
    static constexpr std::size_t mapCap = 64;  // held, counted, clearedHolds

    static constexpr std::string_view heldTitle = "Risky command held in Terminal";
    static constexpr std::string_view ranTitle = "Held command run anyway";

    struct Held {
        PasteHeldRecord record;
        GuardNotice notice;
        Date at;
    };
    struct Raised {
        GuardNotice notice;
        Instant at;
    };
    struct Counted {
        Date at;
        GuardNotice card;
    };

    // What the processor knows, with the bookkeeping its paths share. Plain
    // data: the processor touches it only on its own executor.
    struct Memory {
        ExternalFlagLimit detections;          // held findings without a record
        ExternalFlagLimit recordedDetections;  // held findings with one
        ExternalFlagLimit statuses;            // incomplete reasons
        std::unordered_map<std::string, Held> held;
        std::unordered_map<std::string, Raised> lastNotice;
        std::unordered_map<std::string, Counted> counted;
        std::unordered_map<std::string, Date> spent;
        std::unordered_map<std::string, Date> cleared;
        std::vector<std::pair<Uuid, std::int64_t>> clearedHolds;  // oldest first

        // Drops the reference's cleared mark, ages out holds older than 7
        // days, evicts the earliest when 64 remain, then stores.
        void rememberHeld(const PasteHeldRecord& record, const GuardNotice& notice, Date at);
        // Ages out counts 30 s old, evicts the earliest when 64 remain, then
        // stores unless the reference is counted already.
        void rememberCounted(const std::string& ref, const GuardNotice& notice, Date at);
        // Every count of the notice's id takes this version.
        void refreshCounted(const GuardNotice& notice);
        // The newest known version: the raised one, else the counted one,
        // else the given one.
        GuardNotice latestNotice(const GuardNotice& notice) const;

        std::optional<std::int64_t> clearedHoldsOf(const Uuid& id) const;
        // Stores a count, evicting the oldest entry when 64 others are kept.
        void setClearedHolds(const Uuid& id, std::int64_t count);
    };

    static std::shared_ptr<PasteEventProcessor> make(std::shared_ptr<GuardSink> sink,
                                                     std::shared_ptr<PushSensor> sensor,
                                                     std::optional<PasteHeldSpool> spool, Now now = nullptr,
                                                     WallNow wallNow = nullptr,
                                                     std::shared_ptr<Executor> target = nullptr);

    // Consumes the streams until both have ended; cancelling the running
    // task cancels both loops (the owner also calls `cancelInput`, which
    // ends them while they wait).
    Task<void> run(PasteEventStreams streams);

    // The admission key of a hold: the concept's raw name, or with a record
    // the raw name, host and terminal joined by U+001F.
    static std::string heldLimitKey(RuleConcept concept_, const std::optional<PasteHeldRecord>& record);

    // A copy of what the processor knows, taken on its executor.
    Task<Memory> memory();

    PasteEventProcessor(std::shared_ptr<GuardSink> sink, std::shared_ptr<PushSensor> sensor,
                        std::optional<PasteHeldSpool> spool, Now now, WallNow wallNow,
                        std::shared_ptr<Executor> target);

private:
    Task<void> consumeDetections(AsyncStream<PasteEvent> detections);
    Task<void> consumeStatuses(AsyncStream<AnalysisIncomplete::Reason> statuses);
    Task<void> handle(PasteEvent event);
    Task<void> status(AnalysisIncomplete::Reason reason);
    Task<void> hold(RuleConcept concept_, std::optional<AnalysisIncomplete::Reason> reason,
                    std::optional<std::string> ref);
    Task<void> ran(std::string ref, std::int64_t at, std::string proof);
    Task<void> cleared(std::string ref, std::int64_t at, std::string proof);

    enum class PostKind { ran, cleared };
    // The hold a ran or cleared post may act on, or absent after its log line.
    std::optional<Held> accept(PostKind kind, const std::string& ref, std::int64_t at, const std::string& proof,
                               const std::string& replayKey, Date date);

    const std::shared_ptr<GuardSink> sink_;
    const std::shared_ptr<PushSensor> sensor_;
    const Now now_;
    const std::optional<PasteHeldSpool> spool_;
    const WallNow wallNow_;
    Memory memory_;
};

}  // namespace tarnu
