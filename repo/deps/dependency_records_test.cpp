/*
 * Pins down the value rules that the dependency records rely on: which fields make two records
 * differ, how packed texts survive being set again, when two keys group together, and what the
 * name tables hold. The cases lean on the difference between an absent text and an empty one,
 * because a version or advisory of "" is a value of its own.
 */
#include "repo/deps/dependency_records.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace tarnu::DependencyRules {
namespace {

using Eco = KnownBadPackages::Ecosystem;

TEST(DependencyRecordsTest, PackagesDifferByEveryField) {
    const Package base{Eco::npm, "a", "1.0.0", "package.json"};
    std::unordered_set<Package> set{base};
    EXPECT_TRUE(set.contains(base));
    // Each entry changes one field of `base`: the file, the version to empty, the version to none,
    // then the ecosystem.
    for (const Package& other : {Package{Eco::npm, "a", "1.0.0", "sub/package.json"}, Package{Eco::npm, "a", "", "package.json"},
                                 Package{Eco::npm, "a", std::nullopt, "package.json"}, Package{Eco::pypi, "a", "1.0.0", "package.json"}}) {
        EXPECT_NE(other, base);
        // A lookup ends in equality, so this would pass even if two hashes collided.
        EXPECT_FALSE(set.contains(other));
    }
    EXPECT_NE((Package{Eco::npm, "a", "", "f"}), (Package{Eco::npm, "a", std::nullopt, "f"}));
}

// A remote's rarer texts share one string: each keeps its own value, an
// empty text stays apart from none, and setting one in any order, again or
// to none leaves the others as they were.
TEST(DependencyRecordsTest, RemoteTextsKeepEachValueApart) {
    using Texts = std::vector<std::optional<std::string>>;
    const auto texts = [](const Remote& r) { return Texts{r.owner(), r.imitates(), r.cargoRepository()}; };
    Remote r;
    EXPECT_EQ(texts(r), (Texts{std::nullopt, std::nullopt, std::nullopt}));
    // Sets the last slot while the first two are absent, so an empty text has to be told from none
    // by its presence bit, not by its length.
    r.setCargoRepository("");
    EXPECT_EQ(texts(r), (Texts{std::nullopt, std::nullopt, ""}));
    r.setImitates("facebook");
    r.setOwner("Faceb0ok");
    EXPECT_EQ(texts(r), (Texts{"Faceb0ok", "facebook", ""}));
    r.setCargoRepository("https://github.com/Faceb0ok/r");
    // The owner grows from 8 to 40 bytes, which moves the start of the imitated owner from 8 to 40
    // and that of the repository from 16 to 48.
    r.setOwner(std::string(40, 'o'));
    EXPECT_EQ(texts(r), (Texts{std::string(40, 'o'), "facebook", "https://github.com/Faceb0ok/r"}));
    r.setImitates(std::nullopt);
    r.setOwner("");
    const Remote copy = r;
    EXPECT_EQ(texts(copy), (Texts{"", std::nullopt, "https://github.com/Faceb0ok/r"}));
}

TEST(DependencyRecordsTest, BadKeysGroupCanonicalNames) {
    EXPECT_EQ(BadKey::make(Eco::pypi, "Foo_Bar", std::nullopt), BadKey::make(Eco::pypi, "foo-bar", std::nullopt));
    // Equal keys must hash alike, or the unordered sets that group them would hold one name twice.
    EXPECT_EQ(std::hash<BadKey>{}(BadKey::make(Eco::pypi, "Foo_Bar", "A")), std::hash<BadKey>{}(BadKey::make(Eco::pypi, "foo.bar", "A")));
    EXPECT_EQ(BadKey::make(Eco::crates, "Serde_Json", std::nullopt).name, "serde-json");
    EXPECT_EQ(BadKey::make(Eco::npm, "Foo_Bar", std::nullopt).name, "Foo_Bar");
    EXPECT_NE(BadKey::make(Eco::npm, "a", std::nullopt), BadKey::make(Eco::npm, "a", ""));
}

TEST(DependencyRecordsTest, SourcesAreOrdered) {
    EXPECT_LT(Source::git, Source::url);
    EXPECT_LT(Source::release, Source::insecure);
    // Goes through each enumerator, so a source missing from the name table fails here, unless it
    // is `url`, which the fallback of `toString` would still name.
    for (Source s : {Source::git, Source::url, Source::release, Source::insecure}) EXPECT_EQ(parseSource(toString(s)), s);
    for (Eco e : {Eco::npm, Eco::pypi, Eco::crates, Eco::go}) EXPECT_EQ(parseEcosystem(toString(e)), e);
    EXPECT_FALSE(parseSource("Git"));
}

TEST(DependencyRecordsTest, NameTables) {
    EXPECT_EQ(lockfileNames().size(), 10u);
    EXPECT_EQ(manifestNames().size(), 3u);
    EXPECT_EQ(workspaceFileNames().size(), 6u);
    // Six workspace names and eight added ones; a change to the workspace table changes this count
    // too.
    EXPECT_EQ(rootFileNames().size(), 14u);
    for (const auto* table : {&lockfileNames(), &manifestNames(), &workspaceFileNames(), &rootFileNames()})
        EXPECT_EQ(std::count(table->begin(), table->end(), "bun.lockb"), 0);
    EXPECT_EQ(placeholderNames().size(), 3u);
    EXPECT_TRUE(isRequirementList("requirements-dev.txt"));
    EXPECT_FALSE(isRequirementList("dev-requirements.txt"));
    EXPECT_FALSE(isRequirementList("requirements.txt.bak"));
    EXPECT_EQ(lastComponent("a/b/c.lock"), "c.lock");
    EXPECT_EQ(lastComponent("c.lock"), "c.lock");
}

}  // namespace
}  // namespace tarnu::DependencyRules
