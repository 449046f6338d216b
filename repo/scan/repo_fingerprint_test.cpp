/*
 * Builds small projects on disk and checks the stamp lines and fingerprints made from them. Exact
 * lines and one fixed digest pin the format, while a plain lstat of every path serves as the
 * reference for the faster lookups through a root listing and held folders. Other tests change the
 * project between calls to see which changes count, and take permissions away or add links to see
 * when a stamp is refused or never repeats. Several expectations need a volume whose change times
 * are trusted, since fingerprint and trustedFingerprint measure that themselves.
 */
#include "repo/scan/repo_fingerprint.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_test_fixture.h"
#include "repo/scan/repo_tool_config_names.h"
#include "repo/scan/repo_unchecked_summary.h"

namespace tarnu {
namespace {

using testing::Project;
using Strings = std::vector<std::string>;

// A stamped link whose target lies outside the project stamps only itself,
// so a change of the target would go unnoticed: such links are named.
TEST(RepoFingerprint, StampedLinksLeavingTheProject) {
    // `leaving` is the stamped path expected back, or none when no stamped link leaves the
    // project.
    struct Case {
        const char* name;
        std::function<void(Project&)> build;
        std::optional<std::string> leaving;
    };
    // The folder lies beside the project root, below the same temporary folder, so it is outside
    // the project yet goes away with the fixture. Its canonical path is used as the link text.
    const auto outside = [](Project& p) {
        const auto folder = std::filesystem::canonical(p.dir.path()) / "outside";
        std::filesystem::create_directories(folder);
        return folder;
    };
    // A link counts as leaving when its resolved target is neither the real root nor below it, or
    // when it cannot be resolved at all, which is why the dangling link is named too. The link to
    // "docs" goes unnamed because only stamped paths are looked at.
    const std::vector<Case> cases = {
        {"no links", [](Project& p) { p.file("package.json", "{}"); }, std::nullopt},
        {"a file out of the project",
         [&](Project& p) {
             const auto folder = outside(p);
             p.dir.write("outside/package.json", "{}");
             p.link("package.json", (folder / "package.json").string());
         },
         "package.json"},
        {"a relative link climbing out", [](Project& p) {
             p.dir.write("other.json", "{}");
             // The relative text climbs from the project root to the folder above it; only the
             // resolved target shows that it leaves.
             p.link("package.json", "../other.json");
         },
         "package.json"},
        {"a folder out of the project", [&](Project& p) { p.link(".vscode", outside(p).string()); }, ".vscode"},
        {"a dangling link", [](Project& p) { p.link(".mcp.json", "missing.json"); }, ".mcp.json"},
        {"a link inside the project",
         [](Project& p) {
             p.file("lib/pkg.json", "{}");
             p.link("package.json", "lib/pkg.json");
         },
         std::nullopt},
        {"an unstamped link out", [&](Project& p) { p.link("docs", outside(p).string()); }, std::nullopt},
    };
    for (const auto& c : cases) {
        Project p;
        c.build(p);
        EXPECT_EQ(RepoScanner::stampedLinkLeavingProject(p.url()), c.leaving) << c.name;
        // The snapshot must agree with the direct answer: its skipped list has the note exactly
        // when a path is expected, looked for once uncheckedHits has run.
        auto s = p.snapshot();
        s->uncheckedHits();
        EXPECT_EQ(std::find(s->skipped.begin(), s->skipped.end(), "refused-external-stamped-link") != s->skipped.end(),
                  c.leaving.has_value())
            << c.name;
    }
}

TEST(RepoFingerprint, StampedSetAndToolConfigurationNames) {
    const auto& names = TriggerMap::toolConfigNames();
    // The counts and positions pin the table, so adding, removing or moving a name has to be
    // matched here.
    EXPECT_EQ(names.size(), 433u);
    EXPECT_EQ(names.front(), "postcss.config.js");
    EXPECT_EQ(names[6], ".postcss.config.js");
    EXPECT_EQ(names[420], "setup.py");
    EXPECT_EQ(names.back(), ".storybook/main.tsx");
    const auto& stamped = RepoScanner::stampedManifests();
    // The 60 fixed names and the 433 tool names make 493; names found in both, such as setup.py,
    // are kept once, which leaves 490.
    EXPECT_EQ(stamped.size(), 490u);
    // Order matters beyond looks: the merge with the watched paths and the binary searches below
    // both rely on it.
    EXPECT_TRUE(std::is_sorted(stamped.begin(), stamped.end()));
    for (const char* p : {"truffle.js", "truffle.config.js", "karma.conf.cts", "node_modules/.cache", ".git/hooks"})
        EXPECT_TRUE(std::binary_search(stamped.begin(), stamped.end(), p)) << p;
}

TEST(RepoFingerprint, EmptyFolderGolden) {
    Project p;
    // With nothing in the project every line is the path and "|-", without times or inodes, so the
    // digest is the same on every machine. A change to the stamped set or to the line format
    // changes this value.
    EXPECT_EQ(RepoScanner::fingerprint(p.url(), {}), "d568b2a644ebe6c9a7e986f450608245");
    EXPECT_EQ(RepoScanner::trustedFingerprint(p.url(), {}), "d568b2a644ebe6c9a7e986f450608245");
}

TEST(RepoFingerprint, ChangesWithStampedMetadataOnly) {
    Project p;
    p.file("package.json", "{}");
    p.file("src/index.js", "1");
    const auto first = RepoScanner::fingerprint(p.url(), {});
    EXPECT_EQ(RepoScanner::fingerprint(p.url(), {}), first);
    // An unwatched file changes nothing.
    p.file("src/index.js", "22");
    EXPECT_EQ(RepoScanner::fingerprint(p.url(), {}), first);
    // Watching one more path adds a line to the digest, so the result differs although nothing on
    // disk changed.
    EXPECT_NE(RepoScanner::fingerprint(p.url(), {"src/index.js"}), first);
    // A new stamped file, and a change of a stamped file, change it.
    p.file("yarn.lock", "");
    const auto second = RepoScanner::fingerprint(p.url(), {});
    EXPECT_NE(second, first);
    // The size goes from 2 to 7 bytes, so the line differs even if both writes fall on the same
    // clock tick.
    p.file("package.json", "{\"a\":1}");
    EXPECT_NE(RepoScanner::fingerprint(p.url(), {}), second);
}

TEST(RepoFingerprint, StampLinesAndOrder) {
    Project p;
    p.folder(".vscode");
    p.file("go.mod", "module x");
    // Passing false keeps content digests out of the lines whatever the volume. The paths are out
    // of order on purpose, which stamps allows.
    const auto stamps = RepoScanner::stamps({"go.mod", ".vscode", "absent"}, p.url(), false);
    EXPECT_EQ(stamps.at("absent"), "absent|-\n");
    EXPECT_TRUE(stamps.at(".vscode").starts_with(".vscode|dir:"));
    struct ::stat st {};
    ::lstat((p.root / "go.mod").c_str(), &st);
    // The fields are size, modification time, change time and inode; "module x" is 8 bytes.
    // Nanoseconds are not padded, so 12 seconds and 5 nanoseconds read "12.5".
    EXPECT_EQ(stamps.at("go.mod"), "go.mod|8|" + std::to_string(st.st_mtim.tv_sec) + "." +
                                       std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ctim.tv_sec) +
                                       "." + std::to_string(st.st_ctim.tv_nsec) + "|" + std::to_string(st.st_ino) +
                                       "\n");
    // The map sorts by path, so the order in which paths were asked for cannot reach the digest.
    const auto reversed = RepoScanner::stamps({"absent", ".vscode", "go.mod"}, p.url(), false);
    EXPECT_EQ(RepoScanner::fingerprintText(stamps), RepoScanner::fingerprintText(reversed));
    // Weak times add a content digest to regular files.
    const auto weak = RepoScanner::stamps({"go.mod"}, p.url(), true);
    // The metadata is the same in both lines, so the content digest alone accounts for the 17
    // extra characters.
    EXPECT_EQ(weak.at("go.mod").size(), stamps.at("go.mod").size() + 17);
}

// The stamps of every path looked up on its own, whole, as lstat sees it:
// what the fingerprint must keep answering however it finds the entries.
RepoScanner::StampMap lookedUpOneByOne(const std::filesystem::path& root, const Strings& paths) {
    RepoScanner::StampMap out;
    // Folders are opened refusing links in any component, so they need the real root; a link above
    // the project would otherwise make each of them unreadable.
    const std::string real = std::filesystem::canonical(root).string();
    for (const std::string& p : paths) {
        struct ::stat st {};
        if (::lstat((root.string() + "/" + p).c_str(), &st) != 0) {
            // ENOTDIR counts as missing too: it is what a path below a regular file gives. The
            // bare "unreadable" equals no line the scanner makes, as those carry the path and a
            // fresh part, so a case holding such an entry fails the comparison.
            out.emplace(p, errno == ENOENT || errno == ENOTDIR ? RepoPathRules::stampLine(p, std::nullopt, std::nullopt)
                                                               : "unreadable");
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const auto folder = RepoPathRules::folderStat(real + "/" + p);
            if (!folder) {
                out.emplace(p, "unreadable");
                continue;
            }
            // The line is made from the folder as opened, as the scanner does, not from the lstat
            // before it.
            st = *folder;
        }
        out.emplace(p, RepoPathRules::stampLine(p, st, std::nullopt));
    }
    return out;
}

// Stamps are found from one listing of the root where it proves a name
// missing; every line, and so the fingerprint, stays what looking each path
// up on its own gives, whatever the root holds.
TEST(RepoFingerprint, StampsEqualPathByPathLookups) {
    struct Case {
        const char* name;
        std::function<void(Project&)> build;
    };
    const std::vector<Case> cases = {
        {"an empty root", [](Project&) {}},
        {"files, folders and links",
         [](Project& p) {
             p.file("package.json", "{}");
             p.file(".vscode/tasks.json", "{}");
             p.folder(".cursor");
             p.file("src/index.js", "1");
             p.link(".npmrc", "package.json");
             p.link(".devcontainer", "src");
             p.link("yarn.lock", "missing.lock");
         }},
        {"nested names under a file and under a missing folder",
         [](Project& p) {
             // The stamped .vscode/tasks.json now lies below a regular file, so its lookup must
             // end as missing and not as unreadable.
             p.file(".vscode", "a file where a folder is stamped");
             p.file(".claude", "x");
             p.file("gradle/wrapper/gradle-wrapper.properties", "x");
         }},
        {"names that differ in letter case only",
         [](Project& p) {
             // The listing folds case, so "Package.json" keeps it from ruling out "package.json";
             // the file system's own lookup then decides.
             p.file("Package.json", "{}");
             p.file("CARGO.TOML", "x");
             p.folder(".VSCode");
         }},
        {"a name outside ASCII in the root",
         [](Project& p) {
             // One byte outside ASCII makes the whole listing unusable, so even plain names are
             // looked up.
             p.file("pa\xc3\xa7kage.json", "{}");
             p.file("go.mod", "module x");
         }},
        {"entries in stamped folders, nested, after a deeper folder, and through links",
         [](Project& p) {
             // In sorted order src/z.js follows the paths below src/sub, so the deeper folders
             // must be let go and src be the innermost again. src/sub/link cannot be opened as a
             // folder because it is a link; src/sub/link/y.js then has no held parent and is
             // looked up by its whole path from the root.
             p.file("package.json", "{}");
             p.file("src/index.js", "1");
             p.file("src/sub/x.js", "2");
             p.file("src/sub/deep/y.js", "3");
             p.file("src/z.js", "4");
             p.link("src/sub/link", "deep");
             p.link("lib", "src");
             p.file("nested/deeper/file.js", "5");
             // Nothing watched lies below this folder, so it is stamped from its lookup and an
             // access check, without being opened.
             p.folder("src/leaf");
             p.link("src/leaflink", "sub");
         }},
        {"a stamped folder that is a file, and entries under it",
         [](Project& p) {
             p.file("src", "a file where a folder is watched");
             p.folder("nested");
         }},
        {"a root of more names than one listing holds",
         [](Project& p) {
             // 4100 names exceed the 4096 a listing may hold, so it proves nothing and
             // package.json must still be found.
             for (int i = 0; i < 4100; ++i) p.file("f" + std::to_string(i), "");
             p.file("package.json", "{}");
         }},
    };
    // Different spellings of one file, such as "src//index.js" and "src/index.js", are separate
    // paths with a line each. The odd ones also test that a name with a slash or dots is not
    // looked up from a held folder.
    const Strings watched = {"src/index.js", "src", "lib/a.js", "package.json/x", "src/../package.json",
                             "./package.json", "Package.json", "nested/deeper/file.js", "src/sub", "src/sub/x.js",
                             "src/sub/deep", "src/sub/deep/y.js", "src/sub/link", "src/sub/link/y.js", "src/z.js",
                             "lib", "lib/index.js", "nested", "nested/deeper", "src//index.js", "src/./z.js",
                             "src/leaf", "src/leaflink"};
    for (const auto& c : cases) {
        Project p;
        c.build(p);
        Strings all = RepoScanner::stampedManifests();
        all.insert(all.end(), watched.begin(), watched.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        const auto expected = lookedUpOneByOne(p.root, all);
        const auto stamps = RepoScanner::stamps(all, p.url(), false);
        EXPECT_EQ(stamps, expected) << c.name;
        // Here the volume is measured and not given; on one with weak times digests would join the
        // lines and this would not match.
        EXPECT_EQ(RepoScanner::fingerprint(p.url(), watched), RepoScanner::fingerprintText(expected)) << c.name;
        // The watched paths may come in any order, and more than once.
        Strings shuffled(watched.rbegin(), watched.rend());
        shuffled.push_back("src");
        EXPECT_EQ(RepoScanner::fingerprint(p.url(), shuffled), RepoScanner::fingerprintText(expected)) << c.name;
    }
}

TEST(RepoFingerprint, TrustedIsAbsentForWhatCannotBeTrusted) {
    Project p;
    p.file("f");
    p.link("l", "f");
    EXPECT_TRUE(RepoScanner::trustedFingerprint(p.url(), {"f"}));
    // Paths that climb out or start at the top are refused before any lookup, whether or not they
    // exist.
    EXPECT_FALSE(RepoScanner::trustedFingerprint(p.url(), {"../f"}));
    EXPECT_FALSE(RepoScanner::trustedFingerprint(p.url(), {"/f"}));
    EXPECT_FALSE(RepoScanner::trustedFingerprint(p.url(), {"l"}));
    EXPECT_TRUE(RepoScanner::stamps({"l"}, p.url(), false).at("l").starts_with("l|"));
    ::chmod((p.root / "f").c_str(), 0);
    // The mode bits are tested, not whether this process can read the file, so this holds even for
    // a user who bypasses permissions.
    EXPECT_FALSE(RepoScanner::trustedFingerprint(p.url(), {"f"}));
}

TEST(RepoFingerprint, UnreadableFolderNeverRepeats) {
    Project p;
    p.folder("server");
    p.link("api", "server");  // a link is stamped as a link, not a folder
    const auto s1 = RepoScanner::stamps({"api", "server"}, p.url(), false);
    EXPECT_FALSE(s1.at("api").starts_with("api|dir:"));
    if (testing::bypassesFilePermissions()) return;
    p.folder("backend/inner");
    ::chmod((p.root / "backend").c_str(), 0);
    // The parent cannot be searched, so the lookup fails with an error other than "missing", and
    // the line gets a fresh part each time.
    const auto a = RepoScanner::stamps({"backend/inner"}, p.url(), false).at("backend/inner");
    const auto b = RepoScanner::stamps({"backend/inner"}, p.url(), false).at("backend/inner");
    EXPECT_TRUE(a.starts_with("backend/inner|unreadable-"));
    EXPECT_NE(a, b);
    // A folder that cannot be opened, right inside a folder that can and
    // with nothing watched below it, is unreadable too.
    p.folder("held/locked");
    p.folder("held/open");
    ::chmod((p.root / "held/locked").c_str(), 0);
    // "held" is opened and kept because the next path lies below it; "held/locked" has nothing
    // below it and so takes the access check in place of an open.
    const Strings held = {"held", "held/locked", "held/open"};
    const auto c = RepoScanner::stamps(held, p.url(), false);
    EXPECT_TRUE(c.at("held/locked").starts_with("held/locked|unreadable-")) << c.at("held/locked");
    EXPECT_NE(c.at("held/locked"), RepoScanner::stamps(held, p.url(), false).at("held/locked"));
    EXPECT_TRUE(c.at("held/open").starts_with("held/open|dir:"));
}

TEST(RepoFingerprint, ObserveAnswersFromCapturedStamps) {
    Project p;
    p.file("watched.js");
    // The stamps are taken during this call, so the write further down cannot reach them.
    const auto later = RepoScanner::observe(p.url(), {"watched.js"});
    const auto now = RepoScanner::fingerprint(p.url(), {"watched.js"});
    p.file("watched.js", "changed since");
    EXPECT_EQ(later({"watched.js"}), now);
    // watched.js is not a stamped name, so its change leaves the fingerprint of the stamped set
    // alone.
    EXPECT_EQ(later({}), RepoScanner::fingerprint(p.url(), {}));
    EXPECT_EQ(later({"other.js"}), std::nullopt);
    // Any subset, skipping paths between the ones asked for.
    p.file("a.js");
    p.file("b/c.js");
    const std::vector<std::string> all{"a.js", "b", "b/c.js", "watched.js"};
    const auto wide = RepoScanner::observe(p.url(), all);
    // The last subset is in descending order; the paths are sorted before the single forward pass
    // over the stamps, which would otherwise step past a.js.
    for (const std::vector<std::string>& subset : std::vector<std::vector<std::string>>{
             all, {"a.js", "watched.js"}, {"b/c.js"}, {"watched.js", "a.js"}})
        EXPECT_EQ(wide(subset), RepoScanner::fingerprint(p.url(), subset));
    // One path without a stamp voids the whole answer, even though a.js was found and b/d.js does
    // not exist.
    EXPECT_EQ(wide({"a.js", "b/d.js"}), std::nullopt);
}

TEST(RepoFingerprint, GitStampsOfAnOutsideGitFolder) {
    Project p;
    p.dir.write("elsewhere/config", "[core]");
    std::filesystem::create_symlink(std::filesystem::canonical(p.dir.path()) / "elsewhere", p.root / ".git");
    const auto stamps = RepoScanner::stamps({".git/config"}, p.url(), false);
    const std::string real = (std::filesystem::canonical(p.dir.path()) / "elsewhere").string();
    // The line holds the real target and the stamp of the .git link itself, so pointing the link
    // elsewhere changes it, while the outside config file is not read.
    EXPECT_TRUE(stamps.at(".git/config").starts_with(".git/config|refused-link|" + real + "|.git|")) << stamps.at(".git/config");
    EXPECT_TRUE(RepoScanner::externalGitLink(p.url(), false));
    EXPECT_FALSE(RepoScanner::externalGitLink(p.url(), true));
    // With weak times the test is skipped and the path is stamped as it stands.
    EXPECT_TRUE(RepoScanner::stamps({".git/config"}, p.url(), true).at(".git/config").starts_with(".git/config|6|"));
}

}  // namespace
}  // namespace tarnu
