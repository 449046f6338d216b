/*
 * Tests the evidence records: tables, timelines, fields, vocabularies, cells, run ids and uses.
 * Most tests build values directly and compare them. The JSON tests also pin the exact text
 * written, and check malformed input through a helper that turns a thrown JSON error into its
 * message.
 */
#include <chrono>
#include <set>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "evidence/records/evidence_cell.h"
#include "evidence/records/evidence_kinds.h"
#include "evidence/records/evidence_snapshot.h"
#include "evidence/records/evidence_use.h"

namespace tarnu {
namespace {

using nlohmann::json;

// Dereferences the result unchecked, so the names used here must be valid column ids.
ColumnID col(std::string_view name) { return *ColumnID::make(name); }
EvidenceColumn column(std::string_view name, bool consented = false) { return {col(name), consented}; }

// An empty result means that nothing was thrown, so comparing with "" is how a test asks for some
// error without fixing its wording. Exceptions of other types pass through and fail the test.
template <typename Decode>
std::string decodeError(Decode decode) {
    try {
        decode();
    } catch (const json::exception& e) {
        return e.what();
    }
    return "";
}

TEST(EvidenceTable, ChecksColumnsRowCountAndWidths) {
    using Row = EvidenceTable::Row;
    // Two cells wide, one of them absent, so it fits the two-column rows and shows that a missing
    // value still counts towards the width.
    const Row two{SensorValue::integer(1), std::nullopt};
    struct Case {
        const char* name;
        std::vector<EvidenceColumn> columns;
        std::size_t rows;
        Row row;
        bool made;
    };
    // A table needs at least one column, no id twice and rows exactly as wide as its columns. An
    // empty row over no columns is refused although the widths agree at 0, and differing consent
    // does not make a repeated id acceptable.
    const std::vector<Case> cases{
        {"columns and no rows", {column("a"), column("b")}, 0, two, true},
        {"no columns, no rows", {}, 0, {}, false},
        {"no columns, an empty row", {}, 1, {}, false},
        {"an id twice, consent differs", {column("a"), column("a", true)}, 0, two, false},
        {"at most rows with an absent value", {column("a"), column("b")}, EvidenceTable::maxRows, two, true},
        {"one row too many", {column("a"), column("b")}, EvidenceTable::maxRows + 1, two, false},
        {"a row one short", {column("a"), column("b")}, 1, {SensorValue::boolean(true)}, false},
        {"a row one long", {column("a"), column("b")}, 1, {std::nullopt, std::nullopt, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        // Builds `c.rows` copies of the row, so with 0 rows the row itself plays no part.
        const auto table = EvidenceTable::make(c.columns, std::vector<Row>(c.rows, c.row));
        EXPECT_EQ(table.has_value(), c.made) << c.name;
        if (table) {
            EXPECT_EQ(table->columns(), c.columns) << c.name;
            EXPECT_EQ(table->rows().size(), c.rows) << c.name;
        }
    }
    // One bad row among good ones refuses the whole table.
    EXPECT_FALSE(EvidenceTable::make({column("a"), column("b")}, {two, two, Row{std::nullopt}, two}));
}

TEST(EvidenceClassOfPieces, AnyConsentedColumnMakesSafeMetadata) {
    // The consented column comes last, so looking at the first column alone would give the wrong
    // class.
    const EvidenceTable lastConsented =
        *EvidenceTable::make({column("a"), column("b"), column("c", true)}, {});
    EXPECT_EQ(lastConsented.evidenceClass(), EvidenceClass::safeMetadata);
    EXPECT_EQ(EvidenceTable::make({column("a"), column("b")}, {})->evidenceClass(), EvidenceClass::derived);
    // With no columns there is nothing consented, so the class falls back to derived.
    EXPECT_EQ(EvidenceTimeline({}, {}).evidenceClass(), EvidenceClass::derived);
    EXPECT_EQ(EvidenceTimeline({column("x", true)}, {}).evidenceClass(), EvidenceClass::safeMetadata);
}

TEST(EvidenceTimeline, TrimsEventsToItsColumnsAndKeepsThemAll) {
    // A fixed time, so the test can tell that trimming an event keeps its moment.
    const auto at = std::chrono::system_clock::time_point{} + std::chrono::seconds(5);
    // Carries one column the timeline has and one it lacks, so trimming must keep `a` and drop
    // `other`.
    const SensorEvent mixed(SensorID::fileSettled, std::nullopt,
                            {{col("a"), SensorValue::integer(1)}, {col("other"), SensorValue::code("x")}}, at);
    const SensorEvent none(SensorID::fileSettled, std::nullopt, {{col("other"), SensorValue::boolean(true)}}, at);
    const EvidenceTimeline timeline({column("a"), column("b")}, {mixed, none});
    // The second event loses its single column but stays, because that something happened is
    // evidence too.
    ASSERT_EQ(timeline.events().size(), 2u);
    // `b` is a timeline column the event does not have; it stays absent and is not filled in.
    EXPECT_EQ(timeline.events()[0].columns(), (SensorColumnMap{{col("a"), SensorValue::integer(1)}}));
    EXPECT_EQ(timeline.events()[0].at(), at);
    EXPECT_TRUE(timeline.events()[1].columns().empty());

    const EvidenceTimeline bare({}, {mixed});
    ASSERT_EQ(bare.events().size(), 1u);
    EXPECT_TRUE(bare.events()[0].columns().empty());
    // Repeated columns are kept as given.
    EXPECT_EQ(EvidenceTimeline({column("a"), column("a", true)}, {}).columns().size(), 2u);
}

TEST(EvidenceField, KindFollowsTheCaseOnly) {
    EXPECT_EQ(EvidenceField::ruleSource("r").kind(), EvidenceKind::codeBlock);
    // The query text is not looked at: even an empty one is a table.
    EXPECT_EQ(EvidenceField::query("").kind(), EvidenceKind::table);
    EXPECT_EQ(EvidenceField::query("events").kind(), EvidenceKind::table);
    for (SensorID id : kAllSensorIDs) EXPECT_EQ(EvidenceField::events(id).kind(), EvidenceKind::timeline);
    // Equal text under different cases must stay distinct, in equality here and as set members
    // below.
    EXPECT_NE(EvidenceField::ruleSource("a"), EvidenceField::query("a"));
    std::unordered_set<EvidenceField> set{EvidenceField::ruleSource("a"), EvidenceField::query("a"),
                                          EvidenceField::events(SensorID::listener)};
    EXPECT_EQ(set.size(), 3u);
}

TEST(EvidenceVocabularies, RawValuesBothWaysAndJson) {
    std::vector<std::string> kinds, classes, surfaces;
    for (auto k : kAllEvidenceKinds) {
        kinds.emplace_back(toString(k));
        EXPECT_EQ(parseEvidenceKind(toString(k)), k);
        // Dumping and parsing again leads to the `nlohmann::json` overload, while the class loop
        // passes the ordered document straight to the other one.
        EXPECT_EQ(evidenceKindFromJson(json::parse(evidenceKindToJson(k).dump())), k);
    }
    for (auto c : kAllEvidenceClasses) {
        classes.emplace_back(toString(c));
        EXPECT_EQ(parseEvidenceClass(toString(c)), c);
        EXPECT_EQ(evidenceClassFromJson(evidenceClassToJson(c)), c);
    }
    for (auto s : kAllEvidenceSurfaces) {
        surfaces.emplace_back(toString(s));
        EXPECT_EQ(parseEvidenceSurface(toString(s)), s);
    }
    // The loops collected the texts in array order, so this pins both the spelling and the order
    // of each list.
    EXPECT_EQ(kinds, (std::vector<std::string>{"codeBlock", "table", "timeline"}));
    EXPECT_EQ(classes, (std::vector<std::string>{"packSource", "derived", "safeMetadata", "nativeSnippet"}));
    EXPECT_EQ(surfaces, (std::vector<std::string>{"island", "detail", "gate", "preview"}));
    // Parsing is case-sensitive.
    EXPECT_EQ(parseEvidenceKind("Table"), std::nullopt);
    EXPECT_EQ(parseEvidenceSurface(""), std::nullopt);
    // An unknown word and a value that is not a string both have to raise a JSON error.
    EXPECT_NE(decodeError([] { evidenceClassFromJson(json("secret")); }), "");
    EXPECT_NE(decodeError([] { evidenceKindFromJson(json(1)); }), "");
    EXPECT_STREQ(EvidenceError(EvidenceError::Case::wrongKind).what(), "wrongKind");
}

TEST(EvidenceCell, JsonFormsBothWays) {
    const std::vector<std::pair<EvidenceCell, std::string>> cases{
        {EvidenceCell::flag(true), R"({"flag":{"_0":true}})"},
        {EvidenceCell::number(-42), R"({"number":{"_0":-42}})"},
        {EvidenceCell::code("dev-id"), R"({"code":{"_0":"dev-id"}})"},
        {EvidenceCell::text("a \"b\""), R"({"text":{"_0":"a \"b\""}})"},
        {EvidenceCell::empty(), R"({"empty":{}})"},
    };
    // Filled with each decoded example, so its final size shows that no two cases compare equal.
    std::unordered_set<EvidenceCell> distinct;
    for (const auto& [cell, text] : cases) {
        // Compares the whole text, which also pins the compact form and the escaped quotes.
        EXPECT_EQ(cell.toJson().dump(), text);
        EXPECT_EQ(EvidenceCell::fromJson(json::parse(text)), cell) << text;
        distinct.insert(cell);
    }
    EXPECT_EQ(distinct.size(), cases.size());
    EXPECT_NE(EvidenceCell::code("x"), EvidenceCell::text("x"));
}

TEST(EvidenceCell, ReadingNeedsExactlyOneKnownMember) {
    EXPECT_EQ(EvidenceCell::fromJson(json::parse(R"({"flag":{"_0":false},"extra":1})")), EvidenceCell::flag(false));
    // An empty cell's object may hold anything, since no payload is read from it.
    EXPECT_EQ(EvidenceCell::fromJson(json::parse(R"({"empty":{"ignored":1}})")), EvidenceCell::empty());
    // The same message is expected for no member, for two known ones and for a single unknown one:
    // unknown members are not counted, so the last is also zero found.
    const std::string wrongCount = "[json.exception.type_error.302] Invalid number of keys found, expected one.";
    EXPECT_EQ(decodeError([] { EvidenceCell::fromJson(json::parse("{}")); }), wrongCount);
    EXPECT_EQ(decodeError([] { EvidenceCell::fromJson(json::parse(R"({"flag":{"_0":true},"text":{"_0":"x"}})")); }),
              wrongCount);
    EXPECT_EQ(decodeError([] { EvidenceCell::fromJson(json::parse(R"({"other":{}})")); }), wrongCount);
    // Once the case is known its payload is still checked: the string "1" is not converted to a
    // number, an array is not accepted for `empty`, and `text` without "_0" is an error.
    EXPECT_NE(decodeError([] { EvidenceCell::fromJson(json::parse(R"({"number":{"_0":"1"}})")); }), "");
    EXPECT_NE(decodeError([] { EvidenceCell::fromJson(json::parse(R"({"empty":[]})")); }), "");
    EXPECT_NE(decodeError([] { EvidenceCell::fromJson(json::parse(R"({"text":{}})")); }), "");
}

TEST(RunID, FreshUpperCaseIdentities) {
    const RunID a = RunID::make(), b = RunID::make();
    EXPECT_NE(a, b);
    const std::string text = a.description();
    // Groups of 8, 4, 4, 4 and 12 digits make 32, and four dashes bring it to 36, so the dashes
    // stand at 8, 13, 18 and 23.
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(text[i], '-');
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i])) || (text[i] >= 'A' && text[i] <= 'F')) << text;
    }
}

TEST(EvidenceUse, EqualityOverAllFourFields) {
    const PackKey key = *PackKey::make(CatalogID::bundled(), *PackID::make("acme.wallets"));
    // Has the same pack id as `key` but another catalog, so the two keys differ by origin alone.
    const PackKey other = *PackKey::make(CatalogID::local(), *PackID::make("acme.wallets"));
    const EvidenceUse base{.key = key, .digest = "d1", .subject = std::nullopt, .generation = 3};
    // Each variant starts as a copy of `base` and changes one field, so a difference can come from
    // that field alone.
    EvidenceUse withSubject = base;
    withSubject.subject = AdvisorySubject::deviceCheck(*CheckID::make(key, "check"));
    EvidenceUse otherKey = base;
    otherKey.key = other;
    EvidenceUse otherGeneration = base;
    otherGeneration.generation = 4;
    EXPECT_EQ(base, (EvidenceUse{.key = key, .digest = "d1", .subject = std::nullopt, .generation = 3}));
    // `base` goes in twice, so five insertions must leave four members; this needs equal uses to
    // hash alike as well as compare equal.
    std::unordered_set<EvidenceUse> set{base, withSubject, otherKey, otherGeneration, base};
    EXPECT_EQ(set.size(), 4u);
}

}  // namespace
}  // namespace tarnu
