#pragma once
// Where a trigger's command is declared in its file: the command entries of
// an agent hook table with the key path of each command string, and the
// mapping of byte offsets in a text to lines and UTF-16 columns. Pure; reads
// no file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rules/project-files/jsonc.h"

namespace tarnu::RepoTriggerSourceLocations {

struct Point {
    std::int64_t line = 1;    // from 1
    std::int64_t column = 1;  // from 1, in UTF-16 code units
    bool operator==(const Point&) const = default;
};

struct Command {
    std::string event{};
    std::string value{};
    std::vector<JSONC::SourceMap::Slot> path{};
    std::optional<Point> point{};
    bool operator==(const Command&) const = default;
};

using Offsets = std::unordered_set<std::size_t>;
using Points = std::unordered_map<std::size_t, Point>;

// The commands of the hook table of a parsed file (its "hooks" member, or
// the whole object when `topLevelHooks`), events in ascending key order.
std::vector<Command> hookCommands(const JSONC::Parsed& parsed, std::string_view text, bool topLevelHooks);

// One pass over the text: each offset that starts a character mapped to its
// position. Nothing is mapped in a text with a lone carriage return.
Points points(const Offsets& offsets, std::string_view text);
// The same, only at double quotes.
Points quotePoints(const Offsets& offsets, std::string_view text);

void collectCommands(const JSONValue& value, const std::string& event, const std::vector<JSONC::SourceMap::Slot>& path,
                     int depth, std::vector<Command>& into);

bool hasLoneCarriageReturn(std::string_view text);

std::vector<Command> attachPoints(std::vector<Command> commands, const std::vector<std::optional<std::size_t>>& offsets,
                                  const Points& points);

}  // namespace tarnu::RepoTriggerSourceLocations

template <>
struct std::hash<tarnu::RepoTriggerSourceLocations::Point> {
    std::size_t operator()(const tarnu::RepoTriggerSourceLocations::Point& p) const noexcept {
        return std::hash<std::int64_t>{}(p.line) * 1000003u ^ std::hash<std::int64_t>{}(p.column);
    }
};
