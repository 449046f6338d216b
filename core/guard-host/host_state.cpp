/*
 * Turns the stored state of a guard host into JSON and back, and picks the rows that a save keeps.
 * A stored body goes through `decode`, which checks its nesting, parses it and hands it to
 * `HostState::fromJson`; that one runs the strict readers of the single entries under `attempt`,
 * so a bad entry drops out and the rest survives. For a save, both `keptRows` overloads and
 * `keptRowPositions` go through `choose`, which sorts, cuts and measures; they differ in where an
 * encoded length comes from: a fresh encoding or the `SavedRows` cache. That cache hands out
 * pointers to its entries, so its calls have an order: `of` for the sources of one save, then
 * `settle`. The date coding, the logger and the stamp counter are function-local statics shared by
 * the whole process.
 */
#include "core/guard-host/host_state.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <unordered_map>

#include "core/findings/risk_level_coding.h"
#include "core/base/json_nesting.h"
#include "core/host/host_state_dates.h"
#include "platform/log.h"

namespace tarnu {
namespace {

using namespace json_coding;
using Json = nlohmann::json;

// Readers and writers here share this one coding, so an instant reads back by the rules it was
// written with. It is built on the first call.
const DateCoding& dates() {
    static const DateCoding coding = hostStateDateCoding();
    return coding;
}

std::optional<std::string> optionalText(const Json& json, const char* key) {
    return readOptional(json, key, [](const Json& v) { return readString(v); });
}

std::optional<Date> optionalDate(const Json& json, const char* key) {
    return readOptional(json, key, [](const Json& v) { return readDate(v, dates()); });
}

std::optional<bool> optionalBool(const Json& json, const char* key) {
    return readOptional(json, key, [](const Json& v) { return readBool(v); });
}

// The array under `key`: null when missing or null, the reader's error when
// present as anything else.
const Json* optionalArray(const Json& json, const char* key) {
    const Json* value = optional(json, key);
    if (value && !value->is_array()) typeMismatch(*value, "array");
    return value;
}

// Reads every element on its own; what fails is dropped.
template <typename T, typename Read>
std::vector<T> lossy(const Json& array, Read read) {
    // The kept elements stay in the order of the array. An error that `attempt` does not catch,
    // such as a failed allocation, still leaves the function.
    std::vector<T> out;
    out.reserve(array.size());
    for (const Json& element : array) {
        if (auto value = host_state_coding::attempt([&] { return read(element); })) out.push_back(std::move(*value));
    }
    return out;
}

// The gate for unlisted entries: `fromJson` and `noteUnlisted` both ask it, so neither adds or
// keeps an entry for a guard outside the built-in list.
bool isBuiltIn(const GuardID& id) {
    const auto& builtIn = GuardID::builtIn();
    return std::find(builtIn.begin(), builtIn.end(), id) != builtIn.end();
}

// Stops at the largest value instead of overflowing, which is undefined for signed integers. A
// stored count can already be that large, since it is read from the file.
void raiseCount(std::int64_t& count) {
    if (count < std::numeric_limits<std::int64_t>::max()) ++count;
}

// The identity of a row that does not read: its notice's guard and
// creation instant.
struct Identity {
    GuardID guardID;
    Date createdAt;
};

// The second try at a row that `Row::fromJson` refused. It needs just two fields of the notice, so
// a row that merely lacks "held" can still be counted for its guard; without a readable guard and
// instant there is no value, and the row shows up in the log count alone.
std::optional<Identity> identityOf(const Json& element) {
    return host_state_coding::attempt([&] {
        requireObject(element);
        const Json& notice = required(element, "notice");
        requireObject(notice);
        return Identity{GuardID::fromJson(required(notice, "guardID")), readDate(required(notice, "createdAt"), dates())};
    });
}

const log::Logger& logger() {
    static const log::Logger instance("host-state");
    return instance;
}

// Higher sort key first: newer creation, then larger id text.
bool newerFirst(const GuardNotice& a, const GuardNotice& b) {
    // The id settles ties between equal instants, so the order of two notices with different ids
    // does not depend on where they stood in the input.
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.id.text() > b.id.text();
}

}  // namespace

// ---- Row ------------------------------------------------------------------

OrderedJson HostState::Row::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["notice"] = notice.toJson(dates());
    out["external"] = external;
    out["held"] = held;
    // Absent and false are different states of `listed`: leaving the key out lets an absent value
    // read back as absent, which the defaulted equality of rows needs.
    if (listed) out["listed"] = *listed;
    return out;
}

HostState::Row HostState::Row::fromJson(const Json& json) {
    requireObject(json);
    return Row{
        .notice = GuardNotice::fromJson(required(json, "notice"), dates()),
        .external = readBool(required(json, "external")),
        .held = readBool(required(json, "held")),
        .listed = optionalBool(json, "listed"),
    };
}

// ---- Unlisted ---------------------------------------------------------------

std::optional<HostState::Unlisted::Reason> HostState::Unlisted::parseReason(std::string_view text) {
    // The position of the name becomes the enum value, so `reasonNames` must keep the order of
    // `Reason`: "guardOff" is found at index 2, which is `Reason::guardOff`.
    for (std::size_t i = 0; i < reasonNames.size(); ++i)
        if (reasonNames[i] == text) return static_cast<Reason>(i);
    return std::nullopt;
}

OrderedJson HostState::Unlisted::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["guardID"] = guardID.toJson();
    out["reason"] = std::string(toString(reason));
    out["count"] = count;
    out["checkedAt"] = dates().seconds(checkedAt);
    if (recheckedAt) out["recheckedAt"] = dates().seconds(*recheckedAt);
    if (high) out["high"] = *high;
    return out;
}

// Strict about form but not about the count: a zero or negative one is read here and sorted out
// afterwards by `HostState::fromJson`, together with entries of guards that are not built in.
HostState::Unlisted HostState::Unlisted::fromJson(const Json& json) {
    requireObject(json);
    const Json& reasonValue = required(json, "reason");
    const std::string reasonText = readString(reasonValue);
    const auto reason = parseReason(reasonText);
    // This call has to leave the function, because `*reason` below reads the optional without
    // another check.
    if (!reason) corruptedValue(reasonValue, "unknown reason \"" + reasonText + "\"");
    return Unlisted{
        .guardID = GuardID::fromJson(required(json, "guardID")),
        .reason = *reason,
        .count = readInt(required(json, "count")),
        .checkedAt = readDate(required(json, "checkedAt"), dates()),
        .recheckedAt = optionalDate(json, "recheckedAt"),
        .high = optionalBool(json, "high"),
    };
}

// ---- Dismissal --------------------------------------------------------------

bool HostState::Dismissal::covers(FindingKind k) const {
    // The record's own kind counts even when `kinds` is present and does not name it.
    return k == kind || (kinds && std::find(kinds->begin(), kinds->end(), k) != kinds->end());
}

bool HostState::Dismissal::isUnexpired(Date at) const {
    return stamp.has_value() || SevenDays::within(since, at);
}

OrderedJson HostState::Dismissal::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["tag"] = tag;
    out["guardID"] = guardID.toJson();
    out["kind"] = std::string(toString(kind));
    out["risk"] = riskLevelToJson<OrderedJson>(risk);
    out["facts"] = facts.toJson(dates());
    if (place) out["place"] = *place;
    out["since"] = dates().seconds(since);
    if (content) out["content"] = *content;
    if (stamp) out["stamp"] = *stamp;
    // A present but empty list is written as an empty array, so it stays distinct from an absent
    // one.
    if (kinds) {
        OrderedJson list = OrderedJson::array();
        for (FindingKind k : *kinds) list.push_back(std::string(toString(k)));
        out["kinds"] = std::move(list);
    }
    return out;
}

// Apart from `kinds`, every field comes from this record; the prior one gives nothing but its
// kinds. With a prior of kind A and this record of kind B, neither with a list, the result keeps
// kind B and lists both A and B.
HostState::Dismissal HostState::Dismissal::mergingKinds(const std::optional<Dismissal>& prior) const {
    if (!prior) return *this;
    // A list, when present, stands for the whole set; the single kind is used just when there is
    // no list.
    const auto kindsOf = [](const Dismissal& d) { return d.kinds ? *d.kinds : std::vector<FindingKind>{d.kind}; };
    Dismissal record = *this;
    std::vector<FindingKind> all = kindsOf(*prior);
    for (FindingKind k : kindsOf(record))
        if (std::find(all.begin(), all.end(), k) == all.end()) all.push_back(k);
    // One kind equal to the record's own needs no list, so merging A into A leaves `kinds` absent.
    // If the one kind is a different one, it goes on to be listed.
    if (all.size() == 1 && all.front() == record.kind) {
        record.kinds.reset();
        return record;
    }
    // Sorting by name makes the stored list independent of the order in which the kinds were
    // joined.
    std::sort(all.begin(), all.end(), [](FindingKind a, FindingKind b) { return toString(a) < toString(b); });
    record.kinds = std::move(all);
    return record;
}

HostState::Dismissal HostState::Dismissal::fromJson(const Json& json) {
    requireObject(json);
    return Dismissal{
        .tag = readString(required(json, "tag")),
        .guardID = GuardID::fromJson(required(json, "guardID")),
        .kind = findingKindFromJson(required(json, "kind")),
        .risk = riskLevelFromJson(required(json, "risk")),
        .facts = FindingFacts::fromJson(required(json, "facts"), dates()),
        .place = optionalText(json, "place"),
        .since = readDate(required(json, "since"), dates()),
        .content = optionalText(json, "content"),
        .stamp = optionalText(json, "stamp"),
        .kinds = readOptional(json, "kinds",
                              [](const Json& v) {
                                  // Needed because the JSON library also iterates over things that
                                  // are not arrays: a plain string would pass as a list of one
                                  // element, and an object as the list of its values.
                                  if (!v.is_array()) typeMismatch(v, "array");
                                  std::vector<FindingKind> out;
                                  // There is no `attempt` around the single element, so one kind
                                  // that fails to read fails the whole dismissal.
                                  for (const Json& k : v) out.push_back(findingKindFromJson(k));
                                  return out;
                              }),
    };
}

// ---- Presented --------------------------------------------------------------

OrderedJson HostState::Presented::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["tag"] = tag;
    out["at"] = dates().seconds(at);
    if (subject) out["subject"] = *subject;
    return out;
}

HostState::Presented HostState::Presented::fromJson(const Json& json) {
    requireObject(json);
    return Presented{
        .tag = readString(required(json, "tag")),
        .at = readDate(required(json, "at"), dates()),
        .subject = optionalText(json, "subject"),
    };
}

// ---- HostState --------------------------------------------------------------

OrderedJson HostState::toJson() const {
    // Serves the types whose `toJson` takes no argument. `HandledChoice` wants the date coding
    // passed in, which is why it has its own loop below.
    const auto list = [](const auto& items) {
        OrderedJson out = OrderedJson::array();
        for (const auto& item : items) out.push_back(item.toJson());
        return out;
    };
    OrderedJson out = OrderedJson::object();
    out["version"] = version;
    out["budget"] = budget.toJson(dates());
    out["external"] = external.toJson(dates());
    out["rows"] = list(rows);
    if (unlisted) out["unlisted"] = list(*unlisted);
    if (resetAt) out["resetAt"] = dates().seconds(*resetAt);
    out["dismissed"] = list(dismissed);
    if (presented) out["presented"] = list(*presented);
    if (handled) {
        OrderedJson choices = OrderedJson::array();
        for (const HandledChoice& c : *handled) choices.push_back(c.toJson(dates()));
        out["handled"] = std::move(choices);
    }
    if (heldPaste) out["heldPaste"] = heldPaste->toJson(dates());
    return out;
}

std::optional<HostState> HostState::decode(std::string_view body) {
    // Must come before the parse, which would otherwise already have built the deep tree that the
    // limit is there to prevent.
    if (!JsonNesting::within(body, maxNesting)) return std::nullopt;
    // Text that is not JSON makes the parser throw, and `attempt` turns that into an absent value
    // just like a failed top-level key.
    return host_state_coding::attempt([&] { return fromJson(Json::parse(body)); });
}

HostState HostState::fromJson(const Json& json) {
    requireObject(json);
    HostState state;
    // Kept as read: it is not compared with `currentVersion` here, so a record with another number
    // is decoded by the same rules.
    state.version = readInt(required(json, "version"));
    state.budget = AlertBudget::State::fromJson(required(json, "budget"), dates());
    state.external = AlertBudget::State::fromJson(required(json, "external"), dates());

    const Json& rowsValue = required(json, "rows");
    if (!rowsValue.is_array()) typeMismatch(rowsValue, "array");
    // Checked before any element is read, so that a record that fails as a
    // whole costs no more than its parse.
    const Json* unlistedValue = optionalArray(json, "unlisted");
    state.resetAt = optionalDate(json, "resetAt");
    const Json* dismissedValue = optionalArray(json, "dismissed");
    const Json* presentedValue = optionalArray(json, "presented");
    const Json* handledValue = optionalArray(json, "handled");
    state.heldPaste =
        readOptional(json, "heldPaste", [](const Json& v) { return HeldPasteBudget::State::fromJson(v, dates()); });

    // Filled during the row loop and turned into unlisted entries further down, once the stored
    // unlisted entries have been read and can be added to.
    std::vector<Identity> unreadable;
    state.rows.reserve(rowsValue.size());
    for (const Json& element : rowsValue) {
        if (auto row = host_state_coding::attempt([&] { return Row::fromJson(element); }))
            state.rows.push_back(std::move(*row));
        else if (auto identity = identityOf(element))
            unreadable.push_back(std::move(*identity));
    }

    std::vector<Unlisted> unlisted;
    if (unlistedValue) {
        unlisted = lossy<Unlisted>(*unlistedValue, [](const Json& v) { return Unlisted::fromJson(v); });
        // Has to be done before `firstUnreadable` is built, because erasing shifts the positions
        // which that map stores. Entries dropped here do not appear in the log line.
        std::erase_if(unlisted, [](const Unlisted& u) { return u.count <= 0 || !isBuiltIn(u.guardID); });
    }
    // The first unreadable entry of each guard, found once.
    std::unordered_map<std::string, std::size_t> firstUnreadable;
    // Positions are stored rather than pointers, since the `push_back` below can move the
    // elements. When a guard has several unreadable entries, `try_emplace` leaves the first one's
    // position in place.
    for (std::size_t i = 0; i < unlisted.size(); ++i)
        if (unlisted[i].reason == Unlisted::Reason::unreadable) firstUnreadable.try_emplace(unlisted[i].guardID.rawValue, i);
    for (const Identity& identity : unreadable) {
        // Such a row gets no unlisted entry, but it still counts as skipped in the log line.
        if (!isBuiltIn(identity.guardID)) continue;
        const auto found = firstUnreadable.find(identity.guardID.rawValue);
        if (found != firstUnreadable.end()) {
            // Adds the row to the entry that is there. With a count of 3 checked at 100, a row
            // created at 250 gives 4 and 250; a further row created at 200 gives 5 and leaves 250.
            // The recheck instant is cleared, as it was set for the smaller count.
            Unlisted& entry = unlisted[found->second];
            raiseCount(entry.count);
            entry.checkedAt = std::max(entry.checkedAt, identity.createdAt);
            entry.recheckedAt.reset();
        } else {
            // Runs before the `push_back`, while `size()` is still the position that the new entry
            // is about to take. Later rows of the same guard then find it and raise its count.
            firstUnreadable.emplace(identity.guardID.rawValue, unlisted.size());
            unlisted.push_back(Unlisted{.guardID = identity.guardID,
                                        .reason = Unlisted::Reason::unreadable,
                                        .count = 1,
                                        .checkedAt = identity.createdAt});
        }
    }
    // An empty list becomes an absent one, even if the body held an empty array. `presented` and
    // `handled` differ: they stay present once their array was there, whatever is left in it.
    if (!unlisted.empty()) state.unlisted = std::move(unlisted);

    // Unlike "rows", this key may be missing; the record then has no dismissals.
    if (dismissedValue) state.dismissed = lossy<Dismissal>(*dismissedValue, [](const Json& v) { return Dismissal::fromJson(v); });
    if (presentedValue)
        state.presented = lossy<Presented>(*presentedValue, [](const Json& v) { return Presented::fromJson(v); });
    if (handledValue)
        state.handled =
            lossy<HandledChoice>(*handledValue, [](const Json& v) { return HandledChoice::fromJson(v, dates()); });

    // The subtraction is unsigned but cannot wrap: no more elements are kept than the array has,
    // and without an array nothing is kept. Five elements with three kept give 2.
    const auto skipped = [](const Json* array, std::size_t kept) {
        return static_cast<long>((array ? array->size() : 0) - kept);
    };
    const long rowsSkipped = skipped(&rowsValue, state.rows.size());
    const long dismissedSkipped = skipped(dismissedValue, state.dismissed.size());
    const long presentedSkipped = skipped(presentedValue, state.presented ? state.presented->size() : 0);
    const long handledSkipped = skipped(handledValue, state.handled ? state.handled->size() : 0);
    if (rowsSkipped > 0 || dismissedSkipped > 0 || presentedSkipped > 0 || handledSkipped > 0)
        logger().notice("host state: skipped unreadable rows={} dismissed={} presented={} handled={}",
                        log::pub(rowsSkipped), log::pub(dismissedSkipped), log::pub(presentedSkipped),
                        log::pub(handledSkipped));
    return state;
}

// The copy takes in the whole record before anything is trimmed; a caller that may change its own
// record spares that with `bound`.
HostState HostState::bounded() const {
    HostState copy = *this;
    copy.bound();
    return copy;
}

// Touches the dismissals alone. Facts with exactly `maxRepoFindings` findings count as within the
// bound.
void HostState::bound() {
    // Facts within the bound stay as they are, without a copy.
    for (Dismissal& d : dismissed)
        if (d.facts.repoFindings && d.facts.repoFindings->size() > FindingFacts::maxRepoFindings)
            d.facts = d.facts.boundedRepoEvidence();
}

// There is one entry per pair of guard and reason, so the same guard can stand in the list once
// for `age` and once for `capacity`. A guard that is not built in leaves the list unchanged.
void HostState::noteUnlisted(std::vector<Unlisted>& list, const GuardID& guardID, Date at, Unlisted::Reason reason,
                             bool high) {
    if (!isBuiltIn(guardID)) return;
    const auto it = std::find_if(list.begin(), list.end(), [&](const Unlisted& u) {
        return u.guardID.rawValue == guardID.rawValue && u.reason == reason;
    });
    if (it != list.end()) {
        raiseCount(it->count);
        // Notices may arrive out of order, so the later instant wins: noting 10 and then 5 leaves
        // 10.
        it->checkedAt = std::max(it->checkedAt, at);
        it->recheckedAt.reset();
        // Sticks once set: a later notice that is not high leaves it true. It is stored as true or
        // absent, not as false.
        if (high) it->high = true;
        return;
    }
    list.push_back(Unlisted{.guardID = guardID,
                            .reason = reason,
                            .count = 1,
                            .checkedAt = at,
                            .recheckedAt = std::nullopt,
                            .high = high ? std::optional<bool>(true) : std::nullopt});
}

void HostState::storeDismissal(std::map<std::string, Dismissal>& map, Dismissal dismissal) {
    // Copied first because the next line moves the dismissal away, and `trim` still needs the tag
    // to know which entry was just stored and must stay.
    const std::string tag = dismissal.tag;
    map.insert_or_assign(tag, std::move(dismissal));
    DismissalCap::trim(map, tag);
}

namespace {

// `fetch_add` returns the value before the addition, so the first stamp is 1 and 0 remains the
// mark of an entry that was not given one. Relaxed order is enough: the numbers have to differ,
// but they do not order any other memory.
std::uint64_t nextStamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::optional<std::size_t> encodedLength(const HostState::Row& row) {
    try {
        // An indent of -1 gives the compact form, and the size is in bytes, with non-ASCII text
        // left as UTF-8. The strict handler throws on invalid UTF-8, which makes the length absent
        // and so keeps the row out of the save.
        return row.toJson().dump(-1, ' ', false, OrderedJson::error_handler_t::strict).size();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The positions of the kept rows in saved order: high risk first (not held,
// then held; newest first), up to 500; then the others by risk, unlisted
// before listed, newest first, up to 100 rows in all; each while its encoded
// length (`length(i)`, absent when it does not encode) fits what is left of
// the byte budget.
std::vector<std::size_t> choose(const std::vector<HostState::RowSource>& rows,
                                const std::function<std::optional<std::size_t>(std::size_t)>& length) {
    using RowSource = HostState::RowSource;
    std::vector<const RowSource*> high;
    std::vector<const RowSource*> others;
    for (const RowSource& row : rows) (row.notice->risk == RiskLevel::high ? high : others).push_back(&row);

    // `false` sorts first here, so every high row that is not held comes before the held ones,
    // however new those are.
    std::stable_sort(high.begin(), high.end(), [](const RowSource* a, const RowSource* b) {
        if (a->held != b->held) return !a->held;
        return newerFirst(*a->notice, *b->notice);
    });
    const std::size_t highCount = high.size();
    const auto maxHighRows = static_cast<std::size_t>(HostState::maxHighRows);
    const auto maxRows = static_cast<std::size_t>(HostState::maxRows);
    if (high.size() > maxHighRows) high.resize(maxHighRows);

    std::stable_sort(others.begin(), others.end(), [](const RowSource* a, const RowSource* b) {
        if (a->notice->risk != b->notice->risk) return a->notice->risk > b->notice->risk;
        // An absent `listed` counts as not listed, the same as false.
        const bool aListed = a->listed == true;
        const bool bListed = b->listed == true;
        if (aListed != bListed) return !aListed;
        return newerFirst(*a->notice, *b->notice);
    });
    // High rows use up the room of the others: 30 of them leave 70 places, 100 or more leave none.
    // The comparison keeps the unsigned subtraction from wrapping when there are more than 100.
    const std::size_t otherRoom = highCount <= maxRows ? maxRows - highCount : 0;
    if (others.size() > otherRoom) others.resize(otherRoom);

    std::vector<std::size_t> kept;
    std::size_t remaining = HostState::rowBytesBudget;
    // Ends at the first row that does not fit instead of trying smaller ones behind it, so a
    // lower-ranked row does not take the place of a higher one. The count limits were applied
    // earlier, so a row that does not encode leaves its place empty.
    const auto walk = [&](const std::vector<const RowSource*>& candidates) {
        for (const RowSource* row : candidates) {
            // The candidates point into `rows`, so the distance from its start is the position
            // that `length` and the caller use.
            const std::size_t at = static_cast<std::size_t>(row - rows.data());
            const std::optional<std::size_t> encoded = length(at);
            if (!encoded) continue;  // a row that does not encode is left out
            // The extra byte below leaves room for a separator. With 100 left, a row of 60 is kept
            // and leaves 39; a next row of 39 is refused, since it would need 40. A kept row
            // therefore cannot take `remaining` below zero.
            if (*encoded >= remaining) return false;
            kept.push_back(at);
            remaining -= *encoded + 1;
        }
        return true;
    };
    // Once the high rows have run out of bytes, the others are not looked at, even if a small one
    // would still fit.
    if (walk(high)) walk(others);
    return kept;
}

}  // namespace

std::vector<HostState::Row> HostState::keptRows(const std::vector<Row>& rows) {
    std::vector<Row> kept;
    for (const std::size_t at : keptRowPositions(rows)) kept.push_back(rows[at]);
    return kept;
}

// The sources point at the notices inside `rows` and are used up before this returns. Encoding
// happens on demand, so rows cut by the count limits are not encoded.
std::vector<std::size_t> HostState::keptRowPositions(const std::vector<Row>& rows) {
    std::vector<RowSource> sources;
    sources.reserve(rows.size());
    for (const Row& row : rows)
        sources.push_back(RowSource{.notice = &row.notice, .external = row.external, .held = row.held, .listed = row.listed});
    return choose(sources, [&](std::size_t at) { return encodedLength(rows[at]); });
}

HostState::RowChoice HostState::keptRows(const std::vector<RowSource>& rows, SavedRows& saved) {
    // Remembers the entry behind each measured position. `choose` keeps no position it has not
    // measured, so the lookups for the kept ones below find no null.
    std::vector<const SavedRows::Entry*> entries(rows.size(), nullptr);
    RowChoice choice;
    choice.positions = choose(rows, [&](std::size_t at) {
        entries[at] = &saved.of(rows[at]);
        return entries[at]->length;
    });
    choice.entries.reserve(choice.positions.size());
    for (const std::size_t at : choice.positions) choice.entries.push_back(entries[at]);
    // Comes after the last `of` of this choice. Settling earlier would split one save's sources
    // over two rounds, and the pointers in `choice` would run out one call sooner.
    saved.settle();
    return choice;
}

// Follows the stored pointers, so it has to be called while the entries are still valid.
std::vector<HostState::Row> HostState::RowChoice::rows() const {
    std::vector<Row> out;
    out.reserve(entries.size());
    for (const SavedRows::Entry* entry : entries) out.push_back(entry->row);
    return out;
}

HostState::Row HostState::RowSource::savedRow() const {
    return Row{.notice = notice->savedCopy(), .external = external, .held = held, .listed = listed};
}

// The saved copy depends on the fields the notice's equality covers and on
// the evidence, content key and scan state; the receipt and the repository
// presentation, which it drops, are not kept.
HostState::SavedRows::Kept HostState::SavedRows::made(const RowSource& source) {
    Row row = source.savedRow();
    // Measured before `row` is moved into the entry below. The length is that of the saved copy,
    // not of the notice it was made from.
    const std::optional<std::size_t> length = encodedLength(row);
    Kept kept{.notice = *source.notice,
              .external = source.external,
              .held = source.held,
              .listed = source.listed,
              .entry = Entry{.row = std::move(row), .length = length, .stamp = nextStamp()}};
    // This copy of the notice serves just for comparison in `of`. That works because the equality
    // of notices leaves the cleared fields out; if it covered one of them, a notice that has it
    // set would not match and would be made again on every save.
    GuardNotice& n = kept.notice;
    n.nativePreviewReceipt.reset();
    n.repoWorktree.reset();
    n.repoHighDisplay.reset();
    n.repoLiveHighRows.reset();
    n.repoTrustLimit.reset();
    n.repoPresentationVersion.reset();
    n.repoProjectEvidence.reset();
    return kept;
}

const HostState::SavedRows::Entry& HostState::SavedRows::of(const RowSource& source) {
    const GuardNotice& notice = *source.notice;
    // Names everything that the saved row is made from. If `savedCopy` comes to depend on a
    // further field that the equality does not cover, it must be added here, or a change in that
    // field would bring back the old row.
    const auto same = [&](const Kept& k) {
        return k.external == source.external && k.held == source.held && k.listed == source.listed &&
               k.notice == notice && k.notice.noticeEvidence == notice.noticeEvidence &&
               k.notice.contentKey == notice.contentKey && k.notice.scanComplete == notice.scanComplete &&
               k.notice.scanCutShort == notice.scanCutShort;
    };
    if (const auto asked = asked_.find(notice.id); asked != asked_.end()) {
        if (same(asked->second)) return asked->second.entry;
        // Two sources of one id: the later one is made afresh and kept apart,
        // so that the first one's entry stays valid.
        return repeated_.emplace_back(made(source)).entry;
    }
    // A stored row that no longer matches is left in `kept_` rather than replaced, because a
    // pointer from the previous save may still lead to it; the next `settle` removes it.
    if (const auto found = kept_.find(notice.id); found != kept_.end() && same(found->second)) {
        // Moves the map node itself, without copying the row, so the entry keeps its address and
        // stamp. The insertion cannot meet an existing key, as `asked_` was searched for this id
        // above.
        auto node = kept_.extract(found);
        return asked_.insert(std::move(node)).position->second.entry;
    }
    return asked_.emplace(notice.id, made(source)).first->second.entry;
}

void HostState::SavedRows::settle() {
    // Moving the table moves its nodes, so entries handed out stay where
    // they are.
    kept_ = std::move(asked_);
    // A moved-from map is valid but its content is unspecified, so it is cleared explicitly before
    // the next round relies on it being empty.
    asked_.clear();
    // The next call asks for about as many, without growing step by step.
    asked_.reserve(kept_.size());
    // `of` does not search this list; it merely keeps the repeated entries alive for the pointers
    // handed out before this call, and the next `settle` lets them go.
    settledRepeated_ = std::move(repeated_);
    repeated_.clear();
}

}  // namespace tarnu
