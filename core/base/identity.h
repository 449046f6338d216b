#pragma once
// The product's identity: bundle identifier, names, the support and caches
// folders under the home folder, the current user's password entry,
// containment of one path in a folder, and the marking of line breaks and
// tabs in a displayed path.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

// The fields of a password database entry that the product reads; each is
// empty when the entry leaves it empty.
struct UserEntry {
    std::string homeFolder;
    std::string loginShell;
};

// The password database entry of the real user (getuid), or nullopt when
// the database has none or it does not fit in 1 MiB.
std::optional<UserEntry> currentUserEntry();

namespace TarnuIdentity {

inline constexpr std::string_view bundleID = "com.korvanel.tarnu";
inline constexpr std::array<std::string_view, 1> legacyBundleIDs = {"com.valdrm.tarnu"};
inline constexpr std::array<std::string_view, 2> shippedBundleIDs = {"com.korvanel.tarnu", "com.valdrm.tarnu"};
inline constexpr std::string_view appName = "Tarnu";
// The agent name of the product in quarantine marks.
inline constexpr std::string_view quarantineAgent = "Tarnu";
inline constexpr bool isAudit = false;
// Relative to the user's home folder.
inline constexpr std::string_view supportPath = "Library/Application Support/Tarnu";
inline constexpr std::string_view cachesPath = "Library/Caches/com.korvanel.tarnu";
inline constexpr std::string_view preferencesPath = "Library/Preferences";

// The folder that holds the product's configuration: the home folder itself.
std::filesystem::path configHome(const std::filesystem::path& home);
// home/Downloads/tarnu-audit
std::filesystem::path auditTestFolder(const std::filesystem::path& home);
// Whether the product may change a file of the user's; always true.
bool mayChangeUserFile(const std::filesystem::path& file, const std::filesystem::path& home);

// The user's home folder: $HOME when it is an absolute path, else the home
// folder of the real user from the password database ("/" when neither).
std::filesystem::path homeFolder();
std::filesystem::path supportFolder(const std::filesystem::path& home);
std::filesystem::path cachesFolder(const std::filesystem::path& home);
std::filesystem::path preferencesFolder(const std::filesystem::path& home);

// True when `item` lies strictly below `folder` once both are resolved: a
// folder that is itself a symbolic link, or an item that is a dangling link,
// is never inside; an item that does not exist is judged by its resolved
// parent. Equal paths are not inside.
bool isInside(const std::filesystem::path& item, const std::filesystem::path& folder);

}  // namespace TarnuIdentity

namespace PathMarks {
// The text with every line break (a character whose first scalar is U+000A,
// U+000B, U+000C, U+000D, U+0085, U+2028 or U+2029; CR LF is one character)
// shown as "␤" and every tab as "␉". Text with neither comes back unchanged.
std::string marked(std::string_view text);
}  // namespace PathMarks

// Unicode lower-case mapping without a locale (the extension, path and
// language tests lower-case this way). Ill-formed UTF-8 is repaired first.
std::string lowercased(std::string_view utf8);

// The lexical form of a path: split at "/" dropping empty pieces, "." skipped,
// ".." removing the piece before it; joined with "/" behind a leading "/".
// No file-system access, no link resolution.
std::string lexicalForm(std::string_view path);

}  // namespace tarnu
