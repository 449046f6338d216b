/*
 * Pins the acceptance rules of the label table and the way its checked rows match labels. Small
 * builders make vendor and security rows, and a predicate reduces the validator's result to
 * whether the whole table was taken. The tests of bad rows and uniqueness need only that yes or
 * no, while those of order and coverage keep the checked rows and look inside them. The tests
 * share no state, so they can run in any order.
 */
#include "core/incident/launchd_labels.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Raw = LaunchdLabels::Raw;

// The default team has the accepted ten-character form, so a case about the id or prefix is not
// refused because of its teams. The label stays absent, since a vendor row that has one is
// refused.
Raw vendor(std::string id, std::string prefix, std::vector<std::string> teams = {"ABCDE12345"}) {
    return Raw{"vendor", std::move(id), std::move(prefix), std::nullopt, std::move(teams)};
}
// Prefix and teams are left out because a security row with either is refused.
Raw security(std::string id, std::string label) {
    return Raw{"security", std::move(id), std::nullopt, std::move(label), {}};
}

// The answer does not tell which row or rule refused the table, so the other rows of a refused
// case must be in order for it to prove anything.
bool accepted(std::vector<Raw> rows) { return LaunchdLabels::validated(rows).has_value(); }

TEST(LaunchdLabelsTest, RowCountLimits) {
    std::vector<Raw> rows;
    // The number goes into both id and label, so all 256 rows are distinct and uniqueness cannot
    // refuse them before the row limit is tested.
    for (int i = 0; i < 256; ++i) rows.push_back(security("s" + std::to_string(i), "org.tool.l" + std::to_string(i)));
    EXPECT_TRUE(accepted(rows));
    // The 257th row has a fresh id and label, leaving the count as the reason for refusal.
    rows.push_back(security("extra", "org.tool.extra"));
    EXPECT_FALSE(accepted(rows));
    // An empty table is a valid one: the result is present and holds no rows, which is different
    // from absent.
    const auto empty = LaunchdLabels::validated({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(LaunchdLabelsTest, CheckedRowsInInputOrder) {
    const auto rows = LaunchdLabels::validated(
        {vendor("example", "com.example.", {"ABCDE12345", "ZZZZZ99999"}), security("guard", "Org.Guard.Agent")});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    // The teams are given here in the opposite order to the input; they compare equal because a
    // checked row holds them as a set.
    EXPECT_EQ((*rows)[0], LaunchdLabel::withPrefix(LaunchdLabel::Kind::vendor, "example", "com.example.",
                                                   {"ZZZZZ99999", "ABCDE12345"}));
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ((*rows)[1], (LaunchdLabel{LaunchdLabel::Kind::security, "guard", "Org.Guard.Agent", {}}));
    EXPECT_EQ((*rows)[1].prefix(), "Org.Guard.Agent");
}

TEST(LaunchdLabelsTest, OneBadRowRefusesTheTable) {
    // Its id and prefix recur in none of the cases below, so pairing it with them adds no clash.
    const Raw good = vendor("good", "com.good.");
    struct Case {
        const char* name;
        Raw row;
    };
    // The lengths include the fixed parts: "com." and the final dot bring 60 letters to 65 bytes,
    // and "org." brings 125 to 129, each one past its limit. The labels in the system namespace
    // vary in letter case, so that check has to ignore case even though a security label keeps its
    // own.
    const Case cases[] = {
        {"kind in capitals", Raw{"Vendor", "v", std::string("com.v."), std::nullopt, {"ABCDE12345"}}},
        {"id with a capital", vendor("Example", "com.example.")},
        {"id of 33 bytes", vendor(std::string(33, 'a'), "com.example.")},
        {"id beginning with -", vendor("-x", "com.example.")},
        {"empty id", vendor("", "com.example.")},
        {"id apple", vendor("apple", "com.example.")},
        {"prefix without final dot", vendor("x", "com.example")},
        {"prefix of one part", vendor("x", "example.")},
        {"prefix with an empty part", vendor("x", "com..example.")},
        {"part beginning with -", vendor("x", "com.-example.")},
        {"part ending with -", vendor("x", "com.example-.")},
        {"prefix in capitals", vendor("x", "Com.example.")},
        {"prefix of 65 bytes", vendor("x", "com." + std::string(60, 'a') + ".")},
        {"system prefix", vendor("x", "com.apple.tools.")},
        {"system namespace", vendor("x", "com.apple.")},
        {"no teams", vendor("x", "com.example.", {})},
        {"nine teams", vendor("x", "com.example.", std::vector<std::string>(9, "ABCDE12345"))},
        {"team of 9", vendor("x", "com.example.", {"ABCDE1234"})},
        {"team of 11", vendor("x", "com.example.", {"ABCDE123456"})},
        {"team with a small letter", vendor("x", "com.example.", {"ABCDe12345"})},
        {"team twice", vendor("x", "com.example.", {"ABCDE12345", "ABCDE12345"})},
        {"vendor with a label", Raw{"vendor", "x", std::string("com.x."), std::string("com.x.y"), {"ABCDE12345"}}},
        {"security with teams", Raw{"security", "x", std::nullopt, std::string("org.x.y"), {"ABCDE12345"}}},
        {"security with a prefix", Raw{"security", "x", std::string("org.x."), std::string("org.x.y"), {}}},
        {"security without a label", Raw{"security", "x", std::nullopt, std::nullopt, {}}},
        {"label of one part", security("x", "agent")},
        {"label with an empty part", security("x", "org..agent")},
        {"label with a space", security("x", "org.my agent")},
        {"label in the system namespace", security("x", "Com.Apple.Foo")},
        {"label com.apple", security("x", "COM.APPLE")},
        {"label beginning the system namespace", security("x", "com.app")},
        {"label of 129 bytes", security("x", "org." + std::string(125, 'a'))},
    };
    // Each bad row is tried last and first, so a validator that looked at only one end of the
    // table would fail here.
    for (const auto& c : cases) {
        EXPECT_FALSE(accepted({good, c.row})) << c.name;
        EXPECT_FALSE(accepted({c.row, good})) << c.name;
    }
    // The same shapes one byte shorter pass, which ties the refusals above to length and not to
    // form.
    EXPECT_TRUE(accepted({good, vendor("x", "com." + std::string(59, 'a') + ".")}));  // 64 bytes
    EXPECT_TRUE(accepted({good, security("x", "org." + std::string(124, 'a'))}));      // 128 bytes
    // A hyphen inside an id or a label part is allowed, and teams that differ in one character
    // count as distinct.
    EXPECT_TRUE(accepted({good, vendor("x-1", "com.ex-ample.", {"ABCDE12345", "ABCDE12346"})}));
}

TEST(LaunchdLabelsTest, Uniqueness) {
    // Ids are unique across both kinds, not within each.
    EXPECT_FALSE(accepted({vendor("same", "com.a."), security("same", "org.b.c")}));
    // A prefix may be claimed once, even when the ids and teams differ.
    EXPECT_FALSE(accepted({vendor("a", "com.example.", {"ABCDE12345"}), vendor("b", "com.example.", {"ZZZZZ99999"})}));
    // Security labels are compared with letter case, so these two are different labels.
    EXPECT_TRUE(accepted({security("a", "org.tool.Agent"), security("b", "org.tool.agent")}));
    EXPECT_FALSE(accepted({security("a", "org.tool.agent"), security("b", "org.tool.agent")}));
    // The label shares its first letters with the system namespace, but no dot follows
    // "com.apple", so it lies outside.
    EXPECT_TRUE(accepted({security("a", "com.applesoft.agent")}));
}

TEST(LaunchdLabelsTest, Coverage) {
    const auto rows = LaunchdLabels::validated({vendor("example", "com.example."), security("guard", "org.Guard.agent")});
    ASSERT_TRUE(rows);
    const LaunchdLabel& v = (*rows)[0];
    const LaunchdLabel& s = (*rows)[1];
    EXPECT_TRUE(v.covers("com.example.agent"));
    EXPECT_TRUE(v.covers("COM.EXAMPLE.Updater"));
    // The prefix includes its final dot, so the bare name is one character too short to match; the
    // same dot keeps out "com.examples" below.
    EXPECT_FALSE(v.covers("com.example"));
    EXPECT_FALSE(v.covers("com.examples.agent"));
    EXPECT_FALSE(v.covers("com.exa\u212Aple.agent"));  // the Kelvin sign, whose lower case is "k"
    EXPECT_FALSE(v.covers("\u0130com.example.agent"));
    // Text after the prefix plays no part in the match, so letters outside ASCII are fine there.
    EXPECT_TRUE(v.covers("com.example.\u00dcber"));
    EXPECT_TRUE(s.covers("org.Guard.agent"));
    EXPECT_FALSE(s.covers("org.guard.agent"));
    EXPECT_FALSE(s.covers("org.Guard.agent.helper"));
}

TEST(LaunchdLabelsTest, KindRawTexts) {
    EXPECT_EQ(toString(LaunchdLabel::Kind::vendor), "vendor");
    EXPECT_EQ(parseLaunchdLabelKind("security"), LaunchdLabel::Kind::security);
    EXPECT_FALSE(parseLaunchdLabelKind("Security"));
}

}  // namespace
}  // namespace tarnu
