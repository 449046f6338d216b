/*
 * Turns paste events into guard notices and keeps the memory that links later posts to them. `run`
 * drains two streams: reasons go to `status`, and `handle` sends high-risk findings to `hold` and
 * the other posts to `ran` or `cleared`. `hold` stores each hold it keeps by reference, and the
 * other two can act only on a hold that `accept` finds there, so a hold must come before its
 * posts. All paths share `memory_`, and each finishes its changes there before it awaits the sink,
 * so whatever runs during that wait sees the new state.
 */
#include "paste/events/paste_event_processor.h"

#include <algorithm>
#include <cmath>

#include <openssl/crypto.h>

#include "core/guard/guard_id.h"
#include "paste/events/paste_columns.h"
#include "paste/seals/held_seal.h"
#include "platform/log.h"

namespace tarnu {

namespace {

// Built on the first call and shared by all later ones.
const log::Logger& logger() {
    static const log::Logger paste("paste");
    return paste;
}

// Findings of these two concepts stop in `handle` whatever their risk, so they never raise a held
// notice.
bool namesWorkLimit(RuleConcept concept_) {
    return concept_ == RuleConcept::tooLongToCheck || concept_ == RuleConcept::nestedTooDeep;
}

// The dereference relies on `issue()` giving an occurrence that has a value.
Uuid freshID() { return *GuardNoticeOccurrence::issue().value; }

// A host as a notice shows it: every "." as "[.]", so it is never a link.
std::optional<std::string> defanged(const std::optional<std::string>& host) {
    // An absent host stays absent, so the notice gets no host fact instead of an empty one.
    if (!host) return std::nullopt;
    std::string out;
    // Each dot adds two characters: "a.b.example.org" grows from 15 to 21, within the 22 reserved
    // here. A host with more dots only costs another allocation.
    out.reserve(host->size() + host->size() / 2);
    for (char c : *host) {
        if (c == '.') {
            out += "[.]";
        } else {
            out += c;
        }
    }
    return out;
}

// Whether a post's whole seconds lie more than 15 s from the wall clock, in
// either direction. Far-off seconds are judged before any exact arithmetic,
// so a 12-digit time cannot overflow the clock's nanoseconds.
bool isStale(std::int64_t at, Date date) {
    namespace chrono = std::chrono;
    const std::int64_t wallSeconds = chrono::duration_cast<chrono::seconds>(date.time_since_epoch()).count();
    // One second wider than the limit, so close calls are left to the exact check. With the clock
    // at 100.5 s, a post for second 85 passes here (85 is not below 84) and is refused below as
    // 15.5 s old.
    if (at > wallSeconds + 16 || at < wallSeconds - 16) return true;
    const auto difference = date.time_since_epoch() - chrono::duration_cast<Date::duration>(chrono::seconds(at));
    // Both comparisons are strict: a post exactly 15 s away is still fresh.
    return difference > PasteEventProcessor::freshness || difference < -PasteEventProcessor::freshness;
}

// The lengths must be compared first, since `CRYPTO_memcmp` reads the same number of bytes from
// both sides. Its running time does not depend on where the bytes differ, which `==` would not
// promise.
bool sameProof(const std::string& expected, const std::string& given) {
    return expected.size() == given.size() && CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

// A notice with its `count` fact replaced, rebuilt through the constructor
// so that its bounds apply again; the repository presentation goes.
GuardNotice withHoldCount(const GuardNotice& notice, std::optional<std::int64_t> count) {
    // Starts from all fields of the notice, so the id stays and lookups by id still find the new
    // version.
    GuardNotice::Init init = notice.fields();
    init.facts.count = count;
    return GuardNotice(std::move(init));
}

// Removes the entry with the earliest `at` (any one among equals).
template <typename Map, typename At>
void evictEarliest(Map& map, At at) {
    // `erase(begin())` on an empty map would be undefined.
    if (map.empty()) return;
    auto earliest = map.begin();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (at(it->second) < at(earliest->second)) earliest = it;
    map.erase(earliest);
}

}  // namespace

// ---- Memory ----------------------------------------------------------------

void PasteEventProcessor::Memory::rememberHeld(const PasteHeldRecord& record, const GuardNotice& notice, Date at) {
    // A paste held again is open again. If the mark stayed, `cleared` would ignore its next clear.
    cleared.erase(record.ref);
    // Age is measured from the `at` passed in, not from a clock; a repeat passes the time of the
    // first hold.
    std::erase_if(held, [&](const auto& entry) { return at - entry.second.at > heldAge; });
    // Room is made before the store, so the map never exceeds the cap.
    if (held.size() >= mapCap) evictEarliest(held, [](const Held& h) { return h.at; });
    held.insert_or_assign(record.ref, Held{record, notice, at});
}

void PasteEventProcessor::Memory::rememberCounted(const std::string& ref, const GuardNotice& notice, Date at) {
    // Runs before the `contains` check below, so an expired count of the same reference gives way
    // to the new one.
    std::erase_if(counted, [&](const auto& entry) { return at - entry.second.at >= repeatSpan; });
    if (counted.size() >= mapCap) evictEarliest(counted, [](const Counted& c) { return c.at; });
    // The first time stays, so repeats cannot stretch the window: counted at 0 s and offered again
    // at 10 s, the entry still expires at 30 s.
    if (counted.contains(ref)) return;
    counted.emplace(ref, Counted{at, notice});
}

// Several references can share one notice, hence the match by id. The time of each count stays as
// it was.
void PasteEventProcessor::Memory::refreshCounted(const GuardNotice& notice) {
    for (auto& [ref, count] : counted)
        if (count.card.id == notice.id) count.card = notice;
}

// The copy kept with a hold can lag: `ran` rewrites the raised and counted versions but not the
// copies in other holds. Callers therefore ask here before they hand a notice to the sink.
GuardNotice PasteEventProcessor::Memory::latestNotice(const GuardNotice& notice) const {
    for (const auto& [key, raised] : lastNotice)
        if (raised.notice.id == notice.id) return raised.notice;
    for (const auto& [ref, count] : counted)
        if (count.card.id == notice.id) return count.card;
    return notice;
}

// Absent means that no count is kept for the id, which is not the same as 0. `cleared` then starts
// from 0, and `hold` from 1, so that taking one back gives 0.
std::optional<std::int64_t> PasteEventProcessor::Memory::clearedHoldsOf(const Uuid& id) const {
    for (const auto& [key, count] : clearedHolds)
        if (key == id) return count;
    return std::nullopt;
}

void PasteEventProcessor::Memory::setClearedHolds(const Uuid& id, std::int64_t count) {
    // A known id is updated in place and keeps its position, so the order is that of first
    // insertion, not of last use.
    for (auto& [key, value] : clearedHolds) {
        if (key == id) {
            value = count;
            return;
        }
    }
    if (clearedHolds.size() >= mapCap) clearedHolds.erase(clearedHolds.begin());
    clearedHolds.emplace_back(id, count);
}

// ---- The processor -----------------------------------------------------------

PasteEventProcessor::PasteEventProcessor(std::shared_ptr<GuardSink> sink, std::shared_ptr<PushSensor> sensor,
                                         std::optional<PasteHeldSpool> spool, Now now, WallNow wallNow,
                                         std::shared_ptr<Executor> target)
    : Actor("tarnu.paste.events", std::move(target)),
      sink_(std::move(sink)),
      sensor_(std::move(sensor)),
      now_(now ? std::move(now) : Now([] { return ContinuousClock::now(); })),
      spool_(std::move(spool)),
      wallNow_(wallNow ? std::move(wallNow) : WallNow([] { return std::chrono::system_clock::now(); })) {}

// An empty `now` or `wallNow` goes through unchanged; the constructor puts the real clock in its
// place.
std::shared_ptr<PasteEventProcessor> PasteEventProcessor::make(std::shared_ptr<GuardSink> sink,
                                                               std::shared_ptr<PushSensor> sensor,
                                                               std::optional<PasteHeldSpool> spool, Now now,
                                                               WallNow wallNow, std::shared_ptr<Executor> target) {
    return std::make_shared<PasteEventProcessor>(std::move(sink), std::move(sensor), std::move(spool), std::move(now),
                                                 std::move(wallNow), std::move(target));
}

// The reference and digest are left out, so different pastes of one concept, host and terminal
// share a key and can fold into one notice. A missing host or terminal still leaves its separator,
// which keeps such a key apart from the one without a record.
std::string PasteEventProcessor::heldLimitKey(RuleConcept concept_, const std::optional<PasteHeldRecord>& record) {
    std::string key(toString(concept_));
    if (!record) return key;
    key += '\x1f';
    key += record->host.value_or("");
    key += '\x1f';
    key += record->terminal.value_or("");
    return key;
}

Task<PasteEventProcessor::Memory> PasteEventProcessor::memory() {
    // The copy must wait for this hop, or it could be made while another path writes.
    co_await enter();
    co_return memory_;
}

// Each stream has its own loop, so a detection waiting at the sink does not stop reasons from
// being taken off their stream.
Task<void> PasteEventProcessor::run(PasteEventStreams streams) {
    TaskGroup group;
    group.spawn(consumeDetections(std::move(streams.detections)));
    group.spawn(consumeStatuses(std::move(streams.statuses)));
    co_await group.wait();
}

Task<void> PasteEventProcessor::consumeDetections(AsyncStream<PasteEvent> detections) {
    while (true) {
        auto event = co_await detections.next();
        // The next event is taken only when `handle` is done, so a post cannot overtake the hold
        // before it in the stream. An event taken as the task is cancelled is dropped.
        if (!event || isCancelled()) co_return;
        co_await handle(std::move(*event));
    }
}

Task<void> PasteEventProcessor::consumeStatuses(AsyncStream<AnalysisIncomplete::Reason> statuses) {
    while (true) {
        auto reason = co_await statuses.next();
        if (!reason || isCancelled()) co_return;
        co_await status(*reason);
    }
}

Task<void> PasteEventProcessor::status(AnalysisIncomplete::Reason reason) {
    co_await enter();
    if (isCancelled()) co_return;
    // Limits run on `now_`, not on the wall clock, so setting the system time neither opens nor
    // closes them.
    const Instant instant = now_();
    if (!memory_.statuses.admit(AnalysisIncomplete::toString(reason), instant, limitSpan, limitPerMinute)) co_return;
    co_await sink_->incomplete(AnalysisIncomplete{AnalysisIncomplete::Scope::pasteCommand, reason});
}

Task<void> PasteEventProcessor::handle(PasteEvent event) {
    co_await enter();
    // Posts are routed before the cancellation check because `cleared` and `ran` make that check
    // themselves.
    if (auto* c = std::get_if<PasteEvent::Cleared>(&event.value)) {
        co_await cleared(std::move(c->ref), c->at, std::move(c->proof));
        co_return;
    }
    if (auto* r = std::get_if<PasteEvent::Ran>(&event.value)) {
        co_await ran(std::move(r->ref), r->at, std::move(r->proof));
        co_return;
    }
    if (isCancelled()) co_return;
    const auto* finding = std::get_if<PasteEvent::Finding>(&event.value);
    // `finding` is null for any other kind of event, so it is tested first. A medium finding ends
    // here even when it carries a reason.
    if (!finding || namesWorkLimit(finding->concept_) || finding->risk != RiskLevel::high) co_return;
    co_await hold(finding->concept_, finding->incompleteReason, finding->ref);
}

// Tries three outcomes in order: a repeat of a known paste is absorbed, an admitted hold raises a
// notice, and a refused one folds into the recent notice of its key. Without a record only the
// second is possible.
Task<void> PasteEventProcessor::hold(RuleConcept concept_, std::optional<AnalysisIncomplete::Reason> reason,
                                     std::optional<std::string> ref) {
    co_await enter();
    // This date is for `held` and `counted`, whose entries are compared with wall time; `instant`
    // below is for the limits and `lastNotice`.
    const Date date = wallNow_();

    // The record, taken once; one of another concept is of no use.
    std::optional<PasteHeldRecord> record;
    if (ref && spool_) {
        record = spool_->take<PasteHeldRecord>(*ref, date);
        // A mismatch does not stop the finding. It goes on as a hold without a record, with a
        // notice that has only the concept, and no later post can refer to it.
        if (record && record->concept_ != toString(concept_)) record.reset();
    }

    const Instant instant = now_();
    // The fold at the end looks notices up by key without checking their age, so old ones must be
    // gone by then.
    std::erase_if(memory_.lastNotice, [&](const auto& entry) { return instant - entry.second.at >= repeatSpan; });

    // The same paste held again within seconds: remembered under the notice
    // that has it; only a hold that had been cleared counts again.
    if (record) {
        if (const auto it = memory_.held.find(record->ref);
            it != memory_.held.end() && date - it->second.at < repeatSpan) {
            // A copy, because `rememberHeld` may erase or overwrite the entry `it` points to.
            const Held earlier = it->second;
            PasteHeldRecord copy = *record;
            // Held in two terminals, the paste can no longer be tied to either, so the record
            // names none. Once absent, the terminal stays absent through further repeats.
            if (copy.terminal != earlier.record.terminal) copy.terminal.reset();
            // Read before `rememberHeld`, which erases the mark.
            const bool wasCleared = memory_.cleared.contains(record->ref);
            // Keeps the first hold's time, so the window does not slide: with holds at 0, 20 and
            // 40 s, the third is no longer a repeat.
            memory_.rememberHeld(copy, earlier.notice, earlier.at);
            if (!wasCleared) co_return;
            // Takes back one clear: a count of 1 becomes 0, and the notice again needs a clear for
            // this paste before it settles.
            const std::int64_t count = memory_.clearedHoldsOf(earlier.notice.id).value_or(1);
            memory_.setClearedHolds(earlier.notice.id, std::max<std::int64_t>(0, count - 1));
            const GuardNotice current = memory_.latestNotice(earlier.notice);
            co_await sink_->recount(current);
            co_return;
        }
    }

    const std::string key = heldLimitKey(concept_, record);
    // Two separate budgets, so findings without a record cannot use up the admissions of those
    // with one.
    ExternalFlagLimit& limit = record ? memory_.recordedDetections : memory_.detections;
    if (limit.admit(key, instant, limitSpan, limitPerMinute)) {
        FindingFactsFields fields;
        fields.concept_ = std::string(toString(concept_));
        if (record) {
            fields.host = defanged(record->host);
            fields.terminalApp = record->terminal;
            fields.shape = record->shape;
            // `cleared` settles a notice only while its outcome is "held".
            fields.outcome = "held";
        }
        std::optional<AnalysisIncomplete> incomplete;
        if (reason) incomplete = AnalysisIncomplete{AnalysisIncomplete::Scope::pasteCommand, *reason};
        // The count is left unset, which the fold and `cleared` both read as one hold.
        const GuardNotice notice(GuardNotice::Init{
            .id = freshID(),
            .guardID = GuardID::paste(),
            .kind = FindingKind::suspiciousPaste,
            .risk = RiskLevel::high,
            .title = std::string(heldTitle),
            .subject = NoticeSubject::shell(),
            .createdAt = std::chrono::system_clock::now(),
            .facts = FindingFacts(std::move(fields)),
            .analysisIncomplete = incomplete,
            .occurrence = GuardNoticeOccurrence::issue(),
            .captureMissingSubject = true,
        });
        // Stored before the sink is awaited, so the hold is known even if the task is cancelled
        // during that wait.
        memory_.lastNotice.insert_or_assign(key, Raised{notice, instant});
        if (record) {
            // `held` lets ran and cleared posts find the paste for 7 days; `counted` keeps it from
            // being counted twice within 30 s.
            memory_.rememberHeld(*record, notice, date);
            memory_.rememberCounted(record->ref, notice, date);
        }
        co_await sink_->notice(notice, NoticeLane::external());
        // Checked again because the task may have been cancelled while the sink took the notice;
        // then no row is published.
        if (!isCancelled() && sensor_) {
            // Captures the concept by value, so the callable does not depend on this coroutine's
            // frame.
            const auto columns = [concept_] { return PasteColumns::columns(concept_); };
            sensor_->publish(std::nullopt, std::chrono::system_clock::now(), columns);
        }
        co_return;
    }

    // Refused: a hold with a record may still fold into a recent notice.
    if (!record) co_return;
    // Reached, for example, when a paste has run, and so left `held`, and is held again within 30
    // s of being counted. It is remembered for later posts but adds nothing to the count.
    if (const auto c = memory_.counted.find(record->ref);
        c != memory_.counted.end() && date - c->second.at < repeatSpan) {
        const Counted count = c->second;
        memory_.rememberHeld(*record, count.card, count.at);
        co_return;
    }
    const auto raised = memory_.lastNotice.find(key);
    // With no recent notice to join, the hold is not remembered, and a later post for it finds no
    // record.
    if (raised == memory_.lastNotice.end()) co_return;
    const GuardNotice updated =
        withHoldCount(raised->second.notice, raised->second.notice.facts.count.value_or(1) + 1);
    raised->second.notice = updated;
    // The raised and counted versions go after 30 s while holds stay for days, so these copies
    // must carry the new count for a late clear to compare with.
    for (auto& [heldRef, entry] : memory_.held)
        if (entry.notice.id == updated.id) entry.notice = updated;
    memory_.refreshCounted(updated);
    memory_.rememberHeld(*record, updated, date);
    memory_.rememberCounted(record->ref, updated, date);
    co_await sink_->recount(updated);
}

// Checks in order: time and replay, a known hold, then the proof. It changes nothing itself; the
// caller marks the key as spent only on success, so a post with a wrong proof does not use up the
// key of a right one. The hold is returned as a copy, which lets `ran` erase the entry.
std::optional<PasteEventProcessor::Held> PasteEventProcessor::accept(PostKind kind, const std::string& ref,
                                                                     std::int64_t at, const std::string& proof,
                                                                     const std::string& replayKey, Date date) {
    const bool isRan = kind == PostKind::ran;
    if (isStale(at, date) || memory_.spent.contains(replayKey)) {
        logger().notice(isRan ? "paste ran: stale or replayed post, dropped"
                              : "paste cleared: stale or replayed post, dropped");
        return std::nullopt;
    }
    const auto it = memory_.held.find(ref);
    // Age is checked here too, since old holds are removed only when another is written. A hold
    // dated after `date` means the wall clock was set back.
    if (it == memory_.held.end() || date - it->second.at > heldAge || it->second.at > date) {
        logger().notice(isRan ? "paste ran: no held record for this ref, dropped"
                              : "paste cleared: no held record for this ref, dropped");
        return std::nullopt;
    }
    const std::string& digest = it->second.record.digest;
    // The two kinds have different proofs over the same digest and seconds, so one cannot stand in
    // for the other.
    const std::string expected = isRan ? PasteHeldSeal::proof(digest, at) : PasteHeldSeal::clearedProof(digest, at);
    if (!sameProof(expected, proof)) {
        logger().notice(isRan ? "paste ran: digest does not match the held record, dropped"
                              : "paste cleared: digest does not match the held record, dropped");
        return std::nullopt;
    }
    return it->second;
}

Task<void> PasteEventProcessor::ran(std::string ref, std::int64_t at, std::string proof) {
    co_await enter();
    if (isCancelled()) co_return;
    const Date date = wallNow_();
    // The mark must outlast the post's freshness. A post dated 15 s ahead is accepted and stays
    // fresh until 15 s after its time, 30 s in all, and a mark exactly 30 s old is still kept.
    std::erase_if(memory_.spent, [&](const auto& entry) { return date - entry.second > spentAge; });
    const std::string replayKey = ref + "@" + std::to_string(at);
    const auto hold = accept(PostKind::ran, ref, at, proof, replayKey, date);
    if (!hold) co_return;

    // A paste runs once per hold: a further ran post with new seconds finds no record.
    memory_.held.erase(ref);
    memory_.cleared.erase(ref);
    memory_.spent.insert_or_assign(replayKey, date);

    auto raised = std::find_if(memory_.lastNotice.begin(), memory_.lastNotice.end(),
                               [&](const auto& entry) { return entry.second.notice.id == hold->notice.id; });
    // Refers to the stored entry or to the local copy, so `updated` must be complete before that
    // entry is overwritten below.
    const GuardNotice& current = raised != memory_.lastNotice.end() ? raised->second.notice : hold->notice;

    // Starts from the current facts to keep the count. Host, terminal and shape then come from the
    // hold that ran, as the notice may stand for several.
    FindingFacts facts = current.facts;
    facts.host = defanged(hold->record.host);
    facts.terminalApp = hold->record.terminal;
    facts.shape = hold->record.shape;
    facts.outcome = "ranAnyway";
    facts.ranAt = date;
    const GuardNotice updated(GuardNotice::Init{
        .id = current.id,
        .guardID = current.guardID,
        .kind = current.kind,
        .risk = current.risk,
        .title = std::string(ranTitle),
        .subject = current.subject,
        .actions = current.actions,
        .createdAt = current.createdAt,
        .facts = facts,
        .analysisIncomplete = current.analysisIncomplete,
        .occurrence = GuardNoticeOccurrence::issue(),
        .captureMissingSubject = true,
    });
    // While these versions last, a clear of another hold sees "ranAnyway" and does not settle the
    // notice.
    if (raised != memory_.lastNotice.end()) raised->second.notice = updated;
    memory_.refreshCounted(updated);
    co_await sink_->update(updated);
}

Task<void> PasteEventProcessor::cleared(std::string ref, std::int64_t at, std::string proof) {
    co_await enter();
    if (isCancelled()) co_return;
    const Date date = wallNow_();
    std::erase_if(memory_.spent, [&](const auto& entry) { return date - entry.second > spentAge; });
    // The prefix keeps a clear and a run of the same reference in the same second from counting as
    // replays of each other.
    const std::string replayKey = "cleared:" + ref + "@" + std::to_string(at);
    const auto hold = accept(PostKind::cleared, ref, at, proof, replayKey, date);
    if (!hold) co_return;

    memory_.spent.insert_or_assign(replayKey, date);
    if (memory_.cleared.contains(ref)) co_return;  // counted as cleared already
    std::erase_if(memory_.cleared, [&](const auto& entry) { return date - entry.second > heldAge; });
    // The hold itself stays in `held`, so a paste that was cleared can still be reported as run.
    memory_.cleared.insert_or_assign(ref, date);

    const GuardNotice notice = memory_.latestNotice(hold->notice);
    const std::int64_t count = memory_.clearedHoldsOf(notice.id).value_or(0) + 1;
    memory_.setClearedHolds(notice.id, count);
    // A notice of three holds has count 3 and settles on the third clear; one without a count
    // settles on the first.
    const bool everyHoldCleared = notice.facts.outcome == std::optional<std::string>("held") &&
                                  (!notice.facts.count || count >= *notice.facts.count);
    if (everyHoldCleared) co_await sink_->settle(notice);
}

}  // namespace tarnu
