#pragma once
// The answer of a paste check as the shell scripts read it: exit statuses,
// the deadline and input cap, the held-paste notification, the one
// TAB-separated reply line and the timeout line, the field sanitiser, and
// every user-facing text of the paste check in English and Vietnamese.
// Stateless: every member is a constant or a pure function.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/foundation/language.h"
#include "core/base/text_units.h"
#include "rules/analysis/paste_verdict.h"
#include "rules/engine/rule_concept.h"

namespace tarnu {

namespace PasteProtocol {

inline constexpr std::int32_t exitOK = 0;
inline constexpr std::int32_t exitCaution = 3;
inline constexpr std::int32_t exitHold = 4;
inline constexpr std::int32_t exitNotChecked = 5;
inline constexpr std::int64_t deadlineMilliseconds = 400;
inline constexpr std::int64_t maxInputBytes = 1048576;
// Key of the held concept's raw value in the held-paste notification.
inline constexpr std::string_view conceptKey = "concept";

// The bundle identifier followed by ".paste.held".
const std::string& heldNotification();

// 400 ms after now on the continuous clock.
Instant inProcessDeadline(const Clock& clock = Clock::system());

// 0, 3 or 4.
std::int32_t exitStatus(PasteVerdict::Level level);

// The reply line, without its line feed: "ok" alone for an ok verdict;
// otherwise level, spans, headline and hint joined by TABs. `pasteLength`
// is the analysed text's length in the unit of the hit ranges; it is used
// only for the whole-paste span.
std::string line(const PasteVerdict& verdict, Scalars pasteLength, Language language, bool allowedInWindow);

// "hold", an empty spans field, the timeout headline and the hold hint.
std::string timeoutLine(Language language);

// Every scalar below U+0020 and from U+007F to U+009F becomes one space;
// all else passes unchanged. Ill-formed UTF-8 is first read the way a lossy
// decoder reads it, so the result is always well-formed.
std::string sanitize(std::string_view text);

// The spans field of a verdict's line (exposed for tests and the probe).
std::string spans(const PasteVerdict& verdict, Scalars pasteLength);

}  // namespace PasteProtocol

namespace PasteStrings {

// The headline of a verdict; empty for ok and for a verdict with neither
// hits nor an incomplete reason. Hosts taken from the paste are cleaned of
// hidden and reordering scalars and defanged before they are inserted.
std::string headline(const PasteVerdict& verdict, Language language, bool allowedInWindow);
// The hint of a level; empty for ok.
std::string_view hint(PasteVerdict::Level level, Language language);
std::string_view timeoutHeadline(Language language);
std::string_view checkingProject(Language language);
std::string_view allowedInWindow(Language language);
// The concept's reason phrase in the paste scope; `host` is inserted as given.
std::string reason(RuleConcept concept_, std::optional<std::string_view> host, Language language);

}  // namespace PasteStrings

}  // namespace tarnu
