#pragma once
// Small readers of settings text: numbered lines, key = value entries (INI,
// TOML and properties syntax), npm's ini as npm reads it, the top-level
// settings of a YAML settings file and the plug-in list of a yarn settings
// file as the tools' YAML loaders read them, the host of an address, and the
// line of a JSON member.
// Line numbers count line feeds only, and are withheld from the first line
// that holds any other line break on: a number given always matches what an
// editor shows. The lockfile readers use the entry and host readers too.
#include <cstdint>
#include <functional>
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

// The line readers give their records one at a time, in order, to `each`:
// a text of many short lines costs no list of them.
void settingsLines(std::string_view text, const std::function<void(const SettingsLine&)>& each);
void settingsEntries(std::string_view text, const std::function<void(const SettingsEntry&)>& each);
// The entry of one line already cut at its breaks (its number left empty):
// none when the line, trimmed of blanks, begins with "#", ";" or "[", or
// holds no "="; else the key before the first "=" trimmed of blanks and the
// value after it trimmed of blanks and then of quotes at both ends.
std::optional<SettingsEntry> settingsEntry(std::string_view line);

// The entries of an .npmrc as npm's ini reader takes them: a key or value
// in matching quotes is unquoted (a double-quoted one read as a JSON
// string), an unquoted value ends at an unescaped ";" or "#" (the rest is a
// comment) and loses the backslash before an escaped one; section headers
// and comment lines are skipped, the keys under a section kept.
void npmrcEntries(std::string_view text, const std::function<void(const SettingsEntry&)>& each);

// A YAML settings file (".yarnrc.yml", "pnpm-workspace.yaml") as the tools'
// loaders read it: every top-level entry of a key in `kept` whose value is
// a scalar (every value of a repeated key, quoted, flow and explicit keys
// alike; the caller names the keys it reads, so a file of many other keys
// costs no list of them), and the
// paths of the `plugins` list (an item's text, or its `path`). `unread`
// says why the text, or a value used, was not read ("unparsed", "tooDeep",
// "tag", "aliasExpansion"; "caseVariant" for a top-level key that differs
// from one of `known` only in letter case, which the tool does not take
// for it); empty when it was.
struct YamlSettings {
    std::vector<SettingsEntry> entries{};
    std::vector<YarnPlugin> plugins{};
    std::string unread{};
};
YamlSettings yamlSettings(std::string_view text, const std::vector<std::string_view>& known,
                          const std::vector<std::string_view>& kept);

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
