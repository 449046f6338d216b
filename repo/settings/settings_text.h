#pragma once
// Small readers of settings text: numbered lines, key = value entries (INI,
// TOML and properties syntax), top-level YAML entries, the plug-in list of a
// yarn settings file, the host of an address, and the line of a JSON member.
// Line numbers count line feeds only, and are withheld from the first line
// that holds any other line break on: a number given always matches what an
// editor shows. The lockfile readers use the entry and host readers too.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rules/project-files/jsonc.h"

namespace tarnu::TriggerRules {

struct SettingsLine {
    std::optional<std::int64_t> line{};  // from 1; none once numbering is not trusted
    std::string text{};
    bool operator==(const SettingsLine&) const = default;
};

struct SettingsEntry {
    std::string key{};
    std::string value{};
    std::optional<std::int64_t> line{};
    bool operator==(const SettingsEntry&) const = default;
};

struct YarnPlugin {
    std::string path{};
    std::optional<std::int64_t> line{};
    bool operator==(const YarnPlugin&) const = default;
};

// The six public package-registry hosts, lowercase.
const std::set<std::string, std::less<>>& knownRegistryHosts();

// Whether a line holds a carriage return, vertical tab, form feed, NEL, LS or PS.
bool hasStrayLineBreak(std::string_view line);

std::vector<SettingsLine> settingsLines(std::string_view text);
std::vector<SettingsEntry> settingsEntries(std::string_view text);
// The entry of one line already cut at its breaks (its number left empty):
// none when the line, trimmed of blanks, begins with "#", ";" or "[", or
// holds no "="; else the key before the first "=" trimmed of blanks and the
// value after it trimmed of blanks and then of quotes at both ends.
std::optional<SettingsEntry> settingsEntry(std::string_view line);
std::vector<SettingsEntry> yamlTopLevelEntries(std::string_view text);
std::vector<YarnPlugin> yarnPluginPaths(std::string_view text);

// The address's host, lowercased; none when the text does not read as an
// address with an authority, or the host is empty. Userinfo and port are
// dropped, brackets of an IP literal too; the path is not checked.
std::optional<std::string> urlHost(std::string_view text);
// The last path component of an address (after the authority, before any
// query or fragment); none when the text has no host.
std::optional<std::string> urlLastPathComponent(std::string_view text);

// A value naming a program that is neither a shell word, a bare program
// name looked up on the search path, nor a file in a system location.
bool isProjectProgram(std::string_view value);

// `n` when the first n lines of the text are numbered as an editor numbers
// them; none otherwise.
std::optional<std::int64_t> trustedLine(std::int64_t n, std::string_view text);
// `from` plus the line feeds of the text.
std::int64_t lineCount(std::int64_t from, std::string_view text);
// The line of the JSON value at `path`, when the text parses cleanly.
std::optional<std::int64_t> jsonLine(const std::vector<JSONC::SourceMap::Slot>& path, std::string_view text);
// The first "distributionUrl" entry of a properties text.
std::optional<SettingsEntry> distributionURL(std::string_view text);
// The program a package's string "bin" installs: the name's last part.
std::string binName(std::string_view packageName);

}  // namespace tarnu::TriggerRules
