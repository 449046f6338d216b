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

    std::vector<HostState::Dismissal> dismissals;
    if (tagsSaved_) {
        dismissals.reserve(dismissed_.size());
        for (const auto& [tag, d] : dismissed_) dismissals.push_back(d);
    } else {
        dismissals = carriedDismissals_;
    }
    std::unordered_set<Uuid> held;
    for (const auto& [key, id] : checkupHeld_) held.insert(id);
    HostState record =
        snapshot(digest_, externalInDigest_, communityInDigest_, held, dismissals, std::nullopt, std::nullopt);

    if (savedState_) {
        // A difference in the handled list alone writes nothing unless the
        // list changed since the last accepted save.
        bool same = false;
        if (handledChanged_) {
            same = *savedState_ == record;
        } else {
            // Compared with the saved list in its place, without a copy of
            // the record.
            std::optional<std::vector<HandledChoice>> handled = std::exchange(record.handled, savedState_->handled);
            same = *savedState_ == record;
            record.handled = std::move(handled);
        }
        if (same) return;
    }
    if (!stateStore_->save(record)) return;
    savedState_ = std::move(record);
    handledChanged_ = false;
}

HostState GuardHost::snapshot(const std::vector<GuardNotice>& digest, const std::unordered_set<Uuid>& external,
                              const std::unordered_map<Uuid, PackKey>& community, const std::unordered_set<Uuid>& held,
                              const std::vector<HostState::Dismissal>& dismissals,
                              const std::optional<std::vector<HandledChoice>>& handled,
                              const std::optional<GuardNotice>& leavingOut) const {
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
        state.rows = std::move(kept.rows);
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
    for (const HostState::Dismissal& d : dismissals)
        if (!d.guardID.isPlugin()) ordered.push_back(&d);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return a->since != b->since ? a->since < b->since : a->tag < b->tag;
    });
    state.dismissed.reserve(ordered.size());
    for (const HostState::Dismissal* d : ordered) state.dismissed.push_back(*d);
    auto presented = presentedVersions_.savedEntries(tagsSaved_);
    if (!presented.empty()) state.presented = std::move(presented);
    auto choices = HandledChoice::lately(handled ? *handled : handled_, now);
    if (!choices.empty()) state.handled = std::move(choices);
    if (!heldPasteBudget_.state().isEmpty()) state.heldPaste = heldPasteBudget_.state();
    return state;
}

}  // namespace tarnu
