/*
 * Pins down which TSV files, string tables and single texts are accepted, and the exact wording
 * and place of each refusal. Small helpers turn a thrown PackError into a string, with "" for
 * success, so that one table of cases can mix both outcomes. The later tests call the character,
 * host and IPv6 checks directly, to reach edge cases that a whole text would hide behind another
 * rule.
 */
#include <gtest/gtest.h>

#include "packs/format/pack_error.h"
#include "packs/format/pack_strings.h"
#include "packs/format/tsv_table.h"

namespace tarnu {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Compares the full description, so a change to the place, the code name or the detail text breaks
// these tests.
std::string tsvRefusal(std::string_view file, std::int64_t columns, const PackLimits& limits = PackLimits::standard()) {
    try {
        TSVTable::rows(file, columns, "rules/t.tsv", limits);
        return "";
    } catch (const PackError& e) {
        return e.description();
    }
}

TEST(TSVTable, RowsAndFields) {
    // Comment and blank lines give no row, even "#\tx" with its tab. Indexes count the remaining
    // rows from zero, so field (1, 2) is the "b" of "a\t\tb".
    const auto rows = TSVTable::rows(std::string_view("# header\na\tb\tc\n\n#\tx\na\t\tb\nx\ty\t\n"), 3, "rules/t.tsv",
                                     PackLimits::standard());
    EXPECT_EQ(rows.all(), (Rows{{"a", "b", "c"}, {"a", "", "b"}, {"x", "y", ""}}));
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.field(1, 2), "b");
    EXPECT_EQ(rows.row(2), (std::vector<std::string>{"x", "y", ""}));
    EXPECT_TRUE(TSVTable::rows(std::string_view(""), 2, "w", PackLimits::standard()).empty());
    EXPECT_TRUE(TSVTable::rows(std::string_view("# a\n\n"), 2, "w", PackLimits::standard()).empty());
    // A lone tab is not a blank line: it separates two empty fields, and no final LF is needed.
    EXPECT_EQ(TSVTable::rows(std::string_view("\t"), 2, "w", PackLimits::standard()).all(), (Rows{{"", ""}}));
    EXPECT_EQ(TSVTable::rows(std::string_view("caf\xc3\xa9\t\xe2\x80\x8b"), 2, "w", PackLimits::standard()).all(),
              (Rows{{"caf\xc3\xa9", "\xe2\x80\x8b"}}));
}

TEST(TSVTable, RefusalTable) {
    // 4094 letters, a tab and "b" make exactly 4096 bytes, the longest line accepted; the case
    // that adds "c" is one byte over.
    const std::string line4096 = std::string(4094, 'a') + "\tb";
    // Line numbers count every line of the file, comments included, while the UTF-8 refusal names
    // no line. A comment is held to the line length but may contain a control character.
    const struct {
        std::string file;
        std::string expected;
    } cases[] = {
        {"a\tb\r\n", "rules/t.tsv:1: malformedRule (CR byte; lines end with LF only)"},
        {"a\tb\n# c\nd\re", "rules/t.tsv:3: malformedRule (CR byte; lines end with LF only)"},
        {"a\t\xff", "rules/t.tsv: malformedRule (not UTF-8)"},
        {"a\tb\n" + line4096, ""},
        {"a\tb\n" + line4096 + "c", "rules/t.tsv:2: oversized (line over 4096 bytes)"},
        {"#" + std::string(4096, 'x'), "rules/t.tsv:1: oversized (line over 4096 bytes)"},
        {"a\tb\x01", "rules/t.tsv:1: malformedRule (control character)"},
        {"a\tb\x7f", "rules/t.tsv:1: malformedRule (control character)"},
        {"a\tb\nc", "rules/t.tsv:2: malformedRule (1 columns, expected 2)"},
        {"a\tb\tc", "rules/t.tsv:1: malformedRule (3 columns, expected 2)"},
        {"#\x01 comment\n\na\tb", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tsvRefusal(c.file, 2), c.expected) << c.file.substr(0, 30);
}

TEST(TSVTable, RowCap) {
    PackLimits limits;
    limits.tsvRows = 3;
    EXPECT_EQ(tsvRefusal("a\n#\nb\nc\n", 1, limits), "");
    EXPECT_EQ(tsvRefusal("a\n#\nb\nc\nd\n", 1, limits), "rules/t.tsv:5: tooMany (over 3 rows)");
    std::string full;
    for (int i = 0; i < 100000; ++i) full += "r\t1\n";
    EXPECT_EQ(tsvRefusal(full, 2), "");
    EXPECT_EQ(tsvRefusal(full + "r\t1\n", 2), "rules/t.tsv:100001: tooMany (over 100000 rows)");
}

TEST(TSVTable, HasControl) {
    EXPECT_FALSE(TSVTable::hasControl("a\tb"));
    // The explicit length keeps the NUL and the "b" in the view; a plain literal would end at the
    // NUL.
    EXPECT_TRUE(TSVTable::hasControl(std::string_view("a\0b", 3)));
    EXPECT_TRUE(TSVTable::hasControl("a\x1f"));
    EXPECT_FALSE(TSVTable::hasControl("\xc2\x85"));  // NEL is not in the refused ranges
}

std::string tableRefusal(std::string_view file) {
    try {
        PackStrings::table(file, "strings/en.json", PackLimits::standard());
        return "";
    } catch (const PackError& e) {
        return e.description();
    }
}

TEST(PackStrings, Tables) {
    EXPECT_TRUE(PackStrings::table(std::string_view("{}"), "strings/en.json", PackLimits::standard()).empty());
    const auto table = PackStrings::table(
        std::string_view(R"({"pack.name":"Demo","rule-1":"Found {count} files","rule-1:hint":"Xem l\u1ea1i"})"),
        "strings/en.json", PackLimits::standard());
    EXPECT_EQ(table, (std::unordered_map<std::string, std::string>{
                         {"pack.name", "Demo"}, {"rule-1", "Found {count} files"}, {"rule-1:hint", "Xem l\u1ea1i"}}));

    // Keys k0 to k512 make 513 members, one over the cap.
    std::string many = "{";
    for (int i = 0; i < 513; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"x\"";
    many += "}";
    // Byte offsets start at zero. In the nested case byte 5 is the inner "{", and in the duplicate
    // case byte 12 comes just after the closing quote of the second key. Refusals about the whole
    // object name the file, those about one member add its key.
    const struct {
        std::string file;
        std::string expected;
    } cases[] = {
        {"[]", "strings/en.json: wrongType (expected an object)"},
        {R"({"a":{}})", "strings/en.json: malformedJSON (JSON at byte 5: nested deeper than 1)"},
        {R"({"a":"x","a":"y"})", "strings/en.json: malformedJSON (JSON at byte 12: duplicate key \"a\")"},
        {many, "strings/en.json: tooMany (513 > 512)"},
        {R"({"Rule":"x"})", "strings/en.json.Rule: invalidValue (key is [a-z0-9-] with one optional ':')"},
        {R"({"ok":"x","a:b:c":"x"})", "strings/en.json.a:b:c: invalidValue (key is [a-z0-9-] with one optional ':')"},
        {R"({"a":1})", "strings/en.json.a: wrongType (expected a string)"},
        {R"({"a":""})", "strings/en.json.a: invalidValue (1...400 code points)"},
        {R"({"a":"see example.com"})", "strings/en.json.a: invalidValue (no URLs; links are host-owned documentation keys)"},
        {R"({"a":"x "})",
         "strings/en.json.a: invalidValue (control, format, bidi or invisible character, or edge whitespace)"},
        {R"({"a":"{name}"})", "strings/en.json.a: invalidValue (only {count} may be substituted)"},
    };
    for (const auto& c : cases) EXPECT_EQ(tableRefusal(c.file), c.expected) << c.file.substr(0, 30);
}

TEST(PackStrings, Keys) {
    for (const char* key : {"rule-1", "rule-1:hint", "a", "a:b"}) EXPECT_TRUE(PackStrings::isKey(key)) << key;
    // "a:" and ":a" fail because one half is empty, and "a::b" because its right half is ":b".
    for (const char* key : {"Rule", "rule_1", "a:b:c", "a:", ":a", "-a", "a::b", "pack.name", ""})
        EXPECT_FALSE(PackStrings::isKey(key)) << key;
}

// Returns only the detail, as the place is always "w", and checks on the way that the code is
// invalidValue.
std::string valueRefusal(std::string_view text) {
    try {
        PackStrings::checkValue(text, "w", PackLimits::standard());
        return "";
    } catch (const PackError& e) {
        EXPECT_EQ(e.code(), PackError::Code::invalidValue);
        return e.detail();
    }
}

TEST(PackStrings, ValueTable) {
    const std::string unsafe = "control, format, bidi or invisible character, or edge whitespace";
    const std::string brace = "only {count} may be substituted";
    const std::string link = "no URLs; links are host-owned documentation keys";
    std::string long400;
    // Twice as many bytes as code points, so a limit counted in bytes would refuse this text.
    for (int i = 0; i < 400; ++i) long400 += "\xc3\xa9";  // 400 scalars, 800 bytes
    // Some literals are cut in two because a hex escape takes in every hex digit that follows,
    // such as the "b" of "break" or the "c" of "com". Near misses stand beside the links:
    // "10.65536" is refused, while "300.65536" passes because its first number is over 255, and
    // "a.b" passes because its last label is a single letter.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {long400, ""},
        {long400 + "e", "1...400 code points"},
        {"", "1...400 code points"},
        {"Found {count} files", ""},
        {"{count}{count}", ""},
        {"a } b", ""},
        {"a {count", brace},
        {"a {x} b", brace},
        {"a {count} {", brace},
        {"trailing ", unsafe},
        {" leading", unsafe},
        {"tab\there", unsafe},
        {"line\nbreak", unsafe},
        {"zero\xe2\x80\x8bwidth", unsafe},     // U+200B
        {"over\xe2\x80\xaeride", unsafe},      // U+202E
        {"blank\xe2\xa0\x80pattern", unsafe},  // U+2800
        {"no\xc2\xa0" "break", unsafe},         // U+00A0
        {"e\xcc\x81\xcc\x81\xcc\x81", unsafe}, // three combining marks
        {"e\xcc\x81\xcc\x81", ""},
        {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb ok", ""},  // woman technologist
        {"\xe2\x9d\xa4\xef\xb8\x8f ok", ""},                      // heart + VS16
        {"a\xef\xb8\x8f", unsafe},                                 // variation selector after a letter
        {"see example.com", link},
        {"see example dot com", link},
        {"example[.]com", link},
        {"example ( dot ) com", link},
        {"hxxps:x", link},
        {"1.2.3.4", link},
        {"10.65536", link},
        {"fe80::1", link},
        {"a:b:c:d:e:f:0:1", link},
        {"node.js", link},
        {"http://x", link},
        {"go to WWW.x", link},
        {"0x7f.1", link},
        {"example\xe3\x80\x82" "com", link},  // ideographic full stop
        {"version 1.2.3", ""},
        {"12:30", ""},
        {"e.g. this", ""},
        {"a.b", ""},
        {"1.2", ""},
        {"300.65536", ""},
        {"dot com", ""},
        {"a dot company", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(valueRefusal(c.text), c.expected) << c.text;
}

TEST(PackStrings, CharacterAndLinkParts) {
    // Three emoji held together by two joiners form one cluster, and joiners do not count as
    // marks.
    EXPECT_TRUE(PackStrings::isSafeCharacter("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"));
    EXPECT_FALSE(PackStrings::isSafeCharacter("a\xcc\x81\xcc\x81\xcc\x81"));
    EXPECT_FALSE(PackStrings::isSafeCharacter("\xc2\xa0"));
    EXPECT_FALSE(PackStrings::isSafeCharacter("\xef\xbf\xbc"));
    EXPECT_TRUE(PackStrings::looksLikeIPv6("::1"));
    EXPECT_FALSE(PackStrings::looksLikeIPv6("12:30"));
    // A group of five digits rules out an address, even with a "::" present.
    EXPECT_FALSE(PackStrings::looksLikeIPv6("12345::"));
    EXPECT_TRUE(PackStrings::looksLikeIPv6("ab:cd:ef"));
    EXPECT_FALSE(PackStrings::looksLikeIPv6("12:34:56"));
    EXPECT_TRUE(PackStrings::looksLikeHost("example.com."));
    EXPECT_FALSE(PackStrings::looksLikeHost("example..com"));
    EXPECT_FALSE(PackStrings::looksLikeHost("com"));
    // Four decimal labels are not checked for range, but a fifth label makes the piece no host at
    // all.
    EXPECT_TRUE(PackStrings::looksLikeHost("999.999.999.999"));
    EXPECT_FALSE(PackStrings::looksLikeHost("1.2.3.4.5"));
    EXPECT_TRUE(PackStrings::looksLikeHost("0x1.2.3"));
    EXPECT_TRUE(PackStrings::looksLikeHost("1.2.65536"));
    // In the three-label form the second number must also stay below 256, which is all that
    // separates this piece from "1.2.65536".
    EXPECT_FALSE(PackStrings::looksLikeHost("1.256.65536"));
    EXPECT_EQ(PackStrings::placeholders(), (std::unordered_set<std::string>{"{count}"}));
    EXPECT_EQ(PackStrings::labelDots().size(), 4u);
}

}  // namespace
}  // namespace tarnu
