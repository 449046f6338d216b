/*
 * Tests the limit, ordering and counts of archive evidence, the cleaning done on decoding, and the
 * exact JSON of evidence, listing entries and configuration places. Two helpers build members, one
 * as values and one as JSON, with differing names so that order can be checked. Failures are
 * expected as exceptions of the JSON library, whether a key is missing, a type is wrong or a kind
 * is unknown.
 */
#include "core/findings/archive_evidence.h"

#include <gtest/gtest.h>

#include "core/findings/agent_entry_place.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

using Member = ArchiveEvidence::Member;
using Kind = Member::Kind;

// The number goes into name and path, so `member(3, true)` is "m3" at "dir/m3"; size and
// executable flag stay absent.
Member member(int n, bool triggering) {
    return {"m" + std::to_string(n), Kind::binary, "dir/m" + std::to_string(n), "bin", std::nullopt, std::nullopt,
            triggering};
}

// Leaves out "size" and "executable", which are optional, and holds every required key, so a test
// can spoil one thing at a time.
OrderedJson memberJson(const std::string& name, const std::string& path, const std::string& ext,
                        const std::string& kind = "script") {
    return {{"name", name}, {"kind", kind}, {"path", path}, {"ext", ext}, {"triggering", false}};
}

TEST(ArchiveEvidence, TriggeringMembersFirstAndAtMostTwenty) {
    std::vector<Member> given;
    // Numbers start at 1 and indexes at 0: the triggering m22 and m24 are `given[21]` and
    // `given[23]`, both beyond the first twenty.
    for (int i = 1; i <= 25; ++i) given.push_back(member(i, i == 22 || i == 24));
    const ArchiveEvidence e(given, 0, false);
    ASSERT_EQ(e.members().size(), 20u);
    EXPECT_EQ(e.members()[0], given[21]);
    EXPECT_EQ(e.members()[1], given[23]);
    // The remaining 18 places go to m1 to m18 in their given order, so place 2 holds `given[0]`.
    for (std::size_t i = 2; i < 20; ++i) EXPECT_EQ(e.members()[i], given[i - 2]) << i;
    // The total passed in is 0 and is raised to the 25 given; 25 less the 20 kept leaves 5.
    EXPECT_EQ(e.total(), 25);
    EXPECT_EQ(e.omitted(), 5);

    const ArchiveEvidence few({member(1, false), member(2, false), member(3, true)}, 50, true);
    EXPECT_EQ(few.members().size(), 3u);
    EXPECT_EQ(few.members()[0].name, "m3");
    EXPECT_EQ(few.total(), 50);
    // A total above the number given is kept: 50 less the 3 members.
    EXPECT_EQ(few.omitted(), 47);
    EXPECT_TRUE(few.listingTruncated());
}

TEST(ArchiveEvidence, ShownPathKeepsBothEnds) {
    const std::string exact(120, 'p');
    // Exactly 120 characters is still within the limit, so nothing is cut.
    EXPECT_EQ(ArchiveEvidence::shownPath(exact), exact);
    std::string longPath;
    // A running alphabet instead of one repeated letter, so that a cut at a wrong offset changes
    // the text.
    for (int i = 0; i < 200; ++i) longPath += static_cast<char>('a' + i % 26);
    const auto shown = ArchiveEvidence::shownPath(longPath);
    // The tail starts at 200 - 60 = 140; the 80 characters without the first 59 and last 60, plus
    // one, are the 81 replaced by the ellipsis.
    EXPECT_EQ(shown, longPath.substr(0, 59) + "\u2026" + longPath.substr(140));
    EXPECT_EQ(ArchiveEvidence::shownPath("a\tb\nc"), "a b c");
}

TEST(ArchiveEvidence, DecodingReadsTwentyCleansAndRecomputes) {
    auto members = OrderedJson::array();
    for (int i = 0; i < 25; ++i) members.push_back(memberJson("n" + std::to_string(i), "p", "e"));
    members[20] = "broken";  // never looked at
    // The total of 3 is too low and the omitted count of 999 is false on purpose: the first must
    // be raised to the 20 members read, the second ignored.
    const OrderedJson json{{"members", members}, {"total", 3}, {"omitted", 999}, {"listingTruncated", false}};
    const auto e = ArchiveEvidence::fromJson(json);
    EXPECT_EQ(e.members().size(), 20u);
    EXPECT_EQ(e.total(), 20);
    EXPECT_EQ(e.omitted(), 0);

    const auto m = Member::fromJson(memberJson(std::string(300, 'n'), std::string(200, 'p'), std::string(20, 'e')));
    // The ellipsis counts towards the limit: 119 letters and it make 120 for the name, and 15 and
    // it make 16 for the extension. The path is cut in the middle instead.
    EXPECT_EQ(m.name, std::string(119, 'n') + "\u2026");
    EXPECT_EQ(m.path, std::string(59, 'p') + "\u2026" + std::string(60, 'p'));
    EXPECT_EQ(m.ext, std::string(15, 'e') + "\u2026");
    // Tab, line feed and carriage return each become a space, in all three texts.
    const auto spaced = Member::fromJson(memberJson("a\tb", "x\ny", "c\rd"));
    EXPECT_EQ(spaced.name, "a b");
    EXPECT_EQ(spaced.path, "x y");
    EXPECT_EQ(spaced.ext, "c d");
}

TEST(ArchiveEvidence, DecodingFailures) {
    const auto good = memberJson("n", "p", "e");
    struct Case {
        const char* what;
        OrderedJson json;
    };
    // Each case breaks one rule. Passing `good` without braces makes "members" an object instead
    // of a list holding one.
    const Case cases[] = {
        {"member kind archive", OrderedJson{{"members", {memberJson("n", "p", "e", "archive")}}, {"total", 1},
                                             {"listingTruncated", false}}},
        {"no total", OrderedJson{{"members", {good}}, {"listingTruncated", false}}},
        {"no listingTruncated", OrderedJson{{"members", {good}}, {"total", 1}}},
        {"members not a list", OrderedJson{{"members", good}, {"total", 1}, {"listingTruncated", false}}},
        {"member without triggering",
         OrderedJson{{"members", {OrderedJson{{"name", "n"}, {"kind", "app"}, {"path", "p"}, {"ext", "e"}}}},
                      {"total", 1},
                      {"listingTruncated", false}}},
    };
    // The common base class is expected, so the test does not fix which kind of JSON error each
    // case raises.
    for (const auto& c : cases) EXPECT_THROW(ArchiveEvidence::fromJson(c.json), nlohmann::json::exception) << c.what;
}

TEST(ArchiveEvidence, JsonRoundTripAndAbsentOptionals) {
    // The first member has both optional fields and the second has neither, so one text shows them
    // written and left out.
    const ArchiveEvidence e({{"a.app", Kind::app, "x/a.app", "app", 10, true, true}, member(2, false)}, 7, true);
    const auto json = e.toJson();
    EXPECT_EQ(json.dump(),
              R"({"members":[{"name":"a.app","kind":"app","path":"x/a.app","ext":"app","size":10,"executable":true,"triggering":true},)"
              R"({"name":"m2","kind":"binary","path":"dir/m2","ext":"bin","triggering":false}],"total":7,"omitted":5,"listingTruncated":true})");
    // Equality holds because the texts are already clean and short, and the triggering member
    // already stands first; decoding has nothing to change.
    EXPECT_EQ(ArchiveEvidence::fromJson(json), e);

    const ArchiveEntry entry{"bin/tool", 42, true};
    EXPECT_EQ(entry.toJson().dump(), R"({"path":"bin/tool","sizeBytes":42,"isExecutable":true})");
    ArchiveEntry withBit = entry;
    // A bit known to be false differs from an unrecorded one, and the round trip must keep that
    // difference.
    withBit.execBit = false;
    EXPECT_EQ(ArchiveEntry::fromJson(withBit.toJson()), withBit);
    // Entries are not cleaned.
    EXPECT_EQ(ArchiveEntry::fromJson(OrderedJson{{"path", "a\tb"}, {"sizeBytes", 1}, {"isExecutable", false}}).path,
              "a\tb");
    EXPECT_THROW(ArchiveEntry::fromJson(OrderedJson{{"path", "a"}, {"sizeBytes", 1}}), nlohmann::json::exception);
}

TEST(AgentEntryPlace, UnknownKindReadsAsUnknownButDoesNotParse) {
    // The same text is rejected by the parser but accepted by decoding, and is written back as
    // "unknown": the original word does not survive.
    const auto place = AgentEntryPlace::fromJson(OrderedJson{{"kind", "plugin"}, {"name", "x"}});
    EXPECT_EQ(place.kind, AgentEntryPlace::Kind::unknown);
    EXPECT_FALSE(parseAgentEntryPlaceKind("plugin"));
    EXPECT_EQ(parseAgentEntryPlaceKind("instruction"), AgentEntryPlace::Kind::instruction);
    EXPECT_EQ(place.toJson().dump(), R"({"kind":"unknown","name":"x"})");

    // An `entry` of 0 has to appear in the JSON, since it is a position and not a sign of absence.
    const AgentEntryPlace full{AgentEntryPlace::Kind::server, "mcp", "*", 0, 2};
    EXPECT_EQ(full.toJson().dump(), R"({"kind":"server","name":"mcp","matcher":"*","entry":0,"entries":2})");
    EXPECT_EQ(AgentEntryPlace::fromJson(full.toJson()), full);
    EXPECT_THROW(AgentEntryPlace::fromJson(OrderedJson{{"kind", "hook"}}), nlohmann::json::exception);
    // The leniency covers unlisted texts only; a number as kind fails.
    EXPECT_THROW(AgentEntryPlace::fromJson(OrderedJson{{"kind", 1}, {"name", "x"}}), nlohmann::json::exception);
}

}  // namespace
}  // namespace tarnu
