/*
 * Turns the commands that coding agents run from a project's configuration files into agent
 * triggers. JSON files go through `readGroupFile`, which leaves unreadable files and parse issues
 * in the snapshot as records, while the Codex TOML is cut into lines and scanned for quoted
 * strings. `agentConfigTriggers` appends to one list as it goes, so the order of its steps is the
 * order of the result. The snapshot is the state the steps share: it supplies the caps, the texts
 * and the read failures.
 */
#include "repo/collectors/agent_config_triggers.h"

#include <unicode/uchar.h>

#include "core/base/unicode.h"
#include "repo/collectors/collector_paths.h"
#include "repo/collectors/parse_issue_records.h"
#include "repo/collectors/toml_quote_scan.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/project_variables.h"
#include "repo/triggers/run_input.h"
#include "repo/triggers/trigger_source_locations.h"
#include "rules/project-files/jsonc.h"
#include "rules/project-files/shell_words.h"

namespace tarnu::TriggerMap {
namespace {

namespace T = RepoGapTokens;
using Failure = RepoSnapshot::Failure;

constexpr std::string_view codexConfig = ".codex/config.toml";

Trigger agentTrigger(const std::string& file, std::string label, std::string command) {
    // The agent sets its project-folder variable to the project before the
    // command runs; the files it names are followed from the project.
    return Trigger{.action = Trigger::Action::agent, .source = Trigger::Source::agentHook, .file = file,
                   .label = std::move(label), .command = ProjectVariables::inAgentHook(command)};
}

// The group decides two things in `readGroupFile`: the flag given to the JSON parser, set for
// hooks alone, and which parse issues are recorded, narrowed for servers alone.
enum class Group { hooks, settings, servers };

struct ReadJson {
    std::string text;
    JSONC::Parsed parsed;
};

// Reads and parses one JSON file of a group, recording what it cannot read
// and the parse issues the group cares about.
std::optional<ReadJson> readGroupFile(RepoSnapshot& s, const std::string& path, Group group) {
    auto text = s.read(path, s.caps.runPathFile, true);
    if (!text) {
        // Failures are looked up by normalized path; a raw path could miss its entry, and the
        // failed read would pass for an absent file.
        const auto failed = s.failures.find(RepoPathRules::normalize(path));
        // An absent file records nothing; a cancelled read leaves the one
        // "cancelled" gap as its only trace.
        if (failed == s.failures.end() || failed->second == Failure::cancelled) return std::nullopt;
        Reachability::noteUnreadRunInput(s,
                                         {.file = path, .reason = std::string(RepoSnapshot::toString(failed->second)),
                                          .trigger = path, .moment = RepoMoment::agentSession, .count = std::nullopt},
                                         failed->second != Failure::budget);
        return std::nullopt;
    }
    ReadJson out{.text = std::move(*text), .parsed = {}};
    out.parsed = JSONC::parse(out.text, group == Group::hooks);
    // `key[0]` is the top-level key an issue falls under. In a servers file a duplicate
    // `servers.s.command` is recorded and a duplicate `x` beside the table is not; the other
    // groups record every issue.
    noteParseIssues(s, path, out.parsed.issues, RepoMoment::agentSession, [group](const JSONC::Path& key) {
        return group != Group::servers || key[0] == "mcpServers" || key[0] == "servers";
    });
    return out;
}

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTomlSpace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty()) {
        const auto d = unicode::decodeAt(text, 0);
        if (!isTomlSpace(d.scalar)) break;
        text.remove_prefix(d.length);
    }
    while (!text.empty()) {
        // Step back to the start of the last scalar.
        std::size_t at = text.size() - 1;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        const auto d = unicode::decodeAt(text, at);
        if (at + d.length != text.size() || !isTomlSpace(d.scalar)) break;
        text.remove_suffix(d.length);
    }
    return text;
}

// The lines are views into `text`, which must outlive them. Empty lines are left out, so an index
// in the result is not a line number.
std::vector<std::string_view> tomlLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto d = unicode::decodeAt(text, at);
        if (!isLineBreak(d.scalar)) {
            at += d.length;
            continue;
        }
        if (at > start) lines.push_back(text.substr(start, at - start));
        at += d.length;
        if (d.scalar == U'\r' && at < text.size() && text[at] == '\n') ++at;
        start = at;
    }
    if (at > start) lines.push_back(text.substr(start, at - start));
    return lines;
}

// Cuts only at the ends and takes `characters` as a set: with "[] ", "[[mcp_servers.s]]" becomes
// "mcp_servers.s". It compares single bytes, so the set must be ASCII.
std::string strip(std::string_view text, std::string_view characters) {
    while (!text.empty() && characters.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::vector<std::string> tomlStrings(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view inside : TomlQuoteScan::strings(text)) out.emplace_back(inside);
    return out;
}

std::string shellJoined(const std::vector<std::string>& words) { return ShellWords::joined(words); }

// Called when a table ends, since `command` and `args` may come in either order. The reset happens
// even when nothing was appended, or what one table left behind would leak into the next.
void flushCodexServer(CodexServer& server, std::vector<Trigger>& into) {
    if (server.name && server.command) {
        std::vector<std::string> words{*server.command};
        words.insert(words.end(), server.arguments.begin(), server.arguments.end());
        into.push_back(agentTrigger(std::string(codexConfig), "mcp_servers." + *server.name, shellJoined(words)));
    }
    server = CodexServer{};
}

// A small state machine over the lines: `section` is the last header, and `pending` tells that it
// opened a server table, whose keys gather in `server` until the next header. "[mcp_servers.docs]"
// with command "uvx" and args "docs-server", "--port", "8080" yields `uvx docs-server --port
// 8080`.
std::vector<Trigger> codexConfigTriggers(std::string_view text) {
    std::vector<Trigger> out;
    std::string section;
    CodexServer server;
    bool pending = false;
    for (std::string_view raw : tomlLines(text)) {
        const std::string_view line = trimSpaces(raw);
        if (line.starts_with('[')) {
            flushCodexServer(server, out);
            pending = false;
            section = strip(line, "[] ");
            if (section.starts_with("mcp_servers.")) {
                // 12 is the length of "mcp_servers.", so "mcp_servers.docs" gives the name "docs".
                server.name = section.substr(12);
                pending = true;
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || line.starts_with('#')) continue;
        const std::string key(trimSpaces(line.substr(0, equals)));
        const std::string_view value = line.substr(equals + 1);
        if (pending) {
            if (key == "command") {
                auto strings = tomlStrings(value);
                // An unquoted value such as `uvx` holds no quoted string; the command is then
                // absent and the table yields no trigger.
                server.command = strings.empty() ? std::nullopt : std::optional<std::string>(std::move(strings.front()));
            } else if (key == "args") {
                server.arguments = tomlStrings(value);
            }
            continue;
        }
        if (!(section.starts_with("hooks.") || key == "hooks" || section == "hooks")) continue;
        std::string event = key;
        std::vector<std::string_view> parts;
        for (std::size_t at = 0; at <= section.size();) {
            std::size_t dot = section.find('.', at);
            if (dot == std::string::npos) dot = section.size();
            if (dot > at) parts.push_back(std::string_view(section).substr(at, dot - at));
            at = dot + 1;
        }
        // The event is the second part of the section if there is one, else the key.
        // "[hooks.Stop]" gives "Stop", `SessionStart = ...` under "[hooks]" gives "SessionStart",
        // and `hooks = ...` before any header gives "hooks".
        if (parts.size() > 1) event = std::string(parts[1]);
        // Gets the whole line, not `value`: under "[hooks.Stop]" the word `command` is the key
        // itself. One line may hold several commands, each a trigger of its own.
        for (std::string_view literal : TomlQuoteScan::commandLiterals(line)) {
            const auto inside = TomlQuoteScan::strings(literal);
            if (!inside.empty()) out.push_back(agentTrigger(std::string(codexConfig), "hooks." + event, std::string(inside.front())));
        }
    }
    // No header follows the last table, so without this its server would be lost.
    flushCodexServer(server, out);
    return out;
}

std::vector<Trigger> agentConfigTriggers(RepoSnapshot& s) {
    std::vector<Trigger> out;
    for (const std::string& path : agentHookFiles()) {
        const auto read = readGroupFile(s, path, Group::hooks);
        if (!read) continue;
        // True for files whose events are top-level keys, as in {"workspaceOpen": [...]}; in a
        // file such as ".cursor/hooks.json" a top-level `stop` yields nothing.
        const bool topLevel = path.starts_with(".devin/");
        for (auto& command : RepoTriggerSourceLocations::hookCommands(read->parsed, read->text, topLevel)) {
            Trigger trigger = agentTrigger(path, "hooks." + command.event, std::move(command.value));
            trigger.sourcePath = std::move(command.path);
            trigger.sourcePoint = command.point;
            out.push_back(std::move(trigger));
        }
    }

    if (const auto text = Reachability::readRunInput(s, std::string(codexConfig), std::nullopt, false,
                                                     std::string(codexConfig), RepoMoment::agentSession)) {
        for (auto& trigger : codexConfigTriggers(*text)) out.push_back(std::move(trigger));
    }

    for (const std::string path : {".claude/settings.json", ".claude/settings.local.json"}) {
        const auto read = readGroupFile(s, path, Group::settings);
        if (!read || !read->parsed.object) continue;
        const JSONObject& settings = *read->parsed.object;
        for (std::string_view name : {"apiKeyHelper", "awsAuthRefresh", "awsCredentialExport"}) {
            const JSONValue* value = settings.find(name);
            if (value && value->asString()) out.push_back(agentTrigger(path, std::string(name), *value->asString()));
        }
        if (const JSONValue* status = settings.find("statusLine"); status && status->asObject()) {
            const JSONValue* command = status->asObject()->find("command");
            if (command && command->asString()) out.push_back(agentTrigger(path, "statusLine", *command->asString()));
        }
    }

    for (const std::string path : {".mcp.json", ".cursor/mcp.json", ".vscode/mcp.json", ".gemini/settings.json"}) {
        const auto read = readGroupFile(s, path, Group::servers);
        if (!read || !read->parsed.object) continue;
        const JSONObject& top = *read->parsed.object;
        const JSONValue* table = top.find("mcpServers");
        // Falls back only when `mcpServers` is absent. When it is there but not an object, as in
        // "mcpServers": "x", the file yields nothing even if `servers` is well formed.
        if (!table) table = top.find("servers");
        const JSONObject* servers = table ? table->asObject() : nullptr;
        if (!servers) continue;
        // Members iterate in ascending key order.
        for (const auto& [name, value] : servers->members()) {
            const JSONObject* server = value.asObject();
            if (!server) continue;
            const JSONValue* command = server->find("command");
            if (!command || !command->asString()) continue;
            std::vector<std::string> words{*command->asString()};
            // A missing or non-array `args` counts as no arguments, and elements that are not
            // strings are skipped: ["-y", "my server", 3] after `npx` gives `npx -y 'my server'`.
            if (const JSONValue* args = server->find("args"); args && args->asArray())
                for (const auto& arg : *args->asArray())
                    if (const auto* word = arg.asString()) words.push_back(*word);
            out.push_back(agentTrigger(path, "servers." + name, shellJoined(words)));
        }
    }
    return out;
}

}  // namespace tarnu::TriggerMap
