/*
 * Runs the walk and the listing step under it against real folders. The walk tests check order,
 * links, limits and what happens when a folder is replaced in mid-walk; the listing tests call
 * listDirectory directly to check budgets, failure kinds and reuse of earlier listings. Nearly all
 * build a Project, shrink some caps, run one operation and compare files, gaps, failures and
 * stamps. Several work because a budget left by one call is what the next one starts with.
 */
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/base/owned_descriptor.h"
#include "core/repo-state/repo_parts_digest.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_carry.h"
#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using testing::Project;
using Strings = std::vector<std::string>;

// Sets have no fixed order, so they are sorted before comparing.
Strings sorted(const std::unordered_set<std::string>& set) {
    Strings out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RepoSnapshotWalk, BreadthFirstFoldersInNameOrder) {
    Project p;
    for (const char* f : {"b/2", "b/1", "a/2", "a/1", "z", "a/c/deep"}) p.file(f);
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    // The root gives "z" and queues a and b; a gives its two files and queues a/c, which therefore
    // comes after b.
    EXPECT_EQ(s->files, (Strings{"z", "a/1", "a/2", "b/1", "b/2", "a/c/deep"}));
    EXPECT_TRUE(s->skipped.empty());
    // One name for each file, at the same index as its path.
    EXPECT_EQ(s->fileNames, (Strings{"z", "1", "2", "1", "2", "deep"}));
    EXPECT_TRUE(s->fileSet.contains("a/c/deep"));
    EXPECT_EQ(s->told.at("walk|"), RepoScanner::partsDigest(s->files));
    // Every completely listed folder is stamped.
    for (const char* folder : {"", "a", "b", "a/c"}) EXPECT_TRUE(s->stamps.contains(folder)) << folder;
    EXPECT_TRUE(s->stamps.at("a").starts_with("a|dir:"));
}

TEST(RepoSnapshotWalk, SkippedFoldersAndDepth) {
    Project p;
    p.file("node_modules/x/index.js");
    p.file("src/node_modules/y.js");
    p.file("lib/vendor/x/v.js");
    // The link's own name is harmless, so it is the target inside a skipped folder that must stop
    // it.
    p.link("vx", "lib/vendor/x");
    p.file("d1/d2/d3/f");
    auto s = p.snapshot([](RepoSnapshotCaps& c) { c.depth = 3; });
    s->walk(p.clock.now() + seconds(5));
    // d1/d2 is at depth 2 and listed; its folder d3 (depth 3) is not entered.
    EXPECT_EQ(s->files, Strings{});
    // Skipped folders and the depth limit are rules of the walk, not gaps, so nothing is noted.
    EXPECT_TRUE(s->skipped.empty());
    p.file("d1/d2/here");
    auto again = p.snapshot([](RepoSnapshotCaps& c) { c.depth = 3; });
    again->walk(p.clock.now() + seconds(5));
    EXPECT_EQ(again->files, Strings{"d1/d2/here"});
}

TEST(RepoSnapshotWalk, LinksInsideFollowedOutsideRefusedLoopsSkipped) {
    Project p;
    p.file("docs/next/page.md");
    p.link("docs/latest", "next");
    p.file("src/main.js");
    p.link("src/alias.js", "main.js");
    p.link("src/out", "/etc");
    p.link("src/hosts", "/etc/hostname");
    p.link("src/dangling", "nothing-here");
    // These four links lead to the folder they are in or to one above it. They are dropped as
    // loops and do not appear among the refused links.
    p.link("a/self", ".");
    p.link("a/up", "..");
    p.link("a/b/back", "../../a");
    p.link("root", ".");
    // Resolving this pair fails with a loop error rather than a missing file, so both are refused,
    // while "src/dangling" is simply missing and leaves no trace.
    p.link("loop1", "loop2");
    p.link("loop2", "loop1");
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    // Level one lists src's files; docs/latest and docs/next come a level down.
    EXPECT_EQ(s->files, (Strings{"src/alias.js", "src/main.js", "docs/latest/page.md", "docs/next/page.md"}));
    EXPECT_EQ(sorted(s->refusedLinks), (Strings{"loop1", "loop2", "src/hosts", "src/out"}));
    EXPECT_TRUE(s->skipped.empty());
    // The followed link is witnessed: its stamp feeds the fingerprint.
    EXPECT_TRUE(s->stamps.contains("docs/latest"));
    EXPECT_TRUE(s->stamps.contains("docs/next"));
}

TEST(RepoSnapshotWalk, LinkBudgetSpentRecordsWalk) {
    Project p;
    p.file("f");
    p.link("l1", "f");
    p.link("l2", "f");
    auto s = p.snapshot([](RepoSnapshotCaps& c) { c.links = 1; });
    s->walk(p.clock.now() + seconds(5));
    // "l1" uses up the single link and is listed as a file under its own name; "l2" is left out
    // and causes the gap. "f" costs no link.
    EXPECT_EQ(s->files, (Strings{"f", "l1"}));
    EXPECT_EQ(s->skipped, Strings{"walk"});
}

TEST(RepoSnapshotWalk, EntryLimitEndsTheWalkAfterThatFolder) {
    Project p;
    for (const char* f : {"a/1", "a/2", "a/3", "b/1", "r"}) p.file(f);
    // The root holds a, b, r: three entries; a holds three more.
    auto s = p.snapshot([](RepoSnapshotCaps& c) { c.entries = 5; });
    s->walk(p.clock.now() + seconds(5));
    EXPECT_EQ(s->skipped, Strings{"walk"});
    // The failure is filed under the folder being listed when the budget ran out, and that folder
    // is marked as partly listed.
    EXPECT_EQ(s->failures.at("a"), RepoSnapshot::Failure::overCap);
    EXPECT_TRUE(s->partialListings.contains("a"));
    EXPECT_EQ(s->files.size(), 3u);  // r and two of a's files; b is never listed
    EXPECT_EQ(s->told.at("walk|"), RepoScanner::partsDigest(s->files));
}

TEST(RepoSnapshotWalk, PassedDeadlineAndCancellation) {
    Project p;
    p.file("f");
    auto s = p.snapshot();
    // A deadline equal to the current time already counts as passed, so not even the root is
    // listed.
    s->walk(p.clock.now());
    EXPECT_EQ(s->skipped, Strings{"walk"});
    EXPECT_TRUE(s->files.empty());
    // An ended walk still gives its answer, here the digest of an empty list.
    EXPECT_EQ(s->told.at("walk|"), RepoScanner::partsDigest(Strings{}));

    p.cancelled = true;
    auto c = p.snapshot();
    c->walk(p.clock.now() + seconds(5));
    EXPECT_EQ(c->skipped, Strings{"cancelled"});
    EXPECT_TRUE(c->files.empty());
}

TEST(RepoSnapshotWalk, UnreadableFoldersAreSkippedAndCounted) {
    // Such a user could read the shut folders, and nothing would fail.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "runs without permission checks";
    Project p;
    p.file("open/f");
    // One folder more than the 64 failures that are named. Adding 100 gives the numbers three
    // digits each, so name order is number order.
    for (int i = 0; i < 65; ++i) {
        const std::string folder = "shut" + std::to_string(100 + i);
        p.file(folder + "/secret");
        ::chmod((p.root / folder).c_str(), 0);
    }
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    EXPECT_EQ(s->files, Strings{"open/f"});
    // 64 named folders and the closing token. The last named one is at index 63, which is shut163.
    ASSERT_EQ(s->skipped.size(), 65u);
    EXPECT_EQ(s->skipped.front(), "unreadable:shut100/");
    EXPECT_EQ(s->skipped[63], "unreadable:shut163/");
    EXPECT_EQ(s->skipped.back(), "more-unread-directories");
    // The limit applies to the notes; the failure of the 65th folder is still recorded.
    EXPECT_EQ(s->failures.at("shut164"), RepoSnapshot::Failure::unreadable);
}

TEST(RepoSnapshotWalk, WeakTimesWitnessInsteadOfStamps) {
    Project p;
    p.file("a/f");
    auto s = p.snapshot({}, [](RepoSnapshot::Creation& c) { c.weakTimes = true; });
    s->walk(p.clock.now() + seconds(5));
    // Two folders are listed, but the gap that stands in for their stamps is noted once.
    EXPECT_EQ(s->skipped, Strings{"walk-directory-witness"});
    EXPECT_TRUE(s->stamps.empty());
}

// A folder is opened by its whole path, refusing links, when the walk comes
// to it: whatever took its place after its parent was listed answers as that
// path does, and a link there is never followed.
TEST(RepoSnapshotWalk, AFolderReplacedAfterItsParentWasListedAnswersAsItsWholePath) {
    // One way to replace a/b. The expected files tell whether the walk then entered it.
    struct Case {
        const char* name;
        std::function<void(const Project&)> replace;  // what takes the place of a/b
        Strings files;
    };
    // Moves the folder out of the project with its contents, so following a link to it would find
    // "secret".
    const auto moveAway = [](const Project& p) {
        std::filesystem::rename(p.root / "a/b", p.dir.path() / "outside");
    };
    const Case cases[] = {
        {"a link out of the project",
         [&](const Project& p) {
             moveAway(p);
             std::filesystem::create_symlink(p.dir.path() / "outside", p.root / "a/b");
         },
         {"a/f", "c/inner"}},
        {"a link into the project",
         [&](const Project& p) {
             // Leads to c, which is inside the project and readable, and still must not be
             // followed in place of the queued folder.
             moveAway(p);
             std::filesystem::create_symlink("../c", p.root / "a/b");
         },
         {"a/f", "c/inner"}},
        {"a file",
         [&](const Project& p) {
             moveAway(p);
             p.file("a/b");
         },
         {"a/f", "c/inner"}},
        {"nothing", moveAway, {"a/f", "c/inner"}},
        {"the same folder", [](const Project&) {}, {"a/f", "c/inner", "a/b/secret"}},
    };
    for (const Case& c : cases) {
        Project p;
        p.file("a/f");
        p.file("a/b/secret");
        p.file("c/inner");
        // Declared ahead of the call that fills it because the callback refers to it. It is null
        // while the snapshot is being made, which the callback checks.
        std::unique_ptr<RepoSnapshot> s;
        bool replaced = false;
        // Asked between listings too: once a is listed, a/b is replaced.
        s = p.snapshot([&](RepoSnapshotCaps& k) {
            k.cancelled = [&] {
                // A stamp for a means its listing is finished, while a/b is still waiting in the
                // queue. That is the moment to replace it.
                if (!replaced && s && s->stamps.contains("a")) {
                    replaced = true;
                    c.replace(p);
                }
                // The callback is used for its timing; the walk itself is not cancelled.
                return false;
            };
        });
        s->walk(p.clock.now() + seconds(5));
        EXPECT_TRUE(replaced) << c.name;
        EXPECT_EQ(s->files, c.files) << c.name;
        // Three files are expected just where the folder stayed in place; the other cases lose
        // "a/b/secret".
        const bool same = c.files.size() == 3;
        EXPECT_EQ(s->failures.contains("a/b"), !same) << c.name;
        // A link, a file and nothing at all give the same gap, under the path that was queued.
        EXPECT_EQ(s->skipped, same ? Strings{} : Strings{"unreadable:a/b/"}) << c.name;
    }
}

// Folders one in another, each with a file "f", made and removed level by
// level below open folders: their whole paths grow too long for the usual
// calls.
class DeepFolders {
public:
    // Later calls name one level relative to an open folder, so the path passed to the system
    // stays short however deep the tree is.
    explicit DeepFolders(const std::filesystem::path& root)
        : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    // Goes from the deepest level up, since a folder can be removed only when empty: first its
    // "f", then the folder through its parent. Counting down this way is also right for zero
    // levels.
    ~DeepFolders() {
        for (std::size_t i = levels_.size(); i-- > 0;) {
            ::unlinkat(levels_[i].fd.get(), "f", 0);
            ::unlinkat(i == 0 ? root_.get() : levels_[i - 1].fd.get(), levels_[i].name.c_str(), AT_REMOVEDIR);
        }
    }
    // A copy would try to remove the same folders a second time.
    DeepFolders(const DeepFolders&) = delete;
    DeepFolders& operator=(const DeepFolders&) = delete;

    // One more level, below the last.
    bool add(const std::string& name) {
        const int parent = levels_.empty() ? root_.get() : levels_.back().fd.get();
        if (::mkdirat(parent, name.c_str(), 0700) != 0) return false;
        OwnedDescriptor fd{::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (fd.get() < 0) return false;
        // Stored before "f" is made, so the destructor removes the folder even if making the file
        // fails.
        levels_.push_back({name, std::move(fd)});
        return OwnedDescriptor{::openat(levels_.back().fd.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600)}.get() >= 0;
    }

private:
    // A folder's name within its parent, and the folder held open for work below it.
    struct Level {
        std::string name;
        OwnedDescriptor fd;
    };
    OwnedDescriptor root_;
    std::vector<Level> levels_;
};

// A folder whose whole path is too long to open is not listed (the walk
// never reaches it some shorter way) and shows as unreadable.
TEST(RepoSnapshotWalk, AFolderWhosePathIsTooLongStaysUnlisted) {
    Project p;
    // Declared after the project, so these levels are removed before the temporary folder is
    // cleared.
    DeepFolders deep(p.root);
    std::string absolute = p.root.string();
    std::string relative;
    std::optional<std::string> tooLong;
    Strings expected;
    // A level adds at most 243 bytes here, so the first path that is too long is still under
    // PATH_MAX + 300 and gets at least one more level below it, which the walk must not reach.
    for (int i = 0; !tooLong || absolute.size() < PATH_MAX + 300; ++i) {
        const std::string name = std::to_string(i) + std::string(240, 'd');
        ASSERT_TRUE(deep.add(name)) << i;
        absolute += "/" + name;
        relative += (relative.empty() ? "" : "/") + name;
        // PATH_MAX includes the closing zero byte, so a path must be shorter than it to be opened.
        // The length of the folder's path decides, not that of "f", which is just a name in the
        // listing.
        if (absolute.size() < PATH_MAX) expected.push_back(relative + "/f");
        else if (!tooLong) tooLong = relative;
    }
    // Raised well above the number of levels made (4096 / 242 is about 17), so path length is what
    // stops the walk.
    auto s = p.snapshot([](RepoSnapshotCaps& k) { k.depth = 40; });
    s->walk(p.clock.now() + seconds(5));
    EXPECT_EQ(s->files, expected);
    EXPECT_EQ(s->failures.at(*tooLong), RepoSnapshot::Failure::unreadable);
}

// ---- the listing step ----

TEST(RepoSnapshotListing, EntryBudgetCutsAtTheLimit) {
    Project p;
    for (const char* f : {"d/1", "d/2", "d/3"}) p.file(f);
    p.folder("empty");
    auto s = p.snapshot([](RepoSnapshotCaps& c) { c.listingEntries = 3; });
    auto whole = s->listDirectory("d", "d", RepoSnapshot::ListingMode::folder, false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 3u);
    // Three names use up a budget of three exactly, and that is not yet a cut.
    EXPECT_EQ(s->discoveryEntries, 0);
    EXPECT_TRUE(s->skipped.empty());
    EXPECT_FALSE(s->stamps.contains("d"));  // folder mode stamps nothing

    // The budget is spent: an empty folder still lists cleanly, a full one
    // cuts at its first entry.
    EXPECT_EQ(s->listDirectory("empty", "empty", RepoSnapshot::ListingMode::folder, false)->size(), 0u);
    auto cut = s->listDirectory("d", "d", RepoSnapshot::ListingMode::folder, false);
    // A cut listing still has a value, here an empty list; no value means the folder could not be
    // listed.
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->empty());
    EXPECT_EQ(s->skipped, Strings{"directory-listing-cut"});
    EXPECT_EQ(s->failures.at("d"), RepoSnapshot::Failure::overCap);
    // The required budget is its own.
    EXPECT_EQ(s->listDirectory("d", "d", RepoSnapshot::ListingMode::folder, true)->size(), 3u);

    // Calls the lister directly with a limit of two for three names and a stop callback that gives
    // no reason to stop.
    const auto listing = RepoSnapshot::boundedList(p.root.string() + "/d", 2, [] { return std::nullopt; });
    EXPECT_EQ(listing.names.size(), 2u);
    EXPECT_EQ(listing.cut, RepoSnapshot::Failure::overCap);
    EXPECT_TRUE(listing.before.has_value());
}

TEST(RepoSnapshotListing, LinkedComponentAndUnopenableFolders) {
    Project p;
    p.file("real/f");
    p.link("linked", "real");
    auto s = p.snapshot();
    // A resolved path through a link cannot be opened.
    EXPECT_FALSE(s->listDirectory("linked", "linked", RepoSnapshot::ListingMode::folder, false));
    EXPECT_EQ(s->failures.at("linked"), RepoSnapshot::Failure::unreadable);
    EXPECT_EQ(s->skipped, Strings{"unreadable:linked/"});
    // A target above the root is turned away without recording a failure or a gap.
    EXPECT_FALSE(s->listDirectory("x", "../x", RepoSnapshot::ListingMode::folder, false));
    EXPECT_FALSE(s->failures.contains("x"));

    // The failure is named after the path "ws", not the target that was opened. Workspace mode
    // adds two gaps of its own to the usual one.
    EXPECT_FALSE(s->listDirectory("ws", "missing", RepoSnapshot::ListingMode::workspace, true));
    EXPECT_EQ(s->skipped, (Strings{"unreadable:linked/", "unreadable:ws/", "workspace-directory-witness",
                                   "workspace-listing-refused"}));
}

TEST(RepoSnapshotListing, CancelledAndDeadlineCuts) {
    Project p;
    p.file("d/1");
    auto s = p.snapshot();
    p.cancelled = true;
    auto listed = s->listDirectory("d", "d", RepoSnapshot::ListingMode::folder, false);
    ASSERT_TRUE(listed);
    // In folder mode a cancelled listing notes both that it was cut and why.
    EXPECT_EQ(s->skipped, (Strings{"directory-listing-cut", "cancelled"}));
    p.cancelled = false;

    auto w = p.snapshot();
    // Moves the clock past the snapshot's 10 s deadline; the limit given to the call is then the
    // current time, so it has passed as well.
    p.clock.advance(seconds(20));
    w->listDirectory("d", "d", RepoSnapshot::ListingMode::walk, false, p.clock.now());
    EXPECT_EQ(w->skipped, Strings{"walk"});
    // Running out of time is recorded as budget, unlike running out of entries, which is overCap.
    EXPECT_EQ(w->failures.at("d"), RepoSnapshot::Failure::budget);
}

TEST(RepoSnapshotListing, ListerHookReplacesTheListerButChargesTheBudget) {
    Project p;
    auto s = p.snapshot([](RepoSnapshotCaps& c) { c.listingEntries = 1; },
                        [](RepoSnapshot::Creation& c) {
                            c.lister = [](const std::string&) {
                                RepoSnapshot::Listing l;
                                l.opened = true;
                                // The numbers are raw entry types, expected below as file, dir,
                                // link and other in this order.
                                l.names = {{"a", 8}, {"b", 4}, {"c", 10}, {"d", 1}};
                                return l;
                            };
                        });
    auto listed = s->listDirectory("", "", RepoSnapshot::ListingMode::folder, false);
    ASSERT_TRUE(listed);
    using E = RepoSnapshot::EntryType;
    EXPECT_EQ(*listed, (std::vector<RepoSnapshot::Entry>{{"a", E::file}, {"b", E::dir}, {"c", E::link}, {"d", E::other}}));
    // The hook's names are not cut at the budget but are charged in full: 1 - 4 = -3.
    EXPECT_EQ(s->discoveryEntries, -3);

    auto d = p.snapshot({}, [](RepoSnapshot::Creation& c) {
        // This error number marks a folder as dataless rather than unreadable.
        c.lister = [](const std::string&) { return RepoSnapshot::Listing{.opened = false, .error = EDEADLK}; };
    });
    EXPECT_FALSE(d->listDirectory("cloud", "cloud", RepoSnapshot::ListingMode::folder, false));
    EXPECT_EQ(d->failures.at("cloud"), RepoSnapshot::Failure::dataless);
    EXPECT_EQ(d->skipped, Strings{"dataless:cloud/"});
}

// A listing that ran to its end answers again from the carry, cut where a
// listing of the unchanged folder under the same bounds is cut, with the
// same charges, gaps and stamps.
TEST(RepoSnapshotListing, CarriedListingsCutWhereFreshOnesCut) {
    using Mode = RepoSnapshot::ListingMode;
    Project p;
    for (int i = 0; i < 6; ++i) p.file("d/f" + std::to_string(i));
    for (int i = 0; i < 3; ++i) p.folder("d/sub" + std::to_string(i));
    const auto carry = std::make_shared<RepoSnapshotCarry>(false);
    const auto carried = [&carry](RepoSnapshot::Creation& c) { c.carry = carry; };
    auto first = p.snapshot({}, carried);
    ASSERT_TRUE(first->listDirectory("d", "d", Mode::folder, false));
    // Without a kept listing the comparisons below would set two fresh listings against each other
    // and prove nothing.
    ASSERT_TRUE(carry->listing(p.root.string() + "/d"));

    struct Case {
        const char* name;
        Mode mode;
        bool required;
        std::int64_t entries;
    };
    // The folder holds nine names, six files and three folders. In workspace mode nine entries are
    // enough, two are fewer than the folders, and five cover the folders but not the names.
    const Case cases[] = {
        {"whole", Mode::folder, false, 40},
        {"cut at the entry budget", Mode::folder, false, 4},
        {"budget spent", Mode::folder, false, 0},
        {"walk stamps the folder", Mode::walk, false, 40},
        {"workspace: files cost nothing", Mode::workspace, true, 9},
        {"workspace: folders over the budget", Mode::workspace, true, 2},
        {"workspace: names over the listing cap", Mode::workspace, true, 5},
    };
    for (const Case& c : cases) {
        const auto caps = [&c](RepoSnapshotCaps& k) {
            k.entries = c.entries;
            k.listingEntries = c.entries;
        };
        // Both snapshots have the same caps and look at the same unchanged folder; just the second
        // is given the carry.
        auto fresh = p.snapshot(caps);
        auto again = p.snapshot(caps, carried);
        // The walk's listings take a time limit; the other modes run without one.
        const std::optional<Instant> until =
            c.mode == Mode::walk ? std::optional<Instant>(p.clock.now() + seconds(1)) : std::nullopt;
        EXPECT_EQ(again->listDirectory("d", "d", c.mode, c.required, until),
                  fresh->listDirectory("d", "d", c.mode, c.required, until))
            << c.name;
        // The three budgets are compared in each case, so a charge to the wrong one shows up as
        // well.
        EXPECT_EQ(again->walkEntries, fresh->walkEntries) << c.name;
        EXPECT_EQ(again->discoveryEntries, fresh->discoveryEntries) << c.name;
        EXPECT_EQ(again->requiredEntries, fresh->requiredEntries) << c.name;
        EXPECT_EQ(again->skipped, fresh->skipped) << c.name;
        EXPECT_EQ(again->failures, fresh->failures) << c.name;
        EXPECT_EQ(again->stamps, fresh->stamps) << c.name;
    }

    // A cut listing is not kept: the next snapshot lists the folder itself.
    const auto other = std::make_shared<RepoSnapshotCarry>(false);
    auto cut = p.snapshot([](RepoSnapshotCaps& k) { k.listingEntries = 2; },
                          [&other](RepoSnapshot::Creation& c) { c.carry = other; });
    cut->listDirectory("d", "d", Mode::folder, false);
    EXPECT_EQ(other->listing(p.root.string() + "/d"), nullptr);
}

// Within one snapshot the walk's listings answer the workspace expansion's
// listings of the same folders: a folder made after the walk is not listed
// there, and the walk's stamp of its parent, which the stability check
// compares afresh, shows it.
TEST(RepoSnapshotListing, TheWalkListingAnswersLaterListingsOfTheSnapshot) {
    Project p;
    p.file("packages/a/package.json", "{}");
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(1));
    // Taken before packages/b exists, to compare with the stamps after it.
    const std::string stamp = s->stamps.at("packages");
    p.file("packages/b/package.json", "{}");
    // Both flags are set to list as the workspace expansion does, which may reuse what the walk
    // found.
    RepoSnapshot::FolderOptions workspace;
    workspace.required = true;
    workspace.workspace = true;
    EXPECT_EQ(s->folderContents("packages", workspace).folders, Strings{"packages/a"});
    // Reusing the listing leaves the older stamp in place, so it still describes the folder as the
    // walk saw it.
    EXPECT_EQ(s->stamps.at("packages"), stamp);
    // Any other reader lists the folder itself.
    EXPECT_EQ(s->folderContents("packages").folders, (Strings{"packages/a", "packages/b"}));
    // Stamped afresh from the disk, the folder no longer matches, because adding packages/b
    // changed it.
    EXPECT_NE(RepoScanner::stamps({"packages"}, p.url(), false).at("packages"), stamp);
    // A new snapshot lists it.
    EXPECT_EQ(p.snapshot()->folderContents("packages", workspace).folders, (Strings{"packages/a", "packages/b"}));
}

}  // namespace
}  // namespace tarnu
