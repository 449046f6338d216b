/*
 * Runs outsideReadScope over a real folder tree with one approved label and checks that admitted,
 * omitted and absent places keep their URL and label on the way through.
 */
#include "repogate/installers/checkup_folder_scope.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
namespace O = RepoOutsideReads;

TEST(OutsideReadScopeTest, TheScanCoreSeesTheScopesAnswersWithRawLabels) {
    testing::TempDir dir;
    fs::create_directories(dir / "home/Desktop");
    fs::create_directories(dir / "home/Documents");
    fs::create_directories(dir / "out");
    dir.write("home/Desktop/a", "x");
    // The link stands in the home but leads to a folder outside it.
    fs::create_symlink(dir / "out", dir / "home/link");
    const std::string home = (dir / "home").string();
    // Only Desktop is approved, which makes Documents the refused counterpart.
    const FolderApprovals approvals{.approved = [] { return std::set{CheckupLocationLabel::desktop}; }};
    const O::Scope scope = outsideReadScope(approvals.scope(home));
    const auto url = [](const fs::path& p, bool folder = false) { return *FileURL::fromPath(p.string(), folder); };

    const O::Placement desktop = scope.item(url(dir / "home/Desktop/a"), false);
    ASSERT_TRUE(std::holds_alternative<O::Placement::Admitted>(desktop.value));
    EXPECT_EQ(std::get<O::Placement::Admitted>(desktop.value).url, url(dir / "home/Desktop/a"));
    EXPECT_EQ(scope.root(url(dir / "home/Desktop/a")), "desktop");

    // The admitted URL is that of the link's target, and the target lies under no labelled root.
    const O::Placement linked = scope.item(url(dir / "home/link", true), true);
    ASSERT_TRUE(std::holds_alternative<O::Placement::Admitted>(linked.value));
    EXPECT_EQ(std::get<O::Placement::Admitted>(linked.value).url, url(dir / "out", true));
    EXPECT_EQ(scope.root(url(dir / "out")), std::nullopt);

    // This file was never made: the missing approval decides before existence does, so the answer
    // is omitted and not absent.
    const O::Placement documents = scope.item(url(dir / "home/Documents/x"), false);
    ASSERT_TRUE(std::holds_alternative<O::Placement::Omitted>(documents.value));
    EXPECT_EQ(std::get<O::Placement::Omitted>(documents.value).label, "documents");
    // The home itself is omitted too, but no label belongs to it.
    const O::Placement home_ = scope.item(url(dir / "home", true), true);
    ASSERT_TRUE(std::holds_alternative<O::Placement::Omitted>(home_.value));
    EXPECT_EQ(std::get<O::Placement::Omitted>(home_.value).label, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<O::Placement::Absent>(scope.item(url(dir / "out/none"), false).value));
}

}  // namespace
}  // namespace tarnu
