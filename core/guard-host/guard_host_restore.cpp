// The restore at launch: the store every later save goes to, the tag key,
// and what the last run saved (budgets, waiting rows with their
// bookkeeping, unlisted rows, dismissals, shown versions, handled choices),
// merged around what this run already holds.
#include "core/guard-host/guard_host.h"
#include "core/guard-host/restored_dismissals.h"
#include "platform/log.h"

namespace tarnu {
namespace {

const log::Logger& checkupLog() {
    static const log::Logger instance("checkup");
    return instance;
}

bool isSessionOmission(const NoticeSubject& subject) {
    const auto* omission = std::get_if<NoticeSubject::PathColumnOmission>(&subject.value);
    return omission && !omission->omission.identity.isPersistent();
}

// Either sign is enough: a notice of another guard about the clipboard is held to the clipboard
// rules too.
bool isClipboardNotice(const GuardNotice& n) {
    return n.guardID == GuardID::clipboard() || std::holds_alternative<NoticeSubject::Clipboard>(n.subject.value);
}

}  // namespace

// True when the guard was on at launch, is on now and was not off in between. A guard switched off
// and on again has epoch 1 and fails, although its setting reads enabled. A guard missing from
// both the launch settings and the defaults counts as off.
bool GuardHost::onSinceLaunch(const GuardID& id) const {
    const auto launch = launchSettings_.enabled.find(id);
    bool atLaunch = false;
    if (launch != launchSettings_.enabled.end()) {
        atLaunch = launch->second;
    } else {
        const auto& defaults = GuardSettings::defaults();
        const auto d = defaults.find(id);
        atLaunch = d != defaults.end() && d->second;
    }
    const auto off = offEpoch_.find(id);
    const bool neverOff = off == offEpoch_.end() || off->second == 0;
    return atLaunch && neverOff && settings_.isEnabled(id);
}

// Adopts the store and the tag key first, because loading, tagging and the final save depend on
// them. It then merges the record, saves, and lets the waiters go on. A null store is treated as a
// fresh start.
Task<void> GuardHost::restore(std::shared_ptr<HostStateStore> store, std::optional<SymmetricKey> tags) {
    auto self = shared_from_this();
    co_await enter();
    stateStore_ = std::move(store);
    // Tags made so far used the previous key and would no longer match, so the dismissals go, with
    // the shown versions, before the new key is set.
    if (tags) {
        dismissed_.clear();
        presentedVersions_.shown.clear();
        tagKey_ = *tags;
        tagsSaved_ = true;
    }
    const Date now = now_();
    savedStateUnavailableAt_.reset();
    const HostStateLoad load = stateStore_ ? stateStore_->load() : HostStateLoad::fresh();
    bool writes = true;
    if (load.isFresh()) {
        // The load looks fresh, yet the store has a saved state it cannot offer without a key. The
        // time is kept and published so that this differs from a true first start.
        if (stateStore_ && stateStore_->savedStateUnavailableWithoutKey()) {
            savedStateUnavailableAt_ = now;
            rearmAging();
            schedulePublication();
        }
        // A first start with nothing shown has nothing to write.
        writes = !shownUnhandled_.notices.empty();
    } else if (load.isLost()) {
        // A record that went missing hands out no fresh set of alerts.
        budget_.fill(now);
        externalBudget_.fill(now);
        heldPasteBudget_.fill(now);
        resetAt_ = now;
    } else {
        const HostState& record = *load.loaded();
        budget_.restore(record.budget, now);
        externalBudget_.restore(record.external, now);
        // The save leaves out an empty held-paste state, so an absent one means empty.
        heldPasteBudget_.restore(record.heldPaste.value_or(HeldPasteBudget::State{}), now);
        // A reset time in the future, as after the clock was set back, is cut to now.
        resetAt_ = record.resetAt ? std::optional<Date>(std::min(now, *record.resetAt)) : std::nullopt;
        unlistedCheckup_ = record.unlisted.value_or(std::vector<HostState::Unlisted>{});

        // Gives 0 or -1 in practice: `onSinceLaunch` already requires a missing or zero epoch. The
        // -1 cannot equal an epoch counted from 0, so such a row is marked as not belonging to the
        // guard's current run.
        const auto rowEpoch = [&](const GuardID& g) -> std::int64_t {
            if (!onSinceLaunch(g)) return -1;
            const auto it = offEpoch_.find(g);
            return it == offEpoch_.end() ? 0 : it->second;
        };
        // The rows go in in one pass, linear in their number: each row settles
        // at once what it changes in the shown notices (the step
        // `markChanged` takes for every digest notice, which later rows
        // read), and the rest of the bookkeeping follows once after the last.
        std::unordered_set<Uuid> inDigest;
        for (const GuardNotice& d : digest_) inDigest.insert(d.id);
        // Takes a notice out of the shown list once it waits in the digest. This needs an
        // ownership entry in the host's own lane with equal content and a matching occurrence, so
        // another notice under the same id drops nothing.
        const auto settleShown = [this](const GuardNotice& n) {
            if (shownUnhandled_.notices.empty() || checkupListed_.contains(n.id) || externalInDigest_.contains(n.id) ||
                communityInDigest_.contains(n.id) || host_records::holdsRecent(presentedExternal_, n.id))
                return;
            const auto it = noticeProvenance_.ownership.find(n.id);
            if (it == noticeProvenance_.ownership.end()) return;
            const auto& entry = it->second;
            if (!(entry.lane == NoticeLane::own()) || !(entry.notice == n) || !entry.notice.occurrence.matches(n.occurrence))
                return;
            shownUnhandled_.drop(n);
            shownUnhandled_.dropSuperseded(n);
        };
        bool added = false;
        for (const HostState::Row& row : record.rows) {
            const GuardNotice& n = row.notice;
            const GuardID& g = n.guardID;
            if (isSessionOmission(n.subject)) continue;
            // The notice of this run wins over its saved row. As the set grows with the rows
            // added, it also stops a second row with the same id.
            if (inDigest.contains(n.id)) continue;
            // A notice already shown stands for the saved row if it is at least as severe. Shown
            // at medium, it makes a saved low row redundant, while a saved high row is still
            // restored. External and held rows are not skipped this way.
            if (const auto shown = shownUnhandled_.notices.find(n.id);
                shown != shownUnhandled_.notices.end() && !row.external && !row.held && shown->second.guardID == g &&
                shown->second.subject == n.subject && shown->second.risk >= n.risk)
                continue;
            if (isClipboardNotice(n) && !onSinceLaunch(GuardID::clipboard())) continue;
            if (row.listed.value_or(false) && !row.external && !row.held && host_records::isListable(n)) {
                // A listed row of a guard that was off at some point is counted as unlisted rather
                // than restored. The id goes into the listed set before `settleShown` runs, which
                // leaves listed notices alone.
                if (onSinceLaunch(g)) {
                    checkupListed_.insert(n.id);
                } else {
                    HostState::noteUnlisted(unlistedCheckup_, g, n.createdAt, HostState::Unlisted::Reason::guardOff,
                                            n.risk == RiskLevel::high);
                    continue;
                }
            }
            if (!row.external && !g.isPlugin()) restoredActionIDs_.insert(n.id);
            if (row.listed.value_or(false) || row.held) restoredCheckupIDs_.insert(n.id);
            // The first row walks the notices this run already holds, as
            // the first `markChanged` would.
            if (!added)
                for (const GuardNotice& d : digest_) settleShown(d);
            digest_.push_back(n);
            inDigest.insert(n.id);
            added = true;
            settleShown(n);
            listedEpoch_[n.id] = ListedEpoch{.guardID = g, .epoch = rowEpoch(g), .at = now};
            if (row.external) externalInDigest_.insert(n.id);
            if (row.held) {
                // Restores both halves of a hold, the id under its finding and the epoch under the
                // id, since `forgetHold` looks for both.
                checkupHeld_.insert_or_assign(FindingKey{.guardID = g, .subject = n.subject}, n.id);
                heldEpoch_[n.id] = rowEpoch(g);
            }
        }
        // Called once for all rows, so the bookkeeping is not repeated for each one. Folding and
        // retiring follow because they need the complete digest.
        if (added) markChanged();
        foldWaitingRepoNotices();
        if (const std::int64_t retired = retireLongLineRepoRows(); retired > 0)
            checkupLog().notice("restore retired {} long-line repo rows", log::pub(static_cast<long>(retired)));

        std::vector<HostState::Dismissal> kept;
        for (HostState::Dismissal& d : host_records::restoredDismissals(record.dismissed, now))
            if (onSinceLaunch(d.guardID)) kept.push_back(std::move(d));
        if (tagsSaved_) {
            // A dismissal made in this run wins over its saved copy.
            for (HostState::Dismissal& d : kept) {
                // The tag is copied out first, because moving the dismissal into the map may empty
                // the string that serves as its key.
                const std::string tag = d.tag;
                dismissed_.try_emplace(tag, std::move(d));
            }
        } else {
            // Without the key, these dismissals cannot be matched to notices. They are set aside
            // unchanged, and `saveState` writes them back, so a run without the key does not lose
            // them.
            carriedDismissals_ = std::move(kept);
        }
        presentedVersions_.restoring(record.presented.value_or(std::vector<HostState::Presented>{}), tagsSaved_, now);

        // Choices of this run and saved ones are joined, and future times are cut to now as with
        // the reset time, so a wrong clock cannot keep a choice recent for longer.
        std::vector<HandledChoice> choices = handled_;
        for (const HandledChoice& c : record.handled.value_or(std::vector<HandledChoice>{}))
            choices.emplace_back(c.choice(), c.kind(), c.place(), std::min(now, c.at()));
        handled_ = HandledChoice::lately(choices, now);
        // `saveState` ignores a difference that lies in the handled list alone unless this flag is
        // set, so a merged or trimmed list must raise it.
        if (handled_ != record.handled.value_or(std::vector<HandledChoice>{})) handledChanged_ = true;

        expire();
        // Set after the merge and before the save: `saveState` compares against it and writes only
        // if the merged state differs from what the store already has.
        savedState_ = record;
    }
    if (writes) saveState();
    // Waiters go on only after the merge and the save, so they see the restored state.
    resumeRestoreWaiters();
    publishHandled();
    auto cleared = clearPasteStatus();
    co_await std::move(cleared);
}

}  // namespace tarnu
