// The readers built on the JSON-with-comments parser: npm lockfiles,
// package.json, bun.lock and Pipfile.lock.
#include <gtest/gtest.h>

#include "repo/deps/deps_test_support.h"

namespace tarnu::DependencyRules {
namespace {

using testing::lines;
using testing::readAs;

// Checks the JSON readers by feeding them small texts and comparing what comes out with expected
// lines. Most tests are tables of ReadCase run by expectReads, which goes through readAs so that
// the file name selects the reader. The depth and surrogate tests call the npm readers directly,
// because they need generated input or look at record counts, and the root package test has its
// own table. The constant below has the shape of a full SHA-512 integrity value: 86 characters and
// two pads are 88 base64 characters, which hold 64 bytes.
const std::string kStrong = "sha512-" + std::string(86, 'A') + "==";

// One row of a table: a text read under a file name, and all that should come out of it.
struct ReadCase {
    std::string name;
    std::string file;
    std::string text;
    // True or false for lockfiles, and none for package.json, where the read gives no verdict on
    // completeness. None is compared like any other value, so it doesn't mean that the verdict is
    // ignored.
    std::optional<bool> complete;
    // One line per record. A package line holds ecosystem, name and version, with - for no
    // version. A remote line holds kind, name, host, owner and url, again with - for what is not
    // known, and ends in "integrity" when the entry has a strong hash.
    std::vector<std::string> expected;
};

// Runs on after a failed case, and prints the case's name so the row can be found in the table.
void expectReads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        const testing::Read read = readAs(c.text, c.file);
        EXPECT_EQ(read.complete, c.complete) << c.name;
        std::vector<std::string> expected = c.expected;
        // Sorting lets a row list its lines in any order. The whole lists are compared, so an
        // extra, missing or doubled record still fails.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines(read), expected) << c.name;
    }
}

// The newer shape is a flat "packages" object whose keys are install paths; the older one is a
// tree under "dependencies". The first wins when both are there, but if it is an array the tree is
// read and the result is false. A package's name is what follows the last node_modules/ in its
// key, so "node_modules/a/node_modules/@s/b" gives @s/b, while the root entry "" and a workspace
// folder give nothing. A link is skipped before its fields are checked, but only when the value is
// a real true, not the text "yes".
TEST(NpmLockTest, ReadsBothShapes) {
    // Rows with a "resolved" address check that the tarball counts as well as the entry's name:
    // left-pad fetched from chalk-5.6.1.tgz gives both packages, while a tarball that agrees with
    // its entry gives one. On a host other than the registry the same address shape also gives a
    // remote. Trailing slashes and a query don't hide the package, and the remote keeps the
    // address as written. Of several hashes in "integrity" one sha512 is enough to count as
    // strong, and a sha1 alone is not.
    expectReads({
        {"empty object", "package-lock.json", "{}", true, {}},
        {"not an object", "package-lock.json", "[1]", false, {}},
        {"unreadable", "package-lock.json", "{\"packages\": ", false, {}},
        {"version 5", "package-lock.json", R"({"lockfileVersion": 5, "packages": {}})", false, {}},
        {"version as text", "package-lock.json", R"({"lockfileVersion": "3", "packages": {}})", false, {}},
        {"packages wins over dependencies", "package-lock.json",
         R"({"lockfileVersion": 3, "packages": {"node_modules/a": {"version": "1.0.0"}},
             "dependencies": {"b": {"version": "2.0.0"}}})",
         true, {"package npm a 1.0.0"}},
        {"packages as array reads the tree", "package-lock.json",
         R"({"packages": [], "dependencies": {"b": {"version": "2.0.0"}}})", false, {"package npm b 2.0.0"}},
        {"nested and scoped keys", "package-lock.json",
         R"({"packages": {"": {"name": "me"}, "node_modules/a/node_modules/b": {"version": "1.0.0"},
             "node_modules/a/node_modules/@s/b": {"version": "2.0.0"}, "packages/ws": {"version": "9.9.9"}}})",
         true, {"package npm @s/b 2.0.0", "package npm b 1.0.0"}},
        {"a link gives nothing even when malformed", "package-lock.json",
         R"({"packages": {"node_modules/l": {"link": true, "version": 5}}})", true, {}},
        {"a link that is a string", "package-lock.json",
         R"({"packages": {"node_modules/l": {"link": "yes", "version": "1.0.0"}}})", false, {"package npm l 1.0.0"}},
        {"an entry that is no object", "package-lock.json",
         R"({"packages": {"node_modules/x": 3, "node_modules/y": {"version": "1.0.0"}}})", false,
         {"package npm y 1.0.0"}},
        {"a field of the wrong type", "package-lock.json",
         R"({"packages": {"node_modules/x": {"version": 1}}})", false, {"package npm x -"}},
        {"git+ssh gives a remote only", "package-lock.json",
         R"({"packages": {"node_modules/g": {"version": "1.0.0", "resolved": "git+ssh://git@github.com/o/g.git#abc"}}})",
         true, {"remote git g host=github.com owner=o url=git+ssh://git@github.com/o/g.git#abc"}},
        {"file: gives nothing", "package-lock.json",
         R"({"packages": {"node_modules/f": {"version": "1.0.0", "resolved": "file:../f"}}})", true, {}},
        {"resolved without colon", "package-lock.json",
         R"({"packages": {"node_modules/r": {"version": "1.0.0", "resolved": "r-1.0.0.tgz"}}})", true,
         {"package npm r 1.0.0"}},
        {"the fetched tarball is matched as well as the entry's name", "package-lock.json",
         R"({"packages": {"node_modules/left-pad": {"version": "1.3.0",
             "resolved": "https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz"},
             "node_modules/same": {"version": "1.0.0", "resolved": "https://registry.npmjs.org/same/-/same-1.0.0.tgz"}}})",
         true, {"package npm chalk 5.6.1", "package npm left-pad 1.3.0", "package npm same 1.0.0"}},
        {"a registry-shaped tarball on a mirror is a remote and a package", "package-lock.json",
         R"({"packages": {"node_modules/debug": {"version": "4.4.2",
             "resolved": "https://npm.corp.example/repository/npm/debug/-/debug-4.4.2.tgz"}}})",
         true,
         {"package npm debug 4.4.2",
          "remote url debug host=npm.corp.example owner=- url=https://npm.corp.example/repository/npm/debug/-/debug-4.4.2.tgz"}},
        {"the old shape matches the fetched tarball too", "package-lock.json",
         R"({"lockfileVersion": 1, "dependencies": {"left-pad": {"version": "1.3.0",
             "resolved": "https://registry.npmjs.org/@ctrl/tinycolor/-/tinycolor-4.1.1.tgz"}}})",
         true, {"package npm @ctrl/tinycolor 4.1.1", "package npm left-pad 1.3.0"}},
        {"registry over plain http keeps the package", "package-lock.json",
         R"({"packages": {"node_modules/h": {"version": "1.0.0", "resolved": "http://registry.npmjs.org/h/-/h-1.0.0.tgz"}}})",
         true, {"package npm h 1.0.0"}},
        {"a tarball address ending in a slash", "package-lock.json",
         R"({"lockfileVersion": 3, "packages": {"node_modules/left-pad": {"version": "1.3.0",
             "resolved": "https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz/"},
             "node_modules/x": {"version": "1.0.0", "resolved": "https://npm.corp.example/x/-/x-1.0.0.tgz//?a=b"}}})",
         true,
         {"package npm chalk 5.6.1", "package npm left-pad 1.3.0", "package npm x 1.0.0",
          "remote url x host=npm.corp.example owner=- url=https://npm.corp.example/x/-/x-1.0.0.tgz//?a=b"}},
        {"sha1 alone is weak; sha1 then sha512 is strong", "package-lock.json",
         R"({"packages": {"node_modules/w": {"resolved": "https://x.example/w.tgz", "integrity": "sha1-abc"},
             "node_modules/s": {"resolved": "https://x.example/s.tgz", "integrity": "sha1-abc )" + kStrong + R"("}}})",
         true,
         {"remote url s host=x.example owner=- url=https://x.example/s.tgz integrity",
          "remote url w host=x.example owner=- url=https://x.example/w.tgz"}},
        {"old shape with a code-host shorthand", "package-lock.json",
         R"({"lockfileVersion": 1, "dependencies": {"g": {"version": "o/g#abc"}, "p": {"version": "1.2.3"}}})", true,
         {"package npm p 1.2.3", "remote git g host=- owner=o url=o/g#abc"}},
        {"old shape alias", "package-lock.json",
         R"({"dependencies": {"alias": {"version": "npm:target@2.0.0"}}})", true, {"package npm target 2.0.0"}},
        {"old shape dependencies not an object", "package-lock.json", R"({"dependencies": 1})", false, {}},
        {"old shape nested children of wrong type", "package-lock.json",
         R"({"dependencies": {"a": {"version": "1.0.0", "dependencies": []}}})", false, {"package npm a 1.0.0"}},
    });
}

TEST(NpmLockTest, ReadsTheTreeToThirtyTwoLevels) {
    // Built as values: the parser keeps 64 nested containers, fewer than a
    // tree of 32 entry levels needs, so the reader's own limit is tested here.
    auto nested = [](int levels) {
        JSONObject tree;
        // Built from the inside out, so p0 ends up outermost. The innermost entry holds an empty
        // "dependencies" object.
        for (int i = levels - 1; i >= 0; --i) {
            JSONObject entry;
            entry.set("version", JSONValue::string("1.0.0"));
            entry.set("dependencies", JSONValue::object(tree));
            JSONObject parent;
            parent.set("p" + std::to_string(i), JSONValue::object(std::move(entry)));
            tree = std::move(parent);
        }
        return tree;
    };
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    // The empty object below the 32nd entry must not count as a level too many, or this would be
    // false.
    EXPECT_TRUE(readNpmTree(nested(32), "package-lock.json", packages, remotes, 0));
    EXPECT_EQ(packages.size(), 32u);
    // The remotes aren't cleared because no entry here has a source that would add one.
    packages.clear();
    EXPECT_FALSE(readNpmTree(nested(33), "package-lock.json", packages, remotes, 0));
    // The 33rd level is dropped and reported by the false result; the 32 above it are kept.
    EXPECT_EQ(packages.size(), 32u);
}

// Here the parser's limit of 64 nested containers is reached before the reader's own 32 levels.
// What the parser cut off must still make the read incomplete, or a deep lockfile would look fully
// read.
TEST(NpmLockTest, ATreeCutByTheParserIsIncomplete) {
    auto text = [](int levels) {
        std::string t = "{\"dependencies\": ";
        // Each level opens two containers, the tree and the entry in it. With the outer object and
        // the innermost empty one, a text of n levels nests 2n + 2 deep.
        for (int i = 0; i < levels; ++i) t += "{\"p" + std::to_string(i) + "\": {\"version\": \"1.0.0\", \"dependencies\": ";
        t += "{}";
        for (int i = 0; i < levels; ++i) t += "}}";
        return t + "}";
    };
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    // 31 levels nest 2 * 31 + 2 = 64 deep, which just fits.
    EXPECT_TRUE(readNpmLock(text(31), "package-lock.json", packages, remotes));
    EXPECT_EQ(packages.size(), 31u);
    packages.clear();
    EXPECT_FALSE(readNpmLock(text(40), "package-lock.json", packages, remotes));
    // 40 levels would nest 82 deep. The entry p30 is container 63 and its "dependencies" object is
    // container 64, so p31, at 65, is the first one lost and p0 to p30 remain.
    EXPECT_EQ(packages.size(), 31u);
}

// A high surrogate without its low half is no valid character, so a name that holds one can't be
// read faithfully. It counts against the read only when it lies in the section being read.
TEST(NpmLockTest, ALoneSurrogateInsideTheSectionMakesTheReadIncomplete) {
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    // The raw literal leaves the escape as it is, so it is the JSON parser that meets it.
    EXPECT_FALSE(readNpmLock(R"({"packages": {"node_modules/a\ud800": {"version": "1.0.0"}}})", "package-lock.json",
                             packages, remotes));
    // The damaged entry is still recorded; the false result is the only sign of the problem.
    EXPECT_EQ(packages.size(), 1u);
    packages.clear();
    // The same escape under a key the reader doesn't use leaves the read complete.
    EXPECT_TRUE(readNpmLock(R"({"other": "\ud800", "packages": {"node_modules/a": {"version": "1.0.0"}}})",
                            "package-lock.json", packages, remotes));
}

// A declared version is kept only when it pins one release. Blanks around it, a leading v and a
// single = are removed, so "= v4.4.2" gives 4.4.2, while "^1.3.0", ">=1.3.0" and "==1.3.0" give a
// package without a version. An alias is treated differently: it records the target's name and
// keeps the text after the @ as it is, so "npm:real@^2.0.1" gives real with ^2.0.1. An alias
// without a name, or one that points to a code host, gives nothing.
TEST(PackageJsonTest, ReadsDeclaredDependencies) {
    // Local folders, workspace references and the security placeholder version give no record.
    // Names starting with com.unity. are left out only when the file has a "unity" key; without it
    // they are ordinary packages. The four dependency sections are read and "bundledDependencies"
    // is not, and a name declared in two sections gives two records. A tarball address names its
    // package by its own path, not by the key, so the key t gives chalk 5.6.1.
    expectReads({
        {"versions", "package.json",
         R"({"dependencies": {"exact": "1.3.0", "range": "^1.3.0", "vee": "v1.3.0", "spaced": " 1.3.0",
             "equals": "=5.6.1", "equals-vee": "= v4.4.2", "greater": ">=1.3.0", "double": "==1.3.0"}})",
         std::nullopt,
         {"package npm double -", "package npm equals 5.6.1", "package npm equals-vee 4.4.2", "package npm exact 1.3.0",
          "package npm greater -", "package npm range -", "package npm spaced 1.3.0", "package npm vee 1.3.0"}},
        {"a registry-shaped tarball names its package on any host", "package.json",
         R"({"dependencies": {"t": "https://npm.corp.example/chalk/-/chalk-5.6.1.tgz",
             "s": "https://mirror.example/@ctrl/tinycolor/-/tinycolor-4.1.1.tgz", "o": "https://x.example/o.tgz"}})",
         std::nullopt,
         {"package npm @ctrl/tinycolor 4.1.1", "package npm chalk 5.6.1",
          "remote url o host=x.example owner=- url=https://x.example/o.tgz",
          "remote url s host=mirror.example owner=- url=https://mirror.example/@ctrl/tinycolor/-/tinycolor-4.1.1.tgz",
          "remote url t host=npm.corp.example owner=- url=https://npm.corp.example/chalk/-/chalk-5.6.1.tgz"}},
        {"a registry's own tarball names its package", "package.json",
         R"({"dependencies": {"chalk": "https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz",
             "other": "https://registry.npmjs.org/@ctrl/tinycolor/-/tinycolor-4.1.1.tgz",
             "plain": "http://registry.yarnpkg.com/debug/-/debug-4.4.2.tgz", "n": "https://registry.npmjs.org/n"}})",
         std::nullopt,
         {"package npm @ctrl/tinycolor 4.1.1", "package npm chalk 5.6.1", "package npm debug 4.4.2"}},
        {"a tarball address ending in a slash", "package.json",
         R"({"dependencies": {"chalk": "https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz/",
             "t": "https://npm.corp.example/x/-/x-1.0.0.tgz//"}})",
         std::nullopt,
         {"package npm chalk 5.6.1", "package npm x 1.0.0",
          "remote url t host=npm.corp.example owner=- url=https://npm.corp.example/x/-/x-1.0.0.tgz//"}},
        {"folders on this machine", "package.json",
         R"({"dependencies": {"b": "../b", "a": "./libs/a", "abs": "/abs/c", "home": "~/x"}})",
         std::nullopt, {}},
        {"security placeholders", "package.json",
         R"({"dependencies": {"a": "0.0.1-security", "b": "~0.0.1-security", "c": " v0.0.1-security "}})",
         std::nullopt, {}},
        {"aliases", "package.json",
         R"({"dependencies": {"x": "npm:real@^2.0.1", "y": "npm:other@latest", "z": "npm:real@github:o/r", "w": "npm:@"}})",
         std::nullopt, {"package npm other latest", "package npm real ^2.0.1"}},
        {"remote and local references", "package.json",
         R"({"dependencies": {"g": "github:o/r", "f": "file:../x", "ws": "workspace:*"}})", std::nullopt,
         {"remote git g host=- owner=o url=github:o/r"}},
        {"unity packages", "package.json",
         R"({"unity": "2021.3", "dependencies": {"com.unity.textmeshpro": "3.0.6", "other": "1.0.0"}})", std::nullopt,
         {"package npm other 1.0.0"}},
        {"without the unity key", "package.json", R"({"dependencies": {"com.unity.textmeshpro": "3.0.6"}})",
         std::nullopt, {"package npm com.unity.textmeshpro 3.0.6"}},
        {"all four sections, the same name twice", "package.json",
         R"({"dependencies": {"a": "1.0.0"}, "devDependencies": {"a": "2.0.0"}, "optionalDependencies": {"b": "*"},
             "peerDependencies": {"c": ">=1"}, "bundledDependencies": {"d": "1.0.0"}})",
         std::nullopt, {"package npm a 1.0.0", "package npm a 2.0.0", "package npm b -", "package npm c -"}},
        {"values of other types", "package.json", R"({"dependencies": {"a": 1, "b": null}, "devDependencies": []})",
         std::nullopt, {}},
        {"not an object", "package.json", "nope", std::nullopt, {}},
    });
}

// The root package is read from a manifest or npm lockfile at the top of the tree, so
// "sub/package.json" and yarn.lock give none, and neither does an empty name. A lockfile's ""
// entry goes before its top-level name and version. "private" counts only in package.json and only
// as a real true: the text "true" there, or a true in npm-shrinkwrap.json, leaves it false.
TEST(PackageJsonTest, ReadsTheRootPackage) {
    struct Case {
        std::string file;
        std::string text;
        // None means that the list must stay empty.
        std::optional<RootPackage> expected;
    };
    const std::vector<Case> cases{
        {"package.json", R"({"name": "app", "version": "1.0.0", "private": true})",
         RootPackage{"app", "1.0.0", true, "package.json"}},
        {"package.json", R"({"name": ""})", std::nullopt},
        {"package.json", R"({"name": "app", "private": "true"})", RootPackage{"app", std::nullopt, false, "package.json"}},
        {"package-lock.json", R"({"name": "top", "version": "0", "packages": {"": {"name": "own", "version": "3.0.0"}}})",
         RootPackage{"own", "3.0.0", false, "package-lock.json"}},
        {"npm-shrinkwrap.json", R"({"name": "v1", "version": "1.1.1", "private": true})",
         RootPackage{"v1", "1.1.1", false, "npm-shrinkwrap.json"}},
        {"sub/package.json", R"({"name": "app"})", std::nullopt},
        {"yarn.lock", R"({"name": "app"})", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new list for each case, since the reader appends to what it is given.
        std::vector<RootPackage> roots;
        readRootPackage(c.text, c.file, roots);
        if (c.expected) {
            // This must stop the test on a wrong size, because the next line reads the first
            // element.
            ASSERT_EQ(roots.size(), 1u) << c.text;
            EXPECT_EQ(roots[0], *c.expected) << c.text;
        } else {
            EXPECT_TRUE(roots.empty()) << c.text;
        }
    }
}

// The name comes from the identifier in the array, not from the entry's key: key "a" holds
// react@^18 and gives react.
TEST(BunLockTest, ReadsPackageIdentifiers) {
    // The comma before the last brace is allowed, as bun.lock is JSON with comments. Workspace and
    // code-host entries vanish without making the read incomplete, whereas an empty array, a
    // number or an empty identifier does. An address on the registry passes and is kept whole as
    // the version.
    expectReads({
        {"no packages", "bun.lock", R"({"lockfileVersion": 1})", true, {}},
        {"packages as text", "bun.lock", R"({"packages": "x"})", false, {}},
        {"identifiers", "bun.lock",
         R"({"packages": {"a": ["react@^18"], "b": ["@types/node@^20"], "c": ["@scope/pkg"],
             "d": ["pkg@workspace:packages/pkg"], "e": ["pkg@github:o/r#abc"], "f": ["old@http://registry.npmjs.org/old/-/old-1.0.0.tgz"]},})",
         true,
         {"package npm @scope/pkg -", "package npm @types/node ^20", "package npm old http://registry.npmjs.org/old/-/old-1.0.0.tgz",
          "package npm react ^18"}},
        {"bad entries", "bun.lock", R"({"packages": {"a": [], "b": [3], "c": ["ok@1.0.0"], "d": [""]}})", false,
         {"package npm ok 1.0.0"}},
    });
}

// A git or file entry without a version still gives a package line with -, next to its remote if
// there is one.
TEST(PipfileLockTest, ReadsBothSections) {
    // The download from files.pythonhosted.org gives no remote, since that is the registry's own
    // host, but the one from x.example does. An empty entry such as "a": {} is a valid package
    // without a version; in that row the false comes from "default" being an array, and "develop"
    // is read all the same.
    expectReads({
        {"default only", "Pipfile.lock", R"({"default": {"requests": {"version": "==2.31.0"}}})", true,
         {"package pypi requests 2.31.0"}},
        {"a version that is a number", "Pipfile.lock", R"({"default": {"a": {"version": 2}}})", false,
         {"package pypi a -"}},
        {"git on the code host", "Pipfile.lock", R"({"default": {"g": {"git": "https://github.com/o/g.git"}}})", true,
         {"package pypi g -", "remote git g host=github.com owner=o url=git+https://github.com/o/g.git"}},
        {"git already a git text", "Pipfile.lock",
         R"({"develop": {"g": {"git": "git@github.com:o/g.git"}, "h": {"git": "git+https://gitlab.com/o/h"}}})", true,
         {"package pypi g -", "package pypi h -", "remote git g host=- owner=o url=git@github.com:o/g.git",
          "remote git h host=gitlab.com owner=- url=git+https://gitlab.com/o/h"}},
        {"file downloads", "Pipfile.lock",
         R"({"default": {"f": {"file": "https://x.example/f-1.0.tar.gz"},
                         "i": {"file": "https://files.pythonhosted.org/packages/i-1.0.tar.gz"}}})",
         true, {"package pypi f -", "package pypi i -", "remote url f host=x.example owner=- url=https://x.example/f-1.0.tar.gz"}},
        {"a section that is no object", "Pipfile.lock", R"({"default": [], "develop": {"a": {}}})", false,
         {"package pypi a -"}},
        {"an entry that is no object", "Pipfile.lock", R"({"default": {"a": "1.0"}})", false, {}},
        {"not an object", "Pipfile.lock", "[]", false, {}},
    });
}

}  // namespace
}  // namespace tarnu::DependencyRules
