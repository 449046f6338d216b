/*
 * Builds the shared path lists and TOML patterns on first use, as function-local statics, so the
 * returned references stay valid for callers that keep them. The lists build on one another: the
 * hook files feed the agent configuration list, which follows the editor task files in the
 * open-time list. A hook file added here therefore reaches all three.
 */
#include "repo/collectors/collector_paths.h"

#include <algorithm>
#include <unordered_set>

#include "rules/project-files/editor_tasks.h"

namespace tarnu::TriggerMap {

const std::vector<std::string>& agentHookFiles() {
    static const std::vector<std::string> files{
        ".claude/settings.json", ".claude/settings.local.json", ".gemini/settings.json", ".cursor/hooks.json",
        ".windsurf/hooks.json",  ".devin/hooks.json",           ".devin/hooks.v1.json",  ".codex/hooks.json"};
    return files;
}

const std::vector<std::string>& agentConfigFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> all = agentHookFiles();
        for (const char* server : {".mcp.json", ".cursor/mcp.json", ".vscode/mcp.json", ".gemini/settings.json"})
            all.emplace_back(server);
        // Sorting has to come first, since std::unique drops only neighbouring duplicates;
        // ".gemini/settings.json" stands in both source lists.
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        all.emplace_back(".codex/config.toml");
        return all;
    }();
    return files;
}

const std::vector<std::string>& editorTaskFiles() {
    static const std::vector<std::string> files(EditorTasks::files.begin(), EditorTasks::files.end());
    return files;
}

const std::vector<std::string>& openTimeFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> all = editorTaskFiles();
        all.insert(all.end(), agentConfigFiles().begin(), agentConfigFiles().end());
        return all;
    }();
    return files;
}

bool isInRootDevcontainerFolder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // The whole parent must match: ".devcontainer/a.json" passes, ".devcontainer/node/a.json" does
    // not.
    return slash != std::string_view::npos && path.substr(0, slash) == ".devcontainer";
}

const icu::RegexPattern& tomlCommandPattern() {
    // A backslash is consumed with the character after it, so an escaped quote does not end a
    // double-quoted literal.
    static const CompiledRegex pattern =
        compileBuiltinRegex(R"re(\bcommand\s*=\s*("(?:[^"\\]|\\.)*"|'[^']*'))re", 0, "TarnuRepo/TriggerMap");
    return *pattern;
}

const icu::RegexPattern& tomlStringPattern() {
    static const CompiledRegex pattern =
        compileBuiltinRegex(R"re("((?:[^"\\]|\\.)*)"|'([^']*)')re", 0, "TarnuRepo/TriggerMap");
    return *pattern;
}

}  // namespace tarnu::TriggerMap
