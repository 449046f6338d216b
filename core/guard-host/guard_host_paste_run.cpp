// The handlers behind a paste run's sink: a held paste that ran, was pasted
// again or settled without running changes the host only while its run is
// current; the hold-card comparison and the ordered omitted holds.
#include <algorithm>

#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_notice_helpers.h"

namespace tarnu {
namespace {

// An absent outcome is neither of the two and gives false.
bool isHeldOrNotRun(const std::optional<std::string>& outcome) {
    return outcome == "held" || outcome == "notRun";
}

}  // namespace

// The map has no fixed order, so holds are sorted by time, oldest first. Equal times fall back to
// the id's text, which makes the result the same on every call.
std::vector<std::pair<Uuid, OmittedHold>> GuardHost::sortedOmittedHolds(
    const std::unordered_map<Uuid, OmittedHold>& holds) {
    std::vector<std::pair<Uuid, OmittedHold>> out(holds.begin(), holds.end());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.second.at != b.second.at) return a.second.at < b.second.at;
        return a.first.text() < b.first.text();
    });
    return out;
}

// Tells whether two notices are the same card apart from the hold count, with "held" and "notRun"
// taken as interchangeable. For example, held with count 2 against notRun with count 3: the facts
// are copied with 3 and notRun, and everything else must then be equal. An unspecified occurrence
// never matches.
bool GuardHost::isSameHoldCard(const GuardNotice& self, const GuardNotice& other) {
    if (!host_notice::isHeldPaste(self) || !self.occurrence.isSpecified() || !self.occurrence.matches(other.occurrence))
        return false;
    const auto& mine = self.facts.outcome;
    const auto& theirs = other.facts.outcome;
    if (mine == theirs) return host_notice::withHoldCount(self, other.facts.count) == other;
    if (isHeldOrNotRun(mine) && isHeldOrNotRun(theirs)) {
        FindingFacts facts = self.facts;
        facts.count = other.facts.count;
        facts.outcome = theirs;
        return host_notice::replacingFacts(self, std::move(facts)) == other;
    }
    return false;
}

// Handles a held paste that ran: clears the traces of the hold, then admits the notice anew
// through the external lane. The id put in ranHeld_ makes a later pasteRunSettle for it do
// nothing.
Task<void> GuardHost::pasteRunUpdate(const GuardNotice& given, std::uint64_t generation) {
    auto self = shared_from_this();
    // The parameter is a reference. After this copy the coroutine no longer depends on the
    // caller's object across its suspensions.
    const GuardNotice notice = given;
    co_await enter();
    const PasteRunState run{pasteRun_, pasteGeneration_, halted_, settings_.isEnabled(GuardID::paste())};
    if (!PasteRunSink::takes(PasteRunSink::Operation::update, notice) || !run.isCurrent(generation)) co_return;
    const Uuid id = notice.id;
    auto omitted = omittedHolds_;
    omitted.erase(id);
    setOmittedHolds(std::move(omitted));
    host_records::dropRecent(settledHolds_, id);
    // The check keeps an id from being listed twice when the update comes again.
    if (!host_records::holdsRecent(ranHeld_, id)) host_records::appendRecent(id, ranHeld_);
    bool shownRan = false;
    // True only the first time a presented notice is reported as run; admitNotice is told so
    // below.
    if (isPresentedExternal(id) && !host_records::holdsRecent(ranShown_, id)) {
        host_records::appendRecent(id, ranShown_);
        shownRan = true;
    }
    // Copied before the erase below, since forgetOmittedHolds still needs the old entry
    // afterwards.
    std::optional<GuardNotice> previous;
    for (const GuardNotice& n : digest_)
        if (n.id == id && externalInDigest_.contains(id)) {
            previous = n;
            break;
        }
    std::erase_if(digest_, [&](const GuardNotice& n) { return n.id == id; });
    markChanged();
    auto external = externalInDigest_;
    external.erase(id);
    setExternalInDigest(std::move(external));
    host_records::dropRecent(released_, id);
    if (releasedThisRun_) releasedThisRun_->erase(id);
    forgetOmittedHolds(previous);
    co_await admitNotice(notice, NoticeLane::external(), std::nullopt, shownRan, std::nullopt);
}

// Brings a new count to the digest entry or, failing that, to the omitted hold, and then to the
// notice on screen if it has not been released.
Task<void> GuardHost::pasteRunRecount(const GuardNotice& given, std::uint64_t generation) {
    auto self = shared_from_this();
    const GuardNotice notice = given;
    co_await enter();
    const PasteRunState run{pasteRun_, pasteGeneration_, halted_, settings_.isEnabled(GuardID::paste())};
    if (!PasteRunSink::takes(PasteRunSink::Operation::recount, notice) || !run.isCurrent(generation)) co_return;
    const Uuid id = notice.id;
    const auto found = std::find_if(digest_.begin(), digest_.end(), [&](const GuardNotice& n) { return n.id == id; });
    if (found != digest_.end() && externalInDigest_.contains(id)) {
        // A different card under the same id ends the whole recount, so the screen is not told
        // either.
        if (!isSameHoldCard(*found, notice)) co_return;
        *found = notice;
        markChanged();
        saveState();
    } else if (const auto hold = omittedHolds_.find(id); hold != omittedHolds_.end()) {
        auto omitted = omittedHolds_;
        // A missing count is taken as 1. The stored number never falls: with 4 holds recorded, a
        // count of 2 leaves 4.
        const std::int64_t count = std::clamp<std::int64_t>(notice.facts.count.value_or(1), 1, OmittedHold::maxHolds);
        omitted[id].holds = std::max(hold->second.holds, count);
        setOmittedHolds(std::move(omitted));
    }
    if (notice.facts.outcome == "held") host_records::dropRecent(settledHolds_, id);
    if (isPresentedExternal(id) && !host_records::holdsRecent(released_, id)) {
        // The callback is copied while still on the host, because it is called on the main
        // executor, where the host's members must not be read.
        auto recounted = noticeRecounted_;
        co_await hopTo(MainExecutor::get());
        if (recounted) recounted(notice);
        co_await enter();
    }
}

// Turns a held paste into one that was not run. A paste already in ranHeld_ is left alone, so a
// late settle cannot undo a run.
Task<void> GuardHost::pasteRunSettle(const GuardNotice& given, std::uint64_t generation) {
    auto self = shared_from_this();
    const GuardNotice notice = given;
    co_await enter();
    const PasteRunState run{pasteRun_, pasteGeneration_, halted_, settings_.isEnabled(GuardID::paste())};
    if (!PasteRunSink::takes(PasteRunSink::Operation::settle, notice) || notice.facts.outcome != "held" ||
        !run.isCurrent(generation) || host_records::holdsRecent(ranHeld_, notice.id))
        co_return;
    const Uuid id = notice.id;
    const GuardNotice settled = notice.with("notRun");
    auto omitted = omittedHolds_;
    omitted.erase(id);
    setOmittedHolds(std::move(omitted));
    if (!host_records::holdsRecent(settledHolds_, id)) host_records::appendRecent(id, settledHolds_);
    const bool shown = isPresentedExternal(id) && !host_records::holdsRecent(released_, id);
    // The closure stays in this coroutine's frame while its task is awaited, so the captured
    // pointer remains readable after each suspension.
    const auto tell = [this](GuardNotice n) -> Task<void> {
        auto recounted = noticeRecounted_;
        co_await hopTo(MainExecutor::get());
        if (recounted) recounted(n);
        co_await enter();
    };
    const auto found = std::find_if(digest_.begin(), digest_.end(), [&](const GuardNotice& n) { return n.id == id; });
    if (found != digest_.end() && externalInDigest_.contains(id)) {
        // The stored card must still be held, and is compared with the settled form. On a match
        // only its outcome changes, so it keeps its own count.
        if (found->facts.outcome != "held" || !isSameHoldCard(*found, settled)) co_return;
        *found = found->with("notRun");
        markChanged();
        saveState();
        if (shown) co_await tell(settled);
        co_return;
    }
    if (!shown) co_return;
    // Filed only if the id is absent from the digest. If it is there but not as external, no
    // second copy is made, though the screen is still told.
    if (std::none_of(digest_.begin(), digest_.end(), [&](const GuardNotice& n) { return n.id == id; })) {
        fileExternal(settled);
        saveState();
    }
    co_await tell(settled);
}

}  // namespace tarnu
