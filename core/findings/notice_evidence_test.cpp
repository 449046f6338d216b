/*
 * Checks what NoticeEvidence::bounded() keeps of an excerpt, its marks and its changes, and how
 * evidence is written to and read from JSON. The limit tests build a value just past one limit,
 * call bounded() and compare what is left together with the `cut` flag. The limits interact:
 * changes are charged to a 4096-byte budget first, a reserve keeps room for one focus line of the
 * excerpt, and marks, highlights and start columns then follow the lines that stayed. bounded()
 * returns a new value and leaves its input as it was, so some tests alter the same input and bound
 * it again.
 */
#include "core/findings/notice_evidence.h"

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

using Mark = NoticeEvidence::Mark;
using Change = NoticeEvidence::Change;

std::vector<std::string> lines(int count, const std::string& text) { return std::vector<std::string>(count, text); }

TEST(NoticeEvidence, EvidenceWithinTheLimitsComesBackEqual) {
    const auto evidence = fixtures::noticeEvidence();
    EXPECT_EQ(evidence.bounded(), evidence);
    // The flag is sticky: evidence that was cut earlier stays marked as cut, even though this call
    // has nothing to remove.
    auto alreadyCut = evidence;
    alreadyCut.cut = true;
    EXPECT_EQ(alreadyCut.bounded(), alreadyCut);
}

TEST(NoticeEvidence, WithoutAnExcerptMarksAndColumnsGoWithoutCut) {
    // Marks and start columns describe excerpt lines, so they have no meaning without an excerpt.
    // Dropping them is not a loss the reader must be told about, hence `cut` stays false.
    const NoticeEvidence e{.lineStartColumns = {3, 4}, .marks = {{1, 1, 1}}};
    const auto b = e.bounded();
    EXPECT_TRUE(b.marks.empty());
    EXPECT_TRUE(b.lineStartColumns.empty());
    EXPECT_FALSE(b.excerpt);
    EXPECT_FALSE(b.cut);

    // An excerpt without lines is treated like a missing one: the result holds no excerpt at all,
    // not an empty one.
    const NoticeEvidence empty{.excerpt = Excerpt{1, {}, {}}, .lineStartColumns = {2}, .marks = {{1, 1, 1}}};
    const auto be = empty.bounded();
    EXPECT_FALSE(be.excerpt);
    EXPECT_TRUE(be.marks.empty());
    EXPECT_TRUE(be.lineStartColumns.empty());
}

TEST(NoticeEvidence, LineCountAndByteBudget) {
    // 25 lines of 10 bytes: the first 20.
    NoticeEvidence many{.excerpt = Excerpt{1, lines(25, "0123456789"), {}}};
    // The 25 lines are only 250 bytes, far below the byte budget, so it is the line limit alone
    // that cuts here.
    auto b = many.bounded();
    ASSERT_TRUE(b.excerpt);
    EXPECT_EQ(b.excerpt->lines, lines(20, "0123456789"));
    EXPECT_TRUE(b.cut);

    // One line of 5000 bytes with a mark: cut to 4093 and "…", 4096 bytes.
    NoticeEvidence longLine{.excerpt = Excerpt{7, {std::string(5000, 'x')}, {}}, .marks = {{7, 10, 2}}};
    // The ellipsis takes 3 bytes in UTF-8 and counts towards the budget: 4093 + 3 = 4096. The mark
    // at column 10 lies well before the cut and stays unchanged.
    b = longLine.bounded();
    ASSERT_TRUE(b.excerpt);
    ASSERT_EQ(b.excerpt->lines.size(), 1u);
    EXPECT_EQ(b.excerpt->lines[0], std::string(4093, 'x') + "\u2026");
    EXPECT_EQ(b.excerpt->lines[0].size(), 4096u);
    EXPECT_EQ(b.excerpt->firstLine, 7);
    EXPECT_EQ(b.marks, (std::vector<Mark>{{7, 10, 2}}));
    EXPECT_TRUE(b.cut);
}

TEST(NoticeEvidence, CutsEndBeforeAWholeCharacter) {
    // 4094 bytes of ASCII, then two 3-byte characters: room for 4093 bytes
    // before the ellipsis, so neither of them is taken.
    const std::string line = std::string(4092, 'a') + "\u20AC\u20AC";
    // The line has 4092 + 3 + 3 = 4098 bytes, so it must be cut. After the 4092 letters one byte
    // of the 4093 is free, too little for a 3-byte character, so the cut moves back to the
    // character boundary and the result is 4095 bytes long.
    NoticeEvidence e{.excerpt = Excerpt{1, {line}, {}}};
    const auto b = e.bounded();
    ASSERT_TRUE(b.excerpt);
    EXPECT_EQ(b.excerpt->lines[0], std::string(4092, 'a') + "\u2026");
    EXPECT_LE(b.excerpt->lines[0].size(), 4096u);
    EXPECT_TRUE(b.cut);
}

TEST(NoticeEvidence, ChangesShareTheBudget) {
    // Two changes of 2048 bytes each spend the budget; the third is dropped.
    const std::string half(2048, 'v');
    NoticeEvidence exact{.changes = {{"a", std::nullopt, half}, {"b", std::nullopt, half}, {"c", std::nullopt, "x"}}};
    // 2048 + 2048 uses up exactly 4096 bytes, and the second value is still whole, so labels are
    // not charged to the budget.
    auto b = exact.bounded();
    EXPECT_EQ(b.changes.size(), 2u);
    EXPECT_EQ(b.changes[1].new_, half);
    EXPECT_TRUE(b.cut);

    // A budget of 2 left for a value: it becomes empty.
    NoticeEvidence two{.changes = {{"a", std::string(4094, 'o'), "new value"}}};
    // The old value is charged before the new one: 4094 bytes leave 2, which cannot hold even the
    // 3-byte ellipsis.
    b = two.bounded();
    EXPECT_EQ(b.changes[0].old, std::string(4094, 'o'));
    EXPECT_EQ(b.changes[0].new_, "");
    EXPECT_TRUE(b.cut);

    // A 65-character label keeps 64 characters, without an ellipsis.
    NoticeEvidence label{.changes = {{std::string(65, 'L'), std::nullopt, "v"}}};
    b = label.bounded();
    EXPECT_EQ(b.changes[0].label, std::string(64, 'L'));
    EXPECT_TRUE(b.cut);
    NoticeEvidence label64{.changes = {{std::string(64, 'L'), std::nullopt, "v"}}};
    EXPECT_FALSE(label64.bounded().cut);

    // 21 small changes: 20.
    NoticeEvidence many;
    // Each change spends 2 bytes, 42 in total, so only the limit on the number of changes can
    // apply.
    for (int i = 0; i < 21; ++i) many.changes.push_back({"l", "o", "n"});
    b = many.bounded();
    EXPECT_EQ(b.changes.size(), 20u);
    EXPECT_TRUE(b.cut);
}

TEST(NoticeEvidence, TheFocusLineSurvivesChangesThatSpendTheBudget) {
    // Longer than the 512-byte reserve, so that the focus line itself has to be cut as well.
    const std::string focusText(600, 'f');
    NoticeEvidence e{.excerpt = Excerpt{1, {focusText, "second"}, {}},
                     .changes = {{"big", std::nullopt, std::string(5000, 'c')}}};
    const auto b = e.bounded();
    // The change got the budget less the 512-byte reserve.
    EXPECT_EQ(b.changes[0].new_.size(), 4096u - 512u);
    ASSERT_TRUE(b.excerpt);
    // No marks or highlights: the focus is the first line, cut to the reserve.
    EXPECT_EQ(b.excerpt->firstLine, 1);
    // 509 letters and the 3-byte ellipsis fill the 512 bytes exactly, and "second" is left out.
    EXPECT_EQ(b.excerpt->lines, (std::vector<std::string>{std::string(509, 'f') + "\u2026"}));
    EXPECT_TRUE(b.cut);

    // A short focus line is shown whole.
    NoticeEvidence shortFocus{.excerpt = Excerpt{1, {"abc", "second"}, {}},
                              .changes = {{"big", std::nullopt, std::string(5000, 'c')}}};
    // "abc" leaves 509 bytes of the reserve unused, yet "second" is not added: in this mode the
    // focus line stands alone.
    const auto bs = shortFocus.bounded();
    ASSERT_TRUE(bs.excerpt);
    EXPECT_EQ(bs.excerpt->lines, (std::vector<std::string>{"abc"}));
}

TEST(NoticeEvidence, FocusModeShowsAMarkBelowTheKeptLinesAlone) {
    NoticeEvidence e;
    Excerpt x{1, {}, {25, 3}};
    for (int i = 1; i <= 30; ++i) x.lines.push_back("line " + std::to_string(i));
    e.excerpt = x;
    for (int i = 1; i <= 30; ++i) e.lineStartColumns.push_back(100 + i);
    e.marks = {{25, 2, 3}, {3, 1, 1}, {25, 6, 1}};
    const auto b = e.bounded();
    ASSERT_TRUE(b.excerpt);
    EXPECT_EQ(b.excerpt->firstLine, 25);
    EXPECT_EQ(b.excerpt->lines, (std::vector<std::string>{"line 25"}));
    EXPECT_EQ(b.excerpt->highlighted, (std::vector<std::int64_t>{25}));
    EXPECT_EQ(b.lineStartColumns, (std::vector<std::int64_t>{125}));
    EXPECT_EQ(b.marks, (std::vector<Mark>{{25, 2, 3}, {25, 6, 1}}));
    EXPECT_TRUE(b.cut);

    // Without a start column at the focus index, none.
    e.lineStartColumns = {1};
    // The focus index is 24 but the list has one entry, so the result has no start column rather
    // than one belonging to another line.
    EXPECT_TRUE(e.bounded().lineStartColumns.empty());
}

TEST(NoticeEvidence, MarksAndHighlightsAreFilteredToTheKeptLines) {
    NoticeEvidence e{.excerpt = Excerpt{10, {"a", "b", "c"}, {11, 99, 11, 10, 5, 12}}, .lineStartColumns = {1, 2, 3, 4}};
    for (int i = 0; i < 70; ++i) e.marks.push_back({10 + i % 3, i, 1});
    e.marks.insert(e.marks.begin() + 1, Mark{40, 1, 1});  // out of range: dropped silently
    const auto b = e.bounded();
    ASSERT_TRUE(b.excerpt);
    EXPECT_EQ(b.excerpt->highlighted, (std::vector<std::int64_t>{11, 10, 12}));
    EXPECT_EQ(b.marks.size(), 64u);
    EXPECT_EQ(b.marks[1], (Mark{11, 1, 1}));
    EXPECT_EQ(b.lineStartColumns, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(b.cut);  // from the 70 marks

    NoticeEvidence few = e;
    few.marks.resize(5);
    few.marks.erase(few.marks.begin() + 1);
    few.lineStartColumns = {1, 2, 3};
    few.excerpt->highlighted = {10, 11};
    EXPECT_FALSE(few.bounded().cut);
}

TEST(NoticeEvidence, JsonGoldenAndReading) {
    const auto evidence = fixtures::noticeEvidence();
    const DateCoding standard = DateCoding::standard();
    const std::string encoded = evidence.toJson(standard).dump();
    EXPECT_EQ(encoded, fixtures::golden("notice_evidence.json", encoded));
    EXPECT_EQ(NoticeEvidence::fromJson(OrderedJson::parse(encoded), standard), evidence);

    // `excerpt`, `since` and a change's `old` may be missing and then read as absent. The lists
    // and `cut` must be present even when they are empty or false.
    const auto minimal =
        NoticeEvidence::fromJson(OrderedJson::parse(R"({"lineStartColumns":[],"marks":[],"changes":[{"label":"l","new":"n"}],"cut":true})"),
                                 standard);
    EXPECT_FALSE(minimal.excerpt);
    EXPECT_FALSE(minimal.since);
    EXPECT_FALSE(minimal.changes[0].old);
    EXPECT_TRUE(minimal.cut);
    EXPECT_EQ(NoticeEvidence{}.toJson(standard).dump(), R"({"lineStartColumns":[],"marks":[],"changes":[],"cut":false})");
    EXPECT_EQ(Excerpt{}.toJson().dump(), R"({"firstLine":0,"lines":[],"highlighted":[]})");

    // Each document has one defect: a missing key at the top level or in a nested object, or a
    // value of the wrong type. A default quietly filled in for any of them would fail the test.
    const char* failing[] = {
        R"({"lineStartColumns":[],"marks":[],"changes":[]})",
        R"({"marks":[],"changes":[],"cut":false})",
        R"({"lineStartColumns":[],"marks":[{"line":1,"column":1}],"changes":[],"cut":false})",
        R"({"lineStartColumns":[],"marks":[],"changes":[{"label":"l"}],"cut":false})",
        R"({"lineStartColumns":[],"marks":[],"changes":[],"cut":"no"})",
        R"({"excerpt":{"firstLine":1,"lines":[]},"lineStartColumns":[],"marks":[],"changes":[],"cut":false})",
        R"({"since":"today","lineStartColumns":[],"marks":[],"changes":[],"cut":false})",
    };
    for (const char* json : failing)
        EXPECT_THROW(NoticeEvidence::fromJson(OrderedJson::parse(json), standard), nlohmann::json::exception) << json;
    // The loop above already requires this input to throw, so here only the message matters. It is
    // the JSON library's own text for a missing key, and matching it exactly keeps decoding from
    // replacing it with another error.
    try {
        NoticeEvidence::fromJson(OrderedJson::parse(failing[0]), standard);
    } catch (const nlohmann::json::exception& e) {
        EXPECT_STREQ(e.what(), "[json.exception.out_of_range.403] key 'cut' not found");
    }
}

}  // namespace
}  // namespace tarnu
