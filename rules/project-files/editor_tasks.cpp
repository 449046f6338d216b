#include "rules/project-files/editor_tasks.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "rules/project-files/shell_words.h"

namespace tarnu::EditorTasks {
namespace {

// The words of a value the editor takes as a list of words: a string is
// one word, an array its string elements, and {"value": …, "quoting": …}
// the words of its value. False when the value is none of these.
bool appendWords(const JSONValue& value, std::vector<std::string>& words) {
    if (const std::string* word = value.asString()) {
        words.push_back(*word);
        return true;
    }
    if (const JSONValue::Array* elements = value.asArray()) {
        for (const JSONValue& element : *elements)
            if (const std::string* word = element.asString()) words.push_back(*word);
        return true;
    }
    if (const JSONObject* object = value.asObject()) {
        const JSONValue* inner = object->find("value");
        if (inner != nullptr && !inner->asObject()) return appendWords(*inner, words);
    }
    return false;
}

// The command line of one object (a task or one of its sections, alone):
// the command, given as a command line, a list of words or an object with
// its value and quoting, then the arguments. A command line stays as
// written; words are joined as a shell needs them written to see those
// same words, so a word's spaces and shell characters stay inside it.
std::optional<std::string> commandLine(const JSONObject& object) {
    const JSONValue* command = object.find("command");
    if (command == nullptr) return std::nullopt;
    std::string line;
    const JSONValue* written = command;
    if (const JSONObject* quoted = command->asObject()) written = quoted->find("value");
    if (written == nullptr) return std::nullopt;
    if (const std::string* text = written->asString()) {
        line = *text;
    } else if (written->asArray()) {
        std::vector<std::string> words;
        appendWords(*written, words);
        if (!ShellWords::anyNonEmpty(words)) return std::nullopt;
        line = ShellWords::joined(words);
    } else {
        return std::nullopt;
    }
    const JSONValue* args = object.find("args");
    if (const JSONValue::Array* elements = args ? args->asArray() : nullptr) {
        std::vector<std::string> words;
        for (const JSONValue& element : *elements) {
            if (element.asArray()) continue;  // not an argument form
            appendWords(element, words);
        }
        if (!words.empty()) line += " " + ShellWords::joined(words);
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
