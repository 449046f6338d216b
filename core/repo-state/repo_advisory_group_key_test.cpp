/*
 * Pins how findings become a grouping key. The first tests check the two lookups alone, ecosystem
 * by file name and canonical package name. The rest build findings with a helper whose defaults
 * make accepts, change what a case is about, and look at the key: whether there is one, how many
 * parts it has and in what order they stand. Equality and hashing are checked on the same findings
 * given in two orders.
 */
#include "core/repo-state/repo_advisory_group_key.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Key = RepoAdvisoryGroupKey;

TEST(RepoAdvisoryGroupKey, EcosystemByTheManifestsLastPiece) {
    // Folders before the name and a slash after it do not matter, but case does: "Package.json"
    // finds nothing. The requirements rule needs the ".txt" at the very end. An absent path, an
    // empty one and a bare "/" all give no ecosystem.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"web/app/package-lock.json", "npm"}, {"package.json", "npm"},       {"Package.json", std::nullopt},
        {"yarn.lock", "npm"},                  {"bun.lock", "npm"},           {"py/requirements-test.txt", "pypi"},
        {"requirements.txt", "pypi"},          {"requirements.txt.bak", std::nullopt},
        {"poetry.lock", "pypi"},               {"uv.lock", "pypi"},           {"Cargo.toml", "crates"},
        {"Cargo.lock", "crates"},              {"go.sum", "go"},              {"mod/go.mod/", "go"},
        {"", std::nullopt},                    {"/", std::nullopt},           {std::nullopt, std::nullopt},
        {"Gemfile.lock", std::nullopt},
    };
    // An absent path prints as a marker, which keeps it apart from the empty one in a failure.
    for (const auto& [path, eco] : cases) EXPECT_EQ(Key::ecosystem(path), eco) << path.value_or("<absent>");
}

TEST(RepoAdvisoryGroupKey, CanonicalNamesPerEcosystem) {
    // The same underscore is treated in three ways: part of a run that becomes one dash for
    // "pypi", replaced singly for "crates", kept for "npm" and "go". "a-_-b" mixes separators to
    // show that the whole run counts as one. The last row needs lower-casing beyond ASCII.
    const struct {
        const char *name, *ecosystem, *canonical;
    } cases[] = {
        {"My__.Package-Name", "pypi", "my-package-name"},
        {"a-_-b", "pypi", "a-b"},
        {"Serde_JSON_x", "crates", "serde-json-x"},
        {"My_Package", "npm", "My_Package"},
        {"GitHub.com/X_y", "go", "GitHub.com/X_y"},
        {"\u00c9T\u00c9", "pypi", "\u00e9t\u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(Key::canonical(c.name, c.ecosystem), c.canonical) << c.name;
}

// With only a kind and a package the result is a finding make accepts: a "pypi" file, a count of 1
// and an advisory. The unconfirmed flag is left absent, which make reads as false. Arguments are
// positional, so a test that changes the advisory must also spell out the file and the count.
RepoNoticeFinding finding(FindingKind kind, std::optional<std::string> package,
                          std::optional<std::string> file = "poetry.lock", std::optional<std::int64_t> count = 1,
                          std::optional<std::string> advisory = "ADV-1", std::optional<bool> unconfirmed = {}) {
    // Designated initialisers have to follow the order in which the struct declares its fields.
    return RepoNoticeFinding{.kind = kind,
                             .count = count,
                             .package = std::move(package),
                             .advisory = std::move(advisory),
                             .file = std::move(file),
                             .versionUnconfirmed = unconfirmed};
}

constexpr auto malicious = FindingKind::repoMaliciousDependency;
constexpr auto compromised = FindingKind::repoCompromisedVersion;

TEST(RepoAdvisoryGroupKey, SpellingsOfOnePackageGiveOnePart) {
    // Both names become "evil-pkg" and both files give "pypi", so the two findings turn into equal
    // parts and one is dropped. The folder "sub" leaves no trace in the key.
    const auto key = Key::make("repo", true,
                               std::vector{finding(malicious, "Evil_Pkg"), finding(malicious, "evil.pkg", "sub/poetry.lock")});
    ASSERT_TRUE(key);
    ASSERT_EQ(key->parts.size(), 1u);
    // Compares the whole part, so the flag the helper left absent is seen to arrive as false.
    EXPECT_EQ(key->parts[0], (Key::Part{.kind = malicious, .ecosystem = "pypi", .package = "evil-pkg",
                                        .advisory = "ADV-1", .unconfirmed = false}));
}

TEST(RepoAdvisoryGroupKey, AnyUngroupableFindingOrNoticeGivesNoKey) {
    // Each row departs from an accepted notice in one respect. The first row also holds a
    // perfectly groupable finding, which shows that one unfit finding refuses the whole notice
    // instead of being left out. An absent list and an empty list are separate rows because make
    // tests for them separately.
    const struct {
        const char* name;
        std::string guard;
        bool project;
        std::optional<std::vector<RepoNoticeFinding>> findings;
    } cases[] = {
        {"other kind", "repo", true,
         std::vector{finding(malicious, "a"), finding(FindingKind::repoMaliciousPackage, "b")}},
        {"count 2", "repo", true, std::vector{finding(malicious, "a", "poetry.lock", 2)}},
        {"no count", "repo", true, std::vector{finding(malicious, "a", "poetry.lock", std::nullopt)}},
        {"no package", "repo", true, std::vector{finding(malicious, std::nullopt)}},
        {"empty package", "repo", true, std::vector{finding(malicious, "")}},
        {"unknown manifest", "repo", true, std::vector{finding(malicious, "a", "Gemfile.lock")}},
        {"no file", "repo", true, std::vector{finding(malicious, "a", std::nullopt)}},
        {"another guard", "paste", true, std::vector{finding(malicious, "a")}},
        {"not about a project", "repo", false, std::vector{finding(malicious, "a")}},
        {"no findings", "repo", true, std::nullopt},
        {"empty findings", "repo", true, std::vector<RepoNoticeFinding>{}},
    };
    for (const auto& c : cases) EXPECT_FALSE(Key::make(c.guard, c.project, c.findings)) << c.name;
}

TEST(RepoAdvisoryGroupKey, PartsAreSortedAndAbsentAdvisoryDiffersFromEmpty) {
    // Five findings that look alike in pairs but must not merge: the two for "b" differ only in
    // the unconfirmed flag, and the two for "a" only in an absent against an empty advisory.
    const auto key = Key::make(
        "repo", true,
        std::vector{finding(malicious, "b", "package.json", 1, "A", true), finding(malicious, "b", "package.json", 1, "A"),
                    finding(compromised, "z", "go.mod"), finding(malicious, "a", "package.json", 1, ""),
                    finding(malicious, "a", "package.json", 1, std::nullopt)});
    ASSERT_TRUE(key);
    // The checks below index up to 4, so a wrong size has to stop the test here.
    ASSERT_EQ(key->parts.size(), 5u);
    // The kind decides before ecosystem and package, so "z" from go.mod comes ahead of "a" and "b"
    // from package.json.
    EXPECT_EQ(key->parts[0].kind, compromised);
    EXPECT_EQ(key->parts[1].package, "a");
    // The advisories of both "a" parts order as empty text and their flags agree, so presence
    // breaks the tie, absent first.
    EXPECT_FALSE(key->parts[1].advisory);
    EXPECT_EQ(key->parts[2].advisory, "");
    EXPECT_FALSE(key->parts[3].unconfirmed);
    EXPECT_TRUE(key->parts[4].unconfirmed);

    // The same findings in another order make an equal key with an equal hash.
    const auto reordered = Key::make("repo", true,
                                     std::vector{finding(malicious, "a", "package.json", 1, std::nullopt),
                                                 finding(compromised, "z", "go.mod"),
                                                 finding(malicious, "b", "package.json", 1, "A"),
                                                 finding(malicious, "a", "package.json", 1, ""),
                                                 finding(malicious, "b", "package.json", 1, "A", true)});
    EXPECT_EQ(key, reordered);
    // Hashed containers need equal keys to give equal hashes.
    EXPECT_EQ(std::hash<Key>{}(*key), std::hash<Key>{}(*reordered));
}

TEST(RepoAdvisoryGroupKey, PartsOrderByAdvisoryThenUnconfirmedThenPresence) {
    // Kind, ecosystem and package are fixed, so only the advisory and the flag can decide the
    // order.
    const auto part = [](std::optional<std::string> advisory, bool unconfirmed) {
        return Key::Part{.kind = malicious, .ecosystem = "npm", .package = "a", .advisory = std::move(advisory),
                         .unconfirmed = unconfirmed};
    };
    struct Case {
        const char* name;
        Key::Part lower;
        Key::Part higher;
    };
    // The fields compare as advisory text, flag, presence. In the first row the texts tie as empty
    // and false comes before true, so the flag settles it before presence is looked at. In the
    // fourth, "A" against "B" settles it although the flags point the other way.
    const Case cases[] = {
        // An absent advisory orders as empty text, so unconfirmed decides.
        {"empty confirmed before absent unconfirmed", part("", false), part(std::nullopt, true)},
        {"absent confirmed before empty unconfirmed", part(std::nullopt, false), part("", true)},
        {"then absent before empty", part(std::nullopt, false), part("", false)},
        {"the advisory before unconfirmed", part("A", true), part("B", false)},
        {"absent before a text", part(std::nullopt, true), part("A", false)},
    };
    // Asking both ways also catches an order that calls each part lower than the other.
    for (const auto& c : cases) {
        EXPECT_TRUE(c.lower < c.higher) << c.name;
        EXPECT_FALSE(c.higher < c.lower) << c.name;
    }

    // The same rule seen through make: the finding that sorts last is given first, so the expected
    // list appears only if the parts were really sorted.
    const auto key = Key::make("repo", true,
                               std::vector{finding(malicious, "a", "package.json", 1, std::nullopt, true),
                                           finding(malicious, "a", "package.json", 1, "")});
    ASSERT_TRUE(key);
    EXPECT_EQ(key->parts, (std::vector{part("", false), part(std::nullopt, true)}));
}

}  // namespace
}  // namespace tarnu
