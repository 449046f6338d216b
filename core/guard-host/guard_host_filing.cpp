// Filing external and community notices in the digest, the omitted holds
// that unsettled held pastes leave behind, and the one aging wake that makes
// the host publish when a held paste turns a day old.
#include <algorithm>
#include <numeric>

#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"

namespace tarnu {
namespace {

// The first three limits rule external notices and the last two community notices. The two kinds
// are counted apart, so one cannot push out the other.
constexpr std::size_t maxExternal = 20;
constexpr std::size_t keptRanAnyway = 3;
constexpr std::size_t keptHeldPastes = 10;
constexpr std::size_t maxCommunityPerPack = 5;
constexpr std::size_t maxCommunity = 20;

// Positions into the digest, put in hold order: settled first, then by
// creation, then by position.
void holdOrder(std::vector<std::size_t>& positions, const std::vector<GuardNotice>& digest, Date now) {
    // The callers keep the back of this order and drop from the front, so settled holds go before
    // open ones and older before newer. The position breaks ties between equal dates.
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
        const bool sa = host_notice::isSettledHold(digest[a], now);
        const bool sb = host_notice::isSettledHold(digest[b], now);
        if (sa != sb) return sa;
        if (digest[a].createdAt != digest[b].createdAt) return digest[a].createdAt < digest[b].createdAt;
        return a < b;
    });
}

void removeIDs(std::vector<GuardNotice>& digest, const std::unordered_set<Uuid>& ids) {
    if (ids.empty()) return;
    std::erase_if(digest, [&](const GuardNotice& n) { return ids.contains(n.id); });
}

}  // namespace

void GuardHost::fileExternal(const GuardNotice& notice) {
    requireIsolated("fileExternal");
    // A notice filed again under its id replaces the old copy and moves to the end, which makes it
    // the newest by position.
    std::erase_if(digest_, [&](const GuardNotice& n) { return n.id == notice.id; });
    digest_.push_back(notice);
    // Changed as a copy and handed to the setter once at the end, after the digest has reached its
    // final state.
    std::unordered_set<Uuid> external = externalInDigest_;
    external.insert(notice.id);
    const Date now = now_();

    // One guard and subject: the newest stays (held pastes: ten, and the
    // last three that ran anyway).
    std::vector<std::size_t> group;
    // The new notice is already in both the digest and the copied set, so it is a member of its
    // own group.
    for (std::size_t i = 0; i < digest_.size(); ++i) {
        const GuardNotice& n = digest_[i];
        if (external.contains(n.id) && n.guardID == notice.guardID && n.subject == notice.subject) group.push_back(i);
    }
    const std::size_t limit = host_notice::isHeldPaste(notice) ? keptHeldPastes : 1;
    std::vector<std::size_t> others;
    std::vector<std::size_t> ranAnyway;
    // Pastes that ran anyway have a quota of their own and keep digest order; the others are put
    // in hold order first.
    for (std::size_t i : group) (host_notice::isPasteRanAnyway(digest_[i]) ? ranAnyway : others).push_back(i);
    holdOrder(others, digest_, now);
    std::unordered_set<std::size_t> kept;
    // Keeps the last entries up to the limit. With twelve held pastes and a limit of ten, k starts
    // at 2 and the first two in hold order are dropped.
    for (std::size_t k = others.size() > limit ? others.size() - limit : 0; k < others.size(); ++k)
        kept.insert(others[k]);
    for (std::size_t k = ranAnyway.size() > keptRanAnyway ? ranAnyway.size() - keptRanAnyway : 0;
         k < ranAnyway.size(); ++k)
        kept.insert(ranAnyway[k]);
    std::unordered_set<Uuid> dropped;
    std::vector<GuardNotice> omitted;
    for (std::size_t i : group) {
        if (kept.contains(i)) continue;
        const GuardNotice& n = digest_[i];
        dropped.insert(n.id);
        // Only a hold that is still open leaves a record behind; a settled one can go without
        // being counted.
        if (host_notice::isActiveHeldPaste(n) && !host_notice::isSettledHold(n, now)) omitted.push_back(n);
    }
    // From here the positions in group and kept no longer match the digest, which is why the total
    // limit below collects its positions anew.
    removeIDs(digest_, dropped);
    recordOmittedHolds(omitted);

    // In all: at most twenty; held pastes leave first, the last three that
    // ran anyway last.
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < digest_.size(); ++i)
        if (external.contains(digest_[i].id)) all.push_back(i);
    if (all.size() > maxExternal) {
        const std::size_t excess = all.size() - maxExternal;
        std::vector<std::size_t> ran;
        for (std::size_t i : all)
            if (host_notice::isPasteRanAnyway(digest_[i])) ran.push_back(i);
        // The last three pastes that ran anyway, or all of them when there are no more than three.
        const std::unordered_set<std::size_t> lastRan(
            ran.size() > keptRanAnyway ? ran.end() - keptRanAnyway : ran.begin(), ran.end());
        std::vector<std::size_t> active;
        std::vector<std::size_t> rest;
        std::vector<std::size_t> last;
        for (std::size_t i : all) {
            if (host_notice::isActiveHeldPaste(digest_[i])) {
                active.push_back(i);
            } else if (lastRan.contains(i)) {
                last.push_back(i);
            } else {
                rest.push_back(i);
            }
        }
        holdOrder(active, digest_, now);
        // The order of leaving: active held pastes, then everything else, then the protected last
        // three. With 22 notices and one active paste, that paste and the first of the rest are
        // cut.
        std::vector<std::size_t> order = active;
        order.insert(order.end(), rest.begin(), rest.end());
        order.insert(order.end(), last.begin(), last.end());
        std::unordered_set<Uuid> cut;
        for (std::size_t k = 0; k < excess; ++k) cut.insert(digest_[order[k]].id);
        std::vector<GuardNotice> leaving;
        // Read before the removal, while the positions still hold and the notices still exist to
        // be recorded.
        for (std::size_t i : active)
            if (cut.contains(digest_[i].id) && !host_notice::isSettledHold(digest_[i], now)) leaving.push_back(digest_[i]);
        removeIDs(digest_, cut);
        recordOmittedHolds(leaving);
    }

    std::unordered_set<Uuid> present;
    for (const GuardNotice& n : digest_) present.insert(n.id);
    // Drops the ids cut above, and any others without a notice, so that the set does not outgrow
    // the digest.
    std::erase_if(external, [&](const Uuid& id) { return !present.contains(id); });
    setExternalInDigest(std::move(external));
    markChanged();
}

void GuardHost::recordOmittedHolds(const std::vector<GuardNotice>& notices) {
    requireIsolated("recordOmittedHolds");
    if (notices.empty()) return;
    // Changed in place (the map holds up to a thousand records), then the
    // setter's observers run as for an assignment.
    for (const GuardNotice& n : notices) omittedHolds_.insert_or_assign(n.id, OmittedHold::of(n));
    if (omittedHolds_.size() > OmittedHold::maxEntries) {
        std::vector<std::pair<Date, Uuid>> byAge;
        byAge.reserve(omittedHolds_.size());
        for (const auto& [id, hold] : omittedHolds_) byAge.emplace_back(hold.at, id);
        // At least 1 here, so the index excess - 1 below is valid. The partial sort brings the
        // oldest records to the front without ordering the remainder.
        const std::size_t excess = omittedHolds_.size() - OmittedHold::maxEntries;
        std::nth_element(byAge.begin(), byAge.begin() + static_cast<std::ptrdiff_t>(excess - 1), byAge.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < excess; ++k) omittedHolds_.erase(byAge[k].second);
    }
    omittedHoldsChanged();
}

void GuardHost::fileCommunity(const GuardNotice& notice, const PackKey& pack) {
    requireIsolated("fileCommunity");
    if (droppedCommunity_.contains(pack)) return;
    std::unordered_map<Uuid, PackKey> community = communityInDigest_;
    // One notice per pack and subject: the new one takes the place of the old. Another pack's
    // notice about the same subject is left alone.
    std::erase_if(digest_, [&](const GuardNotice& n) {
        const auto it = community.find(n.id);
        return it != community.end() && it->second == pack && n.subject == notice.subject;
    });
    digest_.push_back(notice);
    community.insert_or_assign(notice.id, pack);

    std::unordered_set<Uuid> cut;
    std::size_t ofPack = 0;
    for (const GuardNotice& n : digest_) {
        const auto it = community.find(n.id);
        if (it != community.end() && it->second == pack) ++ofPack;
    }
    // Walks from the front, so the notices filed earliest go first. When a pack has six, the first
    // is cut and the count falls to five, which ends the loop.
    for (const GuardNotice& n : digest_) {
        if (ofPack <= maxCommunityPerPack) break;
        const auto it = community.find(n.id);
        if (it == community.end() || !(it->second == pack)) continue;
        cut.insert(n.id);
        --ofPack;
    }
    removeIDs(digest_, cut);
    // The total is counted only after the pack's own excess is gone, so a pack over its limit does
    // not cost other packs their notices.
    cut.clear();
    std::size_t total = 0;
    for (const GuardNotice& n : digest_) total += community.contains(n.id) ? 1 : 0;
    for (const GuardNotice& n : digest_) {
        if (total <= maxCommunity) break;
        if (!community.contains(n.id)) continue;
        cut.insert(n.id);
        --total;
    }
    removeIDs(digest_, cut);

    std::unordered_set<Uuid> present;
    for (const GuardNotice& n : digest_) present.insert(n.id);
    std::erase_if(community, [&](const auto& entry) { return !host_notice::keepsID(entry.first, present); });
    setCommunityInDigest(std::move(community));
    markChanged();
}

// ---- Held-paste aging -----------------------------------------------------------

void GuardHost::rearmAging() {
    requireIsolated("rearmAging");
    const Date now = now_();
    // A due date must lie after both the clock and the last wake served, so the same date is not
    // armed twice even if the clock reads slightly earlier than the wake.
    const Date floor = std::max(agingServed_, now);
    const auto day = std::chrono::seconds(static_cast<std::int64_t>(host_notice::heldPasteAging));
    std::optional<Date> next;
    const auto consider = [&](Date at) {
        const Date due = at + day;
        // A paste made 23 hours ago is due in one hour; one made 25 hours ago is already past and
        // sets no wake. The earliest date wins.
        if (due > floor && (!next || due < *next)) next = due;
    };
    for (const GuardNotice& n : digest_) {
        if (!externalInDigest_.contains(n.id) || !host_notice::isActiveHeldPaste(n) || host_notice::isDroppedHold(n))
            continue;
        consider(n.createdAt);
    }
    for (const auto& [id, hold] : omittedHolds_) consider(hold.at);

    const std::optional<Date> armed = agingWake_ ? std::optional<Date>(agingWake_->at) : std::nullopt;
    // An unchanged date keeps the running sleep, so calling this again without a relevant change
    // costs no new task.
    if (next == armed) return;
    if (agingWake_) agingWake_->task.cancel();
    if (!next || halted_) {
        agingWake_.reset();
        return;
    }
    const double seconds = std::chrono::duration<double>(*next - now).count();
    // The task holds the host weakly, so a sleep of up to a day does not keep it alive.
    TaskHandle task = detach(agingWait(weak_from_this(), agingSleep_, seconds, *next), concurrentBase(executor()));
    agingWake_ = AgingWake{.at = *next, .task = std::move(task)};
}

Task<void> GuardHost::agingWait(std::weak_ptr<GuardHost> weak, std::function<Task<void>(double)> sleep,
                                double seconds, Date at) {
    co_await sleep(seconds);
    if (isCancelled()) co_return;
    auto host = weak.lock();
    if (!host) co_return;
    // The sleep may end on another executor, so the host's state is touched only after this hop.
    co_await hopTo(host->executor());
    host->agingWoke(at);
}

void GuardHost::agingWoke(Date at) {
    requireIsolated("agingWoke");
    // A wake that was replaced while it was on its way back carries an older date and is ignored
    // here.
    if (!agingWake_ || agingWake_->at != at) return;
    agingWake_.reset();
    // Both the reset and the served date must come before rearming. Otherwise the old wake would
    // still count as armed, or the date just served could be chosen again.
    agingServed_ = at;
    rearmAging();
    schedulePublication();
}

// The records are cleared only when the notice passed in is an active held paste and the digest
// has no other external one. While another is there, they all stay.
void GuardHost::forgetOmittedHolds(const std::optional<GuardNotice>& after) {
    requireIsolated("forgetOmittedHolds");
    if (!after || !host_notice::isActiveHeldPaste(*after)) return;
    const bool another = std::any_of(digest_.begin(), digest_.end(), [this](const GuardNotice& n) {
        return externalInDigest_.contains(n.id) && host_notice::isActiveHeldPaste(n);
    });
    if (another) return;
    setOmittedHolds({});
}

}  // namespace tarnu
