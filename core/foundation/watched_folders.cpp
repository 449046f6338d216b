/*
 * Builds the list of download folders to watch under a home folder, and tells from a path alone
 * whether it belongs to a chat application. The watch list starts as fixed candidates, which are
 * then reduced to those that exist on disk. The path questions never check that the file exists:
 * they bring both sides to lexical form and share one prefix test, differing in whether case
 * counts and whether the folder itself matches. Nothing is kept between calls.
 */
#include "core/foundation/watched_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "core/base/identity.h"
#include "platform/defaults.h"

namespace tarnu::WatchedFolders {

namespace fs = std::filesystem;

std::string_view toString(RecoveryReason reason) {
    switch (reason) {
        case RecoveryReason::recentFiles: return "recentFiles";
        case RecoveryReason::depth: return "depth";
        case RecoveryReason::time: return "time";
        case RecoveryReason::incomplete: return "incomplete";
        case RecoveryReason::finishing: return "finishing";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "recentFiles";
}

std::optional<RecoveryReason> parseRecoveryReason(std::string_view raw) {
    // Matching through toString keeps both directions in step, but a reason missing from
    // kAllRecoveryReasons would never parse.
    for (RecoveryReason r : kAllRecoveryReasons)
        if (toString(r) == raw) return r;
    return std::nullopt;
}

bool preventsRetry(RecoveryReason reason) {
    return reason == RecoveryReason::recentFiles || reason == RecoveryReason::depth ||
           reason == RecoveryReason::finishing;
}

fs::path telegramAppStoreContainer(const fs::path& home) { return home / telegramGroupContainerPath; }

fs::path telegramAppStoreMedia(const fs::path& home) {
    return telegramAppStoreContainer(home) / telegramAppStoreMediaPath;
}

Configured configured(const fs::path& home, bool telegramAppStore) {
    Configured out;
    out.base = {home / "Downloads", home / "Downloads" / telegramDesktopFolder};
    if (telegramAppStore) out.extra.push_back(telegramAppStoreMedia(home));
    return out;
}

std::vector<fs::path> defaults(const fs::path& home, bool telegramAppStore) {
    const Configured folders = configured(home, telegramAppStore);
    std::vector<fs::path> out;
    auto take = [&out](const fs::path& folder) {
        struct stat st {};
        // Any stat failure drops the folder, a dangling link included.
        if (::stat(folder.c_str(), &st) != 0) return;
        // Compares paths as written, so two different paths to one directory both stay.
        if (std::find(out.begin(), out.end(), folder) != out.end()) return;
        out.push_back(folder);
    };
    for (const auto& f : folders.base) take(f);
    for (const auto& f : folders.extra) take(f);
    return out;
}

bool hasTelegramAppStore(const fs::path& home) {
    struct stat st {};
    return ::stat(telegramAppStoreContainer(home).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool telegramAppStoreEnabled(const UserDefaults& defaults) { return defaults.boolValue(telegramAppStoreKey); }

namespace {

struct ChatFolder {
    std::string path;  // lexical form
    // Views a constant, so deliveringApp can return it after the array is gone.
    std::string_view label;
};

std::array<ChatFolder, 3> chatFolders(const fs::path& home) {
    return {{
        {lexicalForm((home / "Downloads" / telegramDesktopFolder).string()), telegramLabel},
        {lexicalForm(telegramAppStoreContainer(home).string()), telegramLabel},
        {lexicalForm((home / discordPath).string()), discordLabel},
    }};
}

// `path` is `folder` or lies below it.
bool atOrBelow(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    // The slash check keeps "/h/discord2" from counting as below "/h/discord"; the size check must
    // come first to keep the index in range. `folder` must not end in a slash.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

std::optional<std::string_view> deliveringApp(const fs::path& url, const fs::path& home) {
    const std::string p = lexicalForm(url.string());
    // The folder itself has no delivering app: "Downloads/Telegram Desktop" gives absent,
    // "Downloads/Telegram Desktop/a.pdf" gives "Telegram".
    for (const auto& folder : chatFolders(home))
        if (p != folder.path && atOrBelow(p, folder.path)) return folder.label;
    return std::nullopt;
}

bool isInChatDownloads(const fs::path& url, const fs::path& home) {
    const std::string p = lowercased(lexicalForm(url.string()));
    for (const auto& folder : chatFolders(home))
        if (atOrBelow(p, lowercased(folder.path))) return true;
    return false;
}

bool isOptedOut(const fs::path& url, const fs::path& home, bool telegramAppStore) {
    const std::string p = lexicalForm(url.string());
    const std::string discord = lexicalForm((home / discordPath).string());
    if (atOrBelow(lowercased(p), lowercased(discord))) return true;
    // Tested after Discord, because the flag lifts only the Telegram exclusion.
    if (telegramAppStore) return false;
    return atOrBelow(p, lexicalForm(telegramAppStoreContainer(home).string()));
}

}  // namespace tarnu::WatchedFolders
