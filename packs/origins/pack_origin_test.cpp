/*
 * Checks the JSON form and catalog of pack origins, and the lookup order of the denylist. The
 * origin tests compare exact text when encoding and exact messages when decoding, so a change of
 * key, key order or library wording shows up as a failure. repository() supplies a sample GitHub
 * origin to both groups, and the tests vary just its ids.
 */
#include <gtest/gtest.h>

#include <string>

#include "packs/origins/pack_denylist.h"
#include "packs/origins/pack_origin.h"

namespace tarnu {
namespace {

// The defaults 42 and 7 are the ids that the denylist test lists; being different, they would
// expose a swap of the two fields.
PackOrigin::GitHub repository(std::int64_t repoID = 42, std::int64_t ownerID = 7) {
    return {.repoID = repoID,
            .ownerID = ownerID,
            .fullName = "acme/rules",
            .commit = std::string(40, 'c'),
            .refKind = "tag",
            .refName = "v1.2",
            .createdAt = "2024-01-02T03:04:05Z"};
}

TEST(PackOrigin, CatalogFollowsTheCase) {
    EXPECT_EQ(PackOrigin::github(repository()).catalog(), CatalogID::linked());
    EXPECT_EQ(PackOrigin::local({"my pack"}).catalog(), CatalogID::local());
    EXPECT_TRUE(PackOrigin::github(repository()).catalog().isUserAdded());
    EXPECT_TRUE(PackOrigin::local({"x"}).catalog().isUserAdded());
}

// Compares the full dumped string, which pins the key order as well as the values. The folder name
// with quotes shows that they are escaped in the output.
TEST(PackOrigin, EncodesUnderTheCaseAndPayloadKeys) {
    EXPECT_EQ(PackOrigin::github(repository()).toJson().dump(),
              R"({"github":{"_0":{"repoID":42,"ownerID":7,"fullName":"acme/rules","commit":")" +
                  std::string(40, 'c') +
                  R"(","refKind":"tag","refName":"v1.2","createdAt":"2024-01-02T03:04:05Z"}}})");
    EXPECT_EQ(PackOrigin::local({"Pack \"one\""}).toJson().dump(), R"({"local":{"_0":{"folderName":"Pack \"one\""}}})");
}

TEST(PackOrigin, RoundTrips) {
    // Covers a negative id, the largest 64-bit id, an empty folder name and a non-ASCII one; none
    // of them is refused.
    const PackOrigin values[] = {PackOrigin::github(repository()), PackOrigin::github(repository(-1, INT64_MAX)),
                                 PackOrigin::local({""}), PackOrigin::local({"caf\u00e9"})};
    for (const auto& value : values) {
        EXPECT_EQ(PackOrigin::fromJson(value.toJson()), value);
        // Going through text and the plain JSON type covers the second overload, where key order
        // is not kept.
        EXPECT_EQ(PackOrigin::fromJson(nlohmann::json::parse(value.toJson().dump())), value);
    }
}

TEST(PackOrigin, DecodingRefusals) {
    // Holds a full set of fields without the braces, so a row can wrap it or append a key. The
    // rows with an empty error show that unknown keys are ignored both beside the case and inside
    // the payload.
    const std::string github = R"("repoID":1,"ownerID":2,"fullName":"a/b","commit":"c","refKind":"branch",)"
                               R"("refName":"main","createdAt":"t")";
    struct Case {
        const char* name;
        std::string json;
        std::string error;  // empty: reads
    };
    const Case cases[] = {
        {"both cases", R"({"github":{"_0":{)" + github + R"(}},"local":{"_0":{"folderName":"x"}}})",
         "[json.exception.type_error.302] Invalid number of keys found, expected one."},
        {"empty", "{}", "[json.exception.type_error.302] Invalid number of keys found, expected one."},
        {"only other keys", R"({"Local":{}})",
         "[json.exception.type_error.302] Invalid number of keys found, expected one."},
        {"local and another key", R"({"local":{"_0":{"folderName":"x"}},"zzz":1})", ""},
        {"missing _0", R"({"local":{"0":{"folderName":"x"}}})", "[json.exception.out_of_range.403] key '_0' not found"},
        {"missing folder name", R"({"local":{"_0":{}}})",
         "[json.exception.out_of_range.403] key 'folderName' not found"},
        {"repoID as text", R"({"github":{"_0":{"repoID":"1","ownerID":2,"fullName":"a/b","commit":"c",)"
                           R"("refKind":"branch","refName":"main","createdAt":"t"}}})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {"extra key inside", R"({"github":{"_0":{)" + github + R"(,"private":true}}})", ""},
        {"missing createdAt", R"({"github":{"_0":{"repoID":1,"ownerID":2,"fullName":"a/b","commit":"c",)"
                              R"("refKind":"branch","refName":"main"}}})",
         "[json.exception.out_of_range.403] key 'createdAt' not found"},
        {"payload not an object", R"({"local":{"_0":"x"}})",
         "[json.exception.type_error.302] type must be object, but is string"},
        {"not an object", "[]", "[json.exception.type_error.302] type must be object, but is array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto origin = PackOrigin::fromJson(nlohmann::json::parse(c.json));
            // Reached when nothing was thrown, so a row that expects an error fails here. A row
            // that expects success but throws fails in the handler, since what() is not empty.
            EXPECT_EQ(c.error, "");
        } catch (const nlohmann::json::exception& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(PackDenylist, LooksAtDigestThenRepositoryThenOwner) {
    const std::string d(64, 'd');
    // The owner is listed first, yet the checks below expect the digest first: the order comes
    // from denies(), not from the list.
    const PackDenylist list{{{PackDenylist::Entry::owner(7), "owner"},
                             {PackDenylist::Entry::repo(42), "repo"},
                             {PackDenylist::Entry::digest(d), "digest"}}};
    const auto github = [](std::int64_t repo, std::int64_t owner) {
        return std::optional<PackOrigin>(PackOrigin::github(repository(repo, owner)));
    };
    // The calls take matches away: all three match, then an empty digest leaves the repository,
    // then repo 43 leaves the owner, and owner 8 leaves nothing.
    EXPECT_EQ(list.denies(github(42, 7), d), PackDenylist::Entry::digest(d));
    EXPECT_EQ(list.denies(github(42, 7), ""), PackDenylist::Entry::repo(42));
    EXPECT_EQ(list.denies(github(43, 7), ""), PackDenylist::Entry::owner(7));
    EXPECT_EQ(list.denies(github(1000, 7), "x"), PackDenylist::Entry::owner(7));
    EXPECT_EQ(list.denies(github(43, 8), ""), std::nullopt);
    // Folders and unknown origins are matched by digest only.
    EXPECT_EQ(list.denies(PackOrigin::local({"42"}), ""), std::nullopt);
    EXPECT_EQ(list.denies(std::nullopt, ""), std::nullopt);
    EXPECT_EQ(list.denies(std::nullopt, d), PackDenylist::Entry::digest(d));
    EXPECT_EQ(list.denies(PackOrigin::local({"x"}), d), PackDenylist::Entry::digest(d));
    EXPECT_EQ(list.entries().at(PackDenylist::Entry::repo(42)), "repo");
    // A repository id is never read as an owner id, nor the other way.
    const PackDenylist repoOnly{{{PackDenylist::Entry::repo(7), "r"}}};
    // 7 is listed as a repository and given as an owner, so the number agrees but the alternative
    // does not.
    EXPECT_EQ(repoOnly.denies(github(1, 7), ""), std::nullopt);
}

TEST(PackDenylist, ShippedListRefusesNothing) {
    EXPECT_TRUE(PackDenylist::shipped().entries().empty());
    EXPECT_EQ(PackDenylist::shipped().denies(PackOrigin::github(repository()), std::string(64, 'a')), std::nullopt);
    EXPECT_EQ(PackDenylist::shipped().denies(std::nullopt, ""), std::nullopt);
}

}  // namespace
}  // namespace tarnu
