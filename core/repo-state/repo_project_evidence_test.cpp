/*
 * Tests the project evidence record: identity digests, the limit of 64 ids, merging, hook lists
 * and the JSON form. The helpers build items with small numbered ids, so the expected order and
 * overlap can be read from the numbers. Rejected JSON is checked through the error text that
 * errorOf returns.
 */
#include "core/repo-state/repo_project_evidence.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Item = RepoProjectEvidence::Item;

// Pads the number with zeros to 64 hexadecimal digits; the 65th byte of the buffer holds the
// terminator. For numbers from 0 up, text order equals number order, so idOf(5) lands at index 5
// when ids 0 to 63 are stored.
std::string idOf(int n) {
    char buffer[65];
    std::snprintf(buffer, sizeof buffer, "%064x", n);
    return buffer;
}

// Gives count distinct ids starting at from, so items(20, 40) covers 20 to 59.
std::vector<Item> items(int from, int count, RiskLevel risk = RiskLevel::low) {
    std::vector<Item> out;
    for (int i = from; i < from + count; ++i) out.push_back(Item{.id = idOf(i), .risk = risk});
    return out;
}

// An empty result means the text was accepted. Only the JSON library's exceptions are caught;
// another type would escape and fail the test.
std::string errorOf(const std::string& text) {
    try {
        RepoProjectEvidence::fromJson(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return "";
}

TEST(RepoProjectEvidence, ItemIdentityDigest) {
    const auto item = Item::of(FindingKind::repoRunsOnOpen, "L5/long-line", "package.json", std::nullopt, RiskLevel::high);
    // A fixed digest pins the label, the order of the parts and their framing. A change to one of
    // them gives new ids, which would no longer match records already written.
    EXPECT_EQ(item.id, "359dcdb00c9b1499585c173067a6606ad06af022bb3547555de1a71324e001b5");
    EXPECT_EQ(item.risk, RiskLevel::high);
    // An empty package and an absent one are the same identity; the next check shows that a
    // non-empty package is a different one.
    EXPECT_EQ(Item::of(FindingKind::repoRunsOnOpen, "L5/long-line", "package.json", "", RiskLevel::high), item);
    EXPECT_NE(Item::of(FindingKind::repoRunsOnOpen, "L5/long-line", "package.json", "x", RiskLevel::high).id, item.id);
}

TEST(RepoProjectEvidence, SixtyFourDistinctIdsAtMost) {
    EXPECT_EQ(RepoProjectEvidence::make(items(0, 64))->items.size(), 64u);
    EXPECT_FALSE(RepoProjectEvidence::make(items(0, 65)));
    // Here 65 items hold only 64 distinct ids, so the record must exist, with the repeated id
    // raised to the higher risk.
    auto repeated = items(0, 64);
    repeated.push_back(Item{.id = idOf(5), .risk = RiskLevel::high});
    const auto record = RepoProjectEvidence::make(repeated);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->items.size(), 64u);
    EXPECT_EQ(record->items[5].risk, RiskLevel::high);
    EXPECT_TRUE(RepoProjectEvidence::make({})->items.empty());

    // Both orders are needed: low first tests that the stored risk is raised, high first that a
    // later low one does not lower it.
    for (auto order : {std::vector<RiskLevel>{RiskLevel::low, RiskLevel::high}, {RiskLevel::high, RiskLevel::low}}) {
        const auto kept = RepoProjectEvidence::make({Item{idOf(1), order[0]}, Item{idOf(1), order[1]}});
        EXPECT_EQ(kept->items, (std::vector<Item>{Item{idOf(1), RiskLevel::high}}));
    }
}

TEST(RepoProjectEvidence, Union) {
    const auto a = RepoProjectEvidence::make(items(0, 40));
    EXPECT_FALSE(RepoProjectEvidence::union_(a, std::nullopt));
    EXPECT_FALSE(RepoProjectEvidence::union_(std::nullopt, a));
    // Ids 0 to 39 and 20 to 59 share 20, which leaves 60 distinct ones. In the next check 0 to 39
    // and 40 to 79 share none, and 80 is over the limit.
    EXPECT_EQ(RepoProjectEvidence::union_(a, RepoProjectEvidence::make(items(20, 40)))->items.size(), 60u);
    EXPECT_FALSE(RepoProjectEvidence::union_(a, RepoProjectEvidence::make(items(40, 40))));
}

TEST(RepoProjectEvidence, HooksAreJoinedPerIdentityAndReadLeniently) {
    using Hooks = std::optional<std::vector<std::string>>;
    const auto with = [](int n, Hooks hooks) { return Item{.id = idOf(n), .risk = RiskLevel::high, .hooks = hooks}; };
    const Hooks push = std::vector<std::string>{"pre-push"};
    // The repeat is deliberate: it must disappear both when this list is merged with another and
    // when its item stands alone.
    const Hooks commit = std::vector<std::string>{"pre-commit", "pre-commit"};
    const Hooks both = std::vector<std::string>{"pre-commit", "pre-push"};
    // Joined, sorted and each once; an item that may run at any hook makes
    // the identity's hooks unknown, in either order.
    EXPECT_EQ(RepoProjectEvidence::make({with(1, push), with(1, commit)})->items, (std::vector<Item>{with(1, both)}));
    EXPECT_EQ(RepoProjectEvidence::make({with(1, commit)})->items[0].hooks, (std::vector<std::string>{"pre-commit"}));
    EXPECT_EQ(RepoProjectEvidence::make({with(1, push), with(1, std::nullopt)})->items[0].hooks, std::nullopt);
    EXPECT_EQ(RepoProjectEvidence::make({with(1, std::nullopt), with(1, push)})->items[0].hooks, std::nullopt);
    EXPECT_EQ(RepoProjectEvidence::union_(RepoProjectEvidence::make({with(1, push)}),
                                          RepoProjectEvidence::make({with(1, commit), with(2, push)}))
                  ->items,
              (std::vector<Item>{with(1, both), with(2, push)}));

    // Written after the risk, read back; a value that is not a short list
    // of texts reads as unknown.
    const auto record = *RepoProjectEvidence::make({with(1, both), with(2, std::nullopt)});
    // The exact text is compared, so the key order counts, and so does leaving out "hooks" for the
    // second item, whose hooks are absent.
    const std::string text = record.toJson().dump();
    EXPECT_EQ(text, R"({"items":[{"id":")" + idOf(1) + R"(","risk":3,"hooks":["pre-commit","pre-push"]},{"id":")" +
                        idOf(2) + R"(","risk":3}]})");
    EXPECT_EQ(RepoProjectEvidence::fromJson(nlohmann::json::parse(text)), record);
    // Places the given JSON text as the hooks of an otherwise valid item, so only the hooks decide
    // what is read.
    const auto readHooks = [](const std::string& hooks) {
        return RepoProjectEvidence::fromJson(
                   nlohmann::json::parse(R"({"items":[{"id":")" + idOf(1) + R"(","risk":3,"hooks":)" + hooks + "}]}"))
            .items[0]
            .hooks;
    };
    EXPECT_EQ(readHooks(R"(["pre-push"])"), push);
    nlohmann::json many = nlohmann::json::array();
    // The loop includes maxHooks itself, which makes 33 names, one more than the limit.
    for (std::size_t i = 0; i <= Item::maxHooks; ++i) many.push_back("h" + std::to_string(i));
    // One case for each way to fail: not an array, an entry that is no text, too many entries, and
    // a name of 65 bytes. Each must read as absent without making the whole record fail.
    for (const std::string& bad : {std::string(R"("pre-push")"), std::string(R"(["pre-push", 1])"), many.dump(),
                                  "[\"" + std::string(Item::maxHookLength + 1, 'h') + "\"]"})
        EXPECT_EQ(readHooks(bad), std::nullopt) << bad;
}

TEST(RepoProjectEvidence, ReadingChecksIdsAndStoresSorted) {
    const std::string invalid = "Invalid Repo project evidence (at \"items\")";
    const auto json = [](const std::vector<std::pair<std::string, int>>& list) {
        nlohmann::json out{{"items", nlohmann::json::array()}};
        for (const auto& [id, risk] : list) out["items"].push_back({{"id", id}, {"risk", risk}});
        return out.dump();
    };
    // idOf(10) ends in "a", so swapping in "A" leaves letter case as the only thing wrong with the
    // id.
    std::string upper = idOf(10);
    upper[63] = 'A';
    // The three cases are an upper-case digit, an id of 63 characters, and one id listed twice
    // with different risks.
    for (const auto& bad : {json({{upper, 1}}), json({{idOf(1).substr(1), 1}}), json({{idOf(1), 1}, {idOf(1), 2}})})
        EXPECT_NE(errorOf(bad).find(invalid), std::string::npos) << bad;
    // All 65 ids are valid and distinct, so only the item count can cause the error.
    std::vector<std::pair<std::string, int>> many;
    for (int i = 0; i < 65; ++i) many.push_back({idOf(i), 1});
    EXPECT_NE(errorOf(json(many)).find(invalid), std::string::npos);
    // A missing risk and an id that is a number must fail too, but the wording of those errors is
    // left open.
    EXPECT_FALSE(errorOf(R"({"items":[{"id":"x"}]})").empty());
    EXPECT_FALSE(errorOf(R"({"items":[{"id":1,"risk":1}]})").empty());

    // The ids are given in descending order and must be written back ascending, each still with
    // its own risk.
    const auto read = RepoProjectEvidence::fromJson(nlohmann::json::parse(json({{idOf(2), 3}, {idOf(1), 0}})));
    EXPECT_EQ(read.toJson().dump(), json({{idOf(1), 0}, {idOf(2), 3}}));
    EXPECT_TRUE(RepoProjectEvidence::fromJson(nlohmann::json::parse(R"({"items":[]})")).items.empty());
}

}  // namespace
}  // namespace tarnu
