/*
 * Checks card building and item JSON against small literal fixtures. The helpers build bindings,
 * findings and expected items from short strings, so a layout case reads as bindings in and items
 * out. The default finding and `kStrings` are matched to each other: its rule, its code name and
 * its code value each have an entry. Tests about missing or overlong text supply their own finding
 * or table instead.
 */
#include "evidence/cards/catalog_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu {
namespace {

// Builds an equal value on each call, so the layout test can compare the card's use with a fresh
// one.
EvidenceUse use() {
    return EvidenceUse{.key = *PackKey::make(CatalogID::bundled(), *PackID::make("acme.wallets")),
                       .digest = "digest",
                       .subject = std::nullopt,
                       .generation = 1};
}

// The field result is dereferenced, so `field` must be a form that `readField` accepts. The
// component is not, and an unknown name such as "whatever" can be passed.
UIBinding bind(std::string_view component, std::string_view field, std::optional<std::string> label = std::nullopt) {
    return UIBinding{.component = UIBinding::readComponent(component),
                     .field = *UIBinding::readField(field),
                     .labelKey = std::move(label)};
}

// The four halves differ, so a swapped token or a swapped high and low part shows up in a
// comparison.
const EvidenceToken kTokenA{1, 2};
const EvidenceToken kTokenB{3, 4};

// Two tokens by default: "evidence:0" and "evidence:1" resolve, and "evidence:3" is out of range.
PackFinding finding(std::string rule = "wallet-drain", std::optional<std::uint16_t> count = 3,
                    std::map<std::string, std::string> codes = {{"chain", "eth"}},
                    std::vector<EvidenceToken> evidence = {kTokenA, kTokenB}) {
    return PackFinding(std::move(rule), RiskLevel::high, count, std::move(codes), std::move(evidence));
}

// The headline holds the placeholder twice to prove that each occurrence is replaced, giving
// "Drains 3 wallets, 3 in all".
const CatalogStrings kStrings{{"wallet-drain", "Drains {count} wallets, {count} in all"},
                              {"chain", "Chain"},
                              {"chain:eth", "Ethereum"},
                              {"label.code", "Code"}};

CatalogItem headline(std::string text) { return CatalogItem{CatalogItem::Headline{std::move(text)}}; }
CatalogItem fact(std::string label, std::string value) {
    return CatalogItem{CatalogItem::Fact{std::move(label), std::move(value)}};
}
CatalogItem evidence(EvidenceKind kind, std::optional<EvidenceToken> token, std::optional<std::string> label) {
    return CatalogItem{CatalogItem::Evidence{kind, token, std::move(label)}};
}

TEST(CatalogCard, LaysOutEachBindingInOrder) {
    const std::string head = "Drains 3 wallets, 3 in all";
    struct Case {
        const char* name;
        std::vector<UIBinding> ui;
        std::vector<CatalogItem> items;
    };
    // In the last case five bindings give four items, because "code:missing" names a code the
    // finding lacks. There "table" bound to "rule" becomes a plain fact, as table slots need an
    // evidence field. In the third case the headline bound to "code:chain" ignores both its field
    // and its label.
    const std::vector<Case> cases{
        {"empty ui: the default headline alone", {}, {headline(head)}},
        {"no headline binding: default headline first",
         {bind("factRow", "code:chain")},
         {headline(head), fact("Chain", "Ethereum")}},
        {"headline bindings replace the default, each in place",
         {bind("factRow", "count"), bind("headline", "code:chain", "label.code"), bind("headline", "rule")},
         {fact("", "3"), headline(head), headline(head)}},
        {"evidence slots by kind, an index out of range has no token",
         {bind("headline", "rule"), bind("codeBlock", "evidence:0", "label.code"), bind("table", "evidence:1"),
          bind("timeline", "evidence:3", "missing.key")},
         {headline(head), evidence(EvidenceKind::codeBlock, kTokenA, "Code"),
          evidence(EvidenceKind::table, kTokenB, std::nullopt),
          evidence(EvidenceKind::timeline, std::nullopt, std::nullopt)}},
        {"evidence on a fact row: a code block without token",
         {bind("headline", "rule"), bind("factRow", "evidence:0", "label.code"), bind("whatever", "evidence:1")},
         {headline(head), evidence(EvidenceKind::codeBlock, std::nullopt, "Code"),
          evidence(EvidenceKind::codeBlock, std::nullopt, std::nullopt)}},
        {"fact rows: label key, fallback label, no label; rule gives the headline",
         {bind("headline", "rule"), bind("factRow", "code:chain", "label.code"), bind("factRow", "code:chain", "nope"),
          bind("table", "rule"), bind("factRow", "code:missing")},
         {headline(head), fact("Code", "Ethereum"), fact("Chain", "Ethereum"), fact("", head)}},
    };
    for (const auto& c : cases) {
        const CatalogCard card = CatalogBuilder::card(finding(), c.ui, kStrings, use(), "some");
        EXPECT_EQ(card.items, c.items) << c.name;
        EXPECT_EQ(card.use, use()) << c.name;
    }
}

TEST(CatalogCard, CountTextAndMissingTexts) {
    // The missing count acts twice: the count row disappears, and the default headline takes
    // "several" for both placeholders.
    const auto noCount = CatalogBuilder::card(finding("wallet-drain", std::nullopt), {bind("factRow", "count")},
                                              kStrings, use(), "several");
    EXPECT_EQ(noCount.items, std::vector<CatalogItem>{headline("Drains several wallets, several in all")});

    // With no entry for the rule, the key itself becomes the headline.
    const auto untranslated = CatalogBuilder::card(finding("rule-unknown"), {}, kStrings, use(), "some");
    EXPECT_EQ(untranslated.items, std::vector<CatalogItem>{headline("rule-unknown")});
}

TEST(CatalogCard, FactListSortedByNameAndBounded) {
    // Each code misses something different: "a" has a name entry but none for "a:1", "b" has only
    // a value entry, and "c" has neither. Missing texts show the raw name or value.
    const CatalogStrings strings{{"a", "Alpha"}, {"b:2", "two"}};
    const auto three = CatalogBuilder::card(finding("r", 1, {{"b", "2"}, {"c", "3"}, {"a", "1"}}),
                                            {bind("factList", "rule")}, strings, use(), "");
    ASSERT_EQ(three.items.size(), 2u);
    EXPECT_EQ(three.items[1], (CatalogItem{CatalogItem::Facts{{{"Alpha", "1"}, {"b", "two"}, {"c", "3"}}}}));

    // Six codes (the most a finding holds) given in reverse order.
    PackFinding many("r", RiskLevel::low, 1, {{"f", "v"}, {"e", "v"}, {"d", "v"}, {"c", "v"}, {"b", "v"}, {"a", "v"}},
                     {});
    // The list ignores its field, so "count" works as well as "rule". The empty table makes labels
    // equal the code names, and six entries just meet `listItems`, so none is cut.
    const auto six = CatalogBuilder::card(many, {bind("factList", "count")}, {}, use(), "");
    ASSERT_EQ(six.items.size(), 2u);
    const auto& list = std::get<CatalogItem::Facts>(six.items[1].value).list;
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list.front().label, "a");
    EXPECT_EQ(list.back().label, "f");

    // An empty code map yields no list at all rather than an empty one, leaving just the default
    // headline.
    const auto none = CatalogBuilder::card(finding("r", 1, {}), {bind("factList", "rule")}, {}, use(), "");
    EXPECT_EQ(none.items.size(), 1u);
}

TEST(CatalogCard, TextsAreCleanedAndCut) {
    // Both lengths exceed their limits: 500 against 400 for the headline, and 130 against 120 for
    // a value and 60 in a list.
    const std::string longRule(500, 'x');
    const std::string longValue(130, 'y');
    // The label carries a tab and a right-to-left override, both of which must vanish from the
    // shown text.
    const CatalogStrings strings{{"r", longRule + "\n"}, {"k", "\tLabel\u202E"}, {"c:v", longValue}};
    const auto card = CatalogBuilder::card(finding("r", 1, {{"c", "v"}}),
                                           {bind("factRow", "code:c", "k"), bind("factList", "rule")}, strings, use(),
                                           "");
    ASSERT_EQ(card.items.size(), 3u);
    const auto& head = std::get<CatalogItem::Headline>(card.items[0].value).text;
    // The ellipsis takes one place of the limit, counted as a character and not as its three UTF-8
    // bytes: 399 + 1 = 400. The value and list checks follow suit with 119 + 1 and 59 + 1.
    EXPECT_EQ(head, std::string(399, 'x') + "\u2026");
    const auto& row = std::get<CatalogItem::Fact>(card.items[1].value);
    EXPECT_EQ(row.label, "Label");
    EXPECT_EQ(row.value, std::string(119, 'y') + "\u2026");
    EXPECT_EQ(std::get<CatalogItem::Facts>(card.items[2].value).list[0].value, std::string(59, 'y') + "\u2026");
}

TEST(CatalogCard, StringTablesMergeOverEnglish) {
    const CatalogStringTables tables{{"en", {{"a", "A"}, {"b", "B"}}}, {"vi", {{"a", "Á"}}}};
    // "a" is replaced by the chosen language while "b" falls through to English.
    EXPECT_EQ(CatalogBuilder::strings(tables, "vi"), (CatalogStrings{{"a", "Á"}, {"b", "B"}}));
    EXPECT_EQ(CatalogBuilder::strings(tables, "en"), tables.at("en"));
    EXPECT_EQ(CatalogBuilder::strings(tables, "fr"), tables.at("en"));
    // A language table works alone when there is no English one to lay it over.
    EXPECT_EQ(CatalogBuilder::strings({{"vi", {{"a", "Á"}}}}, "vi"), (CatalogStrings{{"a", "Á"}}));
    EXPECT_TRUE(CatalogBuilder::strings({}, "vi").empty());
}

TEST(CatalogItemJson, RoundTripsEveryCase) {
    const std::vector<std::pair<CatalogItem, std::string>> cases{
        {headline("h"), R"({"headline":{"_0":"h"}})"},
        {fact("l", "v"), R"({"fact":{"label":"l","value":"v"}})"},
        {CatalogItem{CatalogItem::Facts{{{"a", "1"}}}}, R"({"facts":{"_0":[{"label":"a","value":"1"}]}})"},
        {evidence(EvidenceKind::table, kTokenA, "L"), R"({"evidence":{"_0":"table","_1":{"high":1,"low":2},"label":"L"}})"},
        {evidence(EvidenceKind::timeline, std::nullopt, std::nullopt), R"({"evidence":{"_0":"timeline"}})"},
    };
    for (const auto& [item, text] : cases) {
        // Comparing dumped text also pins the member order, which `OrderedJson` keeps as inserted.
        // Reading goes through plain `nlohmann::json`, so it must not depend on that order.
        EXPECT_EQ(item.toJson().dump(), text);
        EXPECT_EQ(CatalogItem::fromJson(nlohmann::json::parse(text)), item) << text;
    }
    // An unknown member beside the case is ignored and doesn't count as a second case.
    EXPECT_EQ(CatalogItem::fromJson(nlohmann::json::parse(R"({"x":1,"headline":{"_0":"h"}})")), headline("h"));
}

TEST(CatalogItemJson, RefusesBadForms) {
    // Two cases at once, an unknown case alone, and an empty object all fail the same count of
    // known keys.
    for (const char* text : {R"({"headline":{"_0":"h"},"fact":{"label":"a","value":"b"}})", R"({"other":{}})", "{}"}) {
        // Caught by hand because the message is checked as well as the type. `ADD_FAILURE` is
        // reached when nothing was thrown, and the loop then goes on to the next text.
        try {
            CatalogItem::fromJson(nlohmann::json::parse(text));
            ADD_FAILURE() << text;
        } catch (const nlohmann::json::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid number of keys found, expected one."), std::string::npos)
                << text;
        }
    }
    // These name one valid case each and fail inside it: a fact without its value, an unknown
    // evidence kind, an object where the list belongs, and a string where the inner object
    // belongs.
    for (const char* text : {R"({"fact":{"label":"a"}})", R"({"evidence":{"_0":"pie"}})", R"({"facts":{"_0":{}}})",
                             R"({"headline":"h"})"})
        EXPECT_THROW(CatalogItem::fromJson(nlohmann::json::parse(text)), nlohmann::json::exception) << text;
}

}  // namespace
}  // namespace tarnu
