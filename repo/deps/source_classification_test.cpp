/*
 * Checks the classification on tables of texts with their expected results, and the fast matchers
 * against the patterns they replace. The table tests carry the failing text in the message and go
 * on after a mismatch, so one run shows the wrong rows together. The agreement test adds generated
 * texts from a fixed seed to hand-picked ones. Sizes of the constant tables and pattern texts are
 * fixed too, so a deliberate change to those has to be made here as well.
 */
#include "repo/deps/source_classification.h"

#include <gtest/gtest.h>

#include <random>

#include "repo/deps/dependency_patterns.h"

namespace tarnu::DependencyRules {
namespace {

struct KindCase {
    std::string text;
    std::optional<SourceKind> expected;
};

TEST(SourceKindTest, ClassifiesEveryShape) {
    const std::vector<KindCase> cases{
        {"git+https://github.com/owner/repo.git", SourceKind{Source::git, "github.com"}},
        {"github:owner/repo", SourceKind{Source::git, std::nullopt}},
        {"owner/repo", SourceKind{Source::git, std::nullopt}},
        {"owner/repo#1.2", SourceKind{Source::git, std::nullopt}},
        {"git@github.com:owner/repo.git", SourceKind{Source::git, std::nullopt}},
        {"git+ssh://git@GitHub.com/o/r.git", SourceKind{Source::git, "github.com"}},
        {"@scope/name", std::nullopt},
        {"./dir/file", std::nullopt},
        {"https://github.com/o/r/releases/download/1.0/a.tgz", SourceKind{Source::release, "github.com"}},
        {"git+https://github.com/o/r/releases/download/1.0/a.tgz", SourceKind{Source::git, "github.com"}},
        {"https://codeload.github.com/o/r/tar.gz/abc", SourceKind{Source::git, "codeload.github.com"}},
        {"https://gitlab.com/o/r/-/archive/v1/r.tgz", SourceKind{Source::git, "gitlab.com"}},
        {"https://cdn.example.com/x.tgz", SourceKind{Source::url, "cdn.example.com"}},
        {"http://cdn.example.com/x.tgz", SourceKind{Source::insecure, "cdn.example.com"}},
        {"https://10.1.2.3/x.tgz", SourceKind{Source::insecure, "10.1.2.3"}},
        {"https://user:pw@CDN.Example.com:8443/x.tgz", SourceKind{Source::url, "cdn.example.com"}},
        {"https://registry.npmjs.org/a/-/a-1.0.0.tgz", std::nullopt},
        {"http://registry.yarnpkg.com/a/-/a-1.0.0.tgz", std::nullopt},
        {"https://files.pythonhosted.org/packages/a-1.0.tar.gz", std::nullopt},
        {"https://", std::nullopt},
        {"https://:80/x", std::nullopt},
        {"file:../x", std::nullopt},
        {"link:../x", std::nullopt},
        {"workspace:*", std::nullopt},
        {"^1.2.3", std::nullopt},
        {"latest", std::nullopt},
        {"HTTPS://cdn.example.com/x", std::nullopt},  // the scheme test is case-sensitive
    };
    for (const KindCase& c : cases) EXPECT_EQ(sourceKind(c.text), c.expected) << c.text;
}

TEST(GitOwnerTest, FindsTheAccount) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"git+https://github.com/owner/repo.git", "owner"},
        {"git@github.com:Owner/Repo.git", "Owner"},
        {"GIT@GITHUB.COM:Owner/Repo.git", "Owner"},
        {"https://codeload.github.com/o/r/tar.gz/abc", "o"},
        {"https://www.github.com/o/r", "o"},
        {"github:someone/thing", "someone"},
        {"someone/thing#v1", "someone"},
        {"a:b/c", std::nullopt},
        {"@scope/name", std::nullopt},
        {"plain", std::nullopt},
        {"https://github.com/", std::nullopt},
        {"https://cdn.example.com/o/r", std::nullopt},
    };
    for (const auto& [text, owner] : cases) EXPECT_EQ(gitOwner(text), owner) << text;
}

// Covers the three ways to an answer. "Expessjs" is found in the look-alike table after
// lower-casing, "WebPack" is the genuine account in other capitals, and "l0dash" reaches "lodash"
// by folding the zero. "babei" stays unmatched because a small "i" is not folded.
TEST(ImitatedOwnerTest, FoldsLookAlikes) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"expressjs", std::nullopt}, {"Expessjs", "expressjs"}, {"experss-js", "expressjs"},
        {"faceb0ok", "facebook"},    {"rnongodb", "mongodb"},   {"WebPack", std::nullopt},
        {"BabeI", "babel"},          {"babei", std::nullopt},   {"ijharb", "ljharb"},
        {"ljharb-js", "ljharb"},     {"l0dash", "lodash"},      {"acme", std::nullopt},
    };
    for (const auto& [owner, imitated] : cases) EXPECT_EQ(imitatedOwner(owner), imitated) << owner;
    // The owners are a set, which would swallow a repeated entry silently; the count reveals it.
    // An added account needs this number raised.
    EXPECT_EQ(wellKnownOwners().size(), 21u);
    EXPECT_EQ(lookAlikes().size(), 4u);
    // An imitated account that is missing from the genuine ones would point to a name the rest of
    // the code does not know.
    for (const auto& [alike, real] : lookAlikes()) EXPECT_TRUE(wellKnownOwners().contains(real));
}

// The refused rows differ from a good address in one respect, such as a scope of "@" alone, a
// first folder that is not a scope, a missing "-" folder, plain http, a registry of another
// ecosystem, or another file ending.
TEST(RegistryTarballNameTest, ReadsRegistryPaths) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://registry.npmjs.org/left-pad/-/left-pad-1.3.0.tgz", "left-pad"},
        {"https://registry.yarnpkg.com/@s/p/-/p-1.0.0.tgz", "@s/p"},
        {"https://registry.npmjs.org/@/p/-/p-1.0.0.tgz", std::nullopt},
        {"https://registry.npmjs.org/a/b/-/c.tgz", std::nullopt},
        {"https://registry.npmjs.org/a/b/c.tgz", std::nullopt},
        {"http://registry.npmjs.org/left-pad/-/left-pad-1.3.0.tgz", std::nullopt},
        {"https://pypi.org/left-pad/-/left-pad-1.3.0.tgz", std::nullopt},
        {"https://registry.npmjs.org/left-pad/-/left-pad-1.3.0.zip", std::nullopt},
    };
    for (const auto& [address, name] : cases) EXPECT_EQ(registryTarballName(address), name) << address;
}

// On a registry the path alone gives the name, so "other.tgz" still yields chalk without a
// version. On another host the file has to carry name and version, so the same path yields
// nothing. For "/a/-/.tgz/?q" the query and the closing slash fall away, the file name without its
// ending is empty, and "a" remains without a version.
TEST(RegistryShapedTarballTest, ReadsNameAndVersionFromThePath) {
    const std::vector<std::pair<std::string, std::optional<TarballPackage>>> cases{
        {"https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz", TarballPackage{"chalk", "5.6.1"}},
        {"https://registry.npmjs.org/@ctrl/tinycolor/-/tinycolor-4.1.1.tgz?x#y", TarballPackage{"@ctrl/tinycolor", "4.1.1"}},
        {"https://registry.npmjs.org/chalk/-/other.tgz", TarballPackage{"chalk", std::nullopt}},
        {"https://npm.corp.example/a/b/chalk/-/chalk-5.6.1.tgz", TarballPackage{"chalk", "5.6.1"}},
        {"https://npm.corp.example/chalk/-/other.tgz", std::nullopt},
        // The file name is the path's last piece, however the address ends.
        {"https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz/", TarballPackage{"chalk", "5.6.1"}},
        {"https://registry.npmjs.org/a/-/a.tgz//", TarballPackage{"a", std::nullopt}},
        {"https://registry.npmjs.org/a/-/.tgz/?q", TarballPackage{"a", std::nullopt}},
        {"https://npm.corp.example/x/-/x-1.tgz/#f", TarballPackage{"x", "1"}},
        {"https://npm.corp.example/x/-/x.tgz/", std::nullopt},
        {"https://h/a/-/b/", std::nullopt},
        {"https://h/", std::nullopt},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(registryShapedTarball(address), expected) << address;
}

TEST(NameSplitTest, SplitsNamesAliasesAndTargets) {
    // Copies both views into strings, because NameAndRange has no comparison of its own and a pair
    // can be compared and printed.
    auto split = [](std::string_view text) -> std::optional<std::pair<std::string, std::string>> {
        auto s = splitAtVersion(text);
        if (!s) return std::nullopt;
        return std::pair{std::string(s->name), std::string(s->range)};
    };
    // The scope's "@" is not a separator, so the split falls at the second one; without a second
    // one there is no split.
    EXPECT_EQ(split("@scope/pkg@^1.2.0"), (std::pair<std::string, std::string>{"@scope/pkg", "^1.2.0"}));
    EXPECT_EQ(split("@scope/pkg"), std::nullopt);
    EXPECT_EQ(split("pkg@"), (std::pair<std::string, std::string>{"pkg", ""}));

    auto alias = npmAlias("npm:@scope/real@^2");
    // Stops the test here if there is no alias, since the next lines read through the optional.
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->name, "@scope/real");
    EXPECT_EQ(alias->range, "^2");
    alias = npmAlias("npm:real");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->name, "real");
    EXPECT_FALSE(alias->range);
    EXPECT_FALSE(npmAlias("real@1"));

    // The colon in the range is enough to refuse it; the "o/r" row below has no colon and depends
    // on sourceKind instead.
    EXPECT_EQ(aliasTarget("npm:real@git+https://host/y.git"), std::nullopt);
    EXPECT_EQ(aliasTarget("npm:real@"), (AliasTarget{"real", std::nullopt}));
    // After "npm:" only "@" is left. It is taken as a name without a range, and a lone "@" is no
    // package name.
    EXPECT_EQ(aliasTarget("npm:@"), std::nullopt);
    EXPECT_EQ(aliasTarget("npm:real@^2.0.1"), (AliasTarget{"real", "^2.0.1"}));
    EXPECT_EQ(aliasTarget("npm:real@o/r"), std::nullopt);  // a git shorthand range
    // The split gives the name "a:b", and a colon in the name is refused.
    EXPECT_EQ(aliasTarget("npm:a:b@1"), std::nullopt);
}

// One specification goes through the whole chain. The account keeps its spelling "Faceb0ok", while
// the imitated one is in lower case: the zero becomes "o" and the "F" is folded. The address is
// stored with its "git+".
TEST(RemoteRecipeTest, FillsTheRemote) {
    const std::optional<Remote> remote = remoteFrom("git+https://github.com/Faceb0ok/x.git", "x", "package.json");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->source, Source::git);
    EXPECT_EQ(remote->host, "github.com");
    EXPECT_EQ(remote->owner(), "Faceb0ok");
    EXPECT_EQ(remote->imitates(), "facebook");
    EXPECT_EQ(remote->url, "git+https://github.com/Faceb0ok/x.git");
    EXPECT_EQ(remote->what, "x");
    EXPECT_EQ(remote->file, "package.json");
    // remoteFrom does not touch these fields, so they have to be at their defaults for whoever
    // fills them in later.
    EXPECT_FALSE(remote->installs || remote->integrity || remote->pinned || remote->sameOwner);
    EXPECT_FALSE(remote->cargoLine || remote->cargoRepository() || remote->cargoSource);
    EXPECT_FALSE(remoteFrom("^1.0.0", "x", "package.json"));
}

// The hand-written matchers answer plain ASCII text; they must agree with
// the patterns they stand for on every text.
TEST(PatternAgreementTest, FastMatchersAgreeWithThePatterns) {
    // A SHA-512 digest has 64 bytes, which are 88 characters in base64, the last two of them
    // padding: 86 characters and "==". In the same way SHA-384 gives 64 characters without padding
    // and SHA-256 gives 43 and "=".
    const std::string a86(86, 'A');
    // Many samples are one character away from a neighbour, such as one "=" less, one digit more
    // or a letter in front, because a hand-written matcher most easily goes astray at such edges.
    std::vector<std::string> samples{
        "sha512-" + a86 + "==",
        "sha1-x sha512-" + a86 + "==",
        "sha512-" + a86 + "== ",
        "xsha512-" + a86 + "==",
        "sha512-" + a86 + "=",
        "sha512-" + a86 + "A==",
        "sha384-" + std::string(64, 'b'),
        "sha384-" + std::string(65, 'b'),
        "sha256-" + std::string(43, '/') + "=",
        "sha256-" + std::string(43, '/') + "=\t",
        "owner/repo", "owner/repo#x y", "owner/repo#", "a/b/c", "git+x", "gist:1", "o.k/r_e-p",
        "1.2.3", "1.2.3-beta.1", "1.2.3+", "01.2.3", "1.2", "1.2.3.4", "1.2.3-a_b",
        "1.2.3.4", "999.1.1.1", "1.2.3.4444", "1..2.3",
        "a\tb/c", "a/b#c\td",
    };
    // The standard fixes the output of mt19937 for a given seed, and the remainder is taken
    // directly instead of through a distribution, so the same texts come up on each platform and
    // run.
    std::mt19937 random(7);
    // Holds the separators and digits the patterns care about. It has no "g", so a text with
    // "git+" comes from the list above alone.
    const std::string alphabet = "ab/#.-_+=0123456789 \t:@sh";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Lengths run from 0 to 13, so the empty text can come up too.
        const int length = static_cast<int>(random() % 14);
        for (int j = 0; j < length; ++j) text.push_back(alphabet[random() % alphabet.size()]);
        samples.push_back(text);
    }
    // Each text goes to all the matchers, not just the one it was written for, so the hash samples
    // also test the address and version matchers.
    for (const std::string& text : samples) {
        EXPECT_EQ(hasStrongIntegrity(text), sriPattern().found(text)) << text;
        EXPECT_EQ(matchesGitSpec(text), gitSpecPattern().found(text)) << text;
        EXPECT_EQ(matchesIPv4(text), ipv4Pattern().found(text)) << text;
        EXPECT_EQ(matchesExactVersion(text), exactVersionPattern().found(text)) << text;
        // Puts the text where a pnpm lockfile line carries its integrity, since this matcher reads
        // a whole line and not the bare value.
        const std::string line = "    resolution: {integrity: " + text + "}";
        auto groups = pnpmIntegrityPattern().search(line);
        std::optional<std::string> expected;
        // Stays empty both when the pattern does not match and when it matches without its first
        // group; the fast function has to return nothing in both cases.
        if (groups && (*groups)[1]) expected = (*groups)[1];
        EXPECT_EQ(pnpmIntegrityValue(line), expected) << line;
    }
}

// Adding or dropping a character in a pattern text changes its length. Such an edit needs the
// number here updated, and the matching hand-written function too where the agreement test
// compares one.
TEST(PatternAgreementTest, PatternTextsAreExact) {
    EXPECT_EQ(sriPatternText.size(), 103u);
    EXPECT_EQ(gitSpecPatternText.size(), 76u);
    EXPECT_EQ(ipv4PatternText.size(), 23u);
    EXPECT_EQ(exactVersionPatternText.size(), 29u);
    EXPECT_EQ(tarballOrRepoPatternText.size(), 68u);
    EXPECT_EQ(pnpmIntegrityPatternText.size(), 30u);
}

TEST(PatternAgreementTest, NonAsciiDigitsGoThroughIcu) {
    // Unicode decimal digits are digits to the patterns.
    EXPECT_TRUE(matchesExactVersion("\u0661.\u0662.\u0663"));
    EXPECT_TRUE(matchesIPv4("\u0661.2.3.4"));
    // The escape is an accented letter, so the last group has no digit; being outside ASCII is not
    // enough to match.
    EXPECT_FALSE(matchesIPv4("1.2.3.\u00e9"));
}

}  // namespace
}  // namespace tarnu::DependencyRules
