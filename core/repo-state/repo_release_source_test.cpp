/*
 * Tests the release record: which texts are accepted, the JSON form with its lenient flags, the
 * byte budget, and equality under canonical equivalence. The text cases run through both make()
 * and the JSON reader, which must agree on each one.
 */
#include "core/repo-state/repo_release_source.h"

#include <gtest/gtest.h>

#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

// Counts pieces, not bytes, so a two-byte piece repeated 100 times gives 200 bytes but 100
// characters.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(RepoReleaseSource, TextsMustBeDisplaySafeAndOneToHundredCharacters) {
    struct Case {
        const char* name;
        std::string owner, repo, tag;
        bool valid;
    };
    // Each invalid row breaks one rule in one field and keeps the other two fields valid, so a
    // failure points to a single cause. The rows of 100 and 101 mark both sides of the length
    // limit, and the multi-byte row shows that characters are counted.
    const Case cases[] = {
        {"plain", "acme", "tool", "v1.2.3", true},
        {"leading space", " acme", "tool", "v1", false},
        {"line break", "ac\nme", "tool", "v1", false},
        {"tab", "acme", "to\tol", "v1", false},
        {"invisible control", "acme", "tool", "v1\u202E", false},
        {"empty repo", "acme", "", "v1", false},
        {"tag of 100", "acme", "tool", repeat("t", 100), true},
        {"tag of 101", "acme", "tool", repeat("t", 101), false},
        {"tag of 100 multi-byte characters", "acme", "tool", repeat("\u00e9", 100), true},
    };
    for (const auto& c : cases) {
        const auto made = RepoReleaseSource::make(c.owner, c.repo, c.tag, true, false, true);
        EXPECT_EQ(made.has_value(), c.valid) << c.name;
        // The flags are left out on purpose: missing flags must not stop a record from being read.
        const OrderedJson json{{"owner", c.owner}, {"repo", c.repo}, {"tag", c.tag}};
        if (c.valid) {
            EXPECT_EQ(made->tag, c.tag) << c.name;
            EXPECT_NO_THROW(RepoReleaseSource::fromJson(json)) << c.name;
        } else {
            try {
                RepoReleaseSource::fromJson(json);
                // Reached only when the reader did not throw. The failure is recorded without
                // ending the test, so the remaining cases still run.
                ADD_FAILURE() << c.name << ": decoded";
            } catch (const nlohmann::json::exception& e) {
                EXPECT_NE(std::string(e.what()).find("release"), std::string::npos) << c.name;
            }
        }
    }
}

TEST(RepoReleaseSource, JsonWritesAllSixKeysAndReadsFlagsLeniently) {
    const auto release = RepoReleaseSource::make("o", "r", "v1", true, false, true);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->toJson().dump(),
              R"({"owner":"o","repo":"r","tag":"v1","pinned":true,"sameOwner":false,"installs":true})");
    EXPECT_EQ(RepoReleaseSource::fromJson(release->toJson()), *release);

    // Covers three ways for a flag to be unusable: null, a text, and missing. The unknown key
    // "extra" must be ignored.
    const auto lenient = RepoReleaseSource::fromJson(
        OrderedJson::parse(R"({"owner":"o","repo":"r","tag":"v1","pinned":null,"sameOwner":"yes","extra":1})"));
    EXPECT_FALSE(lenient.pinned);
    EXPECT_FALSE(lenient.sameOwner);
    EXPECT_FALSE(lenient.installs);

    // Unlike the flags, the texts are strict: a missing tag and a numeric tag both throw.
    EXPECT_THROW(RepoReleaseSource::fromJson(OrderedJson::parse(R"({"owner":"o","repo":"r"})")),
                 nlohmann::json::exception);
    EXPECT_THROW(RepoReleaseSource::fromJson(OrderedJson::parse(R"({"owner":"o","repo":"r","tag":1})")),
                 nlohmann::json::exception);
}

TEST(RepoReleaseSource, WithinChargesTheThreeTextsWholeOrNothing) {
    const auto release = RepoReleaseSource::make("owner", "repo", "v1", false, false, false);  // 11 bytes
    ASSERT_TRUE(release);
    // One byte short: the call must return nothing and leave all 10 bytes unspent.
    Bytes budget(10);
    EXPECT_FALSE(release->within(budget));
    EXPECT_EQ(budget, Bytes(10));
    // An exact fit is accepted, returns the whole record and brings the budget to 0.
    budget = Bytes(11);
    EXPECT_EQ(release->within(budget), release);
    EXPECT_EQ(budget, Bytes(0));
}

TEST(RepoReleaseSource, TextsCompareAndHashUnderCanonicalEquivalence) {
    // The same visible "é" in two spellings: one code point here, and "e" followed by a combining
    // accent below. The bytes differ but the NFC forms are equal.
    const auto composed = RepoReleaseSource::make("o", "r", "caf\u00e9", false, false, false);
    const auto decomposed = RepoReleaseSource::make("o", "r", "cafe\u0301", false, false, false);
    // Has the same texts as the composed record and differs in one flag, which shows that flags
    // count in the comparison.
    const auto flagged = RepoReleaseSource::make("o", "r", "caf\u00e9", false, true, false);
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<RepoReleaseSource>{}(*composed), std::hash<RepoReleaseSource>{}(*decomposed));
    EXPECT_NE(composed, flagged);
}

}  // namespace
}  // namespace tarnu
