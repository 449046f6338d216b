/*
 * Tests the dependency pass from its parts up to whole projects. Hand-made Package, Remote and
 * RootPackage records go straight to the functions that turn them into hits, single files go
 * through readDependencyFile, and complete test projects go through findings. The readers append
 * to lists and to a set of read paths that the caller owns, and pinReleases works on those
 * afterwards. Tests of the full pass write their files, take a snapshot, walk it and then ask for
 * findings, with time taken from the project's own clock.
 */
#include "repo/deps/dependency_pass.h"

#include <gtest/gtest.h>

#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using namespace DependencyRules;
using E = KnownBadPackages::Ecosystem;
using Match = KnownBadPackages::Match;

const std::string kStrongHash =
    "sha512-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
const std::string kRelease = "https://github.com/acme/tool/releases/download/v1/tool-1.0.0.tgz";

// Builds a version 3 npm lockfile with one installed package. An empty integrity leaves the field
// out instead of writing an empty string, and trailingComma ends the packages object in "},}",
// which strict JSON forbids.
std::string npmLock(const std::string& integrity, bool trailingComma = false) {
    std::string entry = R"("node_modules/tool":{"version":"1.0.0","resolved":")" + kRelease + "\"";
    if (!integrity.empty()) entry += R"(,"integrity":")" + integrity + "\"";
    entry += "}";
    return R"({"lockfileVersion":3,"packages":{"":{"name":"p"},)" + entry + (trailingComma ? "," : "") + "}}";
}

const std::string kManifest = R"({"name":"p","dependencies":{"tool":")" + kRelease + "\"}}";

Package pkg(E eco, std::string name, std::optional<std::string> version, std::string file) {
    return Package{eco, std::move(name), std::move(version), std::move(file)};
}

// Other fields keep their defaults until a test sets them. The file shapes the expected trigger:
// package.json leads to "npm install", Cargo.toml to "cargo build" and requirements.txt to "pip
// install".
Remote remote(Source source, std::string what, std::string file = "package.json") {
    Remote r;
    r.source = source;
    r.what = std::move(what);
    r.file = std::move(file);
    return r;
}

// Every text a dependency hit shows, one row per kind of hit.
TEST(DependencyHits, TextsOfEveryKindOfHit) {
    // The first table is the npm one. A line with just a name reports the whole package (evil),
    // while a line with a version reports that release (half at 1.0.0).
    const KnownBadPackages tables("evil\nhalf\t1.0.0\t\tMAL-1\n", "", "", "");
    // The version also picks the package: without one the root is evil and matches by name, with
    // 1.0.0 it is half and matches by release. at(0) throws if no hit comes back, so a missing hit
    // fails the test cleanly.
    const auto rootHit = [&](std::optional<std::string> version, bool isPrivate) {
        return rootFindings({RootPackage{version ? "half" : "evil", version, isPrivate, "package.json"}}, tables).at(0);
    };
    Remote lookalike = remote(Source::git, "lib");
    lookalike.setOwner("faceb00k");
    lookalike.setImitates("facebook");
    Remote release = remote(Source::release, "tool");
    release.installs = true;
    Remote installs = remote(Source::url, "blob");
    installs.installs = true;
    Remote gitRemote = remote(Source::git, "g", "Cargo.toml");
    Remote download = remote(Source::insecure, "dl", "requirements.txt");

    struct Row {
        std::string name;
        RepoHit hit;
        std::string rule;
        std::string why;
        std::optional<std::string> trigger;
        RiskLevel risk;
    };
    // Foo_Bar and foo-bar are one PyPI package, so their records must merge into one hit that
    // keeps the first spelling and joins the versions as 1.0,2.0. The two records for evil merge
    // as well, but there the text counts lockfiles instead of listing versions. Risk drops from
    // high to medium when the root is private or a release match is unconfirmed.
    const std::vector<Row> rows = {
        {"root whole-name", rootHit(std::nullopt, false), "D1/root",
         "is evil, a package reported as malicious (OSV)", std::nullopt, RiskLevel::high},
        {"root release", rootHit("1.0.0", false), "D1/root",
         "is half@1.0.0, a release reported as malicious (OSV)", std::nullopt, RiskLevel::high},
        {"root private", rootHit(std::nullopt, true), "D1/root",
         "is named evil, a name reported as malicious (OSV), and is marked private", std::nullopt, RiskLevel::medium},
        {"whole name, two lockfiles",
         wholeNameFindings({pkg(E::npm, "evil", "1.0.0", "yarn.lock"), pkg(E::npm, "evil", "2.0.0", "a/package-lock.json")})
             .at(0),
         "D1", "depends on evil, reported as malicious (OSV) \u00b7 2 lockfiles",
         "npm install \u00b7 evil \u00b7 2 lockfiles", RiskLevel::high},
        {"release, confirmed",
         releaseFindings({{pkg(E::pypi, "Foo_Bar", "1.0", "poetry.lock"), Match{false, "MAL-2", false}},
                          {pkg(E::pypi, "foo-bar", "2.0", "poetry.lock"), Match{false, "MAL-2", false}}})
             .at(0),
         "D1/version", "uses Foo_Bar@1.0,2.0 (MAL-2), a release reported to download or run malware (OSV)",
         "pip install \u00b7 Foo_Bar@1.0,2.0 (MAL-2)", RiskLevel::high},
        {"release, unconfirmed",
         releaseFindings({{pkg(E::crates, "c", "1.x", "Cargo.lock"), Match{false, std::nullopt, true}}}).at(0),
         "D1/version",
         "uses c@1.x. Some releases of c are reported as malicious (OSV), and Tarnu couldn't tell whether this one is "
         "among them.",
         "cargo build \u00b7 c@1.x", RiskLevel::medium},
        {"look-alike", hit(lookalike), "D2/lookalike", "lib comes from github.com/faceb00k, which imitates facebook",
         "npm install \u00b7 lib", RiskLevel::high},
        {"release with install script", hit(release), "D2/release",
         "tool is downloaded from a GitHub release instead of the registry and runs an install script",
         "npm install \u00b7 tool", RiskLevel::high},
        {"install script", hit(installs), "D2/install", "blob comes from outside the registry and runs an install script",
         "npm install \u00b7 blob", RiskLevel::medium},
        {"git", hit(gitRemote), "D2", "g comes from a git repository instead of the registry", "cargo build \u00b7 g",
         RiskLevel::low},
        {"direct download", hit(download), "D2", "dl comes from a direct download instead of the registry",
         "pip install \u00b7 dl", RiskLevel::medium},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.hit.rule, row.rule);
        EXPECT_EQ(row.hit.why, row.why);
        EXPECT_EQ(row.hit.trigger, row.trigger);
        EXPECT_EQ(row.hit.risk, row.risk);
        EXPECT_EQ(row.hit.family, RepoHit::Family::dependency);
    }
}

TEST(DependencyHits, GroupsIdentitiesAndEvidence) {
    // One package in two lockfiles makes one hit. b/yarn.lock sorts before yarn.lock, so it
    // becomes the hit's file although it is passed second. The identities stay apart, one for
    // version 1.0.0 and one for the record without a version.
    const auto whole =
        wholeNameFindings({pkg(E::npm, "evil", "1.0.0", "yarn.lock"), pkg(E::npm, "evil", std::nullopt, "b/yarn.lock")});
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].file, "b/yarn.lock");
    EXPECT_EQ(whole[0].evidenceFiles, (std::vector<std::string>{"b/yarn.lock", "yarn.lock"}));
    EXPECT_EQ(whole[0].badIDs.size(), 2u);
    // The literal digests fix the exact identity strings, so a change to what goes into them or
    // how it is hashed fails here.
    EXPECT_EQ(RepoScanner::badIdentity(FindingKind::repoMaliciousDependency, E::npm, "evil", std::nullopt, std::nullopt),
              "repoMaliciousDependency/d3953dadded539d10da7d00dd327583331385a24622803389b8fc03a82f51656");
    EXPECT_EQ(RepoScanner::badIdentity(FindingKind::repoCompromisedVersion, E::pypi, "Foo_Bar", "1", "M"),
              "repoCompromisedVersion/ce134719dff235e7a77cbb4b744c32a983466c3e5c81bc1422e0318e68c0a5f3");

    // The third Match field marks a match as unconfirmed. Both records share package, file and
    // report ID, so they compete within one group.
    const auto unconfirmed = releaseFindings({{pkg(E::npm, "x", "1", "yarn.lock"), Match{false, "A", true}},
                                              {pkg(E::npm, "x", "2", "yarn.lock"), Match{false, "A", false}}});
    ASSERT_EQ(unconfirmed.size(), 1u);
    EXPECT_EQ(unconfirmed[0].version, "2");  // only the confirmed match is reported
    EXPECT_FALSE(unconfirmed[0].versionUnconfirmed);
    EXPECT_EQ(unconfirmed[0].risk, RiskLevel::high);  // one confirmed bad release is enough to hold
    EXPECT_EQ(unconfirmed[0].badIDs.size(), 1u);

    // The root lockfile sorts before package.json and carries the hit.
    const KnownBadPackages tables("evil\n", "", "", "");
    // '-' comes before '.' in ASCII, which is why package-lock.json wins over package.json
    // although it is passed last.
    const auto roots = rootFindings({RootPackage{"evil", "1.0.0", false, "package.json"},
                                     RootPackage{"evil", "1.0.0", false, "package-lock.json"}},
                                    tables);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].file, "package-lock.json");
    EXPECT_TRUE(roots[0].evidenceIncomplete);
    EXPECT_TRUE(rootFindings({RootPackage{"evil", std::nullopt, true, "package.json"}}, tables)[0].badIDs.empty());
}

TEST(DependencyHits, StrongestRemoteAndReleaseParts) {
    Remote release = remote(Source::release, "tool");
    release.installs = true;
    release.url = kRelease;
    release.sameOwner = true;
    const Remote insecure = remote(Source::insecure, "dl", "a.txt");
    // The high-risk release has to win although the medium-risk insecure remote comes first, so
    // the choice rests on risk and not on input order.
    const auto strongest = remoteFinding({insecure, release});
    ASSERT_TRUE(strongest);
    EXPECT_EQ(strongest->rule, "D2/release");
    EXPECT_EQ(strongest->highIDs, (std::set<std::string>{"repoUntrustedSource/D2/release"}));
    EXPECT_TRUE(strongest->evidenceIncomplete);  // the medium insecure remote differs
    ASSERT_TRUE(strongest->release);
    EXPECT_EQ(strongest->release->owner, "acme");
    EXPECT_EQ(strongest->release->tag, "v1");
    EXPECT_TRUE(strongest->release->sameOwner);

    // Equal risk: the smaller file path wins.
    EXPECT_EQ(remoteFinding({remote(Source::git, "a", "z/Cargo.toml"), remote(Source::git, "b", "a/Cargo.toml")})->file,
              "a/Cargo.toml");
    EXPECT_EQ(hit(remote(Source::url, std::string(aDependency))).package, std::nullopt);
    EXPECT_EQ(hit(remote(Source::url, std::string(pipIndex))).reason, std::nullopt);
    EXPECT_EQ(releaseParts("https://github.com/o/r/releases/download/t"), std::nullopt);
    EXPECT_EQ(releaseParts("https://example.com/o/r/releases/download/t/x"), std::nullopt);
    EXPECT_EQ(releaseParts("http://github.com/o/r/releases/download/t/x"), (ReleaseParts{"o", "r", "t"}));
}

TEST(DependencyDispatch, NamesLimitsAndCountedLockfiles) {
    // The folder is ignored and case matters. A requirements file needs both the start of the name
    // and the .txt ending: dev-requirements.txt fails the first and requirements.in the second.
    for (const auto& [path, reads] : std::vector<std::pair<std::string, bool>>{{"requirements-dev.txt", true},
                                                                              {"a/requirements.txt", true},
                                                                              {"requirements.in", false},
                                                                              {"dev-requirements.txt", false},
                                                                              {"Package.json", false},
                                                                              {"x/go.sum", true}})
        EXPECT_EQ(RepoScanner::readsDependencies(path), reads) << path;

    testing::Project project;
    auto snapshot = project.snapshot();
    EXPECT_EQ(lockfileCap("a/Cargo.lock", *snapshot), snapshot->caps.lockfile);
    EXPECT_EQ(lockfileCap("Cargo.toml", *snapshot), std::nullopt);

    std::vector<RootPackage> roots;
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    std::vector<DependencySourceLocations::CargoSource> sources;
    std::set<std::string> read;
    // This text is not a usable yarn lockfile. The failed read must leave an entry with the path
    // in skipped and none in read, because pinReleases later relies on that set.
    readDependencyFile("w/yarn.lock", "x y\n", roots, packages, remotes, sources, *snapshot, read);
    EXPECT_EQ(snapshot->skipped, (std::vector<std::string>{"dependency-projection:w/yarn.lock"}));
    EXPECT_TRUE(read.empty());

    // A strongly hashed release in a lockfile that is not plain JSON does not count as read.
    readDependencyFile("package-lock.json", npmLock(kStrongHash, true), roots, packages, remotes, sources, *snapshot, read);
    EXPECT_FALSE(read.contains("package-lock.json"));
    // The same trailing comma without an integrity value does count as read, so the comma alone
    // does not rule a lockfile out.
    readDependencyFile("b/package-lock.json", npmLock("", true), roots, packages, remotes, sources, *snapshot, read);
    EXPECT_TRUE(read.contains("b/package-lock.json"));
    EXPECT_EQ(roots.size(), 1u);  // only the root file was offered to the root reader
    readDependencyFile("Cargo.toml", "[dependencies]\nx = { git = \"https://github.com/a/x\" }\n", roots, packages,
                       remotes, sources, *snapshot, read);
    EXPECT_FALSE(sources.empty());
    EXPECT_EQ(snapshot->skipped.size(), 1u);
}

struct PinCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    bool pinned;
};

TEST(ReleasePinning, LockfilesBesideTheManifest) {
    // In these cases a release is pinned when a lockfile in the manifest's own folder gives it a
    // strong hash. A bun.lockb beside it undoes that even though package-lock.json is complete,
    // and a lockfile one folder down does not help the manifest above.
    const std::vector<PinCase> cases = {
        {"pinned by a complete lockfile", {{"package-lock.json", npmLock(kStrongHash)}}, true},
        {"lockfile without integrity", {{"package-lock.json", npmLock("")}}, false},
        {"no lockfile", {}, false},
        {"binary lockfile beside", {{"package-lock.json", npmLock(kStrongHash)}, {"bun.lockb", "x"}}, false},
        {"lockfile in another folder", {{"sub/package-lock.json", npmLock(kStrongHash)}}, false},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Project project;
        project.file("package.json", kManifest);
        for (const auto& [path, text] : c.files) project.file(path, text);
        auto snapshot = project.snapshot();
        snapshot->walk(project.clock.now() + seconds(5));
        std::vector<RootPackage> roots;
        std::vector<Package> packages;
        std::vector<Remote> remotes;
        std::vector<DependencySourceLocations::CargoSource> sources;
        std::set<std::string> read;
        // The manifest is read first so that remotes.front(), checked below, is its release and
        // not one from a lockfile.
        readDependencyFile("package.json", kManifest, roots, packages, remotes, sources, *snapshot, read);
        // The binary lockfile is not handed to a reader, so pinReleases can learn of it only
        // through the snapshot.
        for (const auto& [path, text] : c.files)
            if (path != "bun.lockb") readDependencyFile(path, text, roots, packages, remotes, sources, *snapshot, read);
        // Has to follow all the reads, since it judges the collected remotes by the set of files
        // already read.
        pinReleases(remotes, read, *snapshot);
        ASSERT_FALSE(remotes.empty());
        EXPECT_EQ(remotes.front().pinned, c.pinned);
        EXPECT_TRUE(snapshot->told.contains("exists|package-lock.json"));
    }
}

TEST(ReleasePinning, OwnerOfTheOrigin) {
    // All three address forms give the owner in lower case, and blanks around the address are
    // ignored. An owner without a repository name gives nothing, nor does another host.
    for (const auto& [address, owner] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"git@github.com:Acme/tool.git", "acme"},
             {"ssh://git@github.com/Acme/tool.git", "acme"},
             {" https://github.com/Acme/tool ", "acme"},
             {"https://github.com/Acme", std::nullopt},
             {"https://github.com/Acme/", std::nullopt},
             {"https://gitlab.com/Acme/tool", std::nullopt}})
        EXPECT_EQ(ownerOfOrigin(address), owner) << address;

    testing::Project project;
    // With two origin sections in one file the later one wins. The submodule names an origin too,
    // and its owner must not be taken.
    project.file(".git/config",
                 "[remote \"origin\"]\n\turl = https://github.com/first/a\n[remote \"origin\"]\n\turl = git@github.com:Later/b\n");
    project.file(".git/modules/sub/config", "[remote \"origin\"]\n\turl = https://github.com/sub/c\n");
    auto snapshot = project.snapshot();
    snapshot->observedGitDirs = std::vector<std::string>{".git", ".git/modules/sub"};
    EXPECT_EQ(projectOwner(*snapshot), "later");
}

TEST(DependencyPass, ProjectOwnerIgnoresIncludedFiles) {
    testing::Project project;
    project.file(".git/HEAD", "ref: refs/heads/main\n");
    // The include is not followed, so the answer comes from the url in this file. Unlike the test
    // above, this one leaves observedGitDirs to the walk.
    project.file(".git/config", "[include]\n\tpath = extra.cfg\n[remote \"origin\"]\n\turl = https://github.com/own/a\n");
    project.file(".git/extra.cfg", "[remote \"origin\"]\n\turl = https://github.com/included/b\n");
    auto snapshot = project.snapshot();
    snapshot->walk(project.clock.now() + seconds(5));
    EXPECT_EQ(projectOwner(*snapshot), "own");
    testing::Project none;
    auto empty = none.snapshot();
    EXPECT_EQ(projectOwner(*empty), std::nullopt);
}

// Each run takes a fresh snapshot, so files added between two runs are seen by the second. loads
// and uncompared carry over from run to run, while gaps holds just the last run's skipped entries.
struct PassFixture {
    testing::Project project;
    int loads = 0;
    std::int64_t uncompared = 0;
    std::vector<RepoHit> run(const std::string& npm = "evil\n", const std::string& pypi = "") {
        auto snapshot = project.snapshot();
        snapshot->walk(project.clock.now() + seconds(5));
        gaps.clear();
        // The tables come through a callback so that the pass can do without loading them, and
        // counting the calls lets a test prove it.
        auto hits = findings(*snapshot, uncompared, [&] {
            ++loads;
            return KnownBadPackages(npm, pypi, "", "");
        });
        gaps = snapshot->skipped;
        return hits;
    }
    std::vector<std::string> gaps;
};

TEST(DependencyPass, BinaryLockfileAlone) {
    PassFixture f;
    f.project.file("bun.lockb", "\x01\x02");
    const auto hits = f.run();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rule, "D3");
    EXPECT_EQ(hits[0].risk, RiskLevel::low);
    EXPECT_EQ(hits[0].why, "dependencies are in a binary lockfile Tarnu cannot read");
    // There is no readable package to compare, so the tables must stay unloaded.
    EXPECT_EQ(f.loads, 0);

    // A readable lockfile, even in another folder and without packages, is enough to drop the D3
    // hit.
    f.project.file("sub/bun.lock", "{}");
    EXPECT_TRUE(f.run().empty());
}

TEST(DependencyPass, MatchesAndCountsUncomparedNames) {
    PassFixture f;
    const std::string pypi = "half\t1.0\t\tMAL-3\n";
    // Neither name has a version. half is listed for release 1.0 only, so it cannot be compared
    // and counts as uncompared, while Foo_Bar is not in the table and does not count.
    f.project.file("requirements.txt", "half\nFoo_Bar\n");
    f.project.file("fixtures/package-lock.json", "{}");  // never read
    f.project.file("a/b/yarn.lock",
                   "evil@^1.0.0:\n  version \"1.0.0\"\n  resolved \"https://registry.yarnpkg.com/evil/-/evil-1.0.0.tgz\"\n");
    auto hits = f.run("evil\n", pypi + "");
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(f.uncompared, 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rule, "D1");
    EXPECT_EQ(hits[0].file, "a/b/yarn.lock");

    // The same name pinned elsewhere leaves nothing uncompared.
    f.project.file("poetry.lock", "[[package]]\nname = \"half\"\nversion = \"2.0\"\n");
    // run does not reset the counter, which still holds 1 from the first run.
    f.uncompared = 0;
    hits = f.run("evil\n", pypi);
    EXPECT_EQ(f.uncompared, 0);
}

TEST(DependencyPass, DeadlineStopsTheWalkedFiles) {
    PassFixture f;
    f.project.file("deep/yarn.lock",
                   "evil@^1.0.0:\n  version \"1.0.0\"\n  resolved \"https://registry.yarnpkg.com/evil/-/evil-1.0.0.tgz\"\n");
    auto snapshot = f.project.snapshot();
    snapshot->walk(f.project.clock.now() + seconds(5));
    // The clock jumps after the walk, so the file is already listed when the deadline passes. The
    // same lockfile gives a D1 hit in the test above; here the deadline entry explains the empty
    // result.
    f.project.clock.advance(seconds(20));
    std::int64_t uncompared = 0;
    const auto hits = findings(*snapshot, uncompared, [] { return KnownBadPackages("evil\n", "", "", ""); });
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(snapshot->skipped, (std::vector<std::string>{"deadline"}));
}

}  // namespace
}  // namespace tarnu
