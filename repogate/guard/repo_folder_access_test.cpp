/*
 * Checks how a chosen repository folder is judged visible or not, and how that judgement is
 * reported. A folder is first mapped to a point: plain, in Downloads, or under a place that needs
 * a grant. The point and a lister's error number, or a stored answer, then decide whether the
 * folder enters the map of unseen folders, and that map feeds coverage gaps and checkup plans. The
 * lister is passed in as an argument, so most tests use a stub and can count its calls, while
 * ListingProbe runs the real one on a temporary tree.
 */
#include "repogate/guard/repo_folder_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "repogate/check/repo_gap_summary.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using FolderAccessRules::Point;
using RepoAccess::Unseen;
using Reason = CoverageGap::Reason;
using testing::TempDir;

class FolderAccessTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Canonicalized before anything is built below it: expected paths are compared as text,
        // and a temporary folder reached through a symbolic link would otherwise have two
        // spellings.
        home = (fs::canonical(dir.path()) / "home").string();
        fs::create_directories(home + "/Code/app");
        fs::create_directories(home + "/Documents/acme/proj");
        // No Desktop is created, so the point test can use it as a missing protected place, and
        // the plan test makes its own.
        fs::create_directories(home + "/Downloads/proj");
    }
    // A lister answering `answer` for every folder, counting its calls.
    RepoAccess::Lister answering(std::int32_t answer) {
        // The lister captures the fixture itself, so it must not outlive the test, and its count
        // keeps growing across calls until a test resets it.
        return [this, answer](const std::string&) {
            ++listed;
            return answer;
        };
    }
    TempDir dir;
    std::string home;
    int listed = 0;
};

TEST_F(FolderAccessTest, PointsOfFolders) {
    const struct {
        std::string folder;
        Point expected;
    } cases[] = {
        {home + "/Downloads/proj", Point::downloads(home + "/Downloads")},
        // The Downloads test ignores letter case.
        {home + "/downloads/x", Point::downloads(home + "/Downloads")},
        {home + "/Downloads", Point::downloads(home + "/Downloads")},
        {home + "/Documents/acme/proj", Point::grant(home + "/Documents")},
        // Missing below a protected place: still its top folder.
        {home + "/Desktop/gone/deeper", Point::grant(home + "/Desktop")},
        {home + "/Code/app", Point::plain(home + "/Code/app")},
        {home + "/Code/missing", Point::plain(home + "/Code/missing")},
    };
    // The folder is streamed into the message, because a failing row of the table could not be
    // told apart otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(FolderAccessRules::point(c.folder, home), c.expected) << c.folder;
    // None of a, b or c exists, so the answer comes from the path's position below the home and
    // not from finding the folder on disk.
    EXPECT_EQ(FolderAccessRules::topProtectedFolder(home + "/Documents/a/b/c", home), home + "/Documents");
}

TEST_F(FolderAccessTest, ListerAnswersByErrorName) {
    // Zero, ENOENT and ENOTDIR all mean that nothing is hidden: the folder was listed, or there is
    // no folder to list. EPERM is kept apart from EACCES because the two lead to different gap
    // reasons, and -1, which is no errno value, falls to unreadable.
    const struct {
        std::int32_t answer;
        FolderAccessRules::Listed expected;
    } cases[] = {
        {0, FolderAccessRules::Listed::seen},          {ENOENT, FolderAccessRules::Listed::seen},
        {ENOTDIR, FolderAccessRules::Listed::seen},    {EPERM, FolderAccessRules::Listed::refused},
        {EACCES, FolderAccessRules::Listed::unreadable}, {-1, FolderAccessRules::Listed::unreadable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderAccessRules::listed(c.answer), c.expected) << c.answer;
}

TEST_F(FolderAccessTest, UnseenByPoint) {
    const std::string plain = home + "/Code/app";
    const std::string inDownloads = home + "/Downloads/proj";
    const std::string granted = home + "/Documents/acme/proj";

    // Plain folders are listed; gone or turned into a file is seen.
    for (const std::int32_t seen : {0, ENOENT, ENOTDIR})
        EXPECT_TRUE(FolderAccessRules::unseen({plain}, home, false, {}, answering(seen)).empty()) << seen;
    // EPERM becomes a folder-access gap, while EACCES in the next check becomes an unreadable one,
    // although the folder and the other arguments are the same.
    EXPECT_EQ(FolderAccessRules::unseen({plain}, home, false, {}, answering(EPERM)),
              (RepoAccess::UnseenMap{{plain, Unseen::refused(Reason::folderAccess)}}));
    EXPECT_EQ(FolderAccessRules::unseen({plain}, home, false, {}, answering(EACCES)),
              (RepoAccess::UnseenMap{{plain, Unseen::refused(Reason::unreadable)}}));

    // Downloads and protected places are never listed here.
    listed = 0;
    // The third argument says whether Downloads is granted and the fourth holds stored answers by
    // folder. With false and an empty map both folders wait, each for its own event, even though
    // the lister would have answered 0.
    EXPECT_EQ(FolderAccessRules::unseen({inDownloads, granted}, home, false, {}, answering(0)),
              (RepoAccess::UnseenMap{{inDownloads, Unseen::untilDownloads()}, {granted, Unseen::untilCheckup()}}));
    EXPECT_TRUE(FolderAccessRules::unseen({inDownloads, granted}, home, true, {{granted, true}}, answering(0)).empty());
    // A stored false is a refusal, which differs from having no stored answer: that leaves the
    // folder waiting for a checkup.
    EXPECT_EQ(FolderAccessRules::unseen({granted}, home, true, {{granted, false}}, answering(0)),
              (RepoAccess::UnseenMap{{granted, Unseen::refused(Reason::folderAccess)}}));
    // An answer under another path is no answer.
    EXPECT_EQ(FolderAccessRules::unseen({granted}, home, true, {{home + "/Documents", true}}, answering(0)),
              (RepoAccess::UnseenMap{{granted, Unseen::untilCheckup()}}));
    // The count was reset before the four calls above, so zero proves that none of them touched
    // the lister.
    EXPECT_EQ(listed, 0);

    // Answers: only folders whose point is a grant, by standardized path.
    EXPECT_EQ(FolderAccessRules::answers({plain, granted + "/", inDownloads}, home, answering(EPERM)),
              (std::map<std::string, bool>{{granted, false}}));
    // A folder that is gone is stored as true, because ENOENT counts as seen. Only a refusal or an
    // unreadable folder may turn the answer to false.
    EXPECT_EQ(FolderAccessRules::answers({granted}, home, answering(ENOENT)),
              (std::map<std::string, bool>{{granted, true}}));
}

TEST_F(FolderAccessTest, CoverageOfUnseenFolders) {
    // An empty map means nothing is unseen, which is full coverage and not a partial one with an
    // empty gap list.
    EXPECT_EQ(FolderAccessRules::coverage({}, home), Coverage::full());
    // One folder waiting for Downloads: one gap at the canonical Downloads.
    const auto downloads = FolderAccessRules::coverage({{home + "/Downloads/proj", Unseen::untilDownloads()}}, home);
    EXPECT_EQ(downloads, Coverage::partial({CoverageGap::make(CanonicalPath::make(home + "/Downloads"),
                                                              Reason::folderAccess)}));
    // Two folders under one place: two gaps with one root, in path order; a
    // point that does not exist gives no root.
    const auto two = FolderAccessRules::coverage({{home + "/Documents/b", Unseen::refused(Reason::unreadable)},
                                                  {home + "/Documents/a", Unseen::untilCheckup()},
                                                  {home + "/Code/none", Unseen::refused(Reason::unreadable)}},
                                                 home);
    // Neither Documents/a nor Documents/b exists, yet their gaps have a root, because the root is
    // the point (Documents, which the fixture created) and not the folder itself.
    const auto documents = CanonicalPath::make(home + "/Documents");
    // The keys sort as Code/none, Documents/a, Documents/b, which gives the reasons unreadable,
    // folderAccess, unreadable in that order. The two Documents gaps are not merged, since their
    // reasons differ.
    EXPECT_EQ(two, Coverage::partial({CoverageGap::make(std::nullopt, Reason::unreadable),
                                      CoverageGap::make(documents, Reason::folderAccess),
                                      CoverageGap::make(documents, Reason::unreadable)}));
}

TEST_F(FolderAccessTest, PlansSortChosenFolders) {
    using Label = CheckupLocationLabel;
    const std::string code = home + "/Code";
    const std::string docs = home + "/Documents/acme";
    const std::string desk = home + "/Desktop/work";
    const std::string gone = home + "/Documents/none";
    // Desktop/work has to exist: it is meant to be present but unapproved, and a missing folder
    // would be treated as absent, as the one under Documents is.
    fs::create_directories(desk);
    const CheckupFolderScope scope(home, {Label::documents});

    EXPECT_EQ(FolderAccessRules::plan({}, scope, std::nullopt), RepoFolderPlan{});

    // No label set: the admitted are planned, an unapproved place waits, an
    // absent folder is in no field.
    const auto all = FolderAccessRules::plan({code, docs, desk, gone}, scope, std::nullopt);
    // An ASSERT, because the lines below index into the list and would read past its end if it
    // were shorter.
    ASSERT_EQ(all.folders.size(), 2u);
    EXPECT_EQ(all.folders[0], (RepoFolderPlan::Folder{code, code, std::nullopt}));
    // The fields are the saved folder, the admitted folder and the label. The first two are equal
    // here as no link is involved; a folder outside the labelled places, such as Code, carries no
    // label.
    EXPECT_EQ(all.folders[1], (RepoFolderPlan::Folder{docs, docs, Label::documents}));
    EXPECT_EQ(all.unseen, (RepoAccess::UnseenMap{{desk, Unseen::awaitingAccess(Label::desktop)}}));
    // The unseen map names the folder that waits, while the omitted set names the place it belongs
    // to.
    EXPECT_EQ(all.omitted, (std::set<Label>{Label::desktop}));
    EXPECT_TRUE(all.absent.empty());

    // A label set: folders of other places are left out entirely; an absent
    // folder of a requested place is recorded.
    const auto within = FolderAccessRules::plan({code, docs, desk, gone}, scope, std::set<Label>{Label::documents});
    // Code goes as well, since a folder without a label belongs to no requested place.
    // Desktop/work is not even reported as waiting, because nobody asked for its place.
    ASSERT_EQ(within.folders.size(), 1u);
    EXPECT_EQ(within.folders[0].saved, docs);
    EXPECT_TRUE(within.unseen.empty());
    EXPECT_TRUE(within.omitted.empty());
    EXPECT_EQ(within.absent, (std::set<std::string>{gone}));

    // A home outside every real place omits everything without a label.
    const CheckupFolderScope nowhere(home + "/absent", {Label::documents});
    const auto none = FolderAccessRules::plan({code}, nowhere, std::nullopt);
    // Code itself exists and can be listed, so the refusal comes from the scope's home, which does
    // not exist.
    EXPECT_EQ(none.unseen, (RepoAccess::UnseenMap{{code, Unseen::refused(Reason::unreadable)}}));
    EXPECT_TRUE(none.omitted.empty());
}

TEST_F(FolderAccessTest, PlanUnseenKeysBySavedFolder) {
    using Label = CheckupLocationLabel;
    // The saved and admitted paths differ on purpose, so a mix-up between the key of the result
    // and the path that is listed would show.
    const std::vector<RepoFolderPlan::Folder> folders = {
        {"/chosen/a", "/admitted/a", Label::documents},
        {"/chosen/b", "/admitted/b", std::nullopt},
    };
    std::vector<std::string> asked;
    const auto refusing = [&](const std::string& folder) {
        asked.push_back(folder);
        return EPERM;
    };
    // The starting map holds one entry for a planned folder, which the new look must replace, and
    // one for a folder outside the plan, which must survive untouched.
    const RepoAccess::UnseenMap start{{"/chosen/a", Unseen::untilCheckup()}, {"/x", Unseen::untilDownloads()}};
    // With EPERM the label decides the outcome: the first folder has one and becomes accessRefused
    // for Documents, the second has none and becomes a plain folder-access refusal.
    EXPECT_EQ(FolderAccessRules::planUnseen(folders, start, refusing),
              (RepoAccess::UnseenMap{{"/chosen/a", Unseen::accessRefused(Label::documents)},
                                     {"/chosen/b", Unseen::refused(Reason::folderAccess)},
                                     {"/x", Unseen::untilDownloads()}}));
    // What is listed is the admitted folder.
    EXPECT_EQ(asked, (std::vector<std::string>{"/admitted/a", "/admitted/b"}));
    // EIO is no consent matter, so the label plays no part and both folders come out unreadable.
    EXPECT_EQ(FolderAccessRules::planUnseen(folders, {}, answering(EIO)),
              (RepoAccess::UnseenMap{{"/chosen/a", Unseen::refused(Reason::unreadable)},
                                     {"/chosen/b", Unseen::refused(Reason::unreadable)}}));
    EXPECT_TRUE(FolderAccessRules::planUnseen(folders, {}, answering(ENOTDIR)).empty());
}

TEST_F(FolderAccessTest, ListingProbe) {
    fs::create_directories(home + "/empty");
    // An empty folder still answers 0, so reaching the end of the entries at once must not be
    // taken for an error.
    EXPECT_EQ(RepoAccess::list(home + "/empty"), 0);
    EXPECT_EQ(RepoAccess::list(home + "/Code"), 0);
    EXPECT_EQ(RepoAccess::list(home + "/none"), ENOENT);
    // The path is relative to the temporary root, so the file lands directly in the fixture's
    // home.
    dir.write("home/file", "x");
    EXPECT_EQ(RepoAccess::list(home + "/file"), ENOTDIR);
}

TEST(RepoUnseenSummary, CountsByReasonWord) {
    using U = Unseen;
    const std::vector<U> unseen = {
        U::refused(Reason::fullDiskAccess),         U::refused(Reason::fullDiskAccess),
        U::awaitingAccess(CheckupLocationLabel::documents), U::accessRefused(CheckupLocationLabel::desktop),
        U::refused(Reason::folderAccess),           U::untilCheckup(),
        U::untilDownloads(),
    };
    // The words come out in alphabetical order, not in input order. The folderAccess and
    // untilCheckup counts are 2 although each has one plain entry in the list, because the two
    // labelled entries are counted under these words and their labels are not printed.
    EXPECT_EQ(RepoGapSummary::unseenSummary(unseen), "folderAccess=2,fullDiskAccess=2,untilCheckup=2,untilDownloads=1");
    EXPECT_EQ(RepoGapSummary::unseenSummary({}), "none");
    // The reason is coarser than the summary word: a folder waiting for a checkup has its own word
    // above but reports folderAccess as its reason.
    EXPECT_EQ(U::untilCheckup().reason(), Reason::folderAccess);
    EXPECT_EQ(U::refused(Reason::unreadable).reason(), Reason::unreadable);
}

}  // namespace
}  // namespace tarnu
