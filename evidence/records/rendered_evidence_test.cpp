/*
 * Checks the JSON form of renderings in both directions, the pairing of columns and values in a
 * timeline row, and which input reading accepts or refuses. The golden cases compare exact text,
 * so they also fix member order and number format. Refusals go through `decodeError`, which turns
 * a thrown JSON exception into its message.
 */
#include "evidence/records/rendered_evidence.h"

#include <chrono>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using nlohmann::json;
using Row = RenderedEvidence::TimelineRow;

// The name must be one that `ColumnID::make` accepts, since the result is dereferenced without a
// check.
ColumnID col(std::string_view name) { return *ColumnID::make(name); }

// An empty result means that nothing was thrown. Only JSON exceptions are caught; another type
// would escape and fail the test.
template <typename Decode>
std::string decodeError(Decode decode) {
    try {
        decode();
    } catch (const json::exception& e) {
        return e.what();
    }
    return "";
}

// 2001-01-01 plus `seconds`.
std::chrono::system_clock::time_point since2001(std::int64_t seconds) {
    // The constant is the Unix time of 2001-01-01 UTC: 11323 days of 86400 seconds, including 8
    // leap days since 1970.
    return std::chrono::system_clock::time_point{} + std::chrono::seconds(978'307'200 + seconds);
}

// The table case has a second row with one cell under two columns, so uneven rows must survive the
// round trip. The second timeline row lies before 2001 and has no cells.
TEST(RenderedEvidence, GoldenFormsReadBackEqual) {
    const std::vector<std::pair<RenderedEvidence, std::string>> cases{
        {RenderedEvidence::code(Excerpt{.firstLine = 3, .lines = {"a", "b"}, .highlighted = {4}},
                                EvidenceClass::packSource),
         R"({"code":{"_0":{"firstLine":3,"lines":["a","b"],"highlighted":[4]},"_1":"packSource"}})"},
        {RenderedEvidence::table({col("name"), col("size")},
                                 {{EvidenceCell::text("x"), EvidenceCell::empty()}, {EvidenceCell::flag(false)}}),
         R"({"table":{"columns":["name","size"],"rows":[[{"text":{"_0":"x"}},{"empty":{}}],[{"flag":{"_0":false}}]]}})"},
        {RenderedEvidence::timeline(
             SensorID::listener,
             {Row{.at = since2001(10), .cells = {{col("port"), EvidenceCell::number(22)}}}, Row{.at = since2001(-1), .cells = {}}}),
         R"({"timeline":{"sensor":"listener","rows":[{"at":10.0,"columns":["port"],"values":[{"number":{"_0":22}}]},)"
         R"({"at":-1.0,"columns":[],"values":[]}]}})"},
    };
    const std::vector<EvidenceKind> kinds{EvidenceKind::codeBlock, EvidenceKind::table, EvidenceKind::timeline};
    // Inserting needs both the hash and equality. The final size of 3 shows that the renderings
    // are unequal, not that their hashes differ.
    std::unordered_set<RenderedEvidence> distinct;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [rendering, text] = cases[i];
        EXPECT_EQ(rendering.kind(), kinds[i]);
        EXPECT_EQ(rendering.toJson().dump(), text);
        EXPECT_EQ(RenderedEvidence::fromJson(json::parse(text)), rendering) << text;
        EXPECT_EQ(RenderedEvidence::fromJson(OrderedJson::parse(text)), rendering) << text;
        distinct.insert(rendering);
    }
    EXPECT_EQ(distinct.size(), 3u);
}

TEST(RenderedEvidence, ATimelineRowPairsColumnsWithValuesOfTheSameWidth) {
    EXPECT_EQ(decodeError([] {
                  Row::fromJson(json::parse(R"({"columns":["a","b"],"values":[{"empty":{}},{"empty":{}},{"empty":{}}]})"));
              }),
              "[json.exception.other_error.599] corrupted value: width")
        << "width is checked before the missing instant";
    const Row row = Row::fromJson(json::parse(
        R"({"at":1.5,"columns":["a","b","c"],"values":[{"number":{"_0":1}},{"code":{"_0":"k"}},{"empty":{}}]})"));
    ASSERT_EQ(row.cells.size(), 3u);
    EXPECT_EQ(row.cells[0], (Row::Cell{col("a"), EvidenceCell::number(1)}));
    EXPECT_EQ(row.cells[2], (Row::Cell{col("c"), EvidenceCell::empty()}));
    // 1.5 has an exact binary form, so the instant can be compared without a tolerance.
    EXPECT_EQ(row.at, since2001(1) + std::chrono::milliseconds(500));
    // Zero columns match zero values, so the width check passes and the missing "at" is what
    // fails.
    EXPECT_NE(decodeError([] { Row::fromJson(json::parse(R"({"columns":[],"values":[]})")); }), "");
    // Width and instant are in order here, which leaves the upper-case column name as the cause.
    EXPECT_NE(decodeError([] { Row::fromJson(json::parse(R"({"at":0,"columns":["A"],"values":[{"empty":{}}]})")); }),
              "");

    const Row ab{.at = since2001(0), .cells = {{col("a"), EvidenceCell::flag(true)}, {col("b"), EvidenceCell::flag(false)}}};
    const Row ba{.at = since2001(0), .cells = {{col("b"), EvidenceCell::flag(false)}, {col("a"), EvidenceCell::flag(true)}}};
    // The same pairs in another order make a different row, because cells are compared as a
    // sequence.
    EXPECT_NE(ab, ba);
}

TEST(RenderedEvidence, ReadingTakesAnySizeAndNeedsOneCase) {
    // One column with rows of 0 and 2 cells, plus an unknown member "note": the widths are kept
    // and the extra member is ignored.
    const std::string ragged = R"({"table":{"columns":["a"],"rows":[[],[{"empty":{}},{"empty":{}}]]},"note":1})";
    const auto table = RenderedEvidence::fromJson(json::parse(ragged));
    EXPECT_EQ(table, RenderedEvidence::table({col("a")}, {{}, {EvidenceCell::empty(), EvidenceCell::empty()}}));
    json many = json::parse(R"({"table":{"columns":[],"rows":[]}})");
    // 20000 rows are twice `EvidenceTable::maxRows`; that limit applies when a table is made, not
    // when a rendering is read.
    for (int i = 0; i < 20000; ++i) many["table"]["rows"].push_back(json::array({json::parse(R"({"empty":{}})")}));
    EXPECT_EQ(std::get<RenderedEvidence::Table>(RenderedEvidence::fromJson(many).value).rows.size(), 20000u);

    // Two known names and no known name give the same message.
    const std::string wrongCount = "[json.exception.type_error.302] Invalid number of keys found, expected one.";
    EXPECT_EQ(decodeError([] {
                  RenderedEvidence::fromJson(
                      json::parse(R"({"table":{"columns":[],"rows":[]},"timeline":{"sensor":"listener","rows":[]}})"));
              }),
              wrongCount);
    EXPECT_EQ(decodeError([] { RenderedEvidence::fromJson(json::parse(R"({"other":{}})")); }), wrongCount);
    // Each text has one thing wrong: an unknown class, a missing class, a bad column name, an
    // unknown sensor, and a cell that names no case. Only the refusal is checked, not its wording.
    for (const char* bad : {R"({"code":{"_0":{"firstLine":1,"lines":[],"highlighted":[]},"_1":"secret"}})",
                            R"({"code":{"_0":{"firstLine":1,"lines":[],"highlighted":[]}}})",
                            R"({"table":{"columns":["not a column"],"rows":[]}})",
                            R"({"timeline":{"sensor":"nope","rows":[]}})",
                            R"({"timeline":{"sensor":"listener","rows":[{"at":0,"columns":[],"values":[{}]}]}})"})
        EXPECT_NE(decodeError([&] { RenderedEvidence::fromJson(json::parse(bad)); }), "") << bad;
}

}  // namespace
}  // namespace tarnu
