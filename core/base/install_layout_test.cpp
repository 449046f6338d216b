/*
 * Checks that the build's folder names are relative and join onto a root correctly, and that the
 * root comes from TARNU_BUNDLE_DIR or else from the program's own location. The last test needs
 * the helpers folder to exist in the build tree.
 */
#include "core/base/install_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnu {
namespace {

namespace fs = std::filesystem;

TEST(InstallLayout, FoldersAreRelativeToTheTreesRoot) {
    for (const std::string_view folder :
         {InstallLayout::binFolder(), InstallLayout::libexecFolder(), InstallLayout::dataFolder()}) {
        EXPECT_FALSE(folder.empty());
        EXPECT_FALSE(fs::path(folder).is_absolute()) << folder;
        EXPECT_FALSE(folder.ends_with('/')) << folder;
    }
    const fs::path root = "/opt/tree";
    // `rootOf` undoes the join, whatever number of components the bin folder has.
    EXPECT_EQ(InstallLayout::rootOf(root / InstallLayout::binFolder()), root);
    EXPECT_EQ(InstallLayout::helpersFolder(root), root / InstallLayout::libexecFolder() / "tarnu");
    EXPECT_EQ(InstallLayout::packsFolder(root), root / InstallLayout::dataFolder() / "tarnu" / "Packs");
}

TEST(InstallLayout, TheRootIsTheBundleFolderOrTheRunningProgramsTree) {
    const char* before = std::getenv("TARNU_BUNDLE_DIR");
    // Copied before setenv, which may invalidate the pointer.
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TARNU_BUNDLE_DIR", "/opt/other", 1);
    EXPECT_EQ(InstallLayout::root(), fs::path("/opt/other"));
    ::unsetenv("TARNU_BUNDLE_DIR");
    // This test program runs from the build tree's tests folder, beside its
    // bin folder.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(InstallLayout::root(), InstallLayout::rootOf(self.parent_path()));
    EXPECT_TRUE(fs::is_directory(InstallLayout::helpersFolder(*InstallLayout::root())));
    // The variable is already unset here, so only a former value needs putting back.
    if (kept) ::setenv("TARNU_BUNDLE_DIR", kept->c_str(), 1);
}

}  // namespace
}  // namespace tarnu
