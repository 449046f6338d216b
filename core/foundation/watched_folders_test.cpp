/*
 * Exercises the rules that decide which download folders are watched and which paths count as
 * coming from a chat app. The path rules run on a made-up home, "/Users/u", and work on the
 * spelling of paths, while the tests that ask whether something exists build a real tree in a
 * temporary directory. Further tests cover the stored switch for the App Store Telegram folder and
 * the names and retry flags of the recovery reasons. Each test sets up its own data, so none
 * depends on another having run.
 */
#include "core/foundation/watched_folders.h"

#include <gtest/gtest.h>

#include "platform/defaults.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
namespace WF = WatchedFolders;
using testing::TempDir;

TEST(WatchedFolders, Constants) {
    EXPECT_EQ(WF::telegramLabel, "Telegram");
    EXPECT_EQ(WF::discordLabel, "Discord");
    EXPECT_EQ(WF::telegramDesktopFolder, "Telegram Desktop");
    // The key names a stored setting: under another spelling, a value saved earlier would no
    // longer be found.
    EXPECT_EQ(WF::telegramAppStoreKey, "tarnu.downloads.telegramAppStore");
    EXPECT_EQ(WF::walkDepth, 4);
    EXPECT_EQ(WF::walkLimit, 2000);
    const fs::path home = "/Users/u";
    EXPECT_EQ(WF::telegramAppStoreContainer(home),
              fs::path("/Users/u/Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram"));
    EXPECT_EQ(WF::telegramAppStoreMedia(home),
              fs::path("/Users/u/Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram/"
                       "appstore/account-0/postbox/media"));
}

TEST(WatchedFolders, RecoveryReasons) {
    const std::vector<std::pair<std::string, bool>> expected = {
        {"recentFiles", true}, {"depth", true}, {"time", false}, {"incomplete", false}, {"finishing", true}};
    // Stops the test on a mismatch, because the loop below uses one index for both lists and would
    // read past the end of a shorter one. The order counts too: row i must describe reason i.
    ASSERT_EQ(WF::kAllRecoveryReasons.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto reason = WF::kAllRecoveryReasons[i];
        EXPECT_EQ(WF::toString(reason), expected[i].first);
        EXPECT_EQ(WF::parseRecoveryReason(expected[i].first), reason);
        EXPECT_EQ(WF::preventsRetry(reason), expected[i].second) << expected[i].first;
    }
    // Parsing is case-sensitive: "depth" is a reason, "Depth" is none.
    EXPECT_FALSE(WF::parseRecoveryReason("Depth"));
}

TEST(WatchedFolders, Configured) {
    const fs::path home = "/Users/u";
    const auto plain = WF::configured(home, false);
    // Nothing is created under this home, yet both folders are expected: `configured` lists
    // candidates, and leaving out the absent ones is up to `defaults`.
    EXPECT_EQ(plain.base, (std::vector<fs::path>{"/Users/u/Downloads", "/Users/u/Downloads/Telegram Desktop"}));
    EXPECT_TRUE(plain.extra.empty());
    EXPECT_EQ(WF::configured(home, true).extra, std::vector<fs::path>{WF::telegramAppStoreMedia(home)});
}

TEST(WatchedFolders, DefaultsKeepOnlyFoldersThatExist) {
    TempDir home;
    EXPECT_TRUE(WF::defaults(home.path(), true).empty());

    fs::create_directory(home / "Downloads");
    EXPECT_EQ(WF::defaults(home.path(), false), std::vector<fs::path>{home / "Downloads"});
    // Asked for but absent.
    EXPECT_EQ(WF::defaults(home.path(), true), std::vector<fs::path>{home / "Downloads"});

    fs::create_directories(WF::telegramAppStoreMedia(home.path()));
    // The media folder is now on disk, but the flag is false, so it stays out; it takes both the
    // flag and the folder to add it.
    EXPECT_EQ(WF::defaults(home.path(), false), std::vector<fs::path>{home / "Downloads"});
    EXPECT_EQ(WF::defaults(home.path(), true),
              (std::vector<fs::path>{home / "Downloads", WF::telegramAppStoreMedia(home.path())}));

    // Any kind of entry counts, links followed: a file, and a link to a folder.
    home.write("Downloads/Telegram Desktop", "not a folder");
    EXPECT_EQ(WF::defaults(home.path(), false).size(), 2u);
    // The name has to be free first, since creating a link over an existing entry fails.
    fs::remove(home / "Downloads/Telegram Desktop");
    fs::create_directory_symlink(home / "nowhere", home / "Downloads/Telegram Desktop");
    EXPECT_EQ(WF::defaults(home.path(), false).size(), 1u);  // a dangling link does not exist
}

TEST(WatchedFolders, HasTelegramAppStoreWantsADirectory) {
    TempDir home;
    EXPECT_FALSE(WF::hasTelegramAppStore(home.path()));
    fs::create_directories(home / "Library/Group Containers");
    // An empty file in the container's place is not enough here, unlike in `defaults`, where any
    // existing entry counts.
    home.write("Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram", "");
    EXPECT_FALSE(WF::hasTelegramAppStore(home.path()));
    fs::remove(WF::telegramAppStoreContainer(home.path()));
    fs::create_directory(WF::telegramAppStoreContainer(home.path()));
    EXPECT_TRUE(WF::hasTelegramAppStore(home.path()));
}

TEST(WatchedFolders, TelegramAppStoreEnabledReadsABoolean) {
    MemoryUserDefaults defaults;
    // Nothing has been stored yet: a missing key reads as off.
    EXPECT_FALSE(WF::telegramAppStoreEnabled(defaults));
    defaults.set(WF::telegramAppStoreKey, true);
    EXPECT_TRUE(WF::telegramAppStoreEnabled(defaults));
    defaults.set(WF::telegramAppStoreKey, 1);  // a number is not a Boolean
    EXPECT_FALSE(WF::telegramAppStoreEnabled(defaults));
    defaults.set(WF::telegramAppStoreKey, false);
    EXPECT_FALSE(WF::telegramAppStoreEnabled(defaults));
}

TEST(WatchedFolders, ChatFolderTests) {
    const fs::path home = "/Users/u";
    const std::string tg = "/Users/u/Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram";
    // One path with its expected answers. An absent `app` means that no app is named; the last two
    // fields are the results of `isOptedOut` with its flag false and true.
    struct Case {
        std::string path;
        std::optional<std::string_view> app;
        bool inChat;
        bool optedOutWithoutAppStore;
        bool optedOutWithAppStore;
    };
    // Being in a chat folder ignores letter case, but naming the app needs the exact case and a
    // path below the folder, so "downloads/telegram desktop/y" is in a chat folder with no app.
    // Names must match whole: "Telegram Desktopx" and "discordx" fail. Opting out differs by app:
    // the flag lifts it for the Telegram container but not for Discord, and the lower-cased
    // container is not opted out at all.
    const std::vector<Case> cases = {
        {"/Users/u/Downloads/Telegram Desktop", std::nullopt, true, false, false},
        {"/Users/u/Downloads/Telegram Desktop/f.zip", "Telegram", true, false, false},
        {"/Users/u/Downloads/x/../Telegram Desktop/y", "Telegram", true, false, false},
        {"/Users/u/Downloads//./Telegram Desktop/y", "Telegram", true, false, false},
        {"/Users/u/downloads/telegram desktop/y", std::nullopt, true, false, false},
        {"/Users/u/Downloads/Telegram Desktopx/y", std::nullopt, false, false, false},
        {tg, std::nullopt, true, true, false},
        {tg + "/appstore/account-0/postbox/media/f", "Telegram", true, true, false},
        {"/users/u/library/group containers/6n38vws5bx.ru.keepcoder.telegram/f", std::nullopt, true, false, false},
        {"/Users/u/Library/Application Support/discord/x", "Discord", true, true, true},
        {"/Users/u/Library/Application Support/Discord/x", std::nullopt, true, true, true},
        {"/Users/u/Library/Application Support/discord", std::nullopt, true, true, true},
        {"/Users/u/Library/Application Support/discordx", std::nullopt, false, false, false},
        {"/Users/u/Downloads/f.zip", std::nullopt, false, false, false},
        {"/Users/other/Downloads/Telegram Desktop/f", std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WF::deliveringApp(c.path, home), c.app);
        EXPECT_EQ(WF::isInChatDownloads(c.path, home), c.inChat);
        EXPECT_EQ(WF::isOptedOut(c.path, home, false), c.optedOutWithoutAppStore);
        EXPECT_EQ(WF::isOptedOut(c.path, home, true), c.optedOutWithAppStore);
    }
}

TEST(WatchedFolders, HomeIsTakenLexicallyToo) {
    EXPECT_EQ(WF::deliveringApp("/Users/u/Downloads/Telegram Desktop/f", "/Users/u/./"), "Telegram");
    // "/Users/x/../u" shortens to "/Users/u" by its spelling alone, without "/Users/x" having to
    // exist.
    EXPECT_EQ(WF::deliveringApp("/Users/u/Downloads/Telegram Desktop/f", "/Users/x/../u"), "Telegram");
}

}  // namespace
}  // namespace tarnu
