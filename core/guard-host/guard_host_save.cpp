// The host state record: the snapshot of the host's lists and the save that
// writes it only when it differs from the record the store last accepted.
#include <algorithm>
#include <utility>

#include "core/guard-host/guard_host.h"

namespace tarnu {
namespace {

bool isSessionOmission(const NoticeSubject& subject) {
    const auto* omission = std::get_if<NoticeSubject::PathColumnOmission>(&subject.value);
    return omission && !omission->omission.identity.isPersistent();
}

bool sameChoice(const HandledChoice& a, const HandledChoice& b) {
    return a.choice() == b.choice() && a.kind() == b.kind() && a.place() == b.place() && a.at() == b.at();
}

std::vector<std::uint64_t> stampsOf(const HostState::RowChoice& choice) {
    std::vector<std::uint64_t> stamps;
    stamps.reserve(choice.entries.size());
    for (const HostState::SavedRows::Entry* entry : choice.entries) stamps.push_back(entry->stamp);
    return stamps;
}

}  // namespace

void GuardHost::saveState() {
    requireIsolated("saveState");
    if (!stateStore_) return;
    const Date now = now_();
    pruneDismissals(now);
    presentedVersions_.dropExpired(now);
    std::vector<HandledChoice> trimmed = HandledChoice::lately(handled_, now);
    if (trimmed != handled_) {
        handled_ = std::move(trimmed);
        handledChanged_ = true;
    }
    if (savedState_ && savedState_->handled && !savedState_->handled->empty()) {
        const bool lost = handled_.empty() ||
                          std::any_of(savedState_->handled->begin(), savedState_->handled->end(), [&](const auto& s) {
                              return std::none_of(handled_.begin(), handled_.end(),
                                                  [&](const HandledChoice& h) { return sameChoice(s, h); });
                          });
        if (lost) handledChanged_ = true;
    }

    std::vector<const HostState::Dismissal*> dismissals;
    if (tagsSaved_) {
        dismissals.reserve(dismissed_.size());
        for (const auto& [tag, d] : dismissed_) dismissals.push_back(&d);
    } else {
        dismissals.reserve(carriedDismissals_.size());
        for (const HostState::Dismissal& d : carriedDismissals_) dismissals.push_back(&d);
    }
    std::unordered_set<Uuid> held;
    for (const auto& [key, id] : checkupHeld_) held.insert(id);
    // The rows chosen at the cap and the dismissals stay in `deferred` until
    // the record is known to differ.
    HostState::Deferred deferred;
    HostState record = snapshot(digest_, externalInDigest_, communityInDigest_, held, dismissals, std::nullopt,
                                std::nullopt, &deferred);
    const std::optional<HostState::RowChoice>& kept = deferred.rows;

    const bool sameDismissed =
        savedState_ && std::ranges::equal(deferred.dismissed, savedState_->dismissed,
                                          [](const HostState::Dismissal* d, const HostState::Dismissal& s) { return *d == s; });
    if (savedState_) {
        // Each deferred part first, the rest then with the saved parts set
        // aside. A row whose entry carries the saved row's stamp is that row;
        // any other is compared.
        const std::vector<HostState::Row>& savedRows = savedState_->rows;
        const std::vector<std::uint64_t>& stamps = savedState_.stamps();
        bool same = sameDismissed;
        if (same && kept) {
            const std::size_t count = kept->entries.size();
            same = savedRows.size() == count;
            for (std::size_t i = 0; same && i < count; ++i) {
                const HostState::SavedRows::Entry& entry = *kept->entries[i];
                same = (stamps.size() == count && stamps[i] == entry.stamp) || entry.row == savedRows[i];
            }
        }
        if (same) {
            std::vector<HostState::Dismissal> dismissedAside = std::exchange(savedState_->dismissed, {});
            std::optional<std::vector<HostState::Row>> rowsAside;
            if (kept) rowsAside = std::exchange(savedState_->rows, {});
            // A difference in the handled list alone writes nothing unless the
            // list changed since the last accepted save; compared with the
            // saved list in its place, without a copy of the record.
            if (handledChanged_) {
                same = *savedState_ == record;
            } else {
                std::optional<std::vector<HandledChoice>> handled = std::exchange(record.handled, savedState_->handled);
                same = *savedState_ == record;
                record.handled = std::move(handled);
            }
            savedState_->dismissed = std::move(dismissedAside);
            if (rowsAside) savedState_->rows = std::move(*rowsAside);
        }
        if (same) {
            // Rows found the same by content are known by their new stamps
            // from now on, so that the next save need not compare them again.
            if (kept && !std::ranges::equal(stamps, kept->entries, {}, {}, &HostState::SavedRows::Entry::stamp))
                savedState_.restamp(stampsOf(*kept));
            return;
        }
    }

    // The saved record's parts are taken over where they are the same (its
    // dismissals when all are, its rows whose stamps match at their place)
    // and put back if the store refuses; the others are copied.
    if (sameDismissed) {
        record.dismissed = std::exchange(savedState_->dismissed, {});
    } else {
        record.dismissed.reserve(deferred.dismissed.size());
        for (const HostState::Dismissal* d : deferred.dismissed) record.dismissed.push_back(*d);
    }
    std::vector<std::uint64_t> stamps;
    std::vector<std::pair<std::size_t, HostState::Row>> displaced;
    bool reused = false;
    if (kept) {
        const std::size_t count = kept->entries.size();
        stamps = stampsOf(*kept);
        reused = savedState_ && savedState_->rows.size() == count && savedState_.stamps().size() == count;
        if (reused) {
            record.rows = std::exchange(savedState_->rows, {});
            const std::vector<std::uint64_t>& savedStamps = savedState_.stamps();
            for (std::size_t i = 0; i < count; ++i) {
                if (savedStamps[i] == stamps[i]) continue;
                HostState::Row row = kept->entries[i]->row;
                std::swap(record.rows[i], row);
                displaced.emplace_back(i, std::move(row));
            }
        } else {
            record.rows = kept->rows();
        }
    }
    if (!stateStore_->save(record)) {
        if (sameDismissed) savedState_->dismissed = std::move(record.dismissed);
        if (reused) {
            for (auto& [at, row] : displaced) record.rows[at] = std::move(row);
            savedState_->rows = std::move(record.rows);
        }
        return;
    }
    if (kept)
        savedState_.assign(std::move(record), std::move(stamps));
    else
        savedState_ = std::move(record);
    handledChanged_ = false;
}

HostState GuardHost::snapshot(const std::vector<GuardNotice>& digest, const std::unordered_set<Uuid>& external,
                              const std::unordered_map<Uuid, PackKey>& community, const std::unordered_set<Uuid>& held,
                              const std::vector<HostState::Dismissal>& dismissals,
                              const std::optional<std::vector<HandledChoice>>& handled,
                              const std::optional<GuardNotice>& leavingOut) const {
    std::vector<const HostState::Dismissal*> byReference;
    byReference.reserve(dismissals.size());
    for (const HostState::Dismissal& d : dismissals) byReference.push_back(&d);
    return snapshot(digest, external, community, held, byReference, handled, leavingOut, nullptr);
}

HostState GuardHost::snapshot(const std::vector<GuardNotice>& digest, const std::unordered_set<Uuid>& external,
                              const std::unordered_map<Uuid, PackKey>& community, const std::unordered_set<Uuid>& held,
                              const std::vector<const HostState::Dismissal*>& dismissals,
                              const std::optional<std::vector<HandledChoice>>& handled,
                              const std::optional<GuardNotice>& leavingOut, HostState::Deferred* deferred) const {
    requireIsolated("snapshot");
    const Date now = now_();
    HostState state;
    state.budget = budget_.state();
    state.external = externalBudget_.state();

    // The rows are chosen on the notices as held; saved copies are made (or
    // found unchanged in `savedRows_`) only of the rows the choice measures.
    // A set is asked only when it holds something: a lookup hashes the id
    // even in an empty set, and the digest may hold over a thousand notices.
    const auto holds = [](const auto& set, const Uuid& id) { return !set.empty() && set.contains(id); };
    std::vector<HostState::RowSource> rows;
    rows.reserve(digest.size());
    for (const GuardNotice& n : digest) {
        if (holds(community, n.id) || isSessionOmission(n.subject)) continue;
        HostState::RowSource row{.notice = &n, .external = holds(external, n.id), .held = holds(held, n.id)};
        if (holds(checkupListed_, n.id) && !row.external && !row.held && host_records::isListable(n))
            row.listed = true;
        rows.push_back(row);
    }
    std::unordered_set<Uuid> excluded = external;
    for (const auto& [id, pack] : community) excluded.insert(id);
    shownUnhandled_.addRows(rows, excluded, leavingOut);

    std::vector<HostState::Unlisted> unlisted = unlistedCheckup_;
    if (rows.size() > static_cast<std::size_t>(HostState::maxRows) || !checkupListed_.empty() ||
        !shownUnhandled_.notices.empty()) {
        HostState::RowChoice kept = HostState::keptRows(rows, savedRows_);
        // Made when the first row that could count is met.
        std::optional<std::unordered_set<Uuid>> keptIDs;
        for (const auto& row : rows) {
            const GuardNotice& n = *row.notice;
            const bool listedOrHeld = row.listed.value_or(false) || row.held;
            if (!listedOrHeld && (row.external || !holds(shownUnhandled_.notices, n.id))) continue;
            if (!keptIDs) {
                keptIDs.emplace();
                for (const std::size_t at : kept.positions) keptIDs->insert(rows[at].notice->id);
            }
            if (keptIDs->contains(n.id)) continue;
            // Counts only built-in guards.
            HostState::noteUnlisted(unlisted, n.guardID, n.createdAt, HostState::Unlisted::Reason::capacity,
                                    n.risk == RiskLevel::high);
        }
        if (deferred)
            deferred->rows = std::move(kept);
        else
            state.rows = kept.rows();
    } else {
        state.rows.reserve(rows.size());
        for (const HostState::RowSource& row : rows) state.rows.push_back(row.savedRow());
    }
    if (!unlisted.empty()) state.unlisted = std::move(unlisted);
    state.resetAt = resetAt_;

    // Ordered by reference, so that each record is copied once and never
    // moved about.
    std::vector<const HostState::Dismissal*> ordered;
    ordered.reserve(dismissals.size());
    for (const HostState::Dismissal* d : dismissals)
        if (!d->guardID.isPlugin()) ordered.push_back(d);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return a->since != b->since ? a->since < b->since : a->tag < b->tag;
    });
    if (deferred) {
        deferred->dismissed = std::move(ordered);
    } else {
        state.dismissed.reserve(ordered.size());
        for (const HostState::Dismissal* d : ordered) state.dismissed.push_back(*d);
    }
    auto presented = presentedVersions_.savedEntries(tagsSaved_);
    if (!presented.empty()) state.presented = std::move(presented);
    auto choices = HandledChoice::lately(handled ? *handled : handled_, now);
    if (!choices.empty()) state.handled = std::move(choices);
    if (!heldPasteBudget_.state().isEmpty()) state.heldPaste = heldPasteBudget_.state();
    return state;
}

}  // namespace tarnu
