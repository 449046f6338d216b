/*
 * Reads workspace patterns from the two kinds of project file and tests folders against them. The
 * two readers only collect texts, so a pattern with "!" or ".." is still in their lists and is
 * turned down later by covers(). That function splits pattern and folder into components and fills
 * a small table of which prefixes match, which avoids the backtracking that several "**" would
 * otherwise cause.
 */
#include "repo/scan/repo_workspace_patterns.h"

#include <fnmatch.h>

#include "repo/scan/repo_path_rules.h"
#include "rules/project-files/json_value.h"

namespace tarnu {

namespace {

std::string trimQuotes(std::string_view text) {
    const auto strip = [](char c) { return c == ' ' || c == '"' || c == '\''; };
    while (!text.empty() && strip(text.front())) text.remove_prefix(1);
    while (!text.empty() && strip(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string_view trimHorizontal(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Empty pieces are dropped, so a doubled or closing slash adds no component.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    const std::string normal = RepoPathRules::normalize(path);
    for (std::string_view piece : RepoPathRules::splitPath(normal))
        if (!piece.empty()) out.emplace_back(piece);
    return out;
}

bool matchesOne(const std::string& component, const std::string& name) {
    // A component without wildcards is compared as plain text before the exclusions below, so a
    // pattern can still name "node_modules" or a hidden folder outright.
    if (component.find_first_of("*?[") == std::string::npos) return component == name;
    if (name == "node_modules" || name.starts_with('.')) return false;
    return ::fnmatch(component.c_str(), name.c_str(), 0) == 0;
}

}  // namespace

std::vector<std::string> WorkspacePatterns::fromPackage(const JSONValue* value) {
    std::vector<std::string> out;
    if (!value) return out;
    const JSONValue::Array* array = value->asArray();
    if (!array) {
        if (const auto* object = value->asObject()) {
            // If the member is missing or is no array, `array` stays null and the result is empty.
            if (const auto* packages = object->find("packages")) array = packages->asArray();
        }
    }
    if (!array) return out;
    for (const auto& element : *array)
        if (const auto* text = element.asString()) out.push_back(*text);
    return out;
}

std::vector<std::string> WorkspacePatterns::fromPnpm(std::string_view text) {
    std::vector<std::string> out;
    bool inside = false;
    std::size_t at = 0;
    while (at < text.size()) {
        // Either character ends a line. A CR LF pair therefore leaves an empty line between the
        // two, which is skipped below.
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const std::string_view trimmed = trimHorizontal(line);
        // YAML lets list items stand at the same column as their key, so a leading dash counts as
        // indented and does not end the list. The emptiness test is needed because cutting a
        // comment can leave nothing.
        const bool indented = !line.empty() && (line.front() == ' ' || line.front() == '-');
        // A line that held only a comment is blank by now and leaves `inside` as it was.
        if (!indented && !trimmed.empty()) {
            if (trimmed.starts_with("packages:")) {
                const std::size_t open = trimmed.find('[');
                const std::size_t close = trimmed.rfind(']');
                if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
                    std::string_view inner = trimmed.substr(open + 1, close - open - 1);
                    std::size_t p = 0;
                    // With "a,b" the pieces start at 0 and 2, then `p` becomes 4, past the size of
                    // 3, and the loop ends. After a closing comma `p` equals the size, and the
                    // empty piece found there is ignored.
                    while (p <= inner.size()) {
                        std::size_t comma = inner.find(',', p);
                        if (comma == std::string_view::npos) comma = inner.size();
                        const auto piece = inner.substr(p, comma - p);
                        if (!piece.empty()) {
                            auto pattern = trimQuotes(piece);
                            if (!pattern.empty()) out.push_back(std::move(pattern));
                        }
                        p = comma + 1;
                    }
                }
                // Items on the following lines belong to this key until another unindented line
                // with text comes.
                inside = true;
            } else {
                inside = false;
            }
            continue;
        }
        if (inside && trimmed.starts_with('-')) {
            auto pattern = trimQuotes(trimmed.substr(1));
            if (!pattern.empty()) out.push_back(std::move(pattern));
        }
    }
    return out;
}

bool WorkspacePatterns::covers(std::string_view pattern, std::string_view folder) {
    if (pattern.starts_with('!')) return false;
    const auto want = components(pattern);
    const auto have = components(folder);
    if (!want.empty() && (want.front() == ".." || (have.size() && have.front() == ".."))) return false;
    // reach[j]: the first i pattern components can match the first j folder
    // components; one row per pattern component.
    std::vector<char> reach(have.size() + 1, 0);
    // An empty pattern matches the empty folder, and this is the start of every longer match.
    reach[0] = 1;
    for (const std::string& component : want) {
        std::vector<char> next(have.size() + 1, 0);
        if (component == "**") {
            // Zero folders, or one more folder below a reached prefix; like
            // every wildcard it never enters node_modules or hidden folders.
            for (std::size_t j = 0; j <= have.size(); ++j)
                next[j] = reach[j] || (j > 0 && next[j - 1] && matchesOne("*", have[j - 1]));
        } else {
            // Uses up exactly one folder, so entry 0 stays 0.
            for (std::size_t j = 1; j <= have.size(); ++j) next[j] = reach[j - 1] && matchesOne(component, have[j - 1]);
        }
        reach = std::move(next);
    }
    // The last entry stands for the whole folder path; a match of only its beginning does not
    // count.
    return reach[have.size()] != 0;
}

}  // namespace tarnu
