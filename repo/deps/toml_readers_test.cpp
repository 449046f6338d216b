// The TOML-shaped and line readers: Python lockfiles and requirement lists,
// Cargo files, Go modules.
#include <gtest/gtest.h>

#include "repo/deps/deps_test_support.h"

namespace tarnu::DependencyRules {
namespace {

using testing::lines;
using testing::readAs;

// One row of a reader table: the text of a file and what reading it should give. `name` appears in
// the failure message, so it should tell the row apart from its neighbours.
struct ReadCase {
    std::string name;
    std::string text;
    // True or false for the lockfiles and Go files, where false means that something was not
    // understood; such a row may still expect records. The rows for requirements.txt and
    // Cargo.toml hold no value here.
    std::optional<bool> complete;
    std::vector<std::string> expected;
};

// Runs each row through readAs under the given file name and compares the completeness and the
// printed records. The checks are EXPECT, so one failing row does not hide the ones after it.
void expectReads(const std::string& file, const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        const testing::Read read = readAs(c.text, file);
        EXPECT_EQ(read.complete, c.complete) << c.name;
        // The rows are const, so a copy is sorted. A row may therefore list its records in any
        // order, but lines(read) is compared as it comes and has to be sorted already. Duplicates
        // count: a record expected twice must be read twice.
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines(read), expected) << c.name;
    }
}

// Ends in a line break and with the package table still open, so a row can append further keys,
// such as `source`, and they belong to this package.
const std::string block = "[[package]]\nname = \"a\"\nversion = \"1\"\n";

// Only `version = 1` makes a lockfile with packages complete; without it, or with 2, the package
// is still listed but the answer is false. A text with no content at all is complete. Editable and
// virtual sources give no record, and a git source gives a remote in place of the package. A file
// address on the index counts as the package only when the file name is the package name, a hyphen
// and a digit: for package a, `a-1.0` does, while `ab-1.0` and `a-x` do not. When a name is given
// twice, the first one stays.
TEST(PythonLockTest, ReadsUvLock) {
    expectReads("uv.lock", {
        {"empty", "", true, {}},
        {"only comments", "# nothing\n\n", true, {}},
        {"no version line", block, false, {"package pypi a 1"}},
        {"version 2", "version = 2\n" + block, false, {"package pypi a 1"}},
        {"version 1", "version = 1\n" + block, true, {"package pypi a 1"}},
        {"registry source", "version = 1\n" + block + "source = { registry = \"https://pypi.org/simple\" }\n", true,
         {"package pypi a 1"}},
        {"editable source", "version = 1\n" + block + "source = { editable = \".\" }\n", true, {}},
        {"virtual source", "version = 1\n" + block + "source = { virtual = \".\" }\n", true, {}},
        {"git source", "version = 1\n" + block + "source = { git = \"https://github.com/o/a?rev=abc#abc\" }\n", true,
         {"remote git a host=github.com owner=o url=git+https://github.com/o/a?rev=abc#abc"}},
        {"index file url", "version = 1\n" + block +
                               "source = { url = \"https://files.pythonhosted.org/packages/x/a-1.0.tar.gz\" }\n",
         true, {"package pypi a 1"}},
        {"a longer name is another package", "version = 1\n" + block +
                                                 "source = { url = \"https://files.pythonhosted.org/packages/x/ab-1.0.tar.gz\" }\n",
         true, {}},
        {"no digit after the name", "version = 1\n" + block +
                                        "source = { url = \"https://files.pythonhosted.org/packages/x/a-x.tar.gz\" }\n",
         true, {}},
        {"a block without a name", "version = 1\n[[package]]\nversion = \"1\"\n", false, {}},
        {"a last empty block", "version = 1\n" + block + "[[package]]\n", false, {"package pypi a 1"}},
        {"a second name line", "version = 1\n" + block + "name = \"b\"\n", true, {"package pypi a 1"}},
        {"a quoted hash and a comment", "version = 1\n[[package]]\nname = \"a#b\" # c\nversion = \"1\"\n", true,
         {"package pypi a#b 1"}},
        {"a header with a space", "version = 1\n" + block + "[tool.x y]\nname = \"ignored\"\n", true,
         {"package pypi a 1"}},
    });
}

// Here the format version stands in [metadata] behind the packages: 2.0 and 2.1 are complete,
// while 3.0 or none gives false with the package still listed. A [package.source] table applies to
// the block before it. Type git replaces the package with a remote, type legacy keeps the package
// and adds a remote for its index, and type url away from the public index leaves only the remote.
TEST(PythonLockTest, ReadsPoetryLock) {
    expectReads("sub/poetry.lock", {
        {"lock-version 2.1", block + "[metadata]\nlock-version = \"2.1\"\n", true, {"package pypi a 1"}},
        {"lock-version 3.0", block + "[metadata]\nlock-version = \"3.0\"\n", false, {"package pypi a 1"}},
        {"no lock-version", block, false, {"package pypi a 1"}},
        {"a git source", block + "[package.source]\ntype = \"git\"\nurl = \"https://github.com/o/a.git\"\n"
                                 "[metadata]\nlock-version = \"2.0\"\n",
         true, {"remote git a host=github.com owner=o url=git+https://github.com/o/a.git"}},
        {"a private index", block + "[package.source]\ntype = \"legacy\"\nurl = \"https://idx.example.com/simple\"\n"
                                    "[metadata]\nlock-version = \"2.0\"\n",
         true, {"package pypi a 1", "remote url a host=idx.example.com owner=- url=https://idx.example.com/simple"}},
        {"a url source off the index", block + "[package.source]\ntype = \"url\"\nurl = \"https://x.example/a-1.tgz\"\n"
                                               "[metadata]\nlock-version = \"2.0\"\n",
         true, {"remote url a host=x.example owner=- url=https://x.example/a-1.tgz"}},
    });
    // Names are compared without regard to case or to the choice between hyphen, underscore and
    // dot, so Foo_Bar matches a file called foo-bar-2.0. Plain http is refused, and so is an
    // address without a file name.
    EXPECT_TRUE(isRegistryFileURL("https://files.pythonhosted.org/p/foo-bar-2.0.tar.gz", "Foo_Bar"));
    EXPECT_TRUE(isRegistryFileURL("https://files.pythonhosted.org/p/foo_bar-2.0.tar.gz", "foo.bar"));
    EXPECT_FALSE(isRegistryFileURL("http://files.pythonhosted.org/p/foo-2.0.tar.gz", "foo"));
    EXPECT_FALSE(isRegistryFileURL("https://files.pythonhosted.org/", "foo"));
    // A # inside quotes is text. Only the comment is cut off, so the blank in front of it remains.
    EXPECT_EQ(stripTomlComment("a = \"x # y\" # z"), "a = \"x # y\" ");
    // The literal string ends at the quote after the backslash, because single quotes know no
    // escapes. Treating \' as an escape would keep the string open and leave the comment in.
    EXPECT_EQ(stripTomlComment("a = 'x \\' # y"), "a = 'x \\' ");
}

// Only == yields a version; a range gives the name with a dash, and extras and markers are
// dropped. Lists pulled in by -r or -c add nothing here. An index option is recorded unless it
// names the public index, as insecure when it uses plain http, and it is read with a blank or with
// = before the value. Repeats are dropped even when they are not adjacent: a, a, a==1, a==1, b, a
// leaves three records, since a and a==1 differ.
TEST(RequirementsTest, ReadsRequirementLines) {
    expectReads("requirements.txt", {
        {"a comment", "# requests==1\n", std::nullopt, {}},
        {"pinned with a comment", "requests==2.31.0  # pinned\n", std::nullopt, {"package pypi requests 2.31.0"}},
        {"a range", "requests>=2\n", std::nullopt, {"package pypi requests -"}},
        {"extras and markers", "pkg[extra]==1.0; python_version<'3.9'\n", std::nullopt, {"package pypi pkg 1.0"}},
        {"an included list", "-r other.txt\n-c constraints.txt\n", std::nullopt, {}},
        {"the public index", "--index-url https://pypi.org/simple\n", std::nullopt, {}},
        {"an insecure extra index", "--extra-index-url http://10.0.0.5/simple\n", std::nullopt,
         {"remote insecure pip's package index host=10.0.0.5 owner=- url=-"}},
        {"another index", "-i https://idx.example.com/simple\n", std::nullopt,
         {"remote url pip's package index host=idx.example.com owner=- url=-"}},
        {"an index given with =", "--index-url=https://idx.example.com/simple\n", std::nullopt,
         {"remote url pip's package index host=idx.example.com owner=- url=-"}},
        {"an editable git line", "-e git+https://github.com/o/t.git#egg=t\n", std::nullopt,
         {"remote git a requirement host=github.com owner=o url=git+https://github.com/o/t.git"}},
        {"a direct reference on the index", "pkg @ https://files.pythonhosted.org/p/pkg-1.0.tar.gz\n", std::nullopt, {}},
        {"a direct reference elsewhere", "pkg @ https://x.example/pkg-1.0.tar.gz\n", std::nullopt,
         {"remote url pkg host=x.example owner=- url=https://x.example/pkg-1.0.tar.gz"}},
        {"a plain address", "https://x.example/p.whl\n", std::nullopt,
         {"remote url a requirement host=x.example owner=- url=https://x.example/p.whl"}},
        {"a line repeated word for word is kept once", "a\na\na==1\na==1\nb\na\n", std::nullopt,
         {"package pypi a -", "package pypi a 1", "package pypi b -"}},
    });
    // The name has to begin with `requirements` and end in .txt, so the leading dev- and the
    // trailing .bak below rule a file out.
    EXPECT_TRUE(isRequirementList("requirements-dev.txt"));
    EXPECT_TRUE(isRequirementList("requirements.txt"));
    EXPECT_FALSE(isRequirementList("dev-requirements.txt"));
    EXPECT_FALSE(isRequirementList("requirements.txt.bak"));
}

// A complete source line with its line break, to be placed directly behind a version line inside a
// [[package]] block.
const std::string registry = "source = \"registry+https://github.com/rust-lang/crates.io-index\"\n";

// Unlike uv.lock, a missing version line is complete here, while version 5 is not. A package
// without a source is a workspace member and gives no record; neither does one from another
// registry, and both leave the answer true. An unknown source kind gives no record and false. A
// missing version still lists the package, with a dash, but an empty name lists nothing; both are
// incomplete. A text with only a [metadata] table is complete, one with only an unrelated table is
// not.
TEST(CargoLockTest, ReadsBlocks) {
    expectReads("Cargo.lock", {
        {"version 3, both registry forms",
         "version = 3\n\n[[package]]\nname = \"a\"\nversion = \"1.0.0\"\n" + registry +
             "\n[[package]]\nname = \"b\"\nversion = \"2.0.0\"\nsource = \"sparse+https://index.crates.io/\"\n",
         true, {"package crates a 1.0.0", "package crates b 2.0.0"}},
        {"version 5", "version = 5\n[[package]]\nname = \"a\"\nversion = \"1\"\n" + registry, false,
         {"package crates a 1"}},
        {"no version line", "[[package]]\nname = \"a\"\nversion = \"1\"\n" + registry, true, {"package crates a 1"}},
        {"only other tables", "[other]\nx = 1\n", false, {}},
        {"a metadata table", "[metadata]\nx = 1\n", true, {}},
        {"empty", "", true, {}},
        {"a git source",
         "[[package]]\nname = \"g\"\nversion = \"1\"\n"
         "source = \"git+https://github.com/o/g?branch=main#0123456789abcdef0123456789abcdef01234567\"\n",
         true,
         {"remote git g host=github.com owner=o "
          "url=git+https://github.com/o/g?branch=main#0123456789abcdef0123456789abcdef01234567"}},
        {"patch tables are not packages",
         "[[package]]\nname = \"a\"\nversion = \"1\"\n" + registry + "[[patch.unused]]\nname = \"x\"\nversion = \"1\"\n",
         true, {"package crates a 1"}},
        {"a workspace member", "[[package]]\nname = \"me\"\nversion = \"0.1.0\"\n", true, {}},
        {"another registry", "[[package]]\nname = \"p\"\nversion = \"1\"\nsource = \"registry+https://r.example/i\"\n", true,
         {}},
        {"an unknown source", "[[package]]\nname = \"p\"\nversion = \"1\"\nsource = \"weird+x\"\n", false, {}},
        {"an empty name", "[[package]]\nname = \"\"\nversion = \"1\"\n", false, {}},
        {"no version", "[[package]]\nname = \"a\"\n" + registry, false, {"package crates a -"}},
    });
}

// A manifest holds version requirements rather than resolved versions, so packages print a dash. A
// git key makes the entry a remote, a path key or `workspace = true` leaves it out, and a
// `package` key replaces the name taken from the table key. The branch does not appear in the
// remote's address. An scp-like address is kept as written and has no host, though its owner is
// still found.
TEST(CargoManifestTest, ReadsDependencyTables) {
    expectReads("Cargo.toml", {
        {"three kinds of line",
         "[dependencies]\nalpha = \"1\"\nlocal = { path = \"../local\" }\n"
         "dep = { git = \"https://github.com/o/dep\", branch = \"main\" }\n",
         std::nullopt, {"package crates alpha -", "remote git dep host=github.com owner=o url=git+https://github.com/o/dep"}},
        {"a renamed package", "[dependencies]\nx = { version = \"1\", package = \"real-name\" }\n", std::nullopt,
         {"package crates real-name -"}},
        {"a named table with git", "[dependencies.foo]\npackage = \"bar\"\ngit = \"https://github.com/o/bar\"\n", std::nullopt,
         {"remote git bar host=github.com owner=o url=git+https://github.com/o/bar"}},
        {"a named table with a path", "[dependencies.foo]\npath = \"../foo\"\n", std::nullopt, {}},
        {"a named table with neither", "[dev-dependencies.foo]\nversion = \"1\"\n", std::nullopt, {"package crates foo -"}},
        {"dotted keys and the package table",
         "[package]\nname = \"me\"\n[dependencies]\nfoo.workspace = true\n[workspace.dependencies]\nw = \"1\"\n",
         std::nullopt, {"package crates w -"}},
        {"an scp-like git address", "[dependencies]\ns = { git = \"git@github.com:o/s.git\" }\n", std::nullopt,
         {"remote git s host=- owner=o url=git@github.com:o/s.git"}},
        // Every spelling cargo reads of the same tables and keys.
        {"dotted keys", "dependencies.g.git = 'https://github.com/o/g'\ndependencies.a.version = \"1\"\n", std::nullopt,
         {"package crates a -", "remote git g host=github.com owner=o url=git+https://github.com/o/g"}},
        {"quoted keys and a literal string", "[\"dependencies\"]\n\"g\" = { \"git\" = 'https://github.com/o/g' }\n",
         std::nullopt, {"remote git g host=github.com owner=o url=git+https://github.com/o/g"}},
        {"an inline table across lines", "[dependencies]\nl = { path = \"../l\", features = [\n  \"f\",\n] }\nc = \"1\"\n",
         std::nullopt, {"package crates c -"}},
        {"per target and workspace tables",
         "[target.'cfg(unix)'.build-dependencies]\nb = \"1\"\n[workspace.dependencies]\nw = { version = \"1\" }\n",
         std::nullopt, {"package crates b -", "package crates w -"}},
    });
    {
        // A manifest the tree cannot read reads nothing, and says so.
        std::vector<Package> packages;
        std::vector<Remote> remotes;
        // A key defined twice is an error in TOML, and in the next call the string is never
        // closed. Both reads must leave the lists empty, even though the first `a` was fine by
        // itself.
        EXPECT_FALSE(readCargoManifest("[dependencies]\na = \"1\"\na = \"2\"\n", "Cargo.toml", packages, remotes));
        EXPECT_FALSE(readCargoManifest("[dependencies]\na = \"1\n", "Cargo.toml", packages, remotes));
        EXPECT_TRUE(packages.empty());
        // Shows that the refusals above come from the texts and not from the file name or the
        // lists passed in.
        EXPECT_TRUE(readCargoManifest("[dependencies]\na = \"1\"\n", "Cargo.toml", packages, remotes));
    }
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    readCargoManifest("[dependencies]\n\ndep = { git = \"https://github.com/o/dep\" }\n", "Cargo.toml", packages, remotes);
    ASSERT_EQ(remotes.size(), 1u);
    EXPECT_EQ(remotes[0].cargoLine, 3);
    EXPECT_EQ(remotes[0].cargoRepository(), "https://github.com/o/dep");
    // Each remote names its own line, whichever table comes first, after
    // records the caller already holds.
    readCargoManifest("[dev-dependencies]\nd = { git = \"https://github.com/o/d\" }\n\n"
                      "[dependencies]\na = { git = \"https://github.com/o/a\" }\nb = \"1\"\n"
                      "c = { git = \"https://github.com/o/c\" }\n",
                      "Cargo.toml", packages, remotes);
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> lines;
    for (const Remote& r : remotes) lines.emplace_back(r.cargoRepository().value_or("-"), r.cargoLine);
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
                         {"https://github.com/o/dep", 3},
                         {"https://github.com/o/a", 5},
                         {"https://github.com/o/c", 7},
                         {"https://github.com/o/d", 2}}));
    // Git dependencies do not count as packages, so b is the only one left from both reads.
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].name, "b");
}

// Covers how source locations are joined to remotes that have already been read. The readers must
// run first, because attachCargoSources fills in existing remotes and adds none.
TEST(CargoSourcesTest, AttachesPairedLocations) {
    const std::string manifest = "[dependencies]\ng = { git = \"https://github.com/o/g\", branch = \"main\" }\n";
    const std::string lock = "version = 3\n[[package]]\nname = \"g\"\nversion = \"1\"\n"
                             "source = \"git+https://github.com/o/g?branch=main#0123456789abcdef0123456789abcdef01234567\"\n";
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    readCargoManifest(manifest, "Cargo.toml", packages, remotes);
    EXPECT_TRUE(readCargoLock(lock, "Cargo.lock", packages, remotes));
    std::vector<DependencySourceLocations::CargoSource> sources = DependencySourceLocations::manifestSources(manifest, "Cargo.toml");
    // Both lists go into a single call, since the manifest's declaration and the lockfile's entry
    // are paired with each other and not just with their own remote.
    for (auto& s : DependencySourceLocations::lockfileSources(lock, "Cargo.lock")) sources.push_back(s);
    attachCargoSources(sources, remotes);
    ASSERT_EQ(remotes.size(), 2u);
    // The manifest's remote and the lockfile's remote each receive both points, so either one
    // leads to the declaration and to the resolved commit.
    for (const Remote& remote : remotes) {
        ASSERT_TRUE(remote.cargoSource) << remote.file;
        EXPECT_EQ(remote.cargoSource->manifest, (DependencySourceLocations::Point{"Cargo.toml", 2, 13}));
        EXPECT_EQ(remote.cargoSource->lockfile, (DependencySourceLocations::Point{"Cargo.lock", 5, 10}));
        // The commit is the part behind the # of the lockfile source; the manifest names only a
        // branch.
        EXPECT_EQ(remote.cargoSource->resolvedCommit, "0123456789abcdef0123456789abcdef01234567");
    }

    // A location outlives the list it was attached from, and a copied remote
    // keeps it.
    std::vector<Remote> kept;
    readCargoManifest(manifest, "Cargo.toml", packages, kept);
    // The source list is a temporary that is gone once this statement ends, so a remote that
    // merely pointed into it would dangle in the checks below.
    attachCargoSources(DependencySourceLocations::manifestSources(manifest, "Cargo.toml"), kept);
    ASSERT_EQ(kept.size(), 1u);
    const Remote copy = kept[0];
    // With the original destroyed, the copy has to hold the location by itself.
    kept.clear();
    ASSERT_TRUE(copy.cargoSource);
    EXPECT_EQ(copy.cargoSource->manifest, (DependencySourceLocations::Point{"Cargo.toml", 2, 13}));
    EXPECT_EQ(copy.cargoSource->selector,
              (DependencySourceLocations::Selector{DependencySourceLocations::Selector::Kind::branch, "main"}));
    // No lockfile sources were passed this time, so the manifest point and the branch selector are
    // present without a lockfile point.
    EXPECT_FALSE(copy.cargoSource->lockfile);

    // Two declarations of one crate on one line share their key: neither gets a location.
    const std::string twice = "[dependencies]\ng = { git = \"https://github.com/o/g\" }\n";
    std::vector<Remote> doubled;
    readCargoManifest(twice, "Cargo.toml", packages, doubled);
    readCargoManifest(twice, "Cargo.toml", packages, doubled);
    auto twiceSources = DependencySourceLocations::manifestSources(twice, "Cargo.toml");
    // A second list is built because vector::insert does not accept a range taken from the same
    // vector.
    auto more = DependencySourceLocations::manifestSources(twice, "Cargo.toml");
    twiceSources.insert(twiceSources.end(), more.begin(), more.end());
    attachCargoSources(twiceSources, doubled);
    for (const Remote& remote : doubled) EXPECT_FALSE(remote.cargoSource);

    // A lockfile source the git source parse refuses gets none.
    std::vector<Remote> refused;
    readCargoLock("[[package]]\nname = \"g\"\nversion = \"1\"\nsource = \"git+https://github.com/o/g#a#b\"\n", "Cargo.lock",
                  packages, refused);
    // The remote is still recorded although its source has two # signs; only its repository is
    // empty, which leaves nothing to pair a location with.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].cargoRepository());
    attachCargoSources(DependencySourceLocations::lockfileSources(
                           "[[package]]\nname = \"g\"\nversion = \"1\"\nsource = \"git+https://github.com/o/g#a#b\"\n",
                           "Cargo.lock"),
                       refused);
    EXPECT_FALSE(refused[0].cargoSource);
}

// Incomplete rows keep what could be read: `require a v1 extra` still lists a at v1, and `replace
// => b v1` still lists b. A replacement by another module records the right-hand side, while one
// by a relative or absolute path records nothing and stays complete. A double-quoted path is
// unwrapped, but one in backquotes is refused.
TEST(GoModulesTest, ReadsGoModAndGoSum) {
    expectReads("go.mod", {
        {"a require block",
         "module m\ngo 1.21\ntoolchain go1.21.5\nrequire (\n\ta v1.0.0 // indirect\n\tb v2.0.0 // indirect\n\tc v3.0.0\n)\n",
         true, {"package go a v1.0.0", "package go b v2.0.0", "package go c v3.0.0"}},
        {"one require", "require a v1.2.3\n", true, {"package go a v1.2.3"}},
        {"a require without a version", "require a\n", false, {}},
        {"a require with one word more", "require a v1 extra\n", false, {"package go a v1"}},
        {"local replacements", "replace a => ../a\nreplace a v1 => ./a\nreplace a => /abs/path\n", true, {}},
        {"a module replacement", "replace a => b v1.0.0\n", true, {"package go b v1.0.0"}},
        {"a replacement without a version", "replace a => b\n", false, {"package go b -"}},
        {"no module before the arrow", "replace => b v1\n", false, {"package go b v1"}},
        {"no arrow", "replace a b\n", false, {}},
        {"a quoted path", "require \"a/b\" v1\n", true, {"package go a/b v1"}},
        {"a raw string", "require `a/b` v1\n", false, {}},
        {"an unknown directive", "frobnicate x\n", false, {}},
        {"an unknown block", "frob (\n)\n", false, {}},
        {"empty", "// only a comment\n", true, {}},
    });
    // Each line gives its own record without a version, so the usual pair of a module hash and a
    // go.mod hash lists the module twice. Repeats are not dropped as they are for requirement
    // lists.
    expectReads("go.sum", {
        {"three tokens a line", "a v1 h1:x=\na v1/go.mod h1:y=\n", true, {"package go a -", "package go a -"}},
        {"two tokens", "a v1\n", false, {"package go a -"}},
        {"empty", "", true, {}},
    });
    // After the C++ escapes the input is "a\\b\"c" with its quotes: an escaped backslash and an
    // escaped quote are both resolved. The refusals below are a \n escape, a missing closing quote
    // and a quote inside a bare word.
    EXPECT_EQ(goToken("\"a\\\\b\\\"c\""), "a\\b\"c");
    EXPECT_EQ(goToken("\"a\\nb\""), std::nullopt);
    EXPECT_EQ(goToken("\"a"), std::nullopt);
    EXPECT_EQ(goToken("a'b"), std::nullopt);
}

}  // namespace
}  // namespace tarnu::DependencyRules
