/*
 * Runs one loaded pack as a guard. Events go from the sensor subscriptions into an inbox, a
 * detached pump takes them out one at a time, the runtime runs the pack on each, and findings that
 * stay within the manifest reach the sink as notices; a checkup takes the same way from result to
 * notice without an event. State belongs to the actor, so methods enter it first and again after a
 * wait before they touch members. Stopping raises generation_, which makes work begun earlier give
 * up. Failed runs and findings outside the manifest count as strikes, and enough of them within a
 * window end the pack's runs for good.
 */
#include "packs/derived/plugin_guard.h"

#include <algorithm>
#include <utility>

#include "core/foundation/file_url.h"
#include "core/guard/guard_notice_occurrence.h"
#include "packs/format/packs_log.h"

namespace tarnu {

namespace {

// Issues an occurrence only for its value; the notice's occurrence field is filled by a second,
// separate issue.
Uuid freshID() { return *GuardNoticeOccurrence::issue().value; }

// Null means that the action has no counterpart, and notice then leaves it out. The switch has no
// default, so a compiler can warn when an action is added; the last return covers values outside
// the enum.
std::optional<GuardAction> guardAction(PackAction action) {
    switch (action) {
        case PackAction::revealInFinder: return GuardAction::revealInFinder;
        case PackAction::moveToTrash: return GuardAction::moveToTrash;
        case PackAction::dismiss: return GuardAction::dismiss;
        case PackAction::openSystemSetting: return GuardAction::openSystemSetting;
        case PackAction::markHandled: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<PluginGuard> PluginGuard::make(LoadedPack pack, const PackState::Consent& consent,
                                               std::map<SensorID, std::set<CanonicalPath>> roots,
                                               std::shared_ptr<SensorSubscriptions> registry,
                                               std::shared_ptr<PluginRuntime> runtime,
                                               std::shared_ptr<PackQueries> queries, Strikeout onStrikeout,
                                               Language language, Now now, std::shared_ptr<Executor> target) {
    return std::make_shared<PluginGuard>(Private{}, std::move(pack), consent, std::move(roots), std::move(registry),
                                         std::move(runtime), std::move(queries), std::move(onStrikeout), language,
                                         std::move(now), std::move(target));
}

// Members are initialised in the order the class declares them, not the order written here. The
// declaration must keep id_ before pack_, which moves the pack away, and grants_ after pack_ but
// before roots_, which moves the roots away.
PluginGuard::PluginGuard(Private, LoadedPack pack, const PackState::Consent& consent,
                         std::map<SensorID, std::set<CanonicalPath>> roots,
                         std::shared_ptr<SensorSubscriptions> registry, std::shared_ptr<PluginRuntime> runtime,
                         std::shared_ptr<PackQueries> queries, Strikeout onStrikeout, Language language, Now now,
                         std::shared_ptr<Executor> target)
    : Actor("tarnu.packs.guard", std::move(target)),
      id_(GuardID::plugin(pack.key)),
      pack_(std::move(pack)),
      consentGeneration_(consent.generation),
      grants_(grantsOf(pack_.manifest(), consent, roots)),
      hasCheckup_(std::any_of(pack_.manifest().queries.begin(), pack_.manifest().queries.end(),
                              [](const QueryDecl& q) { return std::holds_alternative<QueryDecl::Interval>(q.schedule); })),
      roots_(std::move(roots)),
      registry_(std::move(registry)),
      queries_(std::move(queries)),
      runtime_(std::move(runtime)),
      onStrikeout_(std::move(onStrikeout)),
      language_(language),
      now_(std::move(now)) {}

PluginGuard::~PluginGuard() {
    // The pump holds only a weak pointer, so the guard can be destroyed while the pump waits for
    // an event. Finishing the inbox wakes it, and it ends.
    if (inbox_) inbox_->finish();
}

// Keeps what the manifest asks for and the user's consent also covers. If the manifest lists
// columns a and b and the consent b and c, the scope holds only b. A sensor with an unknown id or
// without consent gets no entry and is never subscribed.
std::map<SensorID, SensorScope> PluginGuard::grantsOf(const PackManifest& manifest, const PackState::Consent& consent,
                                                      const std::map<SensorID, std::set<CanonicalPath>>& roots) {
    std::map<SensorID, SensorScope> out;
    for (const SensorGrant& grant : manifest.sensors) {
        const auto sensor = parseSensorID(grant.id);
        if (!sensor) continue;
        const auto consented = consent.sensors.find(grant.id);
        if (consented == consent.sensors.end()) continue;
        SensorScope scope;
        for (const std::string& column : grant.columns) {
            if (std::find(consented->second.begin(), consented->second.end(), column) == consented->second.end())
                continue;
            if (const auto id = ColumnID::make(column)) scope.columns.insert(*id);
        }
        // Without given roots the scope's set stays empty.
        if (const auto given = roots.find(*sensor); given != roots.end()) scope.roots = given->second;
        // If the manifest lists a sensor twice, the later entry replaces the earlier one; their
        // columns are not joined.
        out.insert_or_assign(*sensor, std::move(scope));
    }
    return out;
}

// True only if every part of the finding was declared: its rule, a risk up to the maximum, and
// each code by both name and value. A sealedRaw pack may not attach evidence at all.
bool PluginGuard::isWithinManifest(const PackFinding& finding, const PackManifest& manifest) {
    if (std::find(manifest.rules.begin(), manifest.rules.end(), finding.rule()) == manifest.rules.end()) return false;
    // Compares the enumerators as numbers, so they must stay declared from the lowest risk to the
    // highest.
    if (static_cast<int>(finding.risk()) > static_cast<int>(manifest.maxRisk)) return false;
    for (const auto& [name, value] : finding.codes()) {
        const auto list = std::find_if(manifest.codes.begin(), manifest.codes.end(),
                                       [&](const PackManifest::CodeList& c) { return c.name == name; });
        if (list == manifest.codes.end()) return false;
        if (std::find(list->values.begin(), list->values.end(), value) == list->values.end()) return false;
    }
    if (manifest.profile == ExecutionProfile::sealedRaw && !finding.evidence().empty()) return false;
    return true;
}

Task<void> PluginGuard::start(std::shared_ptr<GuardSink> sink) {
    co_await enter();
    // A second start while the first is in force does nothing, and a struck-out pack cannot be
    // started again.
    if (pumping_ || struckOut_) co_return;
    auto made = AsyncStream<SensorEvent>::make(Buffering::keepingOldest(backlog));
    inbox_ = made.producer;
    // The pump keeps this number. Once a stop has raised generation_, events still queued in this
    // stream are dropped.
    const std::uint64_t generation = generation_;
    // Set before the first wait below, so that another start entering meanwhile returns at once
    // and makes no second pump.
    pumping_ = true;
    pump_ = std::make_shared<PumpEnd>();
    // The pump runs before anything is subscribed, so events that arrive while later sensors are
    // still being subscribed are already handled.
    detach(pumpEvents(weak_from_this(), std::move(made.stream), generation, sink, pump_));

    if (queries_) {
        // A failure here is only logged: the pack goes on to get its events, without its query
        // tables.
        try {
            SubscriberID subscriber{id_, consentGeneration_};
            auto roots = roots_;
            co_await queries_->bind(pack_, std::move(subscriber), std::move(roots));
        } catch (const std::exception& error) {
            packsLogger().error("pack {}: its query tables did not bind: {}", log::pub(pack_.key.description()),
                                log::pub(error.what()));
        }
        co_await enter();
    }

    // The map's order is the sensors' order; subscribe in the text order of
    // their names.
    std::vector<std::pair<std::string, SensorID>> order;
    for (const auto& [sensor, scope] : grants_) order.emplace_back(std::string(toString(sensor)), sensor);
    std::sort(order.begin(), order.end());
    std::exception_ptr failure;
    for (const auto& [name, sensor] : order) {
        // Each delivery holds its own copy of this start's producer. A late event therefore goes
        // into the old, finished stream and never into the inbox of a later start.
        const auto producer = made.producer;
        SensorDeliver deliver = [producer](SensorEvent event) -> Task<void> {
            producer.yield(std::move(event));
            co_return;
        };
        try {
            SensorScope scope = grants_.at(sensor);
            SubscriberID subscriber{id_, consentGeneration_};
            Subscription subscription =
                co_await registry_->subscribe(sensor, std::move(scope), std::move(subscriber), std::move(deliver));
            // The wait may resume elsewhere, so the actor is entered again before subscriptions_
            // is changed.
            co_await enter();
            subscriptions_.push_back(std::move(subscription));
        } catch (...) {
            // Only stored, because co_await is not allowed inside a catch block; the cleanup
            // follows after the loop.
            failure = std::current_exception();
        }
        if (failure) break;
    }
    if (failure) {
        co_await enter();
        // Takes back the subscriptions already made, the query tables and the pump, so that a
        // failed start leaves nothing running. The caller then gets the original error.
        co_await stop();
        std::rethrow_exception(failure);
    }
}

// Marks the end and takes the whole list under the lock, so each waiter is resumed once. They are
// resumed after the lock is released, because a continuation may run at once and come back to this
// object, whose mutex cannot be locked twice.
void PluginGuard::PumpEnd::finish() {
    std::vector<Continuation<void>> waiting;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        waiting = std::exchange(waiting_, {});
    }
    for (const auto& continuation : waiting) continuation.resume();
}

// The check and the append share one lock with finish. A waiter is either on the list before
// finish takes it or sees finished_ and goes on at once, so none is left waiting.
void PluginGuard::PumpEnd::await(Continuation<void> continuation) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            waiting_.push_back(std::move(continuation));
            return;
        }
    }
    continuation.resume();
}

// Static and given a weak pointer, so that waiting for an event does not keep the guard alive. A
// strong pointer is held only while one event is handled, and the next event is not taken until
// that is done.
Task<void> PluginGuard::pumpEvents(std::weak_ptr<PluginGuard> weak, AsyncStream<SensorEvent> stream,
                                   std::uint64_t generation, std::shared_ptr<GuardSink> sink,
                                   std::shared_ptr<PumpEnd> end) {
    // However the pump ends (its stream finished, the guard gone, a throw),
    // the stop that waits for it goes on.
    struct Finishing {
        std::shared_ptr<PumpEnd> end;
        ~Finishing() { end->finish(); }
    } finishing{std::move(end)};
    // Declared after it, so the sink is let go before the stop goes on.
    const std::shared_ptr<GuardSink> to = std::move(sink);
    while (true) {
        auto event = co_await stream.next();
        // No event means that the stream has finished, through a stop or the guard's destructor.
        if (!event) co_return;
        auto guard = weak.lock();
        if (!guard) co_return;
        co_await guard->handle(std::move(*event), generation, to);
    }
}

Task<void> PluginGuard::handle(SensorEvent event, std::uint64_t generation, std::shared_ptr<GuardSink> sink) {
    co_await enter();
    // Drops what was still queued when the guard was stopped or struck out.
    if (generation_ != generation || struckOut_) co_return;
    // Read now because the event is moved into the run below, and the notices need its path
    // afterwards.
    const std::optional<CanonicalPath> subject = event.subject();
    const PluginRunResult result = co_await runtime_->run(pack_, std::move(event), consentGeneration_);
    co_await enter();
    // A result that a stop has overtaken is thrown away whole: it raises no notice and counts no
    // strike.
    if (generation_ != generation) co_return;
    if (std::holds_alternative<PluginRunResult::Partial>(result.value) ||
        std::holds_alternative<PluginRunResult::Incomplete>(result.value))
        packsLogger().info("pack {} {}: an event was not fully checked", log::pub(pack_.key.description()),
                           log::pub(pack_.digest()));
    // May count a strike, in which case the findings are empty and the loop below does nothing.
    const Admitted admitted = admit(result);
    const NoticeLane lane = NoticeLane::community(pack_.key);
    for (const PackFinding& finding : admitted.findings) {
        // A stop while the notices are handed over ends them.
        if (generation_ != generation) co_return;
        const GuardNotice raised = notice(finding, admitted.aiAssisted, subject);
        co_await sink->notice(raised, lane);
        // Back on the actor before the loop reads generation_ again.
        co_await enter();
    }
}

// Turns a run's result into the findings that may be shown. Findings and partial findings are
// checked against the manifest, a run that did not happen is a strike, and other results give
// nothing and cost nothing.
PluginGuard::Admitted PluginGuard::admit(const PluginRunResult& result) {
    const std::vector<PackFinding>* findings = nullptr;
    Admitted out;
    if (const auto* f = std::get_if<PluginRunResult::Findings>(&result.value)) {
        findings = &f->findings;
        out.aiAssisted = f->aiAssisted;
    } else if (const auto* p = std::get_if<PluginRunResult::Partial>(&result.value)) {
        findings = &p->findings;
        out.aiAssisted = p->aiAssisted;
        out.partial = true;
    } else if (const auto* d = std::get_if<PluginRunResult::DidNotRun>(&result.value)) {
        strike(d->reason);
        return out;
    } else {
        return out;
    }
    // One finding outside the manifest discards the whole result, including those that were within
    // it. It counts as one strike however many are outside, since the check ends at the first.
    for (const PackFinding& finding : *findings) {
        if (!isWithinManifest(finding, pack_.manifest())) {
            strike("finding outside the manifest: " + finding.rule());
            return Admitted{};
        }
    }
    out.findings = *findings;
    // Set even when the list is empty, so that checkup can tell a run that found nothing from one
    // that gave no usable result.
    out.any = true;
    return out;
}

// Strikes are kept oldest first, and those that have reached the window's full length are dropped
// before the new one is added. A strike at time 0 no longer counts for one exactly strikeWindow
// later, which then stands alone. Successful runs do not clear strikes.
void PluginGuard::strike(const std::string& reason) {
    const auto now = now_();
    while (!strikes_.empty() && now - strikes_.front() >= strikeWindow) strikes_.pop_front();
    strikes_.push_back(now);
    packsLogger().error("pack {} {} did not run (strike {}): {}", log::pub(pack_.key.description()),
                        log::pub(pack_.digest()), log::pub(strikes_.size()), log::pub(reason));
    // struckOut_ is never reset, so the callback is made at most once. It is detached, and the run
    // that caused the strike does not wait for it.
    if (strikes_.size() >= maxStrikes && !struckOut_) {
        struckOut_ = true;
        if (onStrikeout_) detach(onStrikeout_(pack_.key, reason));
    }
}

GuardNotice PluginGuard::notice(const PackFinding& finding, bool aiAssisted,
                                const std::optional<CanonicalPath>& subject) const {
    const auto& strings = pack_.pack.strings;
    // Returns a pointer into the pack's own strings, or null if the language or the rule has no
    // entry.
    auto entry = [&](const char* language) -> const std::string* {
        const auto table = strings.find(language);
        if (table == strings.end()) return nullptr;
        const auto text = table->second.find(finding.rule());
        return text == table->second.end() ? nullptr : &text->second;
    };
    // Falls back step by step: the Vietnamese text if that language is chosen, then the English
    // one, and at last the bare rule name, so a title is found for every rule.
    const std::string* title = language_ == Language::vi ? entry("vi") : nullptr;
    if (!title) title = entry("en");

    // The file the event was about comes first. Without a path, as in a checkup, or if the path
    // makes no URL, the subject is a check named after pack and rule, p/r for rule r of pack p. If
    // that is no valid id either, the shell is the subject.
    std::optional<NoticeSubject> about;
    if (subject)
        if (auto url = FileURL::fromPath(subject->path(), false)) about = NoticeSubject::file(*std::move(url));
    if (!about) {
        if (auto check = CheckID::make(pack_.key.description() + "/" + finding.rule()))
            about = NoticeSubject::deviceCheck(*std::move(check));
        else
            about = NoticeSubject::shell();
    }

    // Keeps the manifest's order and leaves out markHandled, which has no guard action.
    std::vector<GuardAction> actions;
    for (const PackAction action : pack_.manifest().actions)
        if (const auto mapped = guardAction(action)) actions.push_back(*mapped);

    FindingFacts facts;
    facts.concept_ = pack_.key.description() + "/" + finding.rule();
    if (finding.count()) facts.count = *finding.count();

    return GuardNotice(GuardNotice::Init{
        .id = freshID(),
        .guardID = id_,
        .kind = FindingKind::packRule,
        .risk = finding.risk(),
        .title = title ? *title : finding.rule(),
        .subject = *std::move(about),
        .actions = std::move(actions),
        .createdAt = now_(),
        .facts = std::move(facts),
        .ai = aiAssisted ? AIInfluence::uncorroborated : AIInfluence::none,
        .reviewed = pack_.tier == TrustTier::trusted,
        .packDigest = pack_.digest(),
        .budgetLane = BudgetLane::standard,
        .occurrence = GuardNoticeOccurrence::issue(),
        .captureMissingSubject = true,
    });
}

// Returns only when the pump has ended, so no notice follows it. It must not be awaited from
// within the sink's notice: the pump waits for that call, and this waits for the pump.
Task<void> PluginGuard::stop() {
    co_await enter();
    // Raised before the first wait, so that an event being handled sees the change as soon as it
    // resumes.
    ++generation_;
    // Taken out of the member before the waits, so that a second stop entering meanwhile finds the
    // list empty and does not end the same subscriptions twice.
    auto subscriptions = std::move(subscriptions_);
    subscriptions_.clear();
    for (Subscription& subscription : subscriptions) {
        co_await registry_->unsubscribe(std::move(subscription));
        co_await enter();
    }
    if (queries_) {
        GuardID guard = id_;
        co_await queries_->withdraw(std::move(guard));
        co_await enter();
    }
    if (inbox_) {
        // Comes after unsubscribing, when the sensors have been told to deliver no more. It wakes
        // a pump that is waiting for an event.
        inbox_->finish();
        inbox_.reset();
    }
    // Cleared before the wait for the pump, so a new start is possible while the old pump still
    // finishes its last event.
    pumping_ = false;
    // The pump ends once the event it runs (if any) is done. A second stop
    // meanwhile waits for the same pump; a start made meanwhile has its own.
    if (const auto pump = pump_) {
        // Holds the pump's end by value, since pump_ may be replaced by a new start during the
        // wait.
        auto awaitEnd = [pump](Continuation<void> continuation) { pump->await(std::move(continuation)); };
        co_await withContinuation<void>(std::move(awaitEnd));
        co_await enter();
        // Cleared only if it is still the pump waited for; otherwise it belongs to a start made
        // meanwhile.
        if (pump_ == pump) pump_.reset();
    }
}

// Runs the pack's checkup and returns its notices, without using the sink. It does not need a
// started guard, but a stop during the run makes the result incomplete.
Task<CheckupResult> PluginGuard::checkup() {
    co_await enter();
    CheckupResult out;
    // A struck-out pack runs no more; its checkup cannot vouch for anything.
    if (struckOut_) {
        out.incomplete = true;
        co_return out;
    }
    const std::uint64_t generation = generation_;
    const PluginRunResult result = co_await runtime_->checkup(pack_, consentGeneration_);
    co_await enter();
    // Assumed from here on, so each early return reports an incomplete checkup. Only a result that
    // was admitted and not partial clears it at the end.
    out.incomplete = true;
    if (generation_ != generation) co_return out;
    const Admitted admitted = admit(result);
    // Covers runs that failed, results refused for a finding outside the manifest, and incomplete
    // ones.
    if (!admitted.any) co_return out;
    for (const PackFinding& finding : admitted.findings)
        out.notices.push_back(notice(finding, admitted.aiAssisted, std::nullopt));
    out.incomplete = admitted.partial;
    co_return out;
}

// A pack has no work of its own to do for an acknowledged action. No member is read, so the actor
// is not entered.
Task<GuardActionOutcome> PluginGuard::handleAcknowledged(GuardAction, const GuardNotice&) {
    co_return GuardActionOutcome::notApplicable();
}

// The number as of the last strike. Strikes that have since left the window are dropped only when
// the next one is counted.
Task<std::size_t> PluginGuard::strikeCount() {
    co_await enter();
    co_return strikes_.size();
}

Task<bool> PluginGuard::isStruckOut() {
    co_await enter();
    co_return struckOut_;
}

}  // namespace tarnu
