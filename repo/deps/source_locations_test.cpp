/*
 * Exercises the tokenizer, the manifest and lockfile readers and the pairing on short inline
 * texts. Expected positions are written out as numbers, so a change to how lines or columns are
 * counted shows up here. Many cases check refusals, where the right result is an invalid token or
 * no record at all.
 */
#include "repo/deps/source_locations.h"

#include <gtest/gtest.h>

#include "repo/deps/statement_tokenizer.h"

namespace tarnu::DependencySourceLocations {
namespace {

// Runs a text to its end with a fresh budget. A text that Cursor::open refuses gives an empty
// list, so callers that index the result directly depend on the text being accepted.
std::vector<std::vector<Token>> statements(std::string_view text) {
    auto cursor = Cursor::open(text, std::make_shared<Budget>());
    std::vector<std::vector<Token>> out;
    if (!cursor) return out;
    while (auto s = cursor->nextStatement()) out.push_back(*s);
    return out;
}

TEST(StatementTokenizerTest, GivesPositionsInUtf16Units) {
    auto s = statements("name = \"demo\"\n");
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].size(), 3u);
    EXPECT_EQ(s[0][0], (Token{"name", 1, 1, false, std::nullopt, false}));
    EXPECT_EQ(s[0][1], (Token{"", 1, 6, false, u'=', false}));
    // The column is that of the opening quote, 8, while the value comes without its quotes.
    EXPECT_EQ(s[0][2], (Token{"demo", 1, 8, true, std::nullopt, false}));

    // The emoji takes two UTF-16 units: quote at 1, emoji at 2 and 3, quote at 4, space at 5, so
    // the equals sign is at 6.
    s = statements("\"\U0001F600\" = \"b\"");
    ASSERT_EQ(s[0].size(), 3u);
    EXPECT_EQ(s[0][1].column, 6);
    EXPECT_EQ(s[0][2].column, 8);

    s = statements("a = 1\r\nb = 2\r\n");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1][0].line, 2);
}

TEST(StatementTokenizerTest, RefusesOddLineBreaksAndLargeTexts) {
    auto budget = std::make_shared<Budget>();
    // A lone carriage return, even at the end, and the less common line separators refuse the
    // whole text.
    for (std::string text : {"a\rb", "a\r", "a\vb", "a\fb", "a\u2028b", "a\u0085b", "a\u2029"})
        EXPECT_FALSE(Cursor::open(text, budget)) << text;
    // The limit is inclusive: a text of exactly textLimit bytes opens, one more byte does not.
    EXPECT_TRUE(Cursor::open(std::string(textLimit, 'a'), budget));
    EXPECT_FALSE(Cursor::open(std::string(textLimit + 1, 'a'), budget));
}

TEST(StatementTokenizerTest, JoinsBracketsAndMarksTheRest) {
    // Line breaks inside square brackets do not end the statement. Tokens 4 and 6 are the commas
    // after "x" and "y", which keep the lines they were written on.
    auto s = statements("a = [\n  \"x\",\n  \"y\",\n]\n");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_FALSE(s[0].back().invalid);
    EXPECT_EQ(s[0][4].line, 2);
    EXPECT_EQ(s[0][6].line, 3);

    // Inside braces a line break is an error, unlike in a list, and the last token carries the
    // mark. Unmatched brackets are marked the same way below.
    s = statements("a = { b = 1,\n}\n");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].back().invalid);
    EXPECT_TRUE(statements("a]")[0].back().invalid);
    EXPECT_TRUE(statements("a = [1")[0].back().invalid);

    // Triple-quoted and unterminated strings give an invalid token with an empty value, so no
    // partial text can be taken for a real one.
    for (std::string text : {"a = \"\"\"x\ny\"\"\"", "a = '''x'''", "a = \"open\n"}) {
        s = statements(text);
        ASSERT_FALSE(s.empty());
        EXPECT_TRUE(s[0][2].invalid) << text;
        EXPECT_EQ(s[0][2].value, "") << text;
    }
    // Unknown escapes, surrogate code points and too few digits are invalid, while a single-quoted
    // string keeps its backslash as written.
    EXPECT_TRUE(statements("a = \"\\q\"")[0][2].invalid);
    EXPECT_EQ(statements("a = \"\\u00e9\"")[0][2].value, "\u00e9");
    EXPECT_TRUE(statements("a = \"\\uD800\"")[0][2].invalid);
    EXPECT_TRUE(statements("a = \"\\u00\"")[0][2].invalid);
    EXPECT_EQ(statements("a = \"\\U0001F600\"")[0][2].value, "\U0001F600");
    EXPECT_EQ(statements("a = 'c:\\x'")[0][2].value, "c:\\x");

    s = statements("# only\n\nk = v # c\n");
    // Comment-only and blank lines count as empty statements, which is why both readers skip
    // those.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s[0].empty());
    EXPECT_TRUE(s[1].empty());
    EXPECT_EQ(s[2].size(), 3u);
}

TEST(StatementTokenizerTest, StopsAtTheTokenLimit) {
    std::string text = "a = [";
    // Each round adds two tokens to a list that is not closed, so the text is one statement
    // exceeding the token limit.
    for (std::size_t i = 0; i < statementTokenLimit; ++i) text += "1,";
    auto budget = std::make_shared<Budget>();
    auto cursor = Cursor::open(text.substr(0, textLimit), budget);
    ASSERT_TRUE(cursor);
    EXPECT_FALSE(cursor->nextStatement());
    EXPECT_TRUE(budget->limited);
    // Asking again after the limit still gives nothing.
    EXPECT_FALSE(cursor->nextStatement());
}

TEST(ManifestSourcesTest, FindsGitDeclarations) {
    const std::string inlineForm = "[package]\nname = \"x\"\n\n[dependencies]\nserde = \"1\"\n\n"
                                   "foo = { git = \"https://github.com/o/foo\", branch = \"main\" }\n";
    auto records = manifestSources(inlineForm, "Cargo.toml");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (CargoSource{"foo", "https://github.com/o/foo", Point{"Cargo.toml", 7, 15},
                                       Selector{Selector::Kind::branch, "main"}, std::nullopt, std::nullopt}));

    auto table = manifestSources("[dependencies.foo]\ngit = \"https://github.com/o/foo\"\nbranch = \"main\"\n", "Cargo.toml");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].manifest, (Point{"Cargo.toml", 2, 7}));
    // The package key takes precedence over the table's key, so the renamed dependency is reported
    // as bar.
    table = manifestSources("[dependencies.foo]\npackage = \"bar\"\ngit = \"https://github.com/o/foo\"\n", "Cargo.toml");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].package, "bar");

    // In order: two selectors, an empty repository, a triple-quoted string, a dotted key, a line
    // break inside braces, a dotted key spoiling a named table, and a repeated key.
    for (std::string text : {
             "[dependencies]\nfoo = { git = \"https://x\", rev = \"a\", tag = \"b\" }\n",
             "[dependencies]\nfoo = { git = \"\" }\n",
             "[dependencies]\nfoo = { git = \"\"\"https://x\"\"\" }\n",
             "[dependencies]\nfoo.git = \"https://x\"\n",
             "[dependencies]\nfoo = { git = \"https://x\",\n }\n",
             "[dependencies.foo]\ngit = \"https://x\"\nfeatures.x = true\n",
             "[dependencies.foo]\ngit = \"https://x\"\ngit = \"https://y\"\n",
         })
        EXPECT_TRUE(manifestSources(text, "Cargo.toml").empty()) << text;

    // The quoted cfg key is a single token, so the dots in the header still separate exactly four
    // keys.
    EXPECT_EQ(manifestSources("[target.'cfg(windows)'.dependencies.foo]\ngit = \"https://x\"\n", "Cargo.toml").size(), 1u);
    EXPECT_EQ(manifestSources("[patch.crates-io]\nfoo = { git = \"https://x\" }\n", "Cargo.toml").size(), 1u);
    EXPECT_EQ(manifestSources("[workspace.dependencies]\nfoo = { git = \"https://x\" }\n", "Cargo.toml").size(), 1u);
}

TEST(LockfileSourcesTest, FindsGitPackages) {
    const std::string commit(40, 'a');
    auto records = lockfileSources("[[package]]\nname = \"foo\"\nversion = \"1\"\nsource = \"git+https://github.com/o/foo?branch=main#" +
                                       commit + "\"\n",
                                   "Cargo.lock");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (CargoSource{"foo", "https://github.com/o/foo", std::nullopt,
                                       Selector{Selector::Kind::branch, "main"}, Point{"Cargo.lock", 4, 10}, commit}));
    // Uppercase digits or a length of 39 lose the commit but not the source, hence the direct
    // dereference.
    EXPECT_FALSE(gitSource("git+https://x#" + std::string(40, 'A'))->resolvedCommit);
    EXPECT_FALSE(gitSource("git+https://x#" + std::string(39, 'a'))->resolvedCommit);
    EXPECT_TRUE(gitSource("git+https://x#" + std::string(64, 'f'))->resolvedCommit);
    // In order: another scheme, two pairs, an empty value, an unknown key, a second fragment and
    // an empty repository.
    for (std::string source : {"registry+https://x", "git+https://x?rev=a&tag=b", "git+https://x?branch=",
                               "git+https://x?ref=a", "git+https://x#a#b", "git+?rev=a"})
        EXPECT_FALSE(gitSource(source)) << source;
}

TEST(LockfileSourcesTest, AnExhaustedBudgetGivesNothing) {
    // Each package costs four units: three statements and the package.
    auto packages = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "[[package]]\nname = \"p" + std::to_string(i) + "\"\nsource = \"git+https://x/p\"\nv = 1\n";
        return text;
    };
    // Makes sure the empty result below comes from the budget and not from the text being too long
    // to open.
    ASSERT_LT(packages(9000).size(), textLimit);
    // 9000 packages need 36000 units and run out, while 8000 need 32000 and fit.
    EXPECT_TRUE(lockfileSources(packages(9000), "Cargo.lock").empty());
    EXPECT_EQ(lockfileSources(packages(8000), "Cargo.lock").size(), 8000u);
}

TEST(PairingTest, PairsOneManifestWithOneLockRecord) {
    // Same package, repository and folder, both without a selector, so the two records share one
    // identity.
    const CargoSource manifest{"foo", "https://x/foo", Point{"Cargo.toml", 3, 9}, std::nullopt, std::nullopt,
                               std::nullopt};
    const CargoSource lock{"foo", "https://x/foo", std::nullopt, std::nullopt, Point{"Cargo.lock", 7, 10}, "c"};
    auto out = paired({manifest, lock});
    ASSERT_EQ(out.size(), 2u);
    // The merged record stands at both places, so the list keeps its length and order.
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(out[0].manifest, manifest.manifest);
    EXPECT_EQ(out[0].lockfile, lock.lockfile);
    EXPECT_EQ(out[0].resolvedCommit, "c");

    CargoSource elsewhere = manifest;
    // The folders are now "crates/foo" and the empty one, so both records come back unchanged.
    elsewhere.manifest->file = "crates/foo/Cargo.toml";
    out = paired({elsewhere, lock});
    EXPECT_EQ(out[0], elsewhere);
    EXPECT_EQ(out[1], lock);

    // Two candidate manifests make the match ambiguous, and the lock record keeps no manifest
    // point.
    out = paired({manifest, manifest, lock});
    EXPECT_EQ(out[2], lock);
}

}  // namespace
}  // namespace tarnu::DependencySourceLocations
