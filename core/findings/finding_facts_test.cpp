/*
 * Checks how a record of facts is bounded, written, read, compared and hashed. Records arrive by
 * three routes: the constructor, which bounds them at once, assignment to a field, which leaves a
 * list as given, and reading from JSON. Expected values come from the shared fixtures, so changing
 * a fixture value also changes the text compared with the golden files. Equality ignores the
 * change time, so tests that care about it look at it separately or compare the written text.
 */
#include "core/findings/finding_facts.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"

namespace tarnu {
namespace {

using fixtures::repoFindings;

const DateCoding kHost = DateCoding::secondsSince1970();

TEST(FindingFacts, ConstructionBoundsRepositoryFindings) {
    struct Case {
        const char* name;
        int given;
        std::optional<std::int64_t> total;
        std::optional<bool> lowerBound;
        std::size_t keptFindings;
        std::optional<std::int64_t> keptTotal;
        std::optional<bool> keptLowerBound;
    };
    // Of ten findings six are kept, and the total becomes the larger of the given one and 10: a
    // given 3 gives 10, a given 25 stays. Six findings without a total stay without one, as
    // nothing is cut. The lower-bound flag is judged by the total as given, so ten findings with
    // the flag but no total end with total 10 and no flag.
    const Case cases[] = {
        {"ten, no total", 10, std::nullopt, std::nullopt, 6, 10, std::nullopt},
        {"ten, total 25, lower bound", 10, 25, true, 6, 25, true},
        {"ten, total 3", 10, 3, std::nullopt, 6, 10, std::nullopt},
        {"lower bound without total", 10, std::nullopt, true, 6, 10, std::nullopt},
        {"lower bound false", 2, 4, false, 2, 4, std::nullopt},
        {"exactly six", 6, std::nullopt, std::nullopt, 6, std::nullopt, std::nullopt},
        {"seven", 7, std::nullopt, std::nullopt, 6, 7, std::nullopt},
        {"empty", 0, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const FindingFacts facts({.repoFindings = repoFindings(c.given),
                                  .repoFindingsTotal = c.total,
                                  .repoFindingsTotalIsLowerBound = c.lowerBound});
        ASSERT_TRUE(facts.repoFindings) << c.name;
        EXPECT_EQ(facts.repoFindings->size(), c.keptFindings) << c.name;
        // The findings are named pkg-1 upward, so this shows that the front of the list is kept in
        // order, which the size alone would not.
        EXPECT_EQ(*facts.repoFindings, repoFindings(static_cast<int>(c.keptFindings))) << c.name;
        EXPECT_EQ(facts.repoFindingsTotal, c.keptTotal) << c.name;
        EXPECT_EQ(facts.repoFindingsTotalIsLowerBound, c.keptLowerBound) << c.name;
    }
    EXPECT_FALSE(FindingFacts(FindingFactsFields{}).repoFindings);
}

TEST(FindingFacts, AListSetDirectlyIsBoundedWhenWritten) {
    FindingFacts facts;
    // Plain assignment bypasses the constructor, so the cut and the total of 9 first appear in
    // what toJson and boundedRepoEvidence return.
    facts.repoFindings = repoFindings(9);
    EXPECT_EQ(facts.repoFindings->size(), 9u);  // setting checks nothing
    const auto json = facts.toJson(kHost);
    EXPECT_EQ(json["repoFindings"].size(), 6u);
    EXPECT_EQ(json["repoFindingsTotal"], 9);
    const auto bounded = facts.boundedRepoEvidence();
    EXPECT_EQ(bounded.repoFindings->size(), 6u);
    EXPECT_EQ(bounded.repoFindingsTotal, 9);
    EXPECT_EQ(facts.repoFindings->size(), 9u);  // the receiver is unchanged
    EXPECT_EQ(FindingFacts({.repoFindings = std::vector<RepoNoticeFinding>{}}).toJson(kHost).dump(),
              R"({"repoFindings":[]})");
}

TEST(FindingFacts, SourceIsAlwaysCleanedAndCut) {
    const std::string hundred(100, 'a');
    const FindingFacts built({.source = hundred});
    // 59 letters and the ellipsis make 60. The limit counts characters, not bytes: the ellipsis
    // alone takes three bytes in UTF-8.
    EXPECT_EQ(*built.source, std::string(59, 'a') + "\u2026");

    FindingFacts set;
    set.source = "first\nsecond";
    EXPECT_EQ(*set.source, "first second");
    set.source = std::nullopt;
    EXPECT_FALSE(set.source);

    // The tab becomes a space, while the right-to-left override U+202E is removed without leaving
    // one. The escape takes exactly four hex digits, so the c after it is an ordinary letter.
    const auto read = FindingFacts::fromJson(OrderedJson{{"source", "a\tb\u202Ec"}}, kHost);
    EXPECT_EQ(*read.source, "a bc");
}

TEST(FindingFacts, StrictFactsFailAndForgivingFactsReadAsAbsent) {
    struct Case {
        const char* json;
        bool fails;
    };
    // A null reads as absent even for a strict fact, and 2.5 is refused rather than cut to 2. One
    // wrong element makes the strict addresses fail, but makes the forgiving rowCodes absent as a
    // whole, without keeping its readable "a".
    const Case cases[] = {
        {R"({"count":"3"})", true},
        {R"({"count":2.5})", true},
        {R"({"count":true})", true},
        {R"({"concept":7})", true},
        {R"({"addresses":["a",1]})", true},
        {R"({"seconds":"1"})", true},
        {R"({"entryPlace":{"kind":"hook"}})", true},
        {R"({"entryPlace":"hook"})", true},
        {R"([])", true},
        {R"("facts")", true},
        {R"({"count":null,"concept":null})", false},
        {R"({"quarantined":"yes"})", false},
        {R"({"repoEvidence":{"ruleID":"r"}})", false},
        {R"({"archiveEvidence":{"members":[{"kind":"archive"}],"total":1,"listingTruncated":false}})", false},
        {R"({"downloadedAt":"yesterday","ranAt":1e300,"contentChangedAt":[]})", false},
        {R"({"rowCodes":["a",2],"shape":"pipe","terminalApp":1,"outcome":{}})", false},
        {R"({"repoFindingsTotal":"10","repoFindingsTotalIsLowerBound":1,"versionUnconfirmed":"true"})", false},
        {R"({"source":5})", false},
        {R"({"unknownKey":1})", false},
    };
    for (const auto& c : cases) {
        // Parsed outside EXPECT_THROW, because a syntax error in a case would raise the same
        // family of exceptions and pass for a refusal by the reader.
        const auto json = OrderedJson::parse(c.json);
        if (c.fails) {
            EXPECT_THROW(FindingFacts::fromJson(json, kHost), nlohmann::json::exception) << c.json;
        } else {
            FindingFacts read;
            EXPECT_NO_THROW(read = FindingFacts::fromJson(json, kHost)) << c.json;
            EXPECT_EQ(read, FindingFacts{}) << c.json;
            // Equality ignores contentChangedAt, so the written text is what shows that an
            // unreadable change time was left absent.
            EXPECT_EQ(read.toJson(kHost).dump(), "{}") << c.json;
        }
    }
}

TEST(FindingFacts, ReaderMessagesAreTheJsonReaders) {
    try {
        FindingFacts::fromJson(OrderedJson::parse(R"({"count":"3"})"), kHost);
        FAIL();
    } catch (const nlohmann::json::type_error& e) {
        EXPECT_STREQ(e.what(), "[json.exception.type_error.302] type must be number, but is string");
    }
}

TEST(FindingFacts, ReadingRepositoryFindingsSkipsBadEntriesAndLooksAtSix) {
    auto entries = OrderedJson::array();
    for (int i = 1; i <= 9; ++i) entries.push_back(fixtures::repoFinding(i).toJson());

    // 9 readable entries and no total: the first 6, no total.
    auto read = FindingFacts::fromJson(OrderedJson{{"repoFindings", entries}}, kHost);
    // Unlike the constructor, which would record 9, the reader does not count entries beyond the
    // sixth.
    EXPECT_EQ(*read.repoFindings, repoFindings(6));
    EXPECT_FALSE(read.repoFindingsTotal);

    // The second malformed: the 1st and the 3rd to 6th.
    entries[1] = OrderedJson{{"kind", "RepoInstallScript"}, {"risk", 3}};
    // The capital R makes the kind unknown, since raw kinds match by exact case. The limit counts
    // entries looked at, not entries kept, so five remain and the seventh does not move up.
    read = FindingFacts::fromJson(OrderedJson{{"repoFindings", entries}}, kHost);
    std::vector<RepoNoticeFinding> expected = repoFindings(6);
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(*read.repoFindings, expected);

    for (const char* notAList : {R"({"repoFindings":{}})", R"({"repoFindings":null})", R"({"repoFindings":"x"})"})
        EXPECT_FALSE(FindingFacts::fromJson(OrderedJson::parse(notAList), kHost).repoFindings) << notAList;

    // Reading keeps the lower-bound flag only with a total.
    read = FindingFacts::fromJson(OrderedJson{{"repoFindingsTotalIsLowerBound", true}}, kHost);
    EXPECT_FALSE(read.repoFindingsTotalIsLowerBound);
    read = FindingFacts::fromJson(
        OrderedJson{{"repoFindingsTotal", 30}, {"repoFindingsTotalIsLowerBound", true}}, kHost);
    EXPECT_EQ(read.repoFindingsTotalIsLowerBound, true);
    read = FindingFacts::fromJson(
        OrderedJson{{"repoFindingsTotal", 30}, {"repoFindingsTotalIsLowerBound", false}}, kHost);
    EXPECT_FALSE(read.repoFindingsTotalIsLowerBound);
}

TEST(FindingFacts, AllFactsGoldenInWritingOrderAndRoundTrip) {
    const auto facts = fixtures::allFacts();
    const std::string encoded = facts.toJson(kHost).dump();
    EXPECT_EQ(encoded, fixtures::golden("facts_all.json", encoded));

    const auto read = FindingFacts::fromJson(OrderedJson::parse(encoded), kHost);
    EXPECT_EQ(read, facts);
    // The comparison above would pass even if the change time were lost, so it is checked by
    // itself. The fixture times are whole quarters of a second, which a double holds exactly.
    EXPECT_EQ(read.contentChangedAt.at, facts.contentChangedAt.at);
    EXPECT_EQ(read.toJson(kHost).dump(), encoded);

    // Reading through a key-sorted document gives the same record.
    EXPECT_EQ(FindingFacts::fromJson(nlohmann::json::parse(encoded), kHost), facts);
}

TEST(FindingFacts, DatesFollowTheCarryingDocument) {
    const FindingFacts facts({.downloadedAt = fixtures::dateAt1970(1700000000.25)});
    EXPECT_EQ(facts.toJson(kHost).dump(), R"({"downloadedAt":1700000000.25})");
    // The standard form counts from the start of 2001, which is 978307200 seconds after 1970:
    // 1700000000.25 - 978307200 = 721692800.25.
    EXPECT_EQ(facts.toJson(DateCoding::standard()).dump(), R"({"downloadedAt":721692800.25})");
    EXPECT_EQ(FindingFacts::fromJson(OrderedJson::parse(R"({"downloadedAt":721692800.25})"), DateCoding::standard()),
              facts);
}

TEST(FindingFacts, EmptyFactsAreAnEmptyObjectInBothForms) {
    const FindingFacts empty;
    EXPECT_EQ(empty.toJson(kHost).dump(), "{}");
    EXPECT_EQ(FindingFacts::LegacyContentTagFacts{empty}.toJson().dump(), "{}");
}

TEST(FindingFacts, ContentTagFormGoldenKeepsItsSubsetOnly) {
    const auto facts = fixtures::allFacts();
    const std::string tag = FindingFacts::LegacyContentTagFacts{facts}.toJson().dump();
    EXPECT_EQ(tag, fixtures::golden("facts_content_tag.json", tag));

    // Facts outside the form change nothing in it.
    FindingFacts without = facts;
    without.source = std::nullopt;
    without.entryPlace.reset();
    without.repoFindings.reset();
    without.archiveEvidence.reset();
    without.ranAt.reset();
    EXPECT_EQ(FindingFacts::LegacyContentTagFacts{without}.toJson().dump(), tag);
}

TEST(FindingFacts, EqualityIgnoresTheChangeTime) {
    const auto facts = fixtures::allFacts();
    const auto other = facts.changed(ChangeTime{});
    EXPECT_EQ(other, facts);
    EXPECT_EQ(std::hash<FindingFacts>{}(other), std::hash<FindingFacts>{}(facts));
    EXPECT_FALSE(other.contentChangedAt.at);
    EXPECT_TRUE(facts.contentChangedAt.at);
    FindingFacts different = facts;
    different.count = 4;
    EXPECT_NE(different, facts);
    // Unequal records may in general share a hash; for this pair the difference shows that count
    // feeds it.
    EXPECT_NE(std::hash<FindingFacts>{}(different), std::hash<FindingFacts>{}(facts));
}

TEST(FindingFacts, FactsEqualUnderCanonicalEquivalenceHashAlike) {
    // Repository texts compare under canonical equivalence: a composed and a
    // decomposed snippet or reason are one fact, and one member of a set.
    const auto withText = [](const std::string& text) {
        // Changes one text in the record's own evidence and one in the evidence of its second
        // finding, so nested records are covered too.
        auto facts = fixtures::allFacts();
        facts.repoEvidence->snippet = "echo " + text;
        (*facts.repoFindings)[1].evidence->reason = "runs " + text;
        return facts;
    };
    const auto composed = withText("caf\u00e9");
    // An e followed by the combining accent U+0301 reads the same as U+00E9 but has different
    // bytes, so hashing the raw bytes would break the rule that equal records hash alike.
    const auto decomposed = withText("cafe\u0301");
    ASSERT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<FindingFacts>{}(composed), std::hash<FindingFacts>{}(decomposed));
    EXPECT_EQ((std::unordered_set<FindingFacts>{composed, decomposed}.size()), 1u);

    const auto other = withText("cafe");
    EXPECT_NE(other, composed);
    EXPECT_NE(std::hash<FindingFacts>{}(other), std::hash<FindingFacts>{}(composed));
}

TEST(FindingFacts, PossibleKeyIsTheExactConcept) {
    EXPECT_FALSE(FindingFacts{}.isPossibleKey());
    // The match is by exact case, and an absent concept is no match.
    EXPECT_FALSE(FindingFacts({.concept_ = "Wallet.Possible-Hex-Key"}).isPossibleKey());
    EXPECT_TRUE(FindingFacts({.concept_ = "wallet.possible-hex-key"}).isPossibleKey());
}

}  // namespace
}  // namespace tarnu
