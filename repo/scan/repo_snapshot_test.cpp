/*
 * Exercises a snapshot's bookkeeping without walking a tree: starting budgets, gap and failure
 * notes, read answers, name lookup, the default opener and the failure texts. Tests that need a
 * snapshot build a Made, call its note and record methods directly and then read its public
 * fields. Notes pile up within one snapshot, so the order of calls in a test is part of what it
 * checks.
 */
#include "repo/scan/repo_snapshot.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/repo-state/repo_parts_digest.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;

// Members are destroyed in reverse order, so the snapshot goes before the temporary folder it
// refers to.
struct Made {
    testing::TempDir dir;
    std::unique_ptr<RepoSnapshot> snapshot;

    Made() {
        const Instant start(Duration(1'000'000'000));
        const auto caps = RepoSnapshotCaps::standard({});
        // Neither "p" nor "project" is created. The ".." shows that the root path is normalised as
        // text, without the disk.
        auto creation = RepoSnapshot::creationFor(
            *FileURL::fromPath((dir.path() / "p" / ".." / "project").string(), true), caps, start, start + seconds(10));
        // Set by hand so that the later check does not depend on what creationFor chose.
        creation.weakTimes = false;
        snapshot = std::make_unique<RepoSnapshot>(std::move(creation));
    }
};

TEST(RepoSnapshot, CreationSetsFixedFieldsAndStartsBudgets) {
    Made m;
    const RepoSnapshot& s = *m.snapshot;
    EXPECT_EQ(s.rootPath, (m.dir.path() / "project").string());
    EXPECT_TRUE(s.root.isDirectory());
    EXPECT_EQ(s.realRoot, s.rootPath);  // does not exist: kept as given
    EXPECT_FALSE(s.weakTimes);
    // The run gets 1.5 s from the start, well inside the 10 s deadline given to creationFor. The
    // last check of this test shows the other side: a deadline 200 ms away is the earlier one and
    // wins.
    EXPECT_EQ(s.runDeadline - Instant(Duration(1'000'000'000)), milliseconds(1'500));
    EXPECT_EQ(s.walkEntries, 20'000);
    EXPECT_EQ(s.discoveryEntries, 20'000);
    EXPECT_EQ(s.requiredLinks, 2'000);
    // The root, whose relative path is empty, is known as a safe directory from the start.
    EXPECT_EQ(s.safeDirs.size(), 1u);
    EXPECT_TRUE(s.safeDirs.at(""));

    const Instant start(Duration(5));
    EXPECT_EQ(RepoSnapshot::runDeadlineFor(start, s.caps, start + milliseconds(200)), start + milliseconds(200));
}

TEST(RepoSnapshot, GapsOnceInFirstSeenOrder) {
    Made m;
    RepoSnapshot& s = *m.snapshot;
    for (const char* token : {"bytes", "file:a.js", "bytes", "walk", "file:a.js"}) s.noteGap(token);
    EXPECT_EQ(s.skipped, (std::vector<std::string>{"bytes", "file:a.js", "walk"}));
    EXPECT_EQ(s.skipIndex.size(), 3u);
}

TEST(RepoSnapshot, ListingFailuresStopAtSixtyFour) {
    Made m;
    RepoSnapshot& s = *m.snapshot;
    s.noteListingFailure(RepoSnapshot::Failure::unreadable, "");
    s.noteListingFailure(RepoSnapshot::Failure::unreadable, "");
    EXPECT_EQ(s.skipped, (std::vector<std::string>{"unreadable:/"}));
    // Adds 63 failures to the one for the root, which makes exactly 64.
    for (int i = 1; i < 64; ++i) s.noteListingFailure(RepoSnapshot::Failure::dataless, "d" + std::to_string(i));
    EXPECT_EQ(s.listingDiagnostics, 64);
    s.noteListingFailure(RepoSnapshot::Failure::dataless, "d1");  // already there: counts nothing
    // Both of these are over the limit, yet together they add one closing token: 64 + 1 = 65.
    s.noteListingFailure(RepoSnapshot::Failure::overCap, "x");
    s.noteListingFailure(RepoSnapshot::Failure::budget, "y");
    EXPECT_EQ(s.skipped.size(), 65u);
    EXPECT_EQ(s.skipped.back(), "more-unread-directories");
    EXPECT_EQ(s.skipped[1], "dataless:d1/");
}

TEST(RepoSnapshot, ReadAnswersKeepTheLongestRead) {
    Made m;
    RepoSnapshot& s = *m.snapshot;
    const std::string whole(10'000, 'w');
    s.recordRead("read", "a.js", whole);
    // A shorter read of the same file comes later and must not replace the answer for 10000 bytes.
    s.recordRead("read", "a.js", std::string_view(whole).substr(0, 4096));
    EXPECT_EQ(s.told.at("read|a.js"), "10000|" + PartsDigest::sha256Hex(whole));
    // A failed read does not wipe out an answer already held.
    s.recordRead("read", "a.js", std::nullopt);
    EXPECT_EQ(s.told.at("read|a.js"), "10000|" + PartsDigest::sha256Hex(whole));

    s.recordRead("outside", "/etc/gitconfig", std::nullopt);
    // With no earlier answer a failed read is told as "-", which a later successful read replaces
    // even when its length is 0.
    EXPECT_EQ(s.told.at("outside|/etc/gitconfig"), "-");
    s.recordRead("outside", "/etc/gitconfig", "");
    EXPECT_EQ(s.told.at("outside|/etc/gitconfig"), "0|e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RepoSnapshot, UncheckedOncePerFileAndReason) {
    Made m;
    RepoSnapshot& s = *m.snapshot;
    using U = RepoSnapshot::Unchecked;
    s.noteUnchecked(U{.file = "a.sh", .reason = "unreadable", .trigger = "t", .moment = RepoMoment::install});
    // Trigger and moment differ, but file and reason match, so this is a duplicate.
    s.noteUnchecked(U{.file = "a.sh", .reason = "unreadable", .trigger = "other", .moment = RepoMoment::gitHook});
    EXPECT_EQ(s.unchecked.size(), 1u);
    EXPECT_TRUE(s.skipped.empty());
    // A new reason makes a second entry, and this one also leaves the gap "runPath", which
    // "unreadable" did not.
    s.noteUnchecked(U{.file = "a.sh", .reason = "importDepth", .trigger = "t", .moment = RepoMoment::install, .count = 8});
    EXPECT_EQ(s.unchecked.size(), 2u);
    EXPECT_EQ(s.skipped, (std::vector<std::string>{"runPath"}));
    EXPECT_NE(std::hash<U>{}(s.unchecked[0]), std::hash<U>{}(s.unchecked[1]));
}

TEST(RepoSnapshot, FilesNamedKeepsWalkOrder) {
    Made m;
    RepoSnapshot& s = *m.snapshot;
    s.files = {"b/package.json", "a/x.js", "package.json", "c/tasks.json"};
    s.fileNames = {"package.json", "x.js", "package.json"};  // shorter: the walk order is cut there
    EXPECT_TRUE(s.filesNamed({}).empty());
    // Names pair with files by index, so "c/tasks.json" at index 3 has no name and is not found.
    EXPECT_EQ(s.filesNamed({"package.json", "tasks.json"}), (std::vector<std::string>{"b/package.json", "package.json"}));
}

TEST(RepoSnapshot, DefaultOpenerRefusesLinksAndNegatesErrors) {
    testing::TempDir dir;
    // The opener refuses links anywhere in a path, so the temporary folder's own path must be free
    // of them.
    const std::string root = fs::canonical(dir.path()).string();
    dir.write("f", "x");
    fs::create_directory_symlink(root, root + "/loop");
    const int fd = RepoSnapshot::defaultOpener(root + "/f");
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(RepoSnapshot::defaultOpener(root + "/missing"), -ENOENT);
    // "loop" leads back to the root, so this is the same file as "f"; the link in the middle is
    // what is refused.
    EXPECT_EQ(RepoSnapshot::defaultOpener(root + "/loop/f"), -ELOOP);
}

TEST(RepoSnapshot, FailureRawTexts) {
    for (auto f : {RepoSnapshot::Failure::overCap, RepoSnapshot::Failure::unreadable, RepoSnapshot::Failure::budget,
                   RepoSnapshot::Failure::dataless, RepoSnapshot::Failure::cancelled})
        EXPECT_EQ(RepoSnapshot::parseFailure(RepoSnapshot::toString(f)), f);
    EXPECT_EQ(RepoSnapshot::toString(RepoSnapshot::Failure::overCap), "overCap");
    EXPECT_FALSE(RepoSnapshot::parseFailure("OverCap"));
}

}  // namespace
}  // namespace tarnu
