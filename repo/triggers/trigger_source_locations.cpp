/*
 * Finds the command strings of a hook table in a parsed file and tells at which line and column
 * each stands in the source text. hookCommands picks the table, then collectCommands walks each
 * event's value and records a key path for every command. The paths are looked up in the parser's
 * source map for byte offsets, mapOffsets turns these into points in one pass, and attachPoints
 * joins them to the commands by index. A command whose place can't be established is still
 * returned, with an empty point.
 */
#include "repo/triggers/trigger_source_locations.h"

namespace tarnu::RepoTriggerSourceLocations {
namespace {

using Slot = JSONC::SourceMap::Slot;

// Advances by whole characters, so an offset inside a multi-byte character is never met and gets
// no entry. With quotesOnly, an offset at anything but a double quote is dropped as well.
Points mapOffsets(const Offsets& offsets, std::string_view text, bool quotesOnly) {
    Points out;
    if (offsets.empty() || text.empty() || hasLoneCarriageReturn(text)) return out;
    std::int64_t line = 1;
    std::int64_t column = 1;
    bool afterCR = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t len = 1;
        if (lead >= 0xF0 && lead < 0xF8) len = 4;
        else if (lead >= 0xE0) len = 3;
        else if (lead >= 0xC0) len = 2;
        if (i + len > text.size()) len = text.size() - i;
        if (offsets.contains(i) && (!quotesOnly || lead == '"')) out.emplace(i, Point{line, column});
        // A CRLF pair is one break: the carriage return moves to the next line and sets afterCR,
        // so the line feed after it adds nothing.
        if (lead == '\n') {
            if (!afterCR) {
                ++line;
                column = 1;
            }
            afterCR = false;
        } else if (lead == '\r') {
            ++line;
            column = 1;
            afterCR = true;
        } else {
            // Four-byte UTF-8 characters are surrogate pairs in UTF-16, hence two columns. If one
            // follows a single letter, it starts at column 2 and the next character is at column
            // 4.
            column += len == 4 ? 2 : 1;
            afterCR = false;
        }
        i += len;
    }
    return out;
}

}  // namespace

bool hasLoneCarriageReturn(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') continue;
        if (i + 1 >= text.size() || text[i + 1] != '\n') return true;
    }
    return false;
}

Points points(const Offsets& offsets, std::string_view text) { return mapOffsets(offsets, text, false); }
Points quotePoints(const Offsets& offsets, std::string_view text) { return mapOffsets(offsets, text, true); }

// An event's value enters at depth 0. In the usual nesting its array elements are at 1, their
// "hooks" value at 2 and the elements of that at 3, the last level read.
void collectCommands(const JSONValue& value, const std::string& event, const std::vector<Slot>& path, int depth,
                     std::vector<Command>& into) {
    if (depth > 3) return;
    if (const auto* object = value.asObject()) {
        // An object's own string command ends the walk there, so its nested "hooks" are not read.
        // A command of another type is ignored and the nested "hooks" are still followed.
        if (const auto* command = object->find("command"); command && command->asString()) {
            auto p = path;
            p.push_back(Slot::key("command"));
            into.push_back(Command{.event = event, .value = *command->asString(), .path = std::move(p), .point = {}});
            return;
        }
        if (const auto* hooks = object->find("hooks")) {
            auto p = path;
            p.push_back(Slot::key("hooks"));
            collectCommands(*hooks, event, p, depth + 1, into);
        }
        return;
    }
    if (const auto* array = value.asArray()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            auto p = path;
            p.push_back(Slot::index(static_cast<std::int64_t>(i)));
            collectCommands((*array)[i], event, p, depth + 1, into);
        }
    }
}

std::vector<Command> hookCommands(const JSONC::Parsed& parsed, std::string_view text, bool topLevelHooks) {
    std::vector<Command> out;
    if (!parsed.object) return out;
    const JSONObject* table = nullptr;
    std::vector<Slot> base;
    const JSONObject empty;
    // A "hooks" object wins even when topLevelHooks is set. Otherwise the whole object or an empty
    // table is walked, and paths then start at the event key.
    if (const auto* hooks = parsed.object->find("hooks"); hooks && hooks->asObject()) {
        table = hooks->asObject();
        base.push_back(Slot::key("hooks"));
    } else {
        table = topLevelHooks ? &*parsed.object : &empty;
    }
    // Members iterate in ascending key order.
    for (const auto& [key, value] : table->members()) {
        auto p = base;
        p.push_back(Slot::key(key));
        collectCommands(value, key, p, 0, out);
    }
    // Offsets only hold for the text that was parsed, so a differing byte count leaves all points
    // empty.
    if (parsed.malformed || !parsed.sourceMap || parsed.sourceMap->byteCount.value != static_cast<std::int64_t>(text.size())) return out;
    std::vector<std::optional<std::size_t>> offsets;
    Offsets wanted;
    offsets.reserve(out.size());
    // One entry is pushed per command, nullopt included, because attachPoints pairs the two
    // vectors by index.
    for (const auto& command : out) {
        const auto range = parsed.sourceMap->range(command.path);
        if (range) {
            offsets.push_back(static_cast<std::size_t>(range->start.value));
            wanted.insert(static_cast<std::size_t>(range->start.value));
        } else {
            offsets.push_back(std::nullopt);
        }
    }
    return attachPoints(std::move(out), offsets, quotePoints(wanted, text));
}

// Clears any earlier point first; a missing offset, or one absent from points, leaves it empty.
std::vector<Command> attachPoints(std::vector<Command> commands, const std::vector<std::optional<std::size_t>>& offsets,
                                  const Points& points) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        commands[i].point.reset();
        if (i < offsets.size() && offsets[i]) {
            if (const auto found = points.find(*offsets[i]); found != points.end()) commands[i].point = found->second;
        }
    }
    return commands;
}

}  // namespace tarnu::RepoTriggerSourceLocations
