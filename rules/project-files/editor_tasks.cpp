#include "rules/project-files/editor_tasks.h"

#include <algorithm>

#include "core/foundation/unicode.h"

namespace tarnu::EditorTasks {
namespace {

// The command line of one object (a task or one of its sections, alone).
std::optional<std::string> commandLine(const JSONObject& object) {
    const JSONValue* command = object.find("command");
    const std::string* text = command ? command->asString() : nullptr;
    if (text == nullptr) return std::nullopt;
    std::string line = *text;
    const JSONValue* args = object.find("args");
    if (const JSONValue::Array* elements = args ? args->asArray() : nullptr) {
        for (const JSONValue& element : *elements) {
            const std::string* word = element.asString();
            if (word == nullptr) {
                // {"value": "...", "quoting": ...}: the value, unquoted.
                if (const JSONObject* o = element.asObject()) {
                    const JSONValue* value = o->find("value");
                    word = value ? value->asString() : nullptr;
                }
            }
            if (word == nullptr) continue;
            line.push_back(' ');
            line += *word;
        }
    }
    return line;
}

}  // namespace

std::optional<std::string> projectRoot(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view component = path.substr(start, slash - start);
        if (!component.empty() && component != ".") components.push_back(component);
        start = slash + 1;
    }
    const std::size_t tail = std::min<std::size_t>(2, components.size());
    std::string last;
    for (std::size_t k = components.size() - tail; k < components.size(); ++k) {
        if (!last.empty()) last.push_back('/');
        last += components[k];
    }
    const std::string folded = unicode::caseFold(last);
    if (std::find(files.begin(), files.end(), folded) == files.end()) return std::nullopt;
    std::string root;
    for (std::size_t k = 0; k + tail < components.size(); ++k) {
        if (k > 0) root.push_back('/');
        root += components[k];
    }
    return root;
}

bool isTaskFile(std::string_view path) { return projectRoot(path).has_value(); }

bool runsOnFolderOpen(const JSONObject& task) {
    const JSONValue* options = task.find("runOptions");
    const JSONObject* object = options ? options->asObject() : nullptr;
    if (object == nullptr) return false;
    const JSONValue* runOn = object->find("runOn");
    const std::string* text = runOn ? runOn->asString() : nullptr;
    if (text == nullptr) return false;
    // Lower-casing ASCII is enough here: the only non-ASCII letters whose
    // lower case is ASCII are the Kelvin sign (k) and dotted capital I (i plus
    // a combining dot), and neither can spell "folderopen".
    constexpr std::string_view target = "folderopen";
    if (text->size() != target.size()) return false;
    for (std::size_t k = 0; k < target.size(); ++k) {
        char c = (*text)[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != target[k]) return false;
    }
    return true;
}

std::vector<CommandEntry> commands(const JSONObject& task) {
    std::vector<CommandEntry> entries;
    if (auto line = commandLine(task)) entries.push_back({.suffix = "", .line = std::move(*line)});
    for (std::string_view section : platformSections) {
        const JSONValue* value = task.find(section);
        const JSONObject* object = value ? value->asObject() : nullptr;
        if (object == nullptr) continue;
        if (auto line = commandLine(*object))
            entries.push_back({.suffix = "." + std::string(section), .line = std::move(*line)});
    }
    return entries;
}

}  // namespace tarnu::EditorTasks
