/*
 * Pins down the JSON form of the host's state record and the rules that bound it. Small builders
 * make notices, rows and JSON bodies around one fixed instant; the reading tests then alter a body
 * and check both the resulting record and the log lines. A wrong type or a missing required key
 * fails the whole reading, while an unreadable list element is skipped and counted. The remaining
 * tests exercise the list rules directly: merging unlisted entries, trimming dismissals, choosing
 * rows under count and byte limits, and cutting evidence.
 */
#include "core/guard-host/host_state.h"

#include <string>

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"
#include "core/host/host_state_dates.h"
#include "platform/log.h"

namespace tarnu {
namespace {

using nlohmann::json;
using Reason = HostState::Unlisted::Reason;
using std::chrono::seconds;

// A whole second, so its JSON text is predictable: 1800000000.0.
const Date T = fixtures::dateAt1970(1'800'000'000);

// `n` goes into the last two bytes, high byte first, so ids compare in the order of their numbers:
// 599 is 0x0257 and gives 0x02, 0x57. The tie-break checks on equal instants rely on this.
Uuid uuid(std::uint16_t n) {
    Uuid id;
    id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

GuardNotice notice(std::uint16_t n, RiskLevel risk = RiskLevel::medium, Date at = T, std::string title = "t",
                   GuardID guard = GuardID::downloads()) {
    return GuardNotice(GuardNotice::Init{.id = uuid(n),
                                         .guardID = std::move(guard),
                                         .risk = risk,
                                         .title = std::move(title),
                                         .subject = NoticeSubject::shell(),
                                         .createdAt = at});
}

// `listed` has three states, and leaving it out differs from passing false: an absent value writes
// no key.
HostState::Row row(std::uint16_t n, RiskLevel risk = RiskLevel::medium, Date at = T, bool held = false,
                   std::optional<bool> listed = std::nullopt) {
    return HostState::Row{.notice = notice(n, risk, at), .external = false, .held = held, .listed = listed};
}

// Goes through text to turn the ordered JSON into the plain type that `fromJson` is given here.
// The plain type sorts its keys, so tests of key order must use `toJson` directly.
json encoded(const HostState& state) { return json::parse(state.toJson().dump()); }

// The JSON of a row whose notice lacks its title.
json brokenRow(const std::string& guard, double createdAt) {
    // Only the title is missing. The guard and the instant stay readable, which is what lets the
    // reader count the lost row under its guard.
    json element = json::parse(row(1).toJson().dump());
    element["notice"].erase("title");
    element["notice"]["guardID"] = guard;
    element["notice"]["createdAt"] = createdAt;
    return element;
}

// Category and message are joined, so one comparison covers both, and comparing whole vectors also
// catches extra lines.
std::vector<std::string> logLines(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.entries()) out.push_back(e.category + ": " + e.message);
    return out;
}

TEST(HostState, EmptyRecordWritesTheFiveAlwaysKeysAndReadsBack) {
    const HostState empty;
    // Compared as text, which fixes the key order and the compact form as well as the values. The
    // optional members write no key when they are absent.
    EXPECT_EQ(empty.toJson().dump(),
              R"({"version":1,"budget":{"presented":[],"alwaysPresented":[]},)"
              R"("external":{"presented":[],"alwaysPresented":[]},"rows":[],"dismissed":[]})");
    log::Capture capture;
    EXPECT_EQ(HostState::fromJson(encoded(empty)), empty);
    // Absent optional members are a normal record, not something skipped, so nothing is logged.
    EXPECT_TRUE(capture.entries().empty());
}

TEST(HostState, FullRecordRoundTripsInDeclarationOrder) {
    HostState state;
    state.rows = {row(1, RiskLevel::high, T, true, true)};
    state.unlisted = std::vector<HostState::Unlisted>{
        {.guardID = GuardID::paste(), .reason = Reason::age, .count = 2, .checkedAt = T, .recheckedAt = T, .high = true}};
    state.resetAt = T;
    state.dismissed = {HostState::Dismissal{.tag = "a", .guardID = GuardID::repo(), .since = T, .kinds = {{FindingKind::other}}}};
    state.presented = std::vector<HostState::Presented>{{.tag = "p", .at = T, .subject = "s"}};
    state.handled = std::vector<HandledChoice>{HandledChoice(HandledChoice::Choice::kept, FindingKind::other, "Downloads", T)};
    state.heldPaste = HeldPasteBudget::State{.presented = {T}, .lastByRule = {{"r", T}}};
    const json out = encoded(state);
    std::vector<std::string> keys;
    // Keys are collected from the ordered form, because `out` has them sorted alphabetically and
    // would hide a change of order.
    const OrderedJson ordered = state.toJson();
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "budget", "external", "rows", "unlisted", "resetAt",
                                              "dismissed", "presented", "handled", "heldPaste"}));
    EXPECT_EQ(out["resetAt"], 1'800'000'000.0);
    EXPECT_EQ(HostState::fromJson(out), state);
}

TEST(HostState, NestedRecordsWriteOptionalsOnlyWhenPresent) {
    EXPECT_FALSE(json::parse(row(1).toJson().dump()).contains("listed"));
    json listedFalse = json::parse(row(1).toJson().dump());
    // False and null read differently: false is kept as a value, while null reads like a missing
    // key.
    listedFalse["listed"] = false;
    EXPECT_EQ(HostState::Row::fromJson(listedFalse).listed, false);
    listedFalse["listed"] = nullptr;
    EXPECT_EQ(HostState::Row::fromJson(listedFalse).listed, std::nullopt);

    const HostState::Dismissal bare{.tag = "t", .guardID = GuardID::repo(), .since = T};
    std::vector<std::string> keys;
    const json bareJson = json::parse(bare.toJson().dump());
    for (auto it = bareJson.begin(); it != bareJson.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    // `content` and `kinds` are left out when absent, while `facts`, `kind` and `risk` are written
    // even though this dismissal never set them.
    EXPECT_EQ(keys, (std::vector<std::string>{"facts", "guardID", "kind", "risk", "since", "tag"}));

    const HostState::Unlisted bareUnlisted{.guardID = GuardID::paste(), .reason = Reason::capacity, .count = 1, .checkedAt = T};
    // Neither `recheckedAt` nor `high` appears, and the instant is written as a floating-point
    // number even for a whole second.
    EXPECT_EQ(bareUnlisted.toJson().dump(), R"({"guardID":"paste","reason":"capacity","count":1,"checkedAt":1800000000.0})");

    // Equality tells an absent optional from a present one: no subject differs from "s", and an
    // unset `listed` differs from false.
    EXPECT_NE((HostState::Presented{.tag = "p", .at = T, .subject = "s"}), (HostState::Presented{.tag = "p", .at = T}));
    EXPECT_NE((HostState::Row{row(1)}), (HostState::Row{row(1, RiskLevel::medium, T, false, false)}));
}

TEST(HostState, CodingKeysAndReasonsReadFromTheirExactText) {
    // Parsing needs the whole text in its exact case; a different capital or a shortened name
    // gives no key.
    EXPECT_EQ(HostState::codingKeys.parse("rows"), HostState::CodingKey::rows);
    EXPECT_EQ(HostState::codingKeys.parse("Rows"), std::nullopt);
    EXPECT_EQ(HostState::codingKeys.parse("row"), std::nullopt);
    EXPECT_EQ(HostState::codingKeys.text(HostState::CodingKey::heldPaste), "heldPaste");
    EXPECT_EQ(HostState::Dismissal::codingKeys.parse("kinds"), HostState::Dismissal::CodingKey::kinds);
    EXPECT_EQ(HostState::Unlisted::parseReason("guardOff"), Reason::guardOff);
    EXPECT_EQ(HostState::Unlisted::parseReason("guardoff"), std::nullopt);
    EXPECT_EQ(HostState::Unlisted::parseReason("guard-off"), std::nullopt);
    // A reason hashes as its text does, so the hash follows the name and not the enumerator's
    // position.
    EXPECT_EQ(std::hash<Reason>{}(Reason::age), std::hash<std::string_view>{}("age"));
}

TEST(HostState, UnreadableRowsBecomeUnlistedEntriesOfBuiltInGuards) {
    struct Case {
        const char* name;
        std::vector<json> rows;
        std::optional<json> unlisted;
        std::optional<std::vector<HostState::Unlisted>> expected;
        std::size_t rowsRead;
        const char* log;
    };
    const json good = json::parse(row(2).toJson().dump());
    // A skipped row of a built-in guard becomes part of that guard's `unreadable` entry. Two rows
    // at T and T + 100 give count 2 with the later instant. Two older rows added to a file entry
    // of 5 give 7, keep the entry's later instant T and its `high`, and drop `recheckedAt`. A pack
    // guard's row, or an element that is no object, is logged but leaves no entry.
    const Case cases[] = {
        {"one broken downloads row",
         {brokenRow("downloads", 1'800'000'000), good},
         std::nullopt,
         std::vector<HostState::Unlisted>{
             {.guardID = GuardID::downloads(), .reason = Reason::unreadable, .count = 1, .checkedAt = T}},
         1,
         "host-state: host state: skipped unreadable rows=1 dismissed=0 presented=0 handled=0"},
        {"two of one guard",
         {brokenRow("downloads", 1'800'000'000), brokenRow("downloads", 1'800'000'100)},
         std::nullopt,
         std::vector<HostState::Unlisted>{{.guardID = GuardID::downloads(),
                                           .reason = Reason::unreadable,
                                           .count = 2,
                                           .checkedAt = T + seconds(100)}},
         0,
         "host-state: host state: skipped unreadable rows=2 dismissed=0 presented=0 handled=0"},
        {"counted into the file's entry",
         {brokenRow("downloads", 1'700'000'000), brokenRow("downloads", 1'700'000'000)},
         json::array({{{"guardID", "downloads"},
                       {"reason", "unreadable"},
                       {"count", 5},
                       {"checkedAt", 1'800'000'000},
                       {"recheckedAt", 1'800'000'000},
                       {"high", true}}}),
         std::vector<HostState::Unlisted>{{.guardID = GuardID::downloads(),
                                           .reason = Reason::unreadable,
                                           .count = 7,
                                           .checkedAt = T,
                                           .high = true}},
         0,
         "host-state: host state: skipped unreadable rows=2 dismissed=0 presented=0 handled=0"},
        {"a pack guard's row or a number",
         {brokenRow("plugin.public.a.b", 1'800'000'000), json(5)},
         std::nullopt,
         std::nullopt,
         0,
         "host-state: host state: skipped unreadable rows=2 dismissed=0 presented=0 handled=0"},
        {"file entries of count 0 or of a pack guard",
         {},
         json::array({{{"guardID", "downloads"}, {"reason", "age"}, {"count", 0}, {"checkedAt", 1}},
                      {{"guardID", "plugin.public.a.b"}, {"reason", "age"}, {"count", 3}, {"checkedAt", 1}},
                      {{"guardID", "paste"}, {"reason", "Age"}, {"count", 3}, {"checkedAt", 1}}}),
         std::nullopt,
         0,
         nullptr},
    };
    for (const Case& c : cases) {
        // Starts from a valid empty body, so the replaced lists are the only cause of a
        // difference.
        json body = encoded(HostState{});
        body["rows"] = c.rows;
        if (c.unlisted) body["unlisted"] = *c.unlisted;
        log::Capture capture;
        const HostState state = HostState::fromJson(body);
        EXPECT_EQ(state.rows.size(), c.rowsRead) << c.name;
        EXPECT_EQ(state.unlisted, c.expected) << c.name;
        // A null `log` means no line at all: file entries with count 0, a pack guard or an unknown
        // reason are dropped without a log line.
        EXPECT_EQ(logLines(capture), c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{}) << c.name;
    }
}

TEST(HostState, ListsReadElementByElement) {
    json body = encoded(HostState{});
    {
        log::Capture capture;
        // An empty list stays distinct from a missing one: `presented` reads as an empty vector
        // here and as absent once its key is erased. `dismissed` has no absent state, so without
        // its key it is simply empty.
        body["presented"] = json::array();
        EXPECT_EQ(HostState::fromJson(body).presented, std::vector<HostState::Presented>{});
        body.erase("presented");
        body.erase("dismissed");
        const HostState state = HostState::fromJson(body);
        EXPECT_EQ(state.presented, std::nullopt);
        EXPECT_TRUE(state.dismissed.empty());
        EXPECT_TRUE(capture.entries().empty());
    }
    // The element has no instant and cannot be read. The list itself was there, so the result is a
    // present, empty vector and not an absent one.
    body["presented"] = json::array({{{"tag", "x"}}});
    body["dismissed"] = json::array({json::parse(HostState::Dismissal{.tag = "d", .guardID = GuardID::repo(), .since = T}.toJson().dump()), 7});
    // The first choice is unknown and is skipped; the second has no folder text and still reads.
    body["handled"] = json::array({{{"choice", "nope"}}, {{"choice", "kept"}, {"kind", "other"}, {"at", 1}}});
    log::Capture capture;
    const HostState state = HostState::fromJson(body);
    EXPECT_EQ(state.presented, std::vector<HostState::Presented>{});
    EXPECT_EQ(state.dismissed.size(), 1u);
    ASSERT_TRUE(state.handled);
    EXPECT_EQ(state.handled->size(), 1u);
    // One line reports the whole reading, with a count for each list, including zero for `rows`.
    EXPECT_EQ(logLines(capture), std::vector<std::string>{
                                     "host-state: host state: skipped unreadable rows=0 dismissed=1 presented=1 handled=1"});
}

TEST(HostState, WhatFailsTheWholeReading) {
    const json empty = encoded(HostState{});
    // Each helper copies the valid empty body and changes a single key, so a throw can be traced
    // to that key.
    const auto with = [&](const char* key, json value) {
        json body = empty;
        body[key] = std::move(value);
        return body;
    };
    const auto without = [&](const char* key) {
        json body = empty;
        body.erase(key);
        return body;
    };
    // A list of the wrong type throws, unlike a bad element inside a proper list. `heldPaste` is
    // read strictly too: an empty object throws, and so does one that has `presented` but lacks
    // `lastByRule`.
    const json failing[] = {
        json::array(),           without("version"),         with("version", nullptr),      with("version", 1.5),
        without("budget"),       with("external", json(1)),  without("rows"),               with("rows", json::object()),
        with("unlisted", 1),     with("dismissed", "x"),     with("presented", json::object()),
        with("handled", true),   with("resetAt", "2020"),    with("heldPaste", json::object()),
        with("heldPaste", json{{"presented", json::array()}}),
    };
    for (const json& body : failing) EXPECT_THROW(HostState::fromJson(body), nlohmann::json::exception) << body.dump();

    // Another version still reads here. The sealed store is what compares the version with
    // `currentVersion` and loads a mismatch as lost.
    EXPECT_EQ(HostState::fromJson(with("version", 2)).version, 2);
    // Null counts as absent for these optional members, but it throws for `version` above. Unknown
    // keys are ignored.
    EXPECT_EQ(HostState::fromJson(with("resetAt", nullptr)).resetAt, std::nullopt);
    EXPECT_EQ(HostState::fromJson(with("unlisted", nullptr)).unlisted, std::nullopt);
    EXPECT_EQ(HostState::fromJson(with("unknown", 1)), HostState{});
}

TEST(HostState, NoteUnlisted) {
    std::vector<HostState::Unlisted> list;
    // A new entry that is not high leaves `high` absent and does not store false.
    HostState::noteUnlisted(list, GuardID::paste(), T, Reason::capacity, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].high, std::nullopt);
    // Same guard and reason, so it merges: the count becomes 2, the earlier instant does not move
    // `checkedAt` back, and `high` turns true.
    HostState::noteUnlisted(list, GuardID::paste(), T - seconds(5), Reason::capacity, true);
    EXPECT_EQ(list[0].count, 2);
    EXPECT_EQ(list[0].checkedAt, T);
    EXPECT_EQ(list[0].high, true);
    // Set by hand so that the next call can be seen to clear it. That call also passes false for
    // `high`, which does not undo the earlier true, and its later instant moves `checkedAt` on.
    list[0].recheckedAt = T;
    HostState::noteUnlisted(list, GuardID::paste(), T + seconds(5), Reason::capacity, false);
    EXPECT_EQ(list[0].high, true);
    EXPECT_EQ(list[0].recheckedAt, std::nullopt);
    EXPECT_EQ(list[0].checkedAt, T + seconds(5));
    // Another reason opens a second entry for the same guard; entries are kept apart by guard and
    // reason together.
    HostState::noteUnlisted(list, GuardID::paste(), T, Reason::age, false);
    EXPECT_EQ(list.size(), 2u);
    // A pack guard is ignored, just as its rows and file entries are when a record is read.
    HostState::noteUnlisted(list, GuardID::plugin(*PackKey::make(*CatalogID::make("public"), *PackID::make("a.b"))), T,
                            Reason::age, true);
    EXPECT_EQ(list.size(), 2u);
    // At the largest value the count stays where it is; adding one would overflow a signed
    // integer.
    list[1].count = std::numeric_limits<std::int64_t>::max();
    HostState::noteUnlisted(list, GuardID::paste(), T, Reason::age, false);
    EXPECT_EQ(list[1].count, std::numeric_limits<std::int64_t>::max());
}

TEST(HostState, StoreDismissalTrimsOneOldestOtherEntry) {
    const auto dismissal = [](std::string tag, Date since) {
        return HostState::Dismissal{.tag = std::move(tag), .guardID = GuardID::repo(), .since = since};
    };
    // Builds exactly 1000 entries, so that storing one more under a new tag goes over the limit.
    const auto full = [&] {
        std::map<std::string, HostState::Dismissal> map;
        for (int i = 0; i < 1000; ++i) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "t%04d", i);
            map.emplace(tag, dismissal(tag, T + seconds(i < 2 ? 0 : i)));  // t0000 and t0001 share the oldest instant
        }
        return map;
    };
    auto map = full();
    // The new entry is the oldest of all, yet it stays, because the trim looks only at the others.
    // Of the two that share the oldest instant, the one with the smaller tag goes.
    HostState::storeDismissal(map, dismissal("new", T - seconds(100)));
    EXPECT_EQ(map.size(), 1000u);
    EXPECT_TRUE(map.contains("new"));
    EXPECT_FALSE(map.contains("t0000"));
    EXPECT_TRUE(map.contains("t0001"));

    map = full();
    // Replacing an existing tag does not make the map larger, so nothing is trimmed and the oldest
    // entry remains.
    HostState::storeDismissal(map, dismissal("t0500", T + seconds(5000)));
    EXPECT_EQ(map.size(), 1000u);
    EXPECT_TRUE(map.contains("t0000"));

    // The map starts at 1002. Storing makes 1003 and one entry is trimmed, leaving 1002: a map
    // already over the limit is not cut back to 1000 in one call.
    map = full();
    map.emplace("x1", dismissal("x1", T + seconds(9000)));
    map.emplace("x2", dismissal("x2", T + seconds(9000)));
    HostState::storeDismissal(map, dismissal("new", T));
    EXPECT_EQ(map.size(), 1002u);
}

TEST(HostState, KeptRowsOrderAndLimits) {
    std::vector<HostState::Row> rows;
    // Even numbers are held and odd ones are not, which gives 300 of each, all high.
    for (std::uint16_t i = 0; i < 600; ++i) rows.push_back(row(i, RiskLevel::high, T + seconds(i), i % 2 == 0));
    for (std::uint16_t i = 0; i < 50; ++i) rows.push_back(row(1000 + i, RiskLevel::medium));
    auto kept = HostState::keptRows(rows);
    // High rows alone may reach 500: the 300 not held, 599 down to 1, then the 200 newest held,
    // 598 down to 200. The 50 medium rows find no place.
    ASSERT_EQ(kept.size(), 500u);
    EXPECT_EQ(kept[0].notice.id, uuid(599));  // not held, newest
    EXPECT_EQ(kept[299].notice.id, uuid(1));
    EXPECT_EQ(kept[300].notice.id, uuid(598));  // then held, newest first
    for (const auto& r : kept) EXPECT_EQ(r.notice.risk, RiskLevel::high);

    rows.clear();
    // The 30 high rows share one instant, so only the id orders them.
    for (std::uint16_t i = 0; i < 30; ++i) rows.push_back(row(i, RiskLevel::high));
    for (std::uint16_t i = 0; i < 100; ++i) rows.push_back(row(100 + i, RiskLevel::low, T, false, i % 2 == 0));
    for (std::uint16_t i = 0; i < 100; ++i) rows.push_back(row(200 + i, RiskLevel::medium, T + seconds(i), false, true));
    kept = HostState::keptRows(rows);
    // With few high rows the total stops at 100. The 30 high rows come first, then 70 medium ones
    // from 299 down to 230, so no low row gets in.
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept[0].notice.id, uuid(29));  // equal instants: larger id first
    EXPECT_EQ(kept[30].notice.id, uuid(299));  // medium before low, newest first
    EXPECT_EQ(kept[99].notice.id, uuid(230));

    rows.clear();
    // Exactly 100 high rows use up the places that other risks could fill, so the medium row is
    // left out.
    for (std::uint16_t i = 0; i < 100; ++i) rows.push_back(row(i, RiskLevel::high));
    rows.push_back(row(500, RiskLevel::medium));
    EXPECT_EQ(HostState::keptRows(rows).size(), 100u);

    // Rows of about 1.2 MiB each: the third no longer fits the 3 MiB budget.
    rows.clear();
    // Two titles take 2,520,000 bytes of the 3,145,728 and a third would bring them to 3,780,000.
    // Each row is one second older than the one before, so the last one made is the one dropped.
    for (std::uint16_t i = 0; i < 3; ++i)
        rows.push_back(HostState::Row{.notice = notice(i, RiskLevel::medium, T - seconds(i), std::string(1'260'000, 'x'))});
    kept = HostState::keptRows(rows);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].notice.id, uuid(1));
}

// With remembered saved rows the kept rows are, byte for byte, those of a
// fresh measure of the sources' saved copies after every change. Two rows
// fill the budget to its last byte, so a first row longer by a byte leaves
// the second out, which a stale length would keep; a change that does not
// lengthen the row shows a stale saved copy in the text.
TEST(HostState, KeptRowsWithRememberedLengthsMatchAFreshMeasure) {
    // Owns its notice, so a test can change one row's source in place before rows are chosen.
    struct Source {
        GuardNotice notice;
        bool external = false;
        bool held = false;
        std::optional<bool> listed{};
    };
    // The results point at the notices inside `list`, so that list must outlive them and must not
    // be resized meanwhile.
    const auto sources = [](const std::vector<Source>& list) {
        std::vector<HostState::RowSource> out;
        for (const Source& s : list)
            out.push_back({.notice = &s.notice, .external = s.external, .held = s.held, .listed = s.listed});
        return out;
    };
    // The reference side: saved copies built anew from the sources, with nothing remembered
    // between calls.
    const auto savedRows = [&](const std::vector<Source>& list) {
        std::vector<HostState::Row> out;
        for (const HostState::RowSource& s : sources(list)) out.push_back(s.savedRow());
        return out;
    };
    // One newline is added per row, so the size measured below counts one extra byte for each row.
    const auto text = [](const std::vector<HostState::Row>& rows) {
        std::string out;
        for (const HostState::Row& r : rows) out += r.toJson().dump() + "\n";
        return out;
    };
    std::vector<Source> base{{.notice = notice(0, RiskLevel::medium, T)},
                             {.notice = notice(1, RiskLevel::medium, T - seconds(1))}};
    // Measured with an empty `detail`, then filled with as many bytes as the budget has left. An
    // "x" needs no escape in JSON, so each one adds exactly one byte and the two rows end at the
    // limit.
    base[1].notice.detail = "";
    const std::size_t used = text(savedRows(base)).size();
    base[1].notice.detail = std::string(HostState::rowBytesBudget - used, 'x');
    ASSERT_EQ(HostState::keptRows(savedRows(base)).size(), 2u);

    struct Change {
        const char* name;
        void (*apply)(Source&);
        // How many of the two rows still fit after the change: 1 where the first row's saved text
        // grew, 2 where it did not.
        std::size_t kept;
    };
    // `listed` goes from absent to a written key and lengthens the row. `held` and `external` go
    // from false to true, which is one byte shorter, so both rows still fit; for those two only
    // the compared text would reveal a stale copy.
    const Change changes[] = {
        {"title", [](Source& s) { s.notice.title += "x"; }, 1},
        {"content key", [](Source& s) { s.notice.contentKey = "key"; }, 1},
        {"scan state", [](Source& s) { s.notice.scanComplete = false; }, 1},
        {"cut short", [](Source& s) { s.notice.scanCutShort = true; }, 1},
        {"evidence", [](Source& s) { s.notice.noticeEvidence = NoticeEvidence{}; }, 1},
        // Dropped on save, but the saved copy says that evidence was withheld.
        {"trigger", [](Source& s) { s.notice.trigger = "curl | sh"; }, 2},
        {"listed", [](Source& s) { s.listed = true; }, 1},
        {"held", [](Source& s) { s.held = true; }, 2},
        {"external", [](Source& s) { s.external = true; }, 2},
        // Dropped on save: the saved row stays the same.
        {"presentation", [](Source& s) { s.notice.repoPresentationVersion = "v2"; }, 2},
    };
    // Each change follows the unchanged rows, and the unchanged rows follow
    // the change, so every step meets a remembered source that differs.
    HostState::SavedRows saved;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        EXPECT_EQ(HostState::keptRows(sources(base), saved).entries.size(), 2u);
        std::vector<Source> changed = base;
        change.apply(changed[0]);
        const HostState::RowChoice kept = HostState::keptRows(sources(changed), saved);
        // Computed from the changed sources without `saved`, so a remembered copy cannot affect
        // both sides of the comparison.
        const std::vector<HostState::Row> fresh = savedRows(changed);
        EXPECT_EQ(kept.positions, HostState::keptRowPositions(fresh));
        EXPECT_TRUE(text(kept.rows()) == text(HostState::keptRows(fresh)));  // not printed: about 3 MiB
        EXPECT_EQ(kept.entries.size(), change.kept);
    }
    // Only the sources of the last call stay remembered.
    const std::vector<Source> one{{.notice = notice(7)}};
    // Called for its effect on `saved`, which held two sources before and must let go of both.
    HostState::keptRows(sources(one), saved);
    EXPECT_EQ(saved.size(), 1u);
}

TEST(HostState, BoundedCutsTheDismissalsRepositoryEvidence) {
    FindingFacts facts;  // set past the constructor, which would bound it
    // Ten findings, of which bounding keeps six. The record compares unequal to its bounded form,
    // so the cut is made on a copy and `state` keeps all ten.
    facts.repoFindings = fixtures::repoFindings(10);
    HostState state;
    state.dismissed = {HostState::Dismissal{.tag = "t", .guardID = GuardID::repo(), .facts = facts, .since = T}};
    const HostState bounded = state.bounded();
    EXPECT_NE(bounded, state);
    ASSERT_TRUE(bounded.dismissed[0].facts.repoFindings);
    EXPECT_EQ(bounded.dismissed[0].facts.repoFindings->size(), 6u);
    // Bounding again changes nothing. The sealed store relies on this, since it bounds a record
    // both when it saves and when it loads.
    EXPECT_EQ(bounded.bounded(), bounded);
}

}  // namespace
}  // namespace tarnu
