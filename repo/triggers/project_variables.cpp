#include "repo/triggers/project_variables.h"

#include <array>

namespace tarnu::ProjectVariables {
namespace {

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// One pass over the text: at each "$" the first of `names` spelled there
// ("${NAME}" always, "$NAME" when `bare`) is replaced.
template <std::size_t N>
std::string replaced(std::string_view command, const std::array<std::string_view, N>& names, bool bare,
                     std::string_view folder) {
    std::string out;
    out.reserve(command.size());
    for (std::size_t at = 0; at < command.size();) {
        if (command[at] != '$') {
            out.push_back(command[at++]);
            continue;
        }
        std::size_t length = 0;
        for (std::string_view name : names) {
            const std::string_view rest = command.substr(at + 1);
            if (rest.size() > name.size() + 1 && rest[0] == '{' && rest.substr(1, name.size()) == name &&
                rest[name.size() + 1] == '}') {
                length = name.size() + 3;
                break;
            }
            if (bare && rest.starts_with(name) && (rest.size() == name.size() || !isNameCharacter(rest[name.size()]))) {
                length = name.size() + 1;
                break;
            }
        }
        if (length == 0) {
            out.push_back(command[at++]);
            continue;
        }
        // "\"$X\"/rest": the quotes only kept the folder one word.
        const bool quoted = !out.empty() && out.back() == '"' && at + length + 1 < command.size() &&
                            command[at + length] == '"' && command[at + length + 1] == '/';
        if (quoted) out.pop_back();
        out.append(folder);
        at += length + (quoted ? 1 : 0);
    }
    return out;
}

}  // namespace

std::string inEditorTask(std::string_view command, std::string_view folder) {
    static constexpr std::array<std::string_view, 3> names = {"workspaceFolder", "workspaceRoot", "cwd"};
    if (command.find("${") == std::string_view::npos) return std::string(command);
    return replaced(command, names, false, folder);
}

std::string inAgentHook(std::string_view command, std::string_view folder) {
    static constexpr std::array<std::string_view, 2> names = {"CLAUDE_PROJECT_DIR", "GEMINI_PROJECT_DIR"};
    if (command.find('$') == std::string_view::npos) return std::string(command);
    return replaced(command, names, true, folder);
}

}  // namespace tarnu::ProjectVariables
