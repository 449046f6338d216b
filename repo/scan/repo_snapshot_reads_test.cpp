/*
 * Checks how one snapshot of a project folder resolves paths, lists folders and reads files, and
 * what it records on the way. The tests build a small project on disk, take a snapshot and compare
 * its answers with its own records: stamps, the told answers, and the skipped tokens and failures
 * for what was left out. These records and memos build up inside one snapshot, so the order of
 * calls within a test matters, and another snapshot is taken where a new view of the disk is
 * needed. Caps, clock and system hooks are set through the fixture to reach limits and failures
 * exactly.
 */
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_carry.h"
#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using testing::Project;
using Strings = std::vector<std::string>;
using Failure = RepoSnapshot::Failure;

// ---- path resolution ----

TEST(RepoSnapshotResolution, FilesAndFoldersStayInsideTheProject) {
    Project p;
    p.file("src/b.txt");
    p.link("a", "src");
    p.link("etc-link", "/etc/hostname");
    p.link("out-and-back", p.dir.path().string() + "/project/src/b.txt");
    p.link("top", ".");
    auto s = p.snapshot();
    // The empty path names the project root. That is a folder, so it fails as a file and comes
    // back unchanged as a directory.
    EXPECT_EQ(s->resolvedFile(""), std::nullopt);
    EXPECT_EQ(s->resolvedDirectory(""), "");
    EXPECT_EQ(s->resolvedFile("src/b.txt"), "src/b.txt");
    EXPECT_EQ(s->resolvedFile("a/b.txt"), "src/b.txt");
    EXPECT_EQ(s->resolvedFile("etc-link"), std::nullopt);
    // The link's text is an absolute path, but its final place lies under the real root, so it
    // resolves to the project's own spelling.
    EXPECT_EQ(s->resolvedFile("out-and-back"), "src/b.txt");
    EXPECT_EQ(s->resolvedFile("a"), std::nullopt);
    EXPECT_EQ(s->resolvedDirectory("a"), "src");
    // A link to the root itself has the real root as its canonical path, which turns into the
    // empty relative path and not into a refusal.
    EXPECT_EQ(s->resolvedDirectory("top"), "");
    // Refusal here rests on the spelling alone: urlFor asks nothing of the disk, and a ".." inside
    // the path is refused even where it would not climb above the root.
    for (const char* bad : {"../x", "/etc", "src/../b.txt"}) {
        EXPECT_EQ(s->urlFor(bad), std::nullopt) << bad;
        EXPECT_EQ(s->resolvedFile(bad), std::nullopt) << bad;
        EXPECT_EQ(s->resolvedDirectory(bad), std::nullopt) << bad;
    }
    // The memo fills from the root down; a linked folder and all below it
    // are unsafe.
    EXPECT_FALSE(s->isSafeDirectory("a/x/y"));
    // Asking for a/x/y judged "a" first and found a link, so a/x took the same answer without a
    // status call. at() throws if the climb left either one out of the memo.
    EXPECT_FALSE(s->safeDirs.at("a"));
    EXPECT_FALSE(s->safeDirs.at("a/x"));
    EXPECT_TRUE(s->isSafeDirectory("src"));
}

TEST(RepoSnapshotResolution, AbsentFoldersAreRememberedPerSnapshot) {
    Project p;
    p.file("src/b.txt");
    p.link("a", "src");
    auto s = p.snapshot();
    // A file lookup judges the file's parent folders and not the file itself, so f.js does not
    // appear among the missing folders below.
    EXPECT_EQ(s->resolvedFile("gone/deeper/f.js"), std::nullopt);
    EXPECT_EQ(s->resolvedDirectory("src/none/x"), std::nullopt);
    EXPECT_EQ(s->missingDirs, (std::unordered_set<std::string>{"gone", "gone/deeper", "src/none", "src/none/x"}));
    // Below a link nothing is taken as absent: the link is followed.
    EXPECT_EQ(s->resolvedFile("a/none/f.js"), std::nullopt);
    // The failed lookup just before judged "a" as not a real folder, yet not as missing. Had it
    // been noted as missing, this lookup would stop before following the link to src.
    EXPECT_EQ(s->resolvedFile("a/b.txt"), "src/b.txt");
    EXPECT_FALSE(s->missingDirs.contains("a/none"));

    // A folder made after the snapshot found it absent stays unresolved in
    // that snapshot, as it does without the memo; the next snapshot finds it.
    p.file("gone/deeper/f.js");
    // The first lookup stored "gone" and "gone/deeper" as missing, and that memo answers although
    // both now exist on disk. One snapshot thus keeps to one view of the folders it has judged.
    EXPECT_EQ(s->resolvedFile("gone/deeper/f.js"), std::nullopt);
    EXPECT_EQ(s->resolvedDirectory("gone/deeper"), std::nullopt);
    auto next = p.snapshot();
    EXPECT_EQ(next->resolvedFile("gone/deeper/f.js"), "gone/deeper/f.js");
    EXPECT_EQ(next->resolvedDirectory("gone"), "gone");
    EXPECT_TRUE(next->missingDirs.empty());
}

// A folder stamped from its listing answers for its entries without a status
// call: a file made after the listing is not there for that snapshot (the
// folder's stamp shows the change), a link is still followed; a folder
// listed without a stamp, or on a volume that folds case, asks the system.
TEST(RepoSnapshotResolution, StampedListingsAnswerForTheirEntries) {
    Project p;
    p.file("src/a.js");
    p.file("real/b.js");
    p.link("src/l.js", "../real/b.js");
    p.folder("src/sub");
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(1));
    // Kept from before the later changes, so that the end of the loop can show that a fresh stamp
    // of the same folder differs.
    const std::string stamp = s->stamps.at("src");
    p.file("src/new.js");
    p.file("src/sub/deep.js");
    p.link("src/out", "/etc/hostname");
    struct Case {
        const char* path;
        std::optional<std::string> walked;  // in the walked snapshot
        std::optional<std::string> fresh;   // in a snapshot that listed nothing
    };
    // Both snapshots see the same disk, but the walked one trusts its listing. For src/new.js the
    // listing of src has no such name, so the answer is nothing, while the fresh snapshot asks for
    // a status and finds a regular file. The link src/l.js is in the listing as a link, so both
    // follow it to real/b.js.
    const Case cases[] = {
        {"src/a.js", "src/a.js", "src/a.js"},
        {"src/new.js", std::nullopt, "src/new.js"},
        {"src/l.js", "real/b.js", "real/b.js"},
        {"src/sub", std::nullopt, std::nullopt},
        {"src/sub/deep.js", std::nullopt, "src/sub/deep.js"},
        {"src/none.js", std::nullopt, std::nullopt},
    };
    auto fresh = p.snapshot();
    for (const Case& c : cases) {
        EXPECT_EQ(s->resolvedFile(c.path), c.walked) << c.path;
        EXPECT_EQ(fresh->resolvedFile(c.path), c.fresh) << c.path;
    }
    // The link was made after the walk, so for the walked snapshot it does not exist and there is
    // nothing to refuse. The fresh one finds it leading to /etc.
    EXPECT_FALSE(s->isRefused("src/out"));
    EXPECT_TRUE(fresh->isRefused("src/out"));
    // This is what makes the stale answers above acceptable: a stamp taken now differs from the
    // walk's stamp, so the added entries show as a change.
    EXPECT_NE(RepoScanner::stamps({"src"}, p.url(), false).at("src"), stamp);

    // A listing that stamps nothing, and a volume that folds case.
    auto listed = p.snapshot();
    // src is listed but gets no stamp, so a later change to it would go unseen. The lookup must
    // therefore ask the system, and it finds the new file.
    listed->folderContents("src");
    EXPECT_EQ(listed->resolvedFile("src/new.js"), "src/new.js");
    auto folding = p.snapshot({}, [](RepoSnapshot::Creation& c) { c.caseInsensitiveVolume = true; });
    folding->walk(p.clock.now() + seconds(1));
    // Made after the walk, so the listing lacks it. With the case-folding flag set, a name missing
    // from a listing may still exist in another spelling, so the listing is not used.
    p.file("src/later.js");
    EXPECT_EQ(folding->resolvedFile("src/later.js"), "src/later.js");
}

TEST(RepoSnapshotResolution, LinkChainsAreRetracedAndStamped) {
    Project p;
    p.file("f");
    std::string previous = "f";
    // Each link points at the one before it, so l32 passes 32 links on its way to f and l33 passes
    // 33. The two names sit on either side of the limit in linkChain.
    for (int i = 1; i <= 33; ++i) {
        const std::string name = "l" + std::to_string(i);
        p.link(name, previous);
        previous = name;
    }
    auto s = p.snapshot();
    const auto chain = s->linkChain("l32", "f");
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->size(), 32u);
    // The chain is in the order the links are passed, starting with the named one.
    EXPECT_EQ(chain->front(), "l32");
    EXPECT_EQ(s->linkChain("l33", "f"), std::nullopt);

    // Both hops of l2 -> l1 -> f get a stamp of their own, so replacing either of them changes the
    // fingerprint.
    s->witnessLinks("l2", "f");
    EXPECT_TRUE(s->stamps.at("l2").starts_with("l2|"));
    EXPECT_TRUE(s->stamps.contains("l1"));
    // One link too many, so the chain cannot be retraced. The name gets a stamp with a fresh
    // random part, which will not match in a later scan, and is noted as cut short.
    s->witnessLinks("l33", "f");
    EXPECT_TRUE(s->stamps.at("l33").starts_with("l33|unwitnessed-"));
    EXPECT_TRUE(s->cutShorts.contains("l33"));

    // An absolute hop outside both roots cannot be retraced.
    p.link("via-tmp", p.dir.path().string() + "/project/../project/f");
    auto t = p.snapshot();
    // The system resolves this link without trouble. When the retrace cuts the project path off
    // the link's text, "../project/f" is left, and its ".." is met at the root, which ends the
    // retrace.
    EXPECT_EQ(t->resolvedFile("via-tmp"), "f");
    EXPECT_EQ(t->linkChain("via-tmp", "f"), std::nullopt);
}

TEST(RepoSnapshotResolution, CaseInsensitiveVolumesCompareByNodeIdentity) {
    Project p;
    p.file("Readme", "r");
    // Two hard links give one node two names that differ in case. This imitates, on a disk that
    // tells case apart, what a volume that folds case would show.
    std::filesystem::create_hard_link(p.root / "Readme", p.root / "README");
    p.file("Other", "o");
    p.link("l", "README");
    p.link("m", "OTHER-missing");
    auto sensitive = p.snapshot();
    // The retrace ends at README, which is not the same text as Readme, and without the folding
    // flag no further comparison is made.
    EXPECT_EQ(sensitive->linkChain("l", "Readme"), std::nullopt);
    // Two spellings that fold alike and name one node are the same entry
    // where names compare without case.
    auto folding = p.snapshot({}, [](RepoSnapshot::Creation& c) { c.caseInsensitiveVolume = true; });
    EXPECT_EQ(folding->linkChain("l", "Readme"), (Strings{"l"}));
    // Here the folded names already differ, so node identity is not asked. For m the retrace fails
    // earlier, because the link's target has no status.
    EXPECT_EQ(folding->linkChain("l", "Other"), std::nullopt);
    EXPECT_EQ(folding->linkChain("m", "Other"), std::nullopt);
}

TEST(RepoSnapshotResolution, ProjectRelative) {
    Project p;
    p.file("a/b");
    const FileURL root = p.url();
    const std::string r = p.root.string();
    // Single dots and doubled slashes are dropped, so "/./a//b" below the root becomes "a/b".
    EXPECT_EQ(RepoSnapshot::projectRelative(r + "/./a//b", root), "a/b");
    // The path has to exist, since its canonical form is checked against the root. The root itself
    // is refused next, because it has no part below it to return.
    EXPECT_EQ(RepoSnapshot::projectRelative(r + "/a/missing", root), std::nullopt);
    EXPECT_EQ(RepoSnapshot::projectRelative(r, root), std::nullopt);
    // A ".." is refused even though this path would end at the existing a/b.
    EXPECT_EQ(RepoSnapshot::projectRelative("a/../a/b", root), std::nullopt);
    EXPECT_EQ(RepoSnapshot::projectRelative("a/b", root), "a/b");
    EXPECT_EQ(RepoSnapshot::projectRelative("/etc/hostname", root), std::nullopt);
}

// ---- folder contents ----

TEST(RepoSnapshotFolderContents, LinksSortedIntoFilesFoldersAndRefusals) {
    Project p;
    p.file("hooks/pre-commit");
    p.file("shared/run.sh");
    p.folder("sibling");
    p.folder("hooks/sub");
    p.link("hooks/alias", "../shared/run.sh");
    // self leads to the listed folder and parent to the project root, which contains it. Both
    // resolve inside the project, yet they are neither listed nor refused, so a walk cannot go
    // round through them.
    p.link("hooks/self", ".");
    p.link("hooks/parent", "..");
    p.link("hooks/sib", "../sibling");
    p.link("hooks/etc", "/etc");
    p.link("hooks/dangling", "gone");
    auto s = p.snapshot();
    Strings refused;
    RepoSnapshot::FolderOptions discovery;
    discovery.onRefusedLink = [&refused](const std::string& link) { refused.push_back(link); };
    const auto listed = s->folderContents("hooks", discovery);
    // A link that resolves inside is listed under its own name and sorted by the kind of its
    // target: alias among the files, sib among the folders.
    EXPECT_EQ(listed.files, (Strings{"hooks/alias", "hooks/pre-commit"}));
    EXPECT_EQ(listed.folders, (Strings{"hooks/sib", "hooks/sub"}));
    EXPECT_EQ(refused, Strings{"hooks/etc"});
    EXPECT_TRUE(s->refusedLinks.contains("hooks/etc"));
    // In a plain listing a dangling link is left out without a refusal. The required listing below
    // treats the same link as refused.
    EXPECT_FALSE(s->refusedLinks.contains("hooks/dangling"));
    Strings parts = listed.files;
    parts.insert(parts.end(), listed.folders.begin(), listed.folders.end());
    // The recorded answer is a digest of the files followed by the folders, so joining them in the
    // other order would give a different digest.
    EXPECT_EQ(s->told.at("list|hooks"), RepoScanner::partsDigest(parts));

    // A required listing refuses the dangling link and resolves each link once.
    RepoSnapshot::FolderOptions required;
    required.required = true;
    const std::int64_t before = s->requiredLinks;
    s->folderContents("hooks", required);
    EXPECT_TRUE(s->refusedLinks.contains("hooks/dangling"));
    // The folder holds six links: alias, self, parent, sib, etc and dangling. Refused ones cost as
    // much as the rest, and the second listing costs nothing since the links were already
    // resolved.
    EXPECT_EQ(s->requiredLinks, before - 6);
    s->folderContents("hooks", required);
    EXPECT_EQ(s->requiredLinks, before - 6);
}

TEST(RepoSnapshotFolderContents, WorkspaceLinksToFilesAreWitnessed) {
    Project p;
    p.file("shared/tool.config.js");
    p.link("ws/tool.config.js", "../shared/tool.config.js");
    auto s = p.snapshot();
    RepoSnapshot::FolderOptions workspace;
    workspace.required = true;
    workspace.workspace = true;
    // Chooses the links whose target is stamped as well. Without a stamp on the target, an edit of
    // the shared file would leave the link's own stamp unchanged.
    workspace.witnessTarget = [](const std::string& link) { return link == "ws/tool.config.js"; };
    const auto listed = s->folderContents("ws", workspace);
    EXPECT_EQ(listed.files, Strings{"ws/tool.config.js"});
    EXPECT_TRUE(s->stamps.contains("ws"));  // the workspace folder itself
    EXPECT_TRUE(s->stamps.at("ws/tool.config.js").starts_with("ws/tool.config.js|"));
    EXPECT_TRUE(s->stamps.at("shared/tool.config.js").starts_with("shared/tool.config.js|"));
    EXPECT_TRUE(s->skipped.empty());

    // A declared workspace that leads out of the project.
    p.link("ws2", "/etc");
    // Nothing is listed from outside the project, and the three tokens below record, in this
    // order, the folder, its witness and the listing as failed.
    const auto none = s->folderContents("ws2", workspace);
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(s->skipped, (Strings{"unreadable:ws2/", "workspace-directory-witness", "workspace-listing-refused"}));
}

TEST(RepoSnapshotFolderContents, SpentAllowanceCancellationAndRecognizedNames) {
    Project p;
    p.file("d/f");
    p.link("d/l", "f");
    p.folder("d/vite.config.ts");
    // With no links allowed, d/l cannot be resolved and is left out. The listing still returns its
    // other names, but is marked as partial and noted under "walk".
    auto s = p.snapshot([](RepoSnapshotCaps& c) { c.links = 0; });
    RepoSnapshot::FolderOptions named;
    named.recognizeNamed = true;
    // The recognized name belongs to a folder here, and with recognizeNamed set it is returned
    // among the files.
    named.recognizer = [](const std::string&, std::string_view name) { return name == "vite.config.ts"; };
    const auto listed = s->folderContents("d", named);
    EXPECT_EQ(listed.files, (Strings{"d/f", "d/vite.config.ts"}));
    EXPECT_EQ(s->skipped, Strings{"walk"});
    EXPECT_TRUE(s->partialListings.contains("d"));

    p.cancelled = true;
    const auto none = s->folderContents("d");
    EXPECT_TRUE(none.files.empty());
    // A cancelled listing is recorded as "-" and not as the digest of an empty folder, so it
    // cannot be mistaken for a folder that was read and found empty.
    EXPECT_EQ(s->told.at("list|d"), "-");
    EXPECT_EQ(s->skipped, (Strings{"walk", "cancelled"}));
}

// A workspace listing looks for folders: files cost none of the required
// allowance, yet one listing holds no more names than the listing cap.
TEST(RepoSnapshotFolderContents, WorkspaceListingsChargeFolders) {
    Project p;
    for (const char* folder : {"a", "b"}) {
        for (int i = 0; i < 30; ++i) p.file(std::string(folder) + "/f" + std::to_string(i));
        for (int i = 0; i < 3; ++i) p.folder(std::string(folder) + "/d" + std::to_string(i));
    }
    for (int i = 0; i < 50; ++i) p.file("wide/f" + std::to_string(i));
    // Each of a and b holds 33 names, which fits under 40 for one listing, while both together
    // hold 66. The wide folder goes over the cap by itself.
    auto s = p.snapshot([](RepoSnapshotCaps& c) { c.listingEntries = 40; });
    RepoSnapshot::FolderOptions workspace;
    workspace.required = true;
    workspace.workspace = true;
    EXPECT_EQ(s->folderContents("a", workspace).folders.size(), 3u);
    EXPECT_EQ(s->folderContents("b", workspace).folders.size(), 3u);
    EXPECT_FALSE(s->partialListings.contains("b"));
    // Three folders from each of the two listings were charged and the 60 files were not: 40 - 6 =
    // 34.
    EXPECT_EQ(s->requiredEntries, 34);
    s->folderContents("wide", workspace);
    EXPECT_TRUE(s->partialListings.contains("wide"));
    EXPECT_EQ(s->failures.at("wide"), Failure::overCap);

    // Any other required listing charges every name.
    auto plain = p.snapshot([](RepoSnapshotCaps& c) { c.listingEntries = 40; });
    RepoSnapshot::FolderOptions required;
    required.required = true;
    plain->folderContents("a", required);
    plain->folderContents("b", required);
    // Listing a takes 33 of the 40, which leaves 7 for the 33 names in b, so that listing stops
    // early.
    EXPECT_TRUE(plain->partialListings.contains("b"));
}

TEST(RepoSnapshotFolderContents, RequiredFolderLeadingOutIsAListingFailure) {
    Project p;
    p.link(".husky", "/etc");
    auto s = p.snapshot();
    // The run input is required, so a link leading out cannot just give an empty list. The
    // failure, the tokens and one unchecked entry for the git hook moment tell it apart from an
    // empty folder.
    const auto files = s->listRunInput(".husky", false);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(s->failures.at(".husky"), Failure::unreadable);
    EXPECT_EQ(s->skipped, (Strings{"unreadable:.husky/", "run-input:.husky", "required-no-retry:.husky"}));
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].moment, RepoMoment::gitHook);
}

// ---- reads ----

TEST(RepoSnapshotReads, PerFileCapAndByteBudget) {
    Project p;
    p.file("exact", std::string(100, 'e'));
    p.file("over", std::string(101, 'o'));
    p.file("ten", std::string(10, 't'));
    p.file("eleven", std::string(11, 'e'));
    // The per-file cap is inclusive, so 100 bytes pass and 101 do not. The total leaves room to
    // test the budget separately with small files.
    auto s = p.snapshot([](RepoSnapshotCaps& c) {
        c.perFile = 100;
        c.totalBytes = 120;
    });
    EXPECT_EQ(s->read("exact")->size(), 100u);
    EXPECT_EQ(s->read("over", std::nullopt, false, true), std::nullopt);  // quiet: no token
    EXPECT_EQ(s->read("over", std::nullopt, true), std::nullopt);        // run path: no token
    // Both calls above returned nothing and still left no token. The ordinary read that follows is
    // the one that records "file:over".
    EXPECT_TRUE(s->skipped.empty());
    EXPECT_EQ(s->read("over"), std::nullopt);
    EXPECT_EQ(s->failures.at("over"), Failure::overCap);
    // Set by hand to stand 10 bytes below the total of 120, so that the 10-byte file fits exactly.
    s->spent = 110;
    EXPECT_EQ(s->read("ten")->size(), 10u);
    // Set back because the read just before was charged. From 110, eleven bytes would make 121,
    // one over the total.
    s->spent = 110;
    EXPECT_EQ(s->read("eleven"), std::nullopt);
    EXPECT_EQ(s->failures.at("eleven"), Failure::budget);
    EXPECT_EQ(s->skipped, (Strings{"file:over", "bytes"}));
    EXPECT_TRUE(s->stamps.contains("exact"));
    EXPECT_EQ(s->told.at("read|ten").substr(0, 3), "10|");
}

TEST(RepoSnapshotReads, DeadlineCacheAndRunPaths) {
    Project p;
    p.file("a/b.js", "text");
    p.file("c.js", "more");
    auto s = p.snapshot();
    EXPECT_EQ(s->read("a/./b.js"), "text");
    // This puts the clock past the snapshot's deadline. Reads already held still answer, while a
    // file not yet read is refused with a budget failure.
    p.clock.advance(seconds(11));
    EXPECT_EQ(s->read("a/b.js"), "text");  // cached under the normalised path
    EXPECT_EQ(s->read("c.js", std::nullopt, true), std::nullopt);
    EXPECT_EQ(s->failures.at("c.js"), Failure::budget);
    EXPECT_TRUE(s->skipped.empty());
    EXPECT_EQ(s->read("c.js"), std::nullopt);
    EXPECT_EQ(s->skipped, Strings{"deadline"});

    EXPECT_TRUE(s->exists("a/./b.js"));
    // The answer is recorded under the path as it was asked, whereas the read cache uses the
    // normalised path.
    EXPECT_EQ(s->told.at("exists|a/./b.js"), "1");
    EXPECT_FALSE(s->exists("nope"));
    EXPECT_EQ(s->read("nope"), std::nullopt);
    // A file that is simply absent is no failure. That it was not a refused link either is
    // recorded with "0", so an answer of "nothing there" is also on record.
    EXPECT_FALSE(s->failures.contains("nope"));
    EXPECT_EQ(s->told.at("refused|nope"), "0");
}

TEST(RepoSnapshotReads, UnreadableRemovedDatalessAndRefused) {
    Project p;
    p.file("gone.js");
    p.file("cloud.js");
    p.file("flagged.js");
    p.link("out", "/etc/hostname");
    p.link("dangling", "missing");
    auto s = p.snapshot({}, [](RepoSnapshot::Creation& c) {
        // The opener gets the absolute path and reports a failure as a negative errno. EDEADLK is
        // the value that the snapshot treats as a file whose content is not on the disk.
        c.opener = [](const std::string& path) {
            if (path.ends_with("/cloud.js")) return -EDEADLK;
            return RepoSnapshot::defaultOpener(path);
        };
    });
    // The walk has to come before the removal: a file the snapshot has listed and can no longer
    // open is unreadable, while a name it did not see would count as absent.
    s->walk(p.clock.now() + seconds(5));
    std::filesystem::remove(p.root / "gone.js");
    EXPECT_EQ(s->read("gone.js"), std::nullopt);
    EXPECT_EQ(s->read("cloud.js"), std::nullopt);
    EXPECT_EQ(s->failures.at("cloud.js"), Failure::dataless);
    EXPECT_EQ(s->read("out"), std::nullopt);
    EXPECT_EQ(s->failures.at("out"), Failure::unreadable);
    // The refused link has a failure entry but no token here, so the list holds the two files and
    // not "out".
    EXPECT_EQ(s->skipped, (Strings{"unreadable:gone.js", "dataless:cloud.js"}));
    EXPECT_TRUE(s->isRefused("out"));
    EXPECT_TRUE(s->isRefused("dangling"));
    // A dangling link is an entry that leads nowhere and counts as refused. A name with no entry
    // at all does not.
    EXPECT_FALSE(s->isRefused("missing-too"));

    // The second way to find such a file: the hook judges an open file by its status, and here it
    // says yes to any file.
    auto flagged = p.snapshot({}, [](RepoSnapshot::Creation& c) {
        c.dataless = [](int, const struct ::stat&) { return true; };
    });
    EXPECT_EQ(flagged->read("flagged.js"), std::nullopt);
    EXPECT_EQ(flagged->skipped, Strings{"dataless:flagged.js"});
}

TEST(RepoSnapshotReads, ShortReadsAndWeakTimes) {
    Project p;
    p.file("cut.js", "0123456789");
    // Reports half of the buffer it is offered, so a request for some bytes is not met in full and
    // the file looks cut short while being read.
    const auto shortRead = [](int, std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
        return buffer.size() / 2;
    };
    std::string first;
    for (int scan = 0; scan < 2; ++scan) {
        auto s = p.snapshot({}, [&](RepoSnapshot::Creation& c) { c.read = shortRead; });
        EXPECT_EQ(s->read("cut.js"), std::nullopt);
        EXPECT_EQ(s->skipped, Strings{"unreadable:cut.js"});
        EXPECT_TRUE(s->cutShorts.contains("cut.js"));
        // The failed read gives its bytes back, so a file that cannot be read uses up none of the
        // budget.
        EXPECT_EQ(s->spent, 0);
        const std::string stamp = s->stamps.at("cut.js");
        EXPECT_TRUE(stamp.starts_with("cut.js|unread-"));
        EXPECT_NE(stamp, first);  // never the same twice
        first = stamp;
    }
    // Where change times are weak, a read stamps the content digest too.
    auto weak = p.snapshot({}, [](RepoSnapshot::Creation& c) { c.weakTimes = true; });
    EXPECT_EQ(weak->read("cut.js"), "0123456789");
    // The last 18 characters are a bar, the digest and a line end, which makes the digest 16
    // characters long.
    EXPECT_EQ(weak->stamps.at("cut.js").substr(weak->stamps.at("cut.js").size() - 18),
              "|" + *RepoPathRules::contentDigest((p.root / "cut.js").string()) + "\n");
}

TEST(RepoSnapshotReads, ChmodZeroFileIsUnreadable) {
    // A process that bypasses permission checks could read the file despite mode 0, and the test
    // would fail for no fault of the snapshot.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "runs without permission checks";
    Project p;
    ::chmod(p.file("shut.js").c_str(), 0);
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    EXPECT_EQ(s->files, Strings{"shut.js"});
    EXPECT_EQ(s->read("shut.js"), std::nullopt);
    EXPECT_EQ(s->failures.at("shut.js"), Failure::unreadable);
    EXPECT_EQ(s->skipped, Strings{"unreadable:shut.js"});
    // Taking a status does not need read permission on the file, so the stamp comes from its
    // status although the content could not be read.
    EXPECT_TRUE(s->stamps.at("shut.js").starts_with("shut.js|1|"));
}

TEST(RepoSnapshotReads, ReadResolvedClimbs) {
    Project p;
    p.file("lib/x.js", "x");
    p.folder("src");
    auto s = p.snapshot();
    // The path climbs through "..", which plain resolution refuses. The read is allowed because
    // the final place is inside, but the way there is not witnessed, so the stamp gets a random
    // part.
    EXPECT_EQ(s->readResolved("src/../lib/x.js"), "x");
    EXPECT_TRUE(s->stamps.at("lib/x.js").starts_with("lib/x.js|unwitnessed-"));
    EXPECT_TRUE(s->cutShorts.contains("lib/x.js"));
    p.dir.write("outside.js", "o");
    // The file exists beside the project folder, so it is the final place and not a missing file
    // that leads to the refusal.
    EXPECT_EQ(s->readResolved("../outside.js"), std::nullopt);
    // Out and back in lands inside.
    EXPECT_EQ(s->readResolved("../project/lib/x.js"), "x");
    EXPECT_EQ(s->readResolved("/etc/hostname"), std::nullopt);
}

TEST(RepoSnapshotReads, RequiredParents) {
    Project p;
    p.file("scripts/a.sh");
    p.link("escape", "/etc");
    p.link("inside", "scripts");
    auto s = p.snapshot([](RepoSnapshotCaps& c) { c.requiredParents = 3; });
    // A folder that leads out makes the run input below it uncheckable. This is noted as one
    // unchecked entry, with the tokens naming the script and not the folder.
    s->checkRequiredParent("escape", "escape/x.sh", RepoMoment::install);
    EXPECT_EQ(s->skipped, (Strings{"run-input:escape/x.sh", "required-no-retry:escape/x.sh"}));
    ASSERT_EQ(s->unchecked.size(), 1u);
    EXPECT_EQ(s->unchecked[0].reason, "unreadable");

    s->checkRequiredParent("inside", "inside/a.sh", RepoMoment::install);
    EXPECT_TRUE(s->checkedParents.contains("inside"));
    // Both the link and the folder it leads to are stamped, so a change to either one is seen.
    EXPECT_TRUE(s->stamps.contains("scripts"));
    EXPECT_TRUE(s->stamps.contains("inside"));

    // A missing folder is sound when its nearest existing ancestor is.
    s->checkRequiredParent("scripts/new/deeper", "scripts/new/deeper/b.sh", RepoMoment::install);
    // The check works upwards from scripts/new/deeper to the existing scripts folder, and the
    // missing levels count towards the cap as well.
    EXPECT_TRUE(s->checkedParents.contains("scripts"));
    EXPECT_TRUE(s->checkedParents.contains("scripts/new"));
    EXPECT_FALSE(s->checkedParents.contains("scripts/new/deeper"));  // the cap of 3 was reached there
    EXPECT_EQ(s->unchecked.back().reason, "fanOut");
    EXPECT_EQ(s->unchecked.back().count, 3);

    s->checkRequiredParent("other", "other/c.sh", RepoMoment::install);
    EXPECT_TRUE(s->parentCapReported);
    const auto count = s->unchecked.size();
    s->checkRequiredParent("more", "more/c.sh", RepoMoment::install);
    // Once the cap has been reported, further parents add no entries, so the unchecked list cannot
    // grow with the number of scripts.
    EXPECT_EQ(s->unchecked.size(), count);
}

// A later snapshot given the carry of an earlier one takes its whole-file
// reads with the status they were read with, under its own caps; a change
// since shows in a fresh stamp, as the stability check takes it.
TEST(RepoSnapshotReads, CarriedFilesAnswerWithTheirFirstStatus) {
    Project p;
    p.file("a.js", "first");
    p.file("big.js", std::string(200, 'b'));
    const auto carry = std::make_shared<RepoSnapshotCarry>(true);
    const auto carried = [&carry](RepoSnapshot::Creation& c) { c.carry = carry; };
    auto first = p.snapshot({}, carried);
    ASSERT_EQ(first->read("a.js"), "first");
    ASSERT_EQ(first->read("big.js")->size(), 200u);
    // Changes the disk between the two snapshots. From here on, "first" can come only from the
    // carry and "second!" only from the disk.
    p.file("a.js", "second!");

    auto next = p.snapshot([](RepoSnapshotCaps& c) { c.perFile = 100; }, carried);
    EXPECT_EQ(next->read("a.js"), "first");
    EXPECT_EQ(next->stamps.at("a.js"), first->stamps.at("a.js"));
    EXPECT_EQ(next->told.at("read|a.js"), first->told.at("read|a.js"));
    EXPECT_NE(RepoScanner::stamps({"a.js"}, p.url(), false).at("a.js"), next->stamps.at("a.js"));
    // The bytes are in the carry, but this snapshot's cap is 100 and the file has 200, so its own
    // cap decides.
    EXPECT_EQ(next->read("big.js"), std::nullopt);
    EXPECT_EQ(next->failures.at("big.js"), Failure::overCap);
    EXPECT_EQ(next->skipped, Strings{"file:big.js"});
    // The carried text "first" is charged with its five bytes as a disk read would be, and the
    // refused big.js costs nothing.
    EXPECT_EQ(next->spent, 5);
    // A part of a file is a part of the carried bytes.
    EXPECT_EQ(next->readBytes("big.js", 3, false, false), "bbb");

    // The disk answers for a carry that keeps no files, a read hook of the
    // creator's, and another folder.
    struct Case {
        const char* name;
        std::function<void(RepoSnapshot::Creation&)> create;
    };
    // Has a file of the same name below another root, which shows that carried files are kept
    // apart by folder and not by relative path.
    Project elsewhere;
    elsewhere.file("a.js", "third");
    const Case cases[] = {
        {"listings only", [](RepoSnapshot::Creation& c) { c.carry = std::make_shared<RepoSnapshotCarry>(false); }},
        {"read hook", [&carry](RepoSnapshot::Creation& c) {
             c.carry = carry;
             // The hook does the same as the default read. Its mere presence turns the carried
             // files off, since a creator who sets a hook expects it to be called.
             c.read = [](int fd, std::span<std::uint8_t> buffer) { return RepoPathRules::defaultRead(fd, buffer); };
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(p.snapshot({}, c.create)->read("a.js"), "second!") << c.name;
    EXPECT_EQ(elsewhere.snapshot({}, carried)->read("a.js"), "third");
}

}  // namespace
}  // namespace tarnu
