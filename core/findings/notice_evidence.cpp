/*
 * Trims notice evidence to its display limits and converts it to and from JSON. Trimming spends
 * one byte budget on the changes first and on the excerpt lines after them, then drops marks and
 * highlights outside the lines kept. If the focus line would be lost or shortened on the way, it
 * is shown alone instead. Decoding runs through templates shared by the ordered and the plain JSON
 * type, and the hash is taken from the encoded text.
 */
#include "core/findings/notice_evidence.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/base/unicode.h"

namespace tarnu {
namespace {

constexpr std::string_view kEllipsis = "\u2026";  // 3 bytes

// Cuts `text` to what is left of a byte budget shared by several texts:
// whole when it fits, otherwise whole characters and "…" within the budget,
// or nothing when fewer than 3 bytes are left. Returns whether it was cut.
bool cutToBudget(std::string& text, std::int64_t& budget) {
    const auto length = static_cast<std::int64_t>(text.size());
    // An exact fit counts as whole and leaves a budget of 0; an empty text fits even then.
    if (budget >= length) {
        budget -= length;
        return false;
    }
    if (budget < 3) {
        text.clear();
        budget = 0;
        return true;
    }
    // Room for the ellipsis comes off first: with a budget of 10, a 12-byte ASCII text keeps 7
    // bytes and gains 3.
    const std::int64_t room = budget - 3;
    std::size_t taken = 0;
    for (auto character : unicode::characters(text)) {
        // Stops before a character that would not fit entirely, so a multi-byte character is not
        // split.
        if (static_cast<std::int64_t>(taken + character.size()) > room) break;
        taken += character.size();
    }
    text.resize(taken);
    text += kEllipsis;
    // Bytes left over by a wide character are given up too, so any non-empty text cut after this
    // one comes out empty.
    budget = 0;
    return true;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                         : std::numeric_limits<std::int64_t>::min();
    return out;
}

// The line that trimming must keep visible: its source number, its position in the excerpt's
// lines, and a copy of its full text.
struct Focus {
    std::int64_t number;
    std::size_t index;
    std::string text;
};

// Chooses the first mark's line, else the first highlight, else the first line. With firstLine 10
// and three lines, a mark on 12 gives index 2, while one on 13 gives no focus; later marks are not
// tried.
std::optional<Focus> focusOf(const NoticeEvidence& e) {
    if (!e.excerpt) return std::nullopt;
    const Excerpt& x = *e.excerpt;
    std::int64_t number = x.firstLine;
    if (!e.marks.empty()) {
        number = e.marks.front().line;
    } else if (!x.highlighted.empty()) {
        number = x.highlighted.front();
    }
    std::int64_t index;
    // Decoded line numbers may be any 64-bit value, so the difference itself can overflow.
    if (__builtin_sub_overflow(number, x.firstLine, &index)) return std::nullopt;
    if (index < 0 || index >= static_cast<std::int64_t>(x.lines.size())) return std::nullopt;
    return Focus{number, static_cast<std::size_t>(index), x.lines[static_cast<std::size_t>(index)]};
}

// Marks and highlights whose line lies in [low, high): marks in order (at
// most 64, more sets `cut`), highlights in order, each number once.
void filterToRange(const NoticeEvidence& source, std::int64_t low, std::int64_t high, NoticeEvidence& out,
                   std::vector<std::int64_t>* highlights) {
    // The caller passes a copy of the source as out, so the copied marks must go before the
    // filtered ones are added.
    out.marks.clear();
    std::size_t inRange = 0;
    for (const auto& m : source.marks) {
        if (m.line < low || m.line >= high) continue;
        // Counts past the limit as well, so that cut is set for marks dropped by the limit and not
        // for those merely out of range.
        ++inRange;
        if (out.marks.size() < static_cast<std::size_t>(NoticeEvidence::maxMarks)) out.marks.push_back(m);
    }
    if (inRange > static_cast<std::size_t>(NoticeEvidence::maxMarks)) out.cut = true;
    if (highlights && source.excerpt) {
        highlights->clear();
        std::unordered_set<std::int64_t> seen;
        for (auto h : source.excerpt->highlighted)
            if (h >= low && h < high && seen.insert(h).second) highlights->push_back(h);
    }
}

template <typename Json>
NoticeEvidence::Mark decodeMark(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    return {readInt(required(json, "line")), readInt(required(json, "column")), readInt(required(json, "length"))};
}

template <typename Json>
NoticeEvidence::Change decodeChange(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    NoticeEvidence::Change c;
    c.label = readString(required(json, "label"));
    // A missing or null old value reads as absent, whereas a missing new value is an error.
    c.old = readOptional(json, "old", [](const Json& v) { return readString(v); });
    c.new_ = readString(required(json, "new"));
    return c;
}

template <typename Json>
NoticeEvidence decodeEvidence(const Json& json, const DateCoding& dates) {
    using namespace json_coding;
    requireObject(json);
    NoticeEvidence e;
    e.excerpt = readOptional(json, "excerpt", [](const Json& v) { return Excerpt::fromJson(v); });
    e.lineStartColumns = readIntList(required(json, "lineStartColumns"));
    const auto& marks = required(json, "marks");
    // Checked explicitly because iterating a JSON object would visit its values as though they
    // were elements.
    if (!marks.is_array()) typeMismatch(marks, "array");
    for (const auto& m : marks) e.marks.push_back(decodeMark(m));
    const auto& changes = required(json, "changes");
    if (!changes.is_array()) typeMismatch(changes, "array");
    for (const auto& c : changes) e.changes.push_back(decodeChange(c));
    e.since = readOptional(json, "since", [&](const Json& v) { return readDate(v, dates); });
    e.cut = readBool(required(json, "cut"));
    return e;
}

}  // namespace

// Works on a copy in three stages: changes, then excerpt lines, then the marks and highlights that
// belong to the lines shown. A cut flag already set stays set.
NoticeEvidence NoticeEvidence::bounded() const {
    NoticeEvidence out = *this;
    const auto focus = focusOf(*this);

    // Changes, with the focus line's reserve held back from the budget.
    const std::int64_t reserve =
        focus ? std::min<std::int64_t>(static_cast<std::int64_t>(focus->text.size()), focusReserve) : 0;
    // A 700-byte focus line reserves 512 bytes and leaves 3584 for changes; a 100-byte one
    // reserves 100 and leaves 3996.
    std::int64_t budget = maxBytes - reserve;
    out.changes.clear();
    for (const auto& given : changes) {
        if (static_cast<std::int64_t>(out.changes.size()) == maxChanges) break;
        Change c = given;
        bool shortened = false;
        // The old value draws on the budget before the new one, so cutting it leaves a non-empty
        // new value blank.
        if (c.old) shortened |= cutToBudget(*c.old, budget);
        shortened |= cutToBudget(c.new_, budget);
        // The label is limited in characters and does not draw on the byte budget.
        const auto labelBytes = unicode::prefixBytes(c.label, Characters(maxLabel));
        if (labelBytes < c.label.size()) {
            c.label.resize(labelBytes);
            shortened = true;
        }
        if (shortened) out.cut = true;
        out.changes.push_back(std::move(c));
        // An exhausted budget would leave later values blank, so the remaining changes are
        // dropped; the size comparison below records that.
        if (budget == 0) break;
    }
    if (out.changes.size() < changes.size()) out.cut = true;

    budget += reserve;
    // Remembered so that showing the focus line alone can start again from what the changes left
    // over.
    const std::int64_t lineBudget = budget;

    if (!excerpt) {
        out.lineStartColumns.clear();
        out.marks.clear();
        return out;
    }

    // Lines, until one had to be cut.
    const Excerpt& x = *excerpt;
    std::vector<std::string> kept;
    const std::size_t considered = std::min(x.lines.size(), static_cast<std::size_t>(maxLines));
    for (std::size_t i = 0; i < considered; ++i) {
        if (budget < 1) continue;
        std::string line = x.lines[i];
        const bool shortened = cutToBudget(line, budget);
        kept.push_back(std::move(line));
        if (shortened) {
            out.cut = true;
            // Ending at the first shortened line keeps the result a gapless prefix, so kept line i
            // still has the number firstLine + i.
            break;
        }
    }
    if (kept.size() < x.lines.size()) out.cut = true;
    const auto keptCount = static_cast<std::int64_t>(kept.size());
    const std::int64_t end = saturatingAdd(x.firstLine, keptCount);  // one past the last kept line

    const bool focusMode =
        focus && (focus->number >= end || focus->index >= kept.size() || kept[focus->index] != focus->text);
    if (focusMode) {
        std::string text = focus->text;
        // The budget spent on the discarded lines is handed back. At least the reserve is
        // available, so a focus line of up to 512 bytes stays whole.
        std::int64_t fresh = lineBudget;
        cutToBudget(text, fresh);
        const std::int64_t after = saturatingAdd(focus->number, 1);
        Excerpt shown{focus->number, {std::move(text)}, {}};
        filterToRange(*this, focus->number, after, out, &shown.highlighted);
        out.excerpt = std::move(shown);
        if (focus->index < lineStartColumns.size()) {
            // Start columns run parallel to the shown lines, so the single line takes its own
            // entry along.
            out.lineStartColumns = {lineStartColumns[focus->index]};
        } else {
            out.lineStartColumns.clear();
        }
        out.cut = true;
        return out;
    }

    // Reached only without a focus, since an empty result with one takes the branch above. The
    // range is then empty and removes all marks; no highlight list is passed because no excerpt
    // remains.
    if (keptCount == 0) {
        out.excerpt.reset();
        filterToRange(*this, x.firstLine, end, out, nullptr);
    } else {
        Excerpt shown{x.firstLine, std::move(kept), {}};
        filterToRange(*this, x.firstLine, end, out, &shown.highlighted);
        out.excerpt = std::move(shown);
    }
    // A shorter list is left as it is; only entries beyond the last kept line are removed.
    if (out.lineStartColumns.size() > static_cast<std::size_t>(keptCount))
        out.lineStartColumns.resize(static_cast<std::size_t>(keptCount));
    return out;
}

// Equal records encode to the same text, so they hash alike. The date form is fixed to make the
// hash independent of the carrying document, and invalid UTF-8 is replaced because a throwing dump
// would end the program inside the noexcept std::hash operator.
std::size_t NoticeEvidence::hashValue() const {
    return std::hash<std::string>{}(
        toJson(DateCoding::standard()).dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

OrderedJson NoticeEvidence::Mark::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["line"] = line;
    out["column"] = column;
    out["length"] = length;
    return out;
}

NoticeEvidence::Mark NoticeEvidence::Mark::fromJson(const OrderedJson& json) { return decodeMark(json); }
NoticeEvidence::Mark NoticeEvidence::Mark::fromJson(const nlohmann::json& json) { return decodeMark(json); }

OrderedJson NoticeEvidence::Change::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["label"] = label;
    // Leaving the key out lets an absent old value read back as absent, distinct from an empty
    // string.
    if (old) out["old"] = *old;
    out["new"] = new_;
    return out;
}

NoticeEvidence::Change NoticeEvidence::Change::fromJson(const OrderedJson& json) {
    return decodeChange(json);
}
NoticeEvidence::Change NoticeEvidence::Change::fromJson(const nlohmann::json& json) { return decodeChange(json); }

OrderedJson NoticeEvidence::toJson(const DateCoding& dates) const {
    OrderedJson out = OrderedJson::object();
    if (excerpt) out["excerpt"] = excerpt->toJson();
    // Created even when there is nothing to add, because decoding requires this key, as it does
    // marks and changes.
    out["lineStartColumns"] = OrderedJson::array();
    for (auto c : lineStartColumns) out["lineStartColumns"].push_back(c);
    out["marks"] = OrderedJson::array();
    for (const auto& m : marks) out["marks"].push_back(m.toJson());
    out["changes"] = OrderedJson::array();
    for (const auto& c : changes) out["changes"].push_back(c.toJson());
    if (since) out["since"] = dates.seconds(*since);
    out["cut"] = cut;
    return out;
}

// The date coding must match the one used for writing, as the number itself does not tell its
// form.
NoticeEvidence NoticeEvidence::fromJson(const OrderedJson& json, const DateCoding& dates) {
    return decodeEvidence(json, dates);
}
NoticeEvidence NoticeEvidence::fromJson(const nlohmann::json& json, const DateCoding& dates) {
    return decodeEvidence(json, dates);
}

}  // namespace tarnu
