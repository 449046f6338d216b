#pragma once
// What the guard host asks of one notice beyond the notice's own interface:
// the held-paste predicates (held, dropped, run anyway, settled) and the
// rule under which a held paste is charged, the rebuilding of a notice with
// new facts, the match key of a subject, and the seven-day retention tests
// of the host's small records. Pure functions; none reaches a file.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/findings/finding_facts.h"
#include "core/findings/json_coding.h"
#include "core/base/uuid.h"
#include "core/guard-host/host_records.h"
#include "core/guard-host/host_state.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/notice_subject.h"

namespace tarnu::host_notice {

// The age, in seconds, after which a held paste neither dropped nor run
// anyway counts as settled.
inline constexpr double heldPasteAging = 86'400;

// A notice of the paste guard of kind `suspiciousPaste`.
bool isHeldPaste(const GuardNotice& notice);
// A held paste whose facts' outcome is exactly "notRun".
bool isDroppedHold(const GuardNotice& notice);
// A held paste whose facts' outcome is exactly "ranAnyway".
bool isPasteRanAnyway(const GuardNotice& notice);
// A held paste that was not run anyway.
bool isActiveHeldPaste(const GuardNotice& notice);
// The rule a held paste not run anyway is charged under: its facts'
// concept, or the empty text without one; absent for every other notice.
std::optional<std::string> pasteConcept(const GuardNotice& notice);
// Whether a held paste has settled at `at`: dropped, or more than one day
// old and not run anyway. False for every other notice.
bool isSettledHold(const GuardNotice& notice, Date at);

// The notice rebuilt through its constructor with these facts, so that its
// bounds apply again: the repository evidence bounded, the content key kept
// only when valid, `scanCutShort` set when the scan is stated incomplete,
// and the repository presentation fields dropped.
GuardNotice replacingFacts(const GuardNotice& notice, FindingFacts facts);
// The same with only the facts' count changed.
GuardNotice withHoldCount(const GuardNotice& notice, std::optional<std::int64_t> count);

// The subject as checkup findings are matched against: a browser extension
// with an extension id loses its name; every other subject is unchanged.
NoticeSubject matchKey(const NoticeSubject& subject);
// `matchKey` of each subject, in the set's iteration order.
std::vector<NoticeSubject> matchKeys(const std::unordered_set<NoticeSubject>& subjects);

// The notices, in order, whose id is not in `ids`.
std::vector<GuardNotice> removingIDs(const std::vector<GuardNotice>& notices, const std::unordered_set<Uuid>& ids);

// ---- Seven-day retention ----------------------------------------------------
// Each decides whether one entry of a host record stays: its instant is
// within `SevenDays` of `now` (a dismissal stays by
// `HostState::Dismissal::isUnexpired`).
bool keepsHostRemoved(const GuardNotice& removed, Date now);
bool keepsOmittedHold(const OmittedHold& hold, Date now);
bool keepsListedAt(Date listedAt, Date now);
// The id-set tests: the entry stays when its notice id is kept.
inline bool keepsID(const Uuid& id, const std::unordered_set<Uuid>& keep) { return keep.contains(id); }

}  // namespace tarnu::host_notice
