// The line-machine readers: yarn.lock and pnpm-lock.yaml.
#include <gtest/gtest.h>

#include "repo/deps/deps_test_support.h"

namespace tarnu::DependencyRules {
namespace {

using testing::lines;
using testing::readAs;

// A sha512 digest is 64 bytes, which base64 writes as 86 characters and two "=" signs. With this
// length the readers count the integrity as strong, and the expected remote lines end in
// "integrity".
const std::string kStrong = "sha512-" + std::string(86, 'A') + "==";

// One lockfile text with the outcome the reader must give for it.
struct ReadCase {
    // Printed when a check fails, since all cases of a table run inside one test.
    std::string name;
    std::string text;
    // The reader's verdict that nothing was left unread. It is independent of the results: a false
    // case can still expect packages, as "an invalid specifier among good ones" does with good
    // 1.0.0.
    bool complete;
    // One text line for each package or remote, in any order. Remotes add host, owner and url,
    // with "-" for an absent owner, and end in "integrity" only for a strong one.
    std::vector<std::string> expected;
};

// Runs every case through the reader for the given file name. That name is all that tells readAs
// which lockfile format the text is in.
void expectReads(const std::string& file, const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        const testing::Read read = readAs(c.text, file);
        // The checks do not stop the loop, so a wrong flag still shows the wrong lines beside it,
        // and later cases still run.
        EXPECT_EQ(read.complete, c.complete) << c.name;
        std::vector<std::string> expected = c.expected;
        // Only the expected side is sorted here, so the comparison relies on lines() returning its
        // lines in sorted order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines(read), expected) << c.name;
    }
}

TEST(YarnLockTest, ReadsEntries) {
    // Limits are tested on both sides: metadata version 6 is complete while 4 and 7 are not, and a
    // name of 214 bytes is kept while 215 is refused. The name in the header and the tarball
    // fetched can differ, so left-pad resolved to debug-4.4.2.tgz expects both packages. In the
    // last case U+2028, U+2029 and U+0085 must end a line just as CRLF does; otherwise the header
    // of b would not start at column zero and its version would be lost.
    expectReads("yarn.lock", {
        {"empty", "", true, {}},
        {"one package made once",
         "a@^1.0.0, a@^1.1.0:\n  version \"1.2.0\"\n  resolved \"https://registry.yarnpkg.com/a/-/a-1.2.0.tgz#abc\"\n"
         "  integrity " + kStrong + "\n",
         true, {"package npm a 1.2.0"}},
        {"resolved to git",
         "a@^1.0.0:\n  version \"1.2.0\"\n  resolved \"git+https://github.com/o/a.git#abc\"\n  integrity " + kStrong + "\n",
         true, {"remote git a host=github.com owner=o url=git+https://github.com/o/a.git integrity"}},
        {"newer dialect", "\"b@npm:^2.0.0\":\n  version: 2.1.0\n  resolution: \"b@npm:2.1.0\"\n", true,
         {"package npm b 2.1.0"}},
        {"alias records its target", "\"alias@npm:target@^1.0.0\":\n  version: 1.0.1\n  resolution: \"target@npm:1.0.1\"\n",
         true, {"package npm target 1.0.1"}},
        {"workspace and patch resolutions",
         "\"w@workspace:.\":\n  version: 1.0.0\n  resolution: \"w@workspace:.\"\n\n"
         "\"p@patch:p@npm%3A1.0.0#x\":\n  version: 1.0.0\n  resolution: \"p@patch:p@npm%3A1.0.0#x\"\n",
         true, {}},
        {"a local version", "l@^1.0.0:\n  version \"1.0.0-use.local\"\n", true, {}},
        {"metadata 6", "__metadata:\n  version: 6\n", true, {}},
        {"metadata 7", "__metadata:\n  version: 7\n", false, {}},
        {"metadata 4", "__metadata:\n  version: 4\n", false, {}},
        {"metadata without a version", "__metadata:\n  cacheKey: 8\n", false, {}},
        {"metadata header last", "__metadata:\n", false, {}},
        {"sub-lists and odd indents are not fields",
         "a@^1.0.0:\n  version \"1.0.0\"\n  dependencies:\n    version \"9.9.9\"\n   version \"8.8.8\"\n", true,
         {"package npm a 1.0.0"}},
        {"an invalid specifier among good ones",
         "\"@/x@^1.0.0\", \"b c@^1\", good@^1.0.0:\n  version \"1.0.0\"\n", false, {"package npm good 1.0.0"}},
        {"a name of 215 bytes", std::string(215, 'n') + "@^1.0.0:\n  version \"1.0.0\"\n", false, {}},
        {"a name of 214 bytes", std::string(214, 'n') + "@^1.0.0:\n  version \"1.0.0\"\n", true,
         {"package npm " + std::string(214, 'n') + " 1.0.0"}},
        {"an entry without a version", "a@^1.0.0:\n  resolved \"https://registry.yarnpkg.com/a/-/a-1.0.0.tgz\"\n", false,
         {}},
        {"an indented line outside a block", "  version \"1.0.0\"\n", false, {}},
        {"a header without a colon", "a@^1.0.0\n  version \"1.0.0\"\n", false, {}},
        {"registry over plain http keeps the package",
         "h@^1.0.0:\n  version \"1.0.0\"\n  resolved \"http://registry.yarnpkg.com/h/-/h-1.0.0.tgz#x\"\n", true,
         {"package npm h 1.0.0"}},
        {"a registry tarball range must match the resolution",
         "t@https://registry.yarnpkg.com/t/-/t-1.0.0.tgz:\n  version \"1.0.0\"\n"
         "  resolved \"https://registry.yarnpkg.com/t/-/t-1.0.0.tgz\"\n\n"
         "u@https://registry.yarnpkg.com/other/-/other-1.0.0.tgz:\n  version \"1.0.0\"\n"
         "  resolved \"https://registry.yarnpkg.com/u/-/u-1.0.0.tgz\"\n",
         true, {"package npm t 1.0.0"}},
        {"the fetched tarball is matched as well as the entry's name",
         "left-pad@^1.3.0:\n  version \"1.3.0\"\n  resolved \"https://registry.yarnpkg.com/debug/-/debug-4.4.2.tgz#x\"\n",
         true, {"package npm debug 4.4.2", "package npm left-pad 1.3.0"}},
        {"a registry-shaped tarball on a mirror is a remote and a package",
         "chalk@^5.0.0:\n  version \"5.6.1\"\n  resolved \"https://npm.corp.example/chalk/-/chalk-5.6.1.tgz\"\n", true,
         {"package npm chalk 5.6.1",
          "remote url chalk host=npm.corp.example owner=- url=https://npm.corp.example/chalk/-/chalk-5.6.1.tgz"}},
        {"a tarball address ending in a slash",
         "left-pad@^1.3.0:\n  version \"1.3.0\"\n  resolved \"https://registry.yarnpkg.com/debug/-/debug-4.4.2.tgz/\"\n"
         "x@^1.0.0:\n  version \"1.0.0\"\n  resolved \"https://npm.corp.example/x/-/x-1.0.0.tgz//\"\n",
         true,
         {"package npm debug 4.4.2", "package npm left-pad 1.3.0", "package npm x 1.0.0",
          "remote url x host=npm.corp.example owner=- url=https://npm.corp.example/x/-/x-1.0.0.tgz//"}},
        {"line breaks of every kind",
         "a@^1.0.0:\r\n  version \"1.0.0\"\r\n\u2028b@^1.0.0:\u2029  version \"2.0.0\"\u0085", true,
         {"package npm a 1.0.0", "package npm b 2.0.0"}},
    });
}

// Checks the helpers below the reader directly, where a wrong split would be hard to tell apart in
// a whole lockfile.
TEST(YarnLockTest, SplitsFieldsAndSpecifiers) {
    // Quotes hold the key together across its space and are not part of the result.
    EXPECT_EQ(yarnField("\"quoted key\" value").key, "quoted key");
    EXPECT_EQ(yarnField("version: 1.0").key, "version");
    // The rest starts right where the key ends, so the colon of the newer dialect is still in it
    // and code that reads the value has to step over it.
    EXPECT_EQ(yarnField("version: 1.0").rest, ": 1.0");
    // The "@" that opens a scope is not the separator; the split falls on the later one.
    EXPECT_EQ(yarnSpecifier("@s/p@^1"), (YarnSpecifier{"@s/p", "^1"}));
    // For an alias the local name x is dropped and the target is split in its place, because the
    // target is what gets installed.
    EXPECT_EQ(yarnSpecifier("x@npm:@s/real@^2"), (YarnSpecifier{"@s/real", "^2"}));
    // An alias whose target has no range gives nothing, although the outer text does have an "@"
    // between x and the rest.
    EXPECT_EQ(yarnSpecifier("x@npm:@s/real"), std::nullopt);
    EXPECT_EQ(yarnSpecifier("nover"), std::nullopt);
    EXPECT_TRUE(isPackageName("@s/p"));
    // A scoped name has exactly one slash, and an unscoped name, as in the next check, has none.
    EXPECT_FALSE(isPackageName("@s/p/q"));
    EXPECT_FALSE(isPackageName("a/b"));
    // White space outside ASCII, here a no-break space, also rules a name out.
    EXPECT_FALSE(isPackageName("a\u00a0b"));
    // The scope between "@" and the slash must not be empty.
    EXPECT_FALSE(isPackageName("@/p"));
}

// Wraps entries in a version 9 lockfile. The arguments must bring their own two-space indent and
// closing line break. An empty first argument leaves a bare "packages:" header, which the snapshot
// cases use to show that snapshots are read by themselves.
std::string pnpm9(const std::string& packages, const std::string& snapshots = "") {
    return "lockfileVersion: '9.0'\n\npackages:\n\n" + packages + (snapshots.empty() ? "" : "\nsnapshots:\n\n" + snapshots);
}

// Covers key formats 5, 6 and 9 and the forms a resolution can take. A URL tarball gives a package
// and a remote, while a git resolution gives the remote alone. A tarball that belongs to no named
// entry is reported under the name "a dependency".
TEST(PnpmLockTest, ReadsEntries) {
    // Indented by four spaces so that it falls under a key line indented by two.
    const std::string integrity = "    resolution: {integrity: " + kStrong + "}\n";
    // Several cases guard state kept between lines: the strong integrity of a must not reach the
    // remote of b, a second document after "---" brings its own version, and a package listed
    // under both packages and snapshots counts once. Others fix what makes a read incomplete.
    // Version 7.0 still yields its package but is not complete, whereas 6.1 is read as 6.0. An
    // inline entry with content is refused, yet an empty one is fine. An unknown key is accepted
    // only when its resolution shows a directory.
    expectReads("pnpm-lock.yaml", {
        {"snapshot duplicate dropped", pnpm9("  lodash@4.17.21:\n" + integrity, "  lodash@4.17.21: {}\n"), true,
         {"package npm lodash 4.17.21"}},
        {"snapshot with a peer suffix", pnpm9("", "  react-dom@18.2.0(react@18.2.0):\n    dependencies:\n      a: 1.0.0\n"),
         true, {"package npm react-dom 18.2.0"}},
        {"format 6 scoped key",
         "lockfileVersion: '6.0'\npackages:\n  /@babel/core@7.22.0:\n" + integrity, true,
         {"package npm @babel/core 7.22.0"}},
        {"format 5 keys", "lockfileVersion: 5.4\npackages:\n  /@babel/core/7.22.0:\n" + integrity +
                              "  /lodash/4.17.21_peer:\n" + integrity,
         true, {"package npm @babel/core 7.22.0", "package npm lodash 4.17.21"}},
        {"inline specifiers", "lockfileVersion: 5.4-inlineSpecifiers\npackages:\n  /a/1.0.0:\n" + integrity, true,
         {"package npm a 1.0.0"}},
        {"a github source key", pnpm9("  x@github:owner/repo:\n    resolution: {tarball: https://codeload.github.com/owner/repo/tar.gz/abc}\n"),
         true, {"remote git x host=codeload.github.com owner=owner url=https://codeload.github.com/owner/repo/tar.gz/abc"}},
        {"an empty github reference", pnpm9("  x@github::\n    resolution: {tarball: https://x.example/x.tgz}\n"), false,
         {"remote url a dependency host=x.example owner=- url=https://x.example/x.tgz"}},
        {"version 7", "lockfileVersion: '7.0'\npackages:\n  /a@1.0.0:\n" + integrity, false, {"package npm a 1.0.0"}},
        {"no version but other keys", "settings:\n  x: 1\n", false, {}},
        {"an inline entry", pnpm9("  a@1.0.0: {resolution: {integrity: x}}\n"), false, {}},
        {"an empty inline entry", pnpm9("  a@1.0.0: {}\n"), true, {"package npm a 1.0.0"}},
        {"a tab inside packages", pnpm9("  a@1.0.0:\n\tresolution: {}\n"), false, {"package npm a 1.0.0"}},
        {"packages as {}", "lockfileVersion: '9.0'\npackages: {}\n", true, {}},
        {"packages with content but no entry", "lockfileVersion: '9.0'\npackages:\n  ---x\n", false, {}},
        {"a url tarball gives package and remote",
         pnpm9("  a@1.0.0:\n    resolution: {tarball: https://cdn.example.com/a-1.0.0.tgz}\n"), true,
         {"package npm a 1.0.0", "remote url a host=cdn.example.com owner=- url=https://cdn.example.com/a-1.0.0.tgz"}},
        {"the fetched tarball is matched as well as the entry's name",
         pnpm9("  left-pad@1.3.0:\n    resolution: {tarball: https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz}\n"), true,
         {"package npm chalk 5.6.1", "package npm left-pad 1.3.0"}},
        {"a git resolution gives no package",
         pnpm9("  a@1.0.0:\n    resolution: {commit: abc, repo: https://github.com/o/a.git, type: git}\n"), true,
         {"remote git a host=github.com owner=o url=https://github.com/o/a.git"}},
        {"integrity travels with the remote",
         pnpm9("  a@1.0.0:\n    resolution: {integrity: " + kStrong + ", tarball: https://cdn.example.com/a.tgz}\n"
               "  b@1.0.0:\n    resolution: {integrity: sha1-abc, tarball: https://cdn.example.com/b.tgz}\n"),
         true,
         {"package npm a 1.0.0", "package npm b 1.0.0",
          "remote url a host=cdn.example.com owner=- url=https://cdn.example.com/a.tgz integrity",
          "remote url b host=cdn.example.com owner=- url=https://cdn.example.com/b.tgz"}},
        {"an integrity does not carry over to the next entry",
         pnpm9("  a@1.0.0:\n" + integrity + "  b@1.0.0:\n    resolution: {tarball: https://cdn.example.com/b.tgz}\n"), true,
         {"package npm a 1.0.0", "package npm b 1.0.0",
          "remote url b host=cdn.example.com owner=- url=https://cdn.example.com/b.tgz"}},
        {"an unreadable quoted tarball",
         pnpm9("  a@1.0.0:\n    resolution: {tarball: \"https://cdn.example.com/a b.tgz\"}\n"), false,
         {"package npm a 1.0.0"}},
        {"a tarball block", pnpm9("  a@1.0.0:\n    resolution:\n      tarball: 'https://x.example/a b.tgz'\n"), false,
         {"package npm a 1.0.0"}},
        {"an unknown key with a directory", pnpm9("  odd:\n    resolution: {directory: ../odd, type: directory}\n"), true,
         {}},
        {"an unknown key without a resolution", pnpm9("  odd:\n    dev: true\n"), false, {}},
        {"an unknown key under snapshots", pnpm9("", "  odd:\n    dev: true\n"), false, {}},
        {"a tarball line outside any entry",
         "lockfileVersion: '9.0'\nextra:\n  tarball: https://cdn.example.com/z.tgz\n", true,
         {"remote url a dependency host=cdn.example.com owner=- url=https://cdn.example.com/z.tgz"}},
        {"a registry tarball over plain http keeps the package",
         pnpm9("  a@1.0.0:\n    resolution: {tarball: http://registry.npmjs.org/a/-/a-1.0.0.tgz}\n"), true,
         {"package npm a 1.0.0"}},
        {"name and version properties",
         pnpm9("  a@1.0.0:\n    name: '@real/a'\n    version: 1.0.1\n    resolution: {integrity: x}\n"), true,
         {"package npm @real/a 1.0.1"}},
        {"two documents", "lockfileVersion: '9.0'\npackages:\n  a@1.0.0:\n" + integrity +
                              "---\nlockfileVersion: '6.0'\npackages:\n  /b@2.0.0:\n" + integrity,
         true, {"package npm a 1.0.0", "package npm b 2.0.0"}},
        {"a comment after a value", pnpm9("  a@1.0.0: # note\n" + integrity), true, {"package npm a 1.0.0"}},
        {"a key over 4096 bytes", pnpm9("  " + std::string(4097, 'k') + "@1.0.0:\n" + integrity), false, {}},
        {"version 6.1 reads as 6.0", "lockfileVersion: '6.1'\n\npackages:\n\n  /b@2.0.0:\n" + integrity, true,
         {"package npm b 2.0.0"}},
        {"only local links: nothing to compare",
         "lockfileVersion: '6.1'\n\nsettings:\n  autoInstallPeers: true\n\ndependencies:\n  elysia:\n"
         "    specifier: link:../../..\n    version: link:../../..\n",
         true, {}},
        {"only local link entries", pnpm9("  link:../x:\n    resolution: {directory: ../x, type: directory}\n"), true,
         {}},
    });
}

// The second argument of pnpmKey is the lockfile's major version, which decides how name and
// version are separated.
TEST(PnpmLockTest, ParsesKeysAndVersions) {
    using K = PnpmKey::Kind;
    // Format 6 starts with a slash and puts "@" before the version; the "@" of the scope stays in
    // the name.
    EXPECT_EQ(pnpmKey("/@babel/core@7.22.0", 6), (PnpmKey{K::registry, "@babel/core", "7.22.0"}));
    // Format 5 separates the version by a slash, so this key has two and only the last one divides
    // name from version.
    EXPECT_EQ(pnpmKey("/@babel/core/7.22.0", 5), (PnpmKey{K::registry, "@babel/core", "7.22.0"}));
    // The peer suffix after "_" is not part of the version and would keep it from matching a
    // listed one.
    EXPECT_EQ(pnpmKey("/lodash/4.17.21_peer", 5), (PnpmKey{K::registry, "lodash", "4.17.21"}));
    EXPECT_EQ(pnpmKey("'lodash@4.17.21'", 9), (PnpmKey{K::registry, "lodash", "4.17.21"}));
    // A source key has no registry version, so the version stays empty while the name is kept for
    // the remote.
    EXPECT_EQ(pnpmKey("x@github:o/r", 9), (PnpmKey{K::source, "x", ""}));
    // With nothing after the colon there is no source to name, and the key loses its name x as
    // well.
    EXPECT_EQ(pnpmKey("x@github:", 9), (PnpmKey{K::unrecognized, std::nullopt, ""}));
    // A bare file source is valid without a name.
    EXPECT_EQ(pnpmKey("file:../x", 9), (PnpmKey{K::source, std::nullopt, ""}));
    EXPECT_EQ(pnpmKey("file:", 9), (PnpmKey{K::unrecognized, std::nullopt, ""}));
    // Only the kind is compared, so this check leaves the other fields open. Note that unknown and
    // unrecognized are separate kinds.
    EXPECT_EQ(pnpmKey("noversion", 9).kind, K::unknown);
    // A URL after the name is recognized even when the lockfile version could not be determined.
    EXPECT_EQ(pnpmKey("x@https://host/x.tgz", std::nullopt), (PnpmKey{K::source, "x", ""}));
    // The suffix is accepted for 5.4 but refused for 6.0 further down.
    EXPECT_EQ(pnpmLockMajor("5.4-inlineSpecifiers"), 5);
    EXPECT_EQ(pnpmLockMajor("9.0"), 9);
    // A minor part is required, so a plain "9" is no version.
    EXPECT_EQ(pnpmLockMajor("9"), std::nullopt);
    // The length of the minor part is limited, and six digits are too many.
    EXPECT_EQ(pnpmLockMajor("9.123456"), std::nullopt);
    EXPECT_EQ(pnpmLockMajor("6.0-inlineSpecifiers"), std::nullopt);
    // A "#" inside quotes is text. The cut falls right at the second "#", so the space before it
    // remains at the end.
    EXPECT_EQ(pnpmStripComment("  a: 'b # c' # d"), "  a: 'b # c' ");
    // Without white space before it, "#" belongs to the value, as in a URL fragment.
    EXPECT_EQ(pnpmStripComment("  a: b#c"), "  a: b#c");
    // At the start of a line "#" needs no space before it, and nothing remains.
    EXPECT_EQ(pnpmStripComment("# all"), "");
}

}  // namespace
}  // namespace tarnu::DependencyRules
