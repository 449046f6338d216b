#include "repogate/installers/installer_files.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Kind = InstallerFiles::Read::Kind;

TEST(InstallerFilesTest, AnAdmittedPlaceIsReadOnlyWithoutALinkAnywhereOnIt) {
    testing::TempDir dir;
    dir.write("real/file", "bytes");
    const std::string admitted = (dir / "real/file").string();
    EXPECT_EQ(InstallerFiles::readAdmitted(admitted).bytes, "bytes");
    EXPECT_EQ(InstallerFiles::readAdmitted(admitted, 4).kind, Kind::unreadable);
    EXPECT_EQ(InstallerFiles::readAdmitted((dir / "real/none").string()).kind, Kind::missing);
    EXPECT_EQ(InstallerFiles::readAdmitted((dir / "real").string()).kind, Kind::unreadable);

    // A folder on the path swapped for a link after the check: the plain read
    // follows it, the admitted read refuses it.
    fs::rename(dir / "real", dir / "moved");
    fs::create_symlink(dir / "moved", dir / "real");
    EXPECT_EQ(InstallerFiles::readFile(admitted).bytes, "bytes");
    EXPECT_EQ(InstallerFiles::readAdmitted(admitted).kind, Kind::unreadable);
    // The last component a link.
    fs::remove(dir / "real");
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "moved/file", dir / "real/file");
    EXPECT_EQ(InstallerFiles::readAdmitted(admitted).kind, Kind::unreadable);
}

}  // namespace
}  // namespace tarnu
