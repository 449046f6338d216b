/*
 * Turns a paste verdict into an exit status and a one-line reply of four tab-separated fields:
 * level, spans, headline and hint. PasteStrings words the last two in English or Vietnamese, and
 * PasteProtocol joins the fields. Both texts pass through sanitize on the way, so a tab or line
 * break inside them cannot shift a field or split the line.
 */
#include "rules/analysis/paste_protocol.h"

#include "core/base/identity.h"
#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"
#include "rules/engine/url_trust.h"

namespace tarnu {

namespace {

struct Texts {
    std::string_view en;
    std::string_view vi;
};

constexpr std::string_view pick(Texts texts, Language language) {
    return language == Language::vi ? texts.vi : texts.en;
}

// Each prefix ends in the middle of a sentence; headline appends the reason phrase and the full
// stop, so a phrase must read on from "it " or "lệnh này ".
constexpr Texts kHoldPrefix{"Tarnu held this paste: it ", "Tarnu đã giữ lại lệnh vừa dán: lệnh này "};
constexpr Texts kCautionPrefix{"Tarnu: look before you run this paste, it ",
                               "Tarnu: xem kỹ lệnh vừa dán trước khi chạy, lệnh này "};
constexpr Texts kAllowedPrefix{"Tarnu: allowed in this window, like the paste you ran: it ",
                               "Tarnu: đã cho phép trong cửa sổ này, giống lệnh bạn đã chạy: lệnh này "};
constexpr Texts kStagingOpening{" The code is hosted on ", " Mã nằm trên "};
constexpr Texts kStagingClosing{", a site often used to spread malware.", ", nơi thường bị dùng để phát tán mã độc."};
constexpr Texts kTooLong{"is too long or complex for Tarnu to check completely",
                         "quá dài hoặc quá phức tạp để Tarnu kiểm tra hết"};
constexpr Texts kCautionHint{"Press Enter if you still want to run it.", "Nhấn Enter nếu bạn vẫn muốn chạy."};
constexpr Texts kHoldHint{
    "Not run. Edit it and press Enter to check again, Esc then Enter (or Alt-Enter) to run anyway, Ctrl-C to clear.",
    "Chưa chạy. Sửa lệnh rồi nhấn Enter để kiểm tra lại, Esc rồi Enter (hoặc Alt-Enter) để vẫn chạy, Ctrl-C để xoá."};
constexpr Texts kTimeoutHeadline{"Tarnu held this paste: the check did not finish in time.",
                                 "Tarnu đã giữ lại lệnh vừa dán: việc kiểm tra chưa hoàn tất trong thời gian cho phép."};
constexpr Texts kCheckingProject{"Tarnu: checking this project…", "Tarnu: đang kiểm tra dự án này…"};
constexpr Texts kAllowedInWindow{
    "Tarnu: pastes like this one, from the same site, won't be held again in this window.",
    "Tarnu: lệnh dán giống lệnh này, từ cùng trang, sẽ không bị giữ lại nữa trong cửa sổ này."};

// A host from the paste as it may appear in a reply: hidden and reordering
// scalars removed, then every "." written "[.]".
std::string shownHost(std::string_view host) {
    return URLTrust::defanged(SafeText::clean(host, SafeText::noLimit));
}

}  // namespace

namespace PasteProtocol {

const std::string& heldNotification() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::string name = std::string(TarnuIdentity::bundleID) + ".paste.held";
    return name;
}

// The result is meaningful only against later readings of the same clock.
Instant inProcessDeadline(const Clock& clock) { return clock.now() + milliseconds(deadlineMilliseconds); }

std::int32_t exitStatus(PasteVerdict::Level level) {
    switch (level) {
        case PasteVerdict::Level::ok: return exitOK;
        case PasteVerdict::Level::caution: return exitCaution;
        case PasteVerdict::Level::hold: return exitHold;
    }
    // Reached only by a value outside the enumeration, which is then treated as a hold.
    return exitHold;
}

// Writes the first four usable ranges in hit order, neither sorted nor merged. Ranges 0-4, 5-5 and
// 7-9 give "0-4,7-9", since an empty range is skipped without using up one of the four. With no
// usable range a paste of 12 scalars gives "0-12", and an empty paste gives an empty field.
std::string spans(const PasteVerdict& verdict, Scalars pasteLength) {
    std::string out;
    int written = 0;
    for (const PasteHit& hit : verdict.hits) {
        if (written == 4) break;
        if (!hit.range || hit.range->lowerBound == hit.range->upperBound) continue;
        if (written > 0) out += ',';
        out += std::to_string(hit.range->lowerBound) + '-' + std::to_string(hit.range->upperBound);
        ++written;
    }
    if (written == 0 && pasteLength.value >= 1) out = "0-" + std::to_string(pasteLength.value);
    return out;
}

std::string line(const PasteVerdict& verdict, Scalars pasteLength, Language language, bool allowedInWindow) {
    // An ok reply is this word alone, without tabs, so a reader must not expect four fields.
    if (verdict.level == PasteVerdict::Level::ok) return "ok";
    std::string out(toString(verdict.level));
    out += '\t';
    out += spans(verdict, pasteLength);
    out += '\t';
    out += sanitize(PasteStrings::headline(verdict, language, allowedInWindow));
    out += '\t';
    out += sanitize(PasteStrings::hint(verdict.level, language));
    return out;
}

std::string timeoutLine(Language language) {
    // The two tabs leave the spans field empty, which keeps the headline and hint in the same
    // places as in an ordinary hold line.
    std::string out = "hold\t\t";
    out += sanitize(PasteStrings::timeoutHeadline(language));
    out += '\t';
    out += sanitize(PasteStrings::hint(PasteVerdict::Level::hold, language));
    return out;
}

std::string sanitize(std::string_view text) {
    // Repair comes first because the loop relies on valid UTF-8: there 0xC2 is always a lead byte
    // followed by 0x80 to 0xBF, so testing the upper bound 0x9F is enough. C2 85 becomes one
    // space, while C2 A0, a no-break space, is kept.
    const std::string repaired = unicode::isValidUtf8(text) ? std::string(text) : unicode::repairUtf8(text);
    std::string out;
    out.reserve(repaired.size());
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const auto byte = static_cast<unsigned char>(repaired[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += ' ';
        } else if (byte == 0xC2 && i + 1 < repaired.size() &&
                   static_cast<unsigned char>(repaired[i + 1]) <= 0x9F) {
            // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
            out += ' ';
            // Skips the second byte, which would otherwise be copied alone and leave the output
            // ill-formed.
            ++i;
        } else {
            out += repaired[i];
        }
    }
    return out;
}

}  // namespace PasteProtocol

namespace PasteStrings {

std::string reason(RuleConcept concept_, std::optional<std::string_view> host, Language language) {
    return ConceptStrings::reason(concept_, host, RuleScope::paste, language);
}

std::string headline(const PasteVerdict& verdict, Language language, bool allowedInWindow) {
    std::optional<std::string> host;
    // The staging host wins over the first listed host, so the reason and the closing sentence
    // name the same site.
    if (verdict.stagingHost)
        host = shownHost(*verdict.stagingHost);
    else if (!verdict.hosts.empty())
        host = shownHost(verdict.hosts.front());

    std::string phrase;
    // Only the first hit is worded, and any hit takes precedence over an incomplete reason. With
    // neither, the headline is empty even for a hold.
    if (!verdict.hits.empty()) {
        phrase = reason(verdict.hits.front().concept_, host ? std::optional<std::string_view>(*host) : std::nullopt,
                        language);
    } else if (verdict.incompleteReason) {
        phrase = pick(kTooLong, language);
    } else {
        return {};
    }

    Texts prefix;
    switch (verdict.level) {
        case PasteVerdict::Level::ok: return {};
        // The window allowance changes only the caution wording; a hold reads the same with or
        // without it.
        case PasteVerdict::Level::caution: prefix = allowedInWindow ? kAllowedPrefix : kCautionPrefix; break;
        case PasteVerdict::Level::hold: prefix = kHoldPrefix; break;
    }
    std::string out(pick(prefix, language));
    out += phrase;
    out += '.';
    // The hosting sentence needs a hit, so a headline that only says the paste is too long never
    // names the site.
    if (!verdict.hits.empty() && verdict.stagingHost) {
        out += pick(kStagingOpening, language);
        out += shownHost(*verdict.stagingHost);
        out += pick(kStagingClosing, language);
    }
    return out;
}

// The views returned here and by the functions below point at string literals, so they stay valid
// for the whole run.
std::string_view hint(PasteVerdict::Level level, Language language) {
    switch (level) {
        case PasteVerdict::Level::ok: return {};
        case PasteVerdict::Level::caution: return pick(kCautionHint, language);
        case PasteVerdict::Level::hold: return pick(kHoldHint, language);
    }
    return {};
}

std::string_view timeoutHeadline(Language language) { return pick(kTimeoutHeadline, language); }
std::string_view checkingProject(Language language) { return pick(kCheckingProject, language); }
std::string_view allowedInWindow(Language language) { return pick(kAllowedInWindow, language); }

}  // namespace PasteStrings

}  // namespace tarnu
