#include "rules/project-files/prompt_git.h"

#include <algorithm>
#include <string>
#include <vector>

#include "rules/shell/command_word.h"

namespace tarnu::PromptGit {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool isSwitchWord(std::string_view lowered) {
    static constexpr std::array<std::string_view, 7> switches = {"true", "false", "yes", "no", "on", "off", ""};
    return listed(switches, lowered);
}

bool fsmonitorRunsCode(std::string_view value) {
    // Lower-casing ASCII is enough: no non-ASCII letter lower-cases to a
    // letter of the switch words (only the Kelvin sign lower-cases to ASCII).
    std::string lowered(value);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (isSwitchWord(lowered)) return false;
    // A number selects the hook protocol version; anything else is a program.
    // ASCII digits are single-scalar characters, so a byte test is the
    // character test: any other byte belongs to a character that is not one.
    return !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view lastComponent(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True when the value starts a well-known tool and nothing else.
bool isKnownTool(std::string_view value) {
    // Every meta character is ASCII, so it is looked for byte by byte: a
    // combining mark after it (or a CR before a line feed) still leaves it
    // for the shell to act on.
    if (value.find_first_of(shellMeta) != std::string_view::npos) return false;
    const std::vector<std::string> words = CommandWord::words(value);
    if (words.empty()) return false;
    const std::string& w1 = words[0];
    const std::string_view w2 = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    const std::string_view w3 = words.size() > 2 ? std::string_view(words[2]) : std::string_view();
    if (w1.find("..") != std::string::npos) return false;
    if (listed(tools, w1)) return true;
    if (w1 == "git" && listed(gitTools, w2)) return true;
    const bool underSystem = std::any_of(systemPrefixes.begin(), systemPrefixes.end(),
                                         [&](std::string_view prefix) { return w1.starts_with(prefix); });
    if (underSystem) {
        const std::string_view base = lastComponent(w1);
        if (listed(tools, base)) return true;
        if (base.starts_with("python") && w2 == "-m") return listed(pythonModules, w3);
    }
    return false;
}

}  // namespace

bool runsProjectCode(std::string_view reason, std::string_view value) {
    if (reason == "core.fsmonitor") return fsmonitorRunsCode(value);
    if (reason == "filter.clean" || reason == "filter.process") return !isKnownTool(value);
    return false;
}

}  // namespace tarnu::PromptGit
