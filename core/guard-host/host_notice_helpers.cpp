/*
 * Sorts held pastes by the outcome text in their facts, rebuilds notices with changed facts, and
 * reduces subjects and lists for comparison. The paste tests all rest on one check of guard and
 * kind, so they are false for any other notice. Nothing is stored here and the current time is
 * passed in, so calls need no order.
 */
#include "core/guard-host/host_notice_helpers.h"

#include <chrono>

#include "core/guard-notices/retention.h"

namespace tarnu::host_notice {
namespace {

// Compared exactly, including case; a missing outcome matches neither text.
constexpr std::string_view notRun = "notRun";
constexpr std::string_view ranAnyway = "ranAnyway";

bool outcomeIs(const GuardNotice& notice, std::string_view outcome) {
    return isHeldPaste(notice) && notice.facts.outcome && *notice.facts.outcome == outcome;
}

}  // namespace

bool isHeldPaste(const GuardNotice& notice) {
    return notice.guardID == GuardID::paste() && notice.kind == FindingKind::suspiciousPaste;
}
bool isDroppedHold(const GuardNotice& notice) { return outcomeIs(notice, notRun); }
bool isPasteRanAnyway(const GuardNotice& notice) { return outcomeIs(notice, ranAnyway); }
// Includes dropped holds, as only a paste run anyway is excluded.
bool isActiveHeldPaste(const GuardNotice& notice) { return isHeldPaste(notice) && !isPasteRanAnyway(notice); }

std::optional<std::string> pasteConcept(const GuardNotice& notice) {
    if (!isActiveHeldPaste(notice)) return std::nullopt;
    // Empty text and no value differ here: the first is an active held paste without a concept,
    // the second is not one at all.
    return notice.facts.concept_.value_or(std::string());
}

bool isSettledHold(const GuardNotice& notice, Date at) {
    if (!isHeldPaste(notice) || isPasteRanAnyway(notice)) return false;
    if (isDroppedHold(notice)) return true;
    // Strictly greater: at exactly 86,400 seconds the paste is unsettled, at 86,401 it is settled.
    return at - notice.createdAt > std::chrono::seconds(static_cast<std::int64_t>(heldPasteAging));
}

GuardNotice replacingFacts(const GuardNotice& notice, FindingFacts facts) {
    GuardNotice::Init init = notice.fields();
    init.facts = std::move(facts);
    return GuardNotice(std::move(init));
}

// Passing no count clears the one already there.
GuardNotice withHoldCount(const GuardNotice& notice, std::optional<std::int64_t> count) {
    FindingFacts facts = notice.facts;
    facts.count = count;
    return replacingFacts(notice, std::move(facts));
}

NoticeSubject matchKey(const NoticeSubject& subject) {
    const auto* extension = std::get_if<NoticeSubject::BrowserExtension>(&subject.value);
    // Without an id the name is kept, as it may be all that tells two extensions apart.
    if (!extension || extension->extensionID.empty()) return subject;
    NoticeSubject key = subject;
    std::get<NoticeSubject::BrowserExtension>(key.value).name.clear();
    return key;
}

// Two extensions with one id but different names yield equal keys, and both stay in the result.
std::vector<NoticeSubject> matchKeys(const std::unordered_set<NoticeSubject>& subjects) {
    std::vector<NoticeSubject> keys;
    keys.reserve(subjects.size());
    for (const NoticeSubject& s : subjects) keys.push_back(matchKey(s));
    return keys;
}

std::vector<GuardNotice> removingIDs(const std::vector<GuardNotice>& notices, const std::unordered_set<Uuid>& ids) {
    std::vector<GuardNotice> kept;
    kept.reserve(notices.size());
    for (const GuardNotice& n : notices)
        if (!ids.contains(n.id)) kept.push_back(n);
    return kept;
}

// Counts from the notice's creation, not from its removal.
bool keepsHostRemoved(const GuardNotice& removed, Date now) { return SevenDays::within(removed.createdAt, now); }
bool keepsOmittedHold(const OmittedHold& hold, Date now) { return SevenDays::within(hold.at, now); }
bool keepsListedAt(Date listedAt, Date now) { return SevenDays::within(listedAt, now); }

}  // namespace tarnu::host_notice
