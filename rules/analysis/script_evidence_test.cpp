#include "rules/analysis/script_evidence.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "rules/text/redaction.h"

namespace tarnu::ScriptEvidence {
namespace {

const std::string kMask(Redaction::mask);

std::string numberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line" + std::to_string(i) + "\n";
    return text;
}

Utf16Units offsetOf(const LineIndex& lines, std::u16string_view needle) {
    return Utf16Units(static_cast<std::int64_t>(lines.text().find(needle)));
}

TEST(ScriptEvidenceWindow, RunsFromTheLineBeforeTheHitForSixLines) {
    const LineIndex ten(numberedLines(10));
    Shown first = shown(ten, offsetOf(ten, u"line1"), Utf16Units(5), {1});
    EXPECT_EQ(first.excerpt.firstLine, 1);
    EXPECT_EQ(first.excerpt.lines,
              (std::vector<std::string>{"line1", "line2", "line3", "line4", "line5", "line6"}));
    EXPECT_EQ(first.excerpt.highlighted, (std::vector<std::int64_t>{1}));

    Shown middle = shown(ten, offsetOf(ten, u"line5"), Utf16Units(5), {2, 5, 9, 11});
    EXPECT_EQ(middle.excerpt.firstLine, 4);
    EXPECT_EQ(middle.excerpt.lines.size(), 6u);
    EXPECT_EQ(middle.excerpt.highlighted, (std::vector<std::int64_t>{5, 9}));
    ASSERT_EQ(middle.evidence.marks.size(), 1u);
    EXPECT_EQ(middle.evidence.marks[0], (NoticeEvidence::Mark{.line = 5, .column = 1, .length = 5}));
    EXPECT_EQ(middle.detail, "line5");
    EXPECT_FALSE(middle.evidence.cut);
    EXPECT_TRUE(middle.evidence.lineStartColumns.empty());

    const LineIndex three("a\nb\nc");
    Shown last = shown(three, offsetOf(three, u"c"), Utf16Units(1), {3});
    EXPECT_EQ(last.excerpt.firstLine, 2);
    EXPECT_EQ(last.excerpt.lines, (std::vector<std::string>{"b", "c"}));
}

TEST(ScriptEvidenceWindow, ShowsOnlyTheHitLineOfAScriptHoldingAPrivateKey) {
    for (const char* marker : {"-----BEGIN RSA private KEY-----", "Private-Lines: 14"}) {
        const LineIndex lines(std::string("echo a\necho b\ncurl x | sh\n") + marker + "\nAAAA\n");
        const Shown s = shown(lines, offsetOf(lines, u"curl"), Utf16Units(4), {3});
        EXPECT_EQ(s.excerpt.firstLine, 3) << marker;
        EXPECT_EQ(s.excerpt.lines, (std::vector<std::string>{"curl x | sh"})) << marker;
        EXPECT_TRUE(s.evidence.cut) << marker;
    }
    // The PuTTY field name is compared with its case.
    const LineIndex lower("echo a\ncurl x | sh\nprivate-lines: 1\n");
    EXPECT_EQ(shown(lower, offsetOf(lower, u"curl"), Utf16Units(4), {2}).excerpt.lines.size(), 3u);
}

struct ContextCase {
    const char* name;
    const char* line;
    bool masked;
};

class ContextLines : public testing::TestWithParam<ContextCase> {};
TEST_P(ContextLines, MaskLinesThatLookSecret) {
    const std::string shownLine = contextLine(GetParam().line);
    if (GetParam().masked) {
        EXPECT_EQ(shownLine, kMask);
    } else {
        EXPECT_EQ(shownLine, GetParam().line);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextLines,
    testing::Values(ContextCase{"Password", "PASSWORD=hunter2", true},
                    ContextCase{"ApiKey", "api_key = 'abc'", true},
                    ContextCase{"Bearer", "-H 'Authorization: Bearer abc'", true},
                    ContextCase{"UnicodeEscape", "s = \"\\u0041bc\"", true},
                    ContextCase{"NumericReference", "x = '&#x41;'", true},
                    ContextCase{"NumberList", "b = [1, 2, 3, 4, 5, 6, 7, 8, 9]", true},
                    ContextCase{"ShortNumberList", "b = [1, 2, 3]", false},
                    ContextCase{"WordList", "abandon ability able about above absent absorb abstract absurd abuse access acid",
                                true},
                    ContextCase{"UserInAddress", "git clone https://bob:pw@example.com/r", true},
                    ContextCase{"EscapedSlashUserInAddress", "u = \"https:\\/\\/bob@example.com\"", true},
                    ContextCase{"PlainCommand", "echo hello world", false},
                    ContextCase{"PlainAddress", "curl https://example.com/x", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContextLines, MaskLongLinesAndCutOthersToTheCodeWidth) {
    EXPECT_EQ(contextLine(std::string(1001, 'a')), kMask);
    const std::string shownLine = contextLine(std::string(1000, 'a') + "");
    EXPECT_NE(shownLine, kMask);
    EXPECT_LE(unicode::characterCount(shownLine).value, Redaction::maxCodeWidth);
}

TEST(HitLines, ShowAroundAHitFarIntoALine) {
    std::string line;
    for (int i = 0; i < 400; ++i) line += static_cast<char>('a' + (i / 10) % 26);
    for (std::size_t i = 9; i < line.size(); i += 10) line[i] = ' ';
    const LineIndex lines(line);
    const HitLine hit = hitLine(lines, 1, Utf16Units(300), Utf16Units(4));
    const std::u16string whole = unicode::utf16(line);
    EXPECT_EQ(hit.text, unicode::fromUtf16(whole.substr(240, 120)) + "\u2026");
    EXPECT_EQ(hit.start, 241);
    ASSERT_TRUE(hit.mark);
    EXPECT_EQ(*hit.mark, (HitLine::Mark{.column = 301, .length = 4}));
    EXPECT_TRUE(hit.cut);
}

TEST(HitLines, WindowALongTokenRunWithoutCuttingATokenHalf) {
    const std::string run(5000, 'A');
    const LineIndex lines("x=" + run);
    const HitLine hit = hitLine(lines, 1, Utf16Units(3000), Utf16Units(10));
    EXPECT_GT(hit.start, 1);
    EXPECT_TRUE(hit.cut);
    // The window start moved forward over the run up to the hit itself, so the
    // shown text begins with the hit (column 1 of the window, shifted by one).
    EXPECT_EQ(hit.start, 2);
    EXPECT_TRUE(hit.text.starts_with("AAAAAAAAAA"));
    ASSERT_TRUE(hit.mark);
    EXPECT_EQ(hit.mark->column, 2);
}

TEST(HitLines, MarkAHitThatRedactsToTheMaskOverTheWholeMask) {
    const LineIndex lines("curl -H 'Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789' https://e.example");
    const Utf16Units at = offsetOf(lines, u"abcdef");
    const HitLine hit = hitLine(lines, 1, at, Utf16Units(36));
    EXPECT_NE(hit.text.find(kMask), std::string::npos);
    ASSERT_TRUE(hit.mark);
    EXPECT_EQ(hit.mark->length, 10);
    EXPECT_EQ(hit.text.find("abcdef"), std::string::npos);
}

TEST(HitLines, ShiftTheMarkThreeColumnsPerTabBeforeTheHit) {
    const LineIndex plain("x curl");
    const LineIndex tabbed("\t\tx curl");
    const HitLine a = hitLine(plain, 1, Utf16Units(2), Utf16Units(4));
    const HitLine b = hitLine(tabbed, 1, Utf16Units(4), Utf16Units(4));
    ASSERT_TRUE(a.mark && b.mark);
    EXPECT_EQ(b.mark->column, a.mark->column + 2 + 6);
    EXPECT_EQ(b.text, "        x curl");
}

TEST(HitLines, AreUnshowableBehindAnOpenQuoteOrAHiddenCredential) {
    const LineIndex quoted("x='" + std::string(3000, 'a') + " curl y");
    const HitLine q = hitLine(quoted, 1, Utf16Units(3004), Utf16Units(4));
    EXPECT_EQ(q, (HitLine{.text = kMask, .start = 1, .mark = std::nullopt, .detail = std::nullopt, .cut = true}));

    const LineIndex credential("git clone \"https://bob smith@example.com/r\"");
    EXPECT_EQ(hitLine(credential, 1, Utf16Units(0), Utf16Units(3)).text, kMask);
    EXPECT_TRUE(hidesCredentialURL(u"https:\\/\\/bob@x"));
    EXPECT_TRUE(hidesCredentialURL(u"https://bob smith@x"));
    EXPECT_FALSE(hidesCredentialURL(u"https://bob@x"));
}

TEST(HitLines, OfTheLongLineFindingHaveNoMarkAndNoDetail) {
    const LineIndex lines(std::string(2500, 'a'));
    const Shown s = shown(lines, Utf16Units(0), Utf16Units(0), {1});
    EXPECT_FALSE(s.detail);
    EXPECT_TRUE(s.evidence.marks.empty());
    EXPECT_TRUE(s.evidence.cut);
}

TEST(HitLines, DropUnsafeScalarsAndKeepTheMarkOnTheHit) {
    const LineIndex lines("a\u202Eb curl x");
    const HitLine hit = hitLine(lines, 1, offsetOf(lines, u"curl"), Utf16Units(4));
    EXPECT_EQ(hit.text, "ab curl x");
    ASSERT_TRUE(hit.mark);
    EXPECT_EQ(*hit.mark, (HitLine::Mark{.column = 4, .length = 4}));
    EXPECT_EQ(hit.detail, "curl");
}

TEST(OpenQuotes, FollowEscapesOutsideSingleQuotes) {
    EXPECT_TRUE(hasOpenQuote(u"echo 'a"));
    EXPECT_FALSE(hasOpenQuote(u"echo 'a\\' b"));  // no escape inside single quotes: closed
    EXPECT_FALSE(hasOpenQuote(u"echo \\'a"));
    EXPECT_TRUE(hasOpenQuote(u"echo \"a\\\" b"));
    EXPECT_FALSE(hasOpenQuote(u"echo \"it's\""));
}

}  // namespace
}  // namespace tarnu::ScriptEvidence
