#pragma once
// The few trigger-rule services the dependency readers use: the registry
// host set, the host of an address, the tarball or repository value of a
// YAML lockfile line, and the key and value of a settings line. Only these
// pieces are here; the rest of the trigger rules live elsewhere once built.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarnu::TriggerRules {

// Six lowercase hosts whose downloads are registry downloads.
const std::set<std::string, std::less<>>& registryHosts();

// The address's host, lowercased; nothing when the text does not read as an
// address with an authority, or the host is empty. Userinfo and port are
// dropped, brackets of an IP literal too; the path is not checked.
std::optional<std::string> urlHost(std::string_view text);

// The last path component of an address (after the authority, before any
// query or fragment); nothing when the text has no host.
std::optional<std::string> urlLastPathComponent(std::string_view text);

// The value after "tarball:" or "repo:" of one YAML line, without quotes.
std::optional<std::string> tarballOrRepo(std::string_view line);

struct SettingsEntry {
    std::string key;
    std::string value;
};
// The entry of one settings line (a line already cut at its breaks): none
// when the line, trimmed of blanks, begins with "#", ";" or "[", or holds no
// "="; otherwise the key before the first "=" trimmed of blanks, and the
// value after it trimmed of blanks and then of every quote at either end.
std::optional<SettingsEntry> settingsEntry(std::string_view line);

}  // namespace tarnu::TriggerRules
