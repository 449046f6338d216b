// One checkup run: the guards in order, each admitted, called and its result
// handled in turn, then one result sorted by risk and time.
#include <algorithm>
#include <numeric>

#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_orderings.h"

namespace tarnu {
namespace {

// Runs one checkup from start to end: it orders the guards, admits, calls and settles each before
// the next begins, then merges the digest and the run's notices into one sorted list without
// duplicate ids. Events are awaited, so the host's state can change at those points, and a guard
// is therefore admitted a second time after its Started event. The set of ids released during the
// run is opened before the first event and closed only after the final filter has used it.
const std::unordered_set<GuardID>* selectedSet(const CheckupSelection& selection) {
    if (const auto* only = std::get_if<CheckupSelection::Only>(&selection.value)) return &only->ids;
    return nullptr;
}

// The cast truncates, so 1.9 milliseconds is logged as 1.
std::int64_t wholeMilliseconds(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

// The function-local static is created on first use, once, even when several threads arrive
// together.
const log::Logger& checkupLogger() {
    static const log::Logger instance("checkup");
    return instance;
}

// Without a callback this returns at once and no hop to the main thread is made. The event and the
// callback are moved into the closure, which owns them until the call has been made. The host must
// be owned by a shared pointer for shared_from_this to work.
Task<void> GuardHost::sendCheckupEvent(CheckupEvents events, CheckupEvent event) {
    if (!events) co_return;
    std::function<void()> call = [events = std::move(events), event = std::move(event)] { events(event); };
    auto hop = onMainThen(shared_from_this(), std::move(call));
    co_await std::move(hop);
}

// The arguments are taken by value because the references and pointers below reach into them
// across many awaits, and the coroutine frame keeps this copy alive.
Task<CheckupResult> GuardHost::runCheckup(CheckupRunArguments run) {
    co_await enter();
    const CheckupSelection& selection = run.selection;
    // A null pointer means no restriction, which differs from an empty set that selects no guard.
    const auto* only = selectedSet(selection);
    const auto* first = std::get_if<CheckupSelection::FirstRun>(&selection.value);

    // A. Start.
    expire();
    // A snapshot: a guard may be gone by the time its turn comes, which is why the loop looks it
    // up again instead of relying on this list.
    const std::vector<GuardID> candidates = registered();
    std::unordered_set<GuardID> eligible;
    for (const GuardID& id : candidates)
        if (guards_.at(id)->hasCheckup()) eligible.insert(id);
    const std::vector<GuardID> list = orderedCheckupIDs(candidates, eligible, run.order, selection);
    releasedThisRun_.emplace();
    if (run.events) {
        std::vector<GuardNotice> held;
        for (GuardNotice& n : waiting())
            if (!only || only->contains(n.guardID)) held.push_back(std::move(n));
        auto began = sendCheckupEvent(run.events, CheckupEvent{CheckupEvent::Began{list, std::move(held)}});
        co_await std::move(began);
    }
    const Instant start = continuousClock_->now();
    // One deadline covers the whole run, so a slow guard leaves less time for those after it.
    const Instant deadline = start + CheckupProgress::ceiling;
    std::string names;
    for (const GuardID& id : list) names += (names.empty() ? "" : ",") + checkupLogName(id);
    checkupLogger().info("checkup run: {}{}", log::pub(names), log::pub(only ? " (scoped)" : ""));
    if (settingsUnreadable_)
        checkupLogger().error("checkup run: guard settings unreadable, switches at their defaults");
    if (settingsNotSaved_) checkupLogger().error("checkup run: guard settings not saved");
    CheckupResult result;
    // A selection with no ids checks nothing, so its result must not pass for a complete one.
    result.incomplete = only && only->empty();

    // B. Each guard in turn.
    std::optional<std::unordered_set<GuardID>> allowed;
    if (first) allowed = first->allowed;
    for (const GuardID& id : list) {
        // Only the extensions guard is waited for, and in a first run only when it is among the
        // allowed guards.
        if (id == GuardID::extensions() && (!first || first->allowed.contains(id))) {
            auto wait = awaitExtensionsStart(deadline);
            co_await std::move(wait);
        }
        // Looked up after the wait above, so the pointer reflects what is registered now. Holding
        // it shared keeps the guard alive through the call even if it is removed meanwhile.
        std::shared_ptr<TarnuGuard> guard;
        if (const auto it = guards_.find(id); it != guards_.end()) guard = it->second;
        auto admit = admitToCheckup(id, guard, allowed, !first, result, run.events);
        const bool admitted = co_await std::move(admit);
        if (!admitted || !guard) continue;
        if (run.events) {
            auto started = sendCheckupEvent(run.events, CheckupEvent{CheckupEvent::Started{id}});
            co_await std::move(started);
        }
        // The guard may have been removed or switched off, or the run cancelled, while the Started
        // event was delivered. A refusal here is recorded like a first one.
        auto again = admitToCheckup(id, guard, allowed, !first, result, run.events);
        const bool stillAdmitted = co_await std::move(again);
        if (!stillAdmitted) continue;

        const Instant guardStart = continuousClock_->now();
        // A new id for this call. The host's checking mark carries it too, and comparing the two
        // afterwards shows whether the call is still the current one.
        const Uuid call = *GuardNoticeOccurrence::issue().value;
        checking_ = Checking{id, call};
        // A full repo checkup starts with empty retirement records tied to its call id. One
        // limited to folders leaves the existing records as they are.
        if (id == GuardID::repo() && !run.folders) {
            repoNoticeRetirement_.call = call;
            repoNoticeRetirement_.captures.clear();
            repoNoticeRetirement_.bindings.clear();
            repoNoticeRetirement_.successes.clear();
            repoFullDisplayRefresh_ = RepoFullDisplayRefresh(call, repoNoticeRetirement_, foreignIDs());
        }
        // The digest's ids are noted before the call, so the later steps can tell notices that
        // were already there from those added while the guard ran.
        std::unordered_set<Uuid> digestBefore;
        for (const GuardNotice& n : digest_) digestBefore.insert(n.id);
        CheckupResult::Subjects held;
        for (const GuardNotice& n : waiting())
            if (n.guardID == id) held.insert(n.subject);

        CheckupResult guardResult;
        {
            // Bound in a block of its own, so the guard sees its waiting subjects during its
            // checkup and the binding ends before the result is handled.
            const auto bound = CheckupProgress::held_.bind(std::move(held));
            auto checked = runGuardCheckup(guard, id, run.events, run.folders, deadline, call);
            guardResult = co_await std::move(checked);
        }
        GuardCheckupCall done{id, guard, call, guardStart, continuousClock_->now(), std::move(digestBefore)};
        auto after = afterGuardCheckup(std::move(done), std::move(guardResult), run, result);
        co_await std::move(after);
        if (id == GuardID::repo()) repoFullDisplayRefresh_ = RepoFullDisplayRefresh();
    }

    // C. End.
    saveState();
    checkupLogger().info("checkup run took {} ms", log::pub(wholeMilliseconds(continuousClock_->now() - start)));
    result.alertHistoryReset = false;
    // The reset is reported only while it lies within the budget's window. An older one leaves the
    // flag false.
    if (resetAt_) {
        const double since = std::chrono::duration<double>(now_() - *resetAt_).count();
        result.alertHistoryReset = since <= budget_.window();
    }
    std::vector<GuardNotice> notices;
    std::unordered_set<Uuid> seen;
    // The first notice with an id wins. The digest is added first, so its copy is kept over the
    // one in the run's result.
    const auto add = [&](const GuardNotice& n) {
        if (seen.insert(n.id).second) notices.push_back(n);
    };
    for (const GuardNotice& n : digest_)
        if (!only || only->contains(n.guardID)) add(n);
    for (const GuardNotice& n : result.notices) add(n);
    notices = removingReleasedThisRun(notices);
    // The sort is stable, so notices that compare equal keep the order in which they were added,
    // the digest's before the rest.
    std::stable_sort(notices.begin(), notices.end(), host_order::riskThenNewest);
    result.notices = std::move(notices);
    releasedThisRun_.reset();
    co_return result;
}

}  // namespace tarnu
