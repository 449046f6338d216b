/*
 * Tests where the fish loader record lies, which paths it accepts, and how its bytes and its file
 * are read. The path rule is tried on its own first, then through real record files in a temporary
 * home folder, with good and bad text and with file kinds that must read as nothing.
 */
#include "core/foundation/fish_loader_record.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tarnu::FishLoaderRecord {
namespace {

using namespace tarnu::testing;

TEST(FishLoaderRecordTest, Location) {
    EXPECT_EQ(relativePath(), "Library/Application Support/Tarnu/shell/fish-loader-path");
    EXPECT_EQ(url("/Users/alpha"),
              std::filesystem::path("/Users/alpha/Library/Application Support/Tarnu/shell/fish-loader-path"));
}

TEST(FishLoaderRecordTest, AcceptsOnlyOwnLoaderPathsBelowHome) {
    // The refused paths each break one rule: another file name, another home, a home that only
    // shares leading letters, a "/../" or "/./" part, or a trailing character after the suffix.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/Users/alpha/.config/fish/conf.d/tarnu.fish", true},
        {"/Users/alpha/fish/conf.d/tarnu.fish", true},
        {"/Users/alpha/.config/fish/conf.d/other.fish", false},
        {"/Users/beta/.config/fish/conf.d/tarnu.fish", false},
        {"/Users/alphabet/.config/fish/conf.d/tarnu.fish", false},
        {"/Users/alpha/x/../fish/conf.d/tarnu.fish", false},
        {"/Users/alpha/./fish/conf.d/tarnu.fish", false},
        {"/Users/alpha/.config/fish/conf.d/tarnu.fish ", false},
        {"/Users/alpha/.config/fish/conf.d/tarnu.fish\r", false},
        {"", false},
    };
    for (const auto& [path, allowed] : cases) {
        EXPECT_EQ(isAllowed(path, "/Users/alpha"), allowed) << path;
        // A trailing slash on the home folder must not change the answer.
        EXPECT_EQ(isAllowed(path, "/Users/alpha/"), allowed) << path << " (home with a trailing slash)";
    }
}

TEST(FishLoaderRecordTest, ReadsTheFirstNonEmptyLine) {
    TempDir home;
    const std::string loader = (home / ".config/fish/conf.d/tarnu.fish").string();
    EXPECT_EQ(encode(loader), loader + "\n");
    EXPECT_EQ(read(home.path()), std::nullopt) << "no record file";

    // A missing final line feed is accepted, but a trailing space or carriage return stays part of
    // the line and spoils the suffix. The last case puts a byte that is not UTF-8 inside the path.
    const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> cases = {
        {encode(loader), loader},
        {"\n\n" + loader + "\n/elsewhere\n", loader},
        {loader, loader},
        {loader + " \n", std::nullopt},
        {loader + "\r\n", std::nullopt},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
        {"/etc/fish/conf.d/tarnu.fish\n" + loader + "\n", std::nullopt},  // only the first line counts
        {loader.substr(0, 5) + "\xFF" + loader.substr(5) + "\n", std::nullopt},
    };
    for (const auto& [bytes, expected] : cases) {
        home.write(relativePath(), bytes);
        EXPECT_EQ(read(home.path()), expected) << bytes;
    }
}

TEST(FishLoaderRecordTest, RefusesUnsafeRecordFiles) {
    TempDir home;
    const std::string loader = (home / ".config/fish/conf.d/tarnu.fish").string();

    // A link in place of the record is not followed.
    const auto target = home.write("elsewhere", encode(loader));
    // create_symlink makes no parent folders, so the shell folder has to exist first.
    std::filesystem::create_directories(url(home.path()).parent_path());
    std::filesystem::create_symlink(target, url(home.path()));
    EXPECT_EQ(read(home.path()), std::nullopt) << "link";
    // This removes the link itself, not its target, and frees the name for the folder below.
    std::filesystem::remove(url(home.path()));

    // A folder, an oversized file.
    std::filesystem::create_directory(url(home.path()));
    EXPECT_EQ(read(home.path()), std::nullopt) << "folder";
    std::filesystem::remove(url(home.path()));
    // The first line is a good loader path, so only the size, more than readCap bytes, can cause
    // the refusal.
    home.write(relativePath(), encode(loader) + std::string(readCap, 'x'));
    EXPECT_EQ(read(home.path()), std::nullopt) << "oversized";

    // An unreadable record reads as nothing.
    home.write(relativePath(), encode(loader), 0000);
    // A user such as root can read a file of mode 0000. The skip stands last so that the checks
    // above still run.
    if (bypassesFilePermissions()) GTEST_SKIP() << "file permissions are bypassed";
    EXPECT_EQ(read(home.path()), std::nullopt) << "unreadable";
}

}  // namespace
}  // namespace tarnu::FishLoaderRecord
