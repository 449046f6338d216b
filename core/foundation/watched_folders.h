#pragma once
// The download folders the product watches by default, and the chat
// applications that deliver files into folders of their own.
//
// Every operation takes the home folder. Path comparisons use the lexical
// form (see `lexicalForm`), so "~/Downloads/x/../Telegram Desktop/y" is
// judged as "~/Downloads/Telegram Desktop/y"; links are never resolved.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnu {

class UserDefaults;

namespace WatchedFolders {

inline constexpr std::string_view telegramLabel = "Telegram";
inline constexpr std::string_view discordLabel = "Discord";
// A folder inside the Downloads folder.
inline constexpr std::string_view telegramDesktopFolder = "Telegram Desktop";
// User-defaults key (a Boolean) of the application's domain.
inline constexpr std::string_view telegramAppStoreKey = "tarnu.downloads.telegramAppStore";
// Folder levels and entries of one walk over a watched folder.
inline constexpr int walkDepth = 4;
inline constexpr int walkLimit = 2000;

// Relative to the home folder.
inline constexpr std::string_view telegramGroupContainerPath =
    "Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram";
inline constexpr std::string_view telegramAppStoreMediaPath = "appstore/account-0/postbox/media";
inline constexpr std::string_view discordPath = "Library/Application Support/discord";

// Why a walk over a watched folder fell back to recovery.
enum class RecoveryReason { recentFiles, depth, time, incomplete, finishing };
inline constexpr std::array<RecoveryReason, 5> kAllRecoveryReasons = {
    RecoveryReason::recentFiles, RecoveryReason::depth, RecoveryReason::time, RecoveryReason::incomplete,
    RecoveryReason::finishing};
std::string_view toString(RecoveryReason reason);
std::optional<RecoveryReason> parseRecoveryReason(std::string_view raw);
// True for recentFiles, depth and finishing.
bool preventsRetry(RecoveryReason reason);

struct Configured {
    std::vector<std::filesystem::path> base;
    std::vector<std::filesystem::path> extra;
    bool operator==(const Configured&) const = default;
};

// base: Downloads and Downloads/Telegram Desktop; extra: the Telegram media
// folder when `telegramAppStore` is true.
Configured configured(const std::filesystem::path& home, bool telegramAppStore);
// base then extra, keeping each folder that exists (links followed) and whose
// path is not already taken.
std::vector<std::filesystem::path> defaults(const std::filesystem::path& home, bool telegramAppStore);

std::filesystem::path telegramAppStoreContainer(const std::filesystem::path& home);
std::filesystem::path telegramAppStoreMedia(const std::filesystem::path& home);
// The Telegram group container exists and is a directory (links followed).
bool hasTelegramAppStore(const std::filesystem::path& home);
// The Boolean under `telegramAppStoreKey`; false when unset.
bool telegramAppStoreEnabled(const UserDefaults& defaults);

// The label of the chat application whose folder holds `url` (strictly
// below it, exact case), or absent.
std::optional<std::string_view> deliveringApp(const std::filesystem::path& url, const std::filesystem::path& home);
// `url` is one of the three chat folders or below one, ignoring case.
bool isInChatDownloads(const std::filesystem::path& url, const std::filesystem::path& home);
// `url` lies in a chat folder that is not watched: the Discord folder
// (ignoring case) always, the Telegram group container (exact case) unless
// `telegramAppStore` is true.
bool isOptedOut(const std::filesystem::path& url, const std::filesystem::path& home, bool telegramAppStore);

}  // namespace WatchedFolders
}  // namespace tarnu
