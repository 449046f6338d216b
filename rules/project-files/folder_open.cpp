/*
 * Turns the text of a tasks file into the command lines and npm scripts that opening its folder
 * would start. folderOpen parses the text and hands the root object to an Evaluation, which first
 * merges the "osx" tasks into the task list, then indexes names and walks dependencies depth
 * first. When a task's dependencies are done, collect adds its npm script or rendered line to the
 * shared result_. The small readers treat a field of the wrong kind like a missing one, so odd
 * input yields fewer words instead of an error. Rendering is separate: words are gathered with
 * their quoting style first and joined in shell or process style last.
 */
#include "rules/project-files/folder_open.h"

#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/unicode.h"
#include "rules/project-files/editor_tasks.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::EditorTasks {
namespace {

// Keys under which a dependency can find a task. Merging goes by taskName() instead, which does
// not read "identifier".
constexpr std::array<std::string_view, 3> nameKeys = {"label", "identifier", "taskName"};

// The match is exact, letter case included. Any other text type except "npm" makes collect mark
// the result unresolved.
bool isRenderedType(std::string_view type) {
    static const std::unordered_set<std::string_view> rendered = {"shell", "process", "typescript"};
    return rendered.contains(type);
}

// Null covers both a missing key and a value of another kind, so callers need one test.
const JSONObject* objectAt(const JSONObject& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    return value ? value->asObject() : nullptr;
}

const std::string* textAt(const JSONObject& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    return value ? value->asString() : nullptr;
}

// The member of the object's "osx" section when that section holds the key,
// else the object's own member.
const JSONValue* macOrOwn(const JSONObject& object, std::string_view key) {
    // Presence of the key decides, not its kind: with "osx":{"command":null} the null is returned
    // and the object's own command is not used.
    if (const JSONObject* mac = objectAt(object, "osx"))
        if (const JSONValue* value = mac->find(key)) return value;
    return object.find(key);
}

std::optional<std::string> taskName(const JSONObject& task) {
    // A label that is present but not text ends the search, so "taskName" is not tried in its
    // place.
    if (const JSONValue* label = task.find("label")) {
        if (const std::string* text = label->asString()) return *text;
        return std::nullopt;
    }
    if (const std::string* text = textAt(task, "taskName")) return *text;
    return std::nullopt;
}

// Text elements of an array joined with single spaces.
std::string joinedTexts(const JSONValue::Array& elements) {
    // A flag marks the first text because an empty joined string cannot: ["", "a"] has to give "
    // a", with the space after the empty text. Other kinds are skipped without a gap, so
    // ["a",3,"b"] gives "a b".
    std::string joined;
    bool first = true;
    for (const JSONValue& element : elements) {
        const std::string* text = element.asString();
        if (text == nullptr) continue;
        if (!first) joined.push_back(' ');
        joined += *text;
        first = false;
    }
    return joined;
}

// A bare text or list gives a word without a style, even when it is empty. An object must hold a
// non-empty "value" to give a word at all, and gets the style "strong" when its "quoting" is
// missing or not text.
std::optional<Word> wordOf(const JSONValue& value) {
    if (const std::string* text = value.asString()) return Word{.value = *text, .quoting = std::nullopt};
    if (const JSONValue::Array* elements = value.asArray())
        return Word{.value = joinedTexts(*elements), .quoting = std::nullopt};
    if (const JSONObject* object = value.asObject()) {
        const JSONValue* inner = object->find("value");
        if (inner == nullptr) return std::nullopt;
        std::string text;
        if (const std::string* s = inner->asString()) text = *s;
        else if (const JSONValue::Array* a = inner->asArray()) text = joinedTexts(*a);
        else return std::nullopt;
        if (text.empty()) return std::nullopt;
        const std::string* quoting = textAt(*object, "quoting");
        return Word{.value = std::move(text), .quoting = quoting ? *quoting : std::string("strong")};
    }
    return std::nullopt;
}

// Elements that give no word are dropped, so the line has no extra space where they stood.
void appendWords(std::vector<Word>& words, const JSONValue::Array& elements) {
    for (const JSONValue& element : elements)
        if (auto word = wordOf(element)) words.push_back(std::move(*word));
}

const JSONValue::Array* arrayAt(const JSONObject* object, std::string_view key) {
    if (object == nullptr) return nullptr;
    const JSONValue* value = object->find(key);
    return value ? value->asArray() : nullptr;
}

// The command word and arguments of an object (a task, or the file's top for
// the file-wide command); empty when it gives no command word.
std::vector<Word> commandWords(const JSONObject& object, bool olderFormat) {
    std::vector<Word> words;
    const JSONValue* command = macOrOwn(object, "command");
    std::optional<Word> head = command ? wordOf(*command) : std::nullopt;
    // Without a command word the arguments are ignored too; collect reads the empty list as a sign
    // to try the file-wide command.
    if (!head) return words;
    words.push_back(std::move(*head));
    const JSONValue::Array* base = arrayAt(&object, "args");
    const JSONValue::Array* mac = arrayAt(objectAt(object, "osx"), "args");
    // In the older format the mac arguments follow the object's own, otherwise they replace them:
    // own ["a"] and mac ["m"] give "run a m" or "run m". Mac arguments that are not a list count
    // as absent, so the own ones stay.
    if (mac == nullptr || olderFormat) {
        if (base) appendWords(words, *base);
    }
    if (mac) appendWords(words, *mac);
    return words;
}

// A missing or non-text type counts as not "process", which leads to shell rendering.
bool isProcessType(const JSONObject& object) {
    const JSONValue* type = macOrOwn(object, "type");
    const std::string* text = type ? type->asString() : nullptr;
    return text != nullptr && *text == "process";
}

std::string render(const std::vector<Word>& words, bool process) {
    return process ? renderProcess(words) : renderShell(words);
}

// Absent unless the type is exactly "npm" and the script is a non-empty text. A missing path means
// the project folder itself.
std::optional<NpmScript> npmTask(const JSONObject& object) {
    const std::string* type = textAt(object, "type");
    const std::string* script = textAt(object, "script");
    if (type == nullptr || *type != "npm" || script == nullptr || script->empty()) return std::nullopt;
    std::string path;
    if (const std::string* raw = textAt(object, "path")) {
        std::size_t start = 0;
        // The bound includes size() so that the piece after the last slash is handled; the step
        // past the end then stops the loop. Empty and "." pieces are dropped: "a//./b/" becomes
        // "a/b", and "./web/" becomes "web". A ".." piece is kept.
        while (start <= raw->size()) {
            std::size_t slash = raw->find('/', start);
            if (slash == std::string::npos) slash = raw->size();
            const std::string_view piece = std::string_view(*raw).substr(start, slash - start);
            if (!piece.empty() && piece != ".") {
                if (!path.empty()) path.push_back('/');
                path += piece;
            }
            start = slash + 1;
        }
    }
    return NpmScript{.path = std::move(path), .script = *script};
}

// The scripts a dependency written "npm: <rest>" may name.
void appendNpmCandidates(std::vector<NpmScript>& npm, std::string_view rest) {
    // The whole rest is a candidate as well, because " - " may be part of the script's name.
    if (!rest.empty()) npm.push_back({.path = "", .script = std::string(rest)});
    constexpr std::string_view separator = " - ";
    std::size_t from = 0;
    // For "a - b - c" the splits are script "a" in "b - c", then script "a - b" in "c". The cap of
    // four keeps a name full of separators from producing ever more long copies, so at most five
    // candidates come out.
    for (int found = 0; found < 4; ++found) {
        const std::size_t at = rest.find(separator, from);
        if (at == std::string_view::npos) break;
        // A separator at the very start would leave an empty script name, so it adds nothing,
        // though it still counts towards the four.
        if (at > 0)
            npm.push_back({.path = std::string(rest.substr(at + separator.size())),
                           .script = std::string(rest.substr(0, at))});
        from = at + separator.size();
    }
}

// A character can span several bytes, so the whole view is compared and not just its first byte.
bool isSingleQuote(std::string_view c) { return c == "'"; }
bool isDoubleQuote(std::string_view c) { return c == "\""; }

// Two or more characters whose first and last are the same quote.
bool isWrapped(const std::vector<std::string_view>& chars) {
    // A lone quote is both first and last character and would otherwise pass as wrapped.
    if (chars.size() < 2) return false;
    const std::string_view first = chars.front();
    return (isSingleQuote(first) || isDoubleQuote(first)) && chars.back() == first;
}

// Decides whether a word without a style gets single quotes: it does when a space stands outside
// quotes and is not escaped. So "a b'" needs them, while "'open only x" does not, because its open
// quote covers the spaces. An empty word stays empty.
bool needsQuoting(std::string_view value) {
    if (value.empty()) return false;
    const std::vector<std::string_view> chars = unicode::characters(value);
    if (isWrapped(chars)) return false;
    std::string_view open;  // the quote of the quoted part we are in, or empty
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const std::string_view c = chars[k];
        // Inside quotes only the matching quote has a meaning, so this test comes before the
        // backslash one.
        if (!open.empty()) {
            if (c == open) open = {};
            continue;
        }
        if (c == "\\") {
            ++k;
        } else if (isSingleQuote(c) || isDoubleQuote(c)) {
            open = c;
        } else if (c == " ") {
            return true;
        }
    }
    return false;
}

std::string escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::string_view c : unicode::characters(value)) {
        if (c == " " || isDoubleQuote(c) || isSingleQuote(c)) out.push_back('\\');
        out += c;
    }
    return out;
}

bool isProcessSafe(std::string_view c) {
    static constexpr std::string_view safe = "_-./=:@%+,";
    if (c.size() == 1 && safe.find(c[0]) != std::string_view::npos) return true;
    // A letter or number, possibly carrying combining marks.
    using G = unicode::GeneralCategory;
    // The first scalar decides for the whole character, so an "e" followed by a combining accent
    // counts as a letter.
    switch (unicode::generalCategory(unicode::decodeAt(c, 0).scalar)) {
        case G::Lu: case G::Ll: case G::Lt: case G::Lm: case G::Lo:
        case G::Nd: case G::Nl: case G::No:
            return true;
        default:
            return false;
    }
}

std::string processWord(std::string_view value) {
    const std::vector<std::string_view> chars = unicode::characters(value);
    // An empty word starts as not plain and comes out as '', which keeps the argument visible in
    // the line.
    bool plain = !chars.empty();
    for (std::string_view c : chars) {
        if (!isProcessSafe(c)) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(value);
    std::string out = "'";
    for (std::string_view c : chars) {
        // A single quote cannot stand inside single quotes, so the quoted part is closed, an
        // escaped quote added and a new part opened: it's becomes 'it'\''s'.
        if (isSingleQuote(c)) out += "'\\''";
        else out += c;
    }
    out.push_back('\'');
    return out;
}

std::string shellWord(const Word& word) {
    const std::string& v = word.value;
    // Words without a style are quoted only when needed. Any style other than "weak" and "escape",
    // unknown ones included, is treated like "strong".
    if (!word.quoting) return needsQuoting(v) ? "'" + v + "'" : v;
    if (*word.quoting == "weak") return "\"" + v + "\"";
    if (*word.quoting == "escape") return escaped(v);
    return "'" + v + "'";
}

// Good for one call of run(), which fills names_ and moves result_ out. The root is held by
// reference and must outlive the object.
class Evaluation {
public:
    Evaluation(const JSONObject& root) : root_(root) {
        // The version must be exactly the text "0.1.0"; a missing or non-text version selects the
        // newer rules.
        olderFormat_ = [&] {
            const std::string* version = textAt(root, "version");
            return version != nullptr && *version == "0.1.0";
        }();
        readTasks();
    }

    std::optional<FolderOpen> run() {
        std::vector<std::size_t> starts;
        // Start tasks are picked after the merge, so a mac task that replaced a plain one decides
        // with its own runOptions.
        for (std::size_t p = 0; p < tasks_.size(); ++p)
            if (runsOnFolderOpen(tasks_[p])) starts.push_back(p);
        if (starts.empty()) return std::nullopt;
        // Must be done before the walk. Frames point into the vectors held by names_, so the map
        // must not change while the stack is in use.
        indexNames();

        // A walk in running order: a task's dependencies are followed, in
        // the order of its list, before it is collected; an npm script met
        // in a list is taken when the walk reaches it. Each task is expanded
        // once and each name followed once (the first time it is met), so
        // cycles end and the work is linear in the file.
        struct Frame {
            // A non-null `named` makes this a name frame, and `position` then has no meaning.
            std::size_t position = 0;            // a task, or
            const std::vector<std::size_t>* named = nullptr;  // the tasks of a name
            std::size_t next = 0;                // the next dependency or named task
        };
        std::vector<Frame> stack;
        std::vector<bool> expanded(tasks_.size(), false);
        std::unordered_set<std::string> resolved;
        const auto visit = [&](std::size_t position) {
            if (expanded[position]) return;
            // Marked when pushed, not when finished. With s needing A, A needing B and B needing
            // s, B finds s already marked, so the order is B, A, s.
            expanded[position] = true;
            stack.push_back({.position = position});
        };
        for (const std::size_t first : starts) {
            visit(first);
            while (!stack.empty()) {
                Frame& frame = stack.back();
                if (frame.named != nullptr) {
                    if (frame.next == frame.named->size()) {
                        stack.pop_back();
                        continue;
                    }
                    // The position is copied and the index advanced before visit, because a push
                    // can move the stack's storage and leave `frame` dangling.
                    const std::size_t position = (*frame.named)[frame.next++];
                    visit(position);
                    continue;
                }
                const JSONValue* depends = tasks_[frame.position].find("dependsOn");
                const JSONValue::Array* list = depends ? depends->asArray() : nullptr;
                // A dependsOn that is not a list counts as a list of one, so "x" and ["x"] behave
                // alike; a number is passed over further on.
                const std::size_t count = depends == nullptr ? 0 : list ? list->size() : 1;
                if (frame.next == count) {
                    const std::size_t position = frame.position;
                    stack.pop_back();
                    collect(tasks_[position]);
                    continue;
                }
                const JSONValue& element = list ? (*list)[frame.next] : *depends;
                // Advanced before anything is pushed, for the same reason, and so that the walk
                // resumes at the following dependency.
                ++frame.next;
                // An inline object is not run through collect: an npm script is taken, another
                // text type marks the result unresolved, and one without a text type is ignored.
                if (const JSONObject* inline_ = element.asObject()) {
                    if (auto script = npmTask(*inline_)) result_.npm.push_back(std::move(*script));
                    else if (textAt(*inline_, "type") != nullptr) result_.unresolved = true;
                    continue;
                }
                const std::string* name = element.asString();
                if (name == nullptr) continue;
                std::string key = canonicalKey(*name);
                // The name is noted before the lookup, so a repeat costs nothing even when no task
                // bears it.
                if (!resolved.insert(key).second) continue;
                // A task with this name wins over the npm reading, so a task labelled "npm: build"
                // is followed as a task.
                if (const auto found = names_.find(key); found != names_.end()) {
                    stack.push_back({.named = &found->second});
                } else if (std::string_view(*name).starts_with("npm: ")) {
                    // Five is the length of "npm: ".
                    appendNpmCandidates(result_.npm, std::string_view(*name).substr(5));
                }
            }
        }
        return std::move(result_);
    }

private:
    // Elements that are not objects are left out, so a position counts kept tasks and not places
    // in the JSON list.
    static void objectElements(const JSONObject* holder, std::vector<JSONObject>& out) {
        const JSONValue::Array* list = arrayAt(holder, "tasks");
        if (list == nullptr) return;
        for (const JSONValue& element : *list)
            if (const JSONObject* task = element.asObject()) out.push_back(*task);
    }

    void readTasks() {
        objectElements(&root_, tasks_);
        std::vector<JSONObject> macTasks;
        objectElements(objectAt(root_, "osx"), macTasks);
        if (macTasks.empty()) return;
        // First position of each name, kept up to date while merging so that
        // the merge stays linear.
        std::unordered_map<std::string, std::size_t> first;
        // try_emplace keeps the earliest position, so of several plain tasks with one name the
        // first is the one replaced.
        for (std::size_t p = 0; p < tasks_.size(); ++p)
            if (auto name = taskName(tasks_[p])) first.try_emplace(canonicalKey(*name), p);
        for (JSONObject& mac : macTasks) {
            std::optional<std::string> name = taskName(mac);
            if (name) {
                auto found = first.find(canonicalKey(*name));
                if (found != first.end()) {
                    // The whole task is replaced, with no mixing of fields, and it keeps the old
                    // place in the running order.
                    tasks_[found->second] = std::move(mac);
                    continue;
                }
                // The size before the append is the position the task is about to get. Noting it
                // lets a later mac task with the same name replace this one. Nameless tasks are
                // appended.
                first.emplace(canonicalKey(*name), tasks_.size());
            }
            tasks_.push_back(std::move(mac));
        }
    }

    // A task whose label and identifier are equal is listed twice under that name; the expanded
    // flags make the second visit do nothing.
    void indexNames() {
        for (std::size_t p = 0; p < tasks_.size(); ++p)
            for (std::string_view key : nameKeys)
                if (const std::string* text = textAt(tasks_[p], key)) names_[canonicalKey(*text)].push_back(p);
    }

    // Tries the sources in a fixed order: npm script, type check, the task's own command, then the
    // file-wide command. It adds at most one script or one line.
    void collect(const JSONObject& task) {
        if (auto script = npmTask(task)) {
            result_.npm.push_back(std::move(*script));
            return;
        }
        const JSONValue* typeValue = macOrOwn(task, "type");
        const std::string* type = typeValue ? typeValue->asString() : nullptr;
        if (type != nullptr && !isRenderedType(*type)) {
            // An "npm" type that gets here yielded no script, so it adds nothing and does not
            // count as unresolved. A missing or non-text type goes on as a shell task.
            if (*type != "npm") result_.unresolved = true;
            return;
        }
        if (std::vector<Word> words = commandWords(task, olderFormat_); !words.empty()) {
            result_.lines.push_back(render(words, isProcessType(task)));
            return;
        }
        // The key alone is enough, even with an empty list: a task without a command that has
        // dependencies just groups them and does not take the file-wide command.
        if (task.contains("dependsOn")) return;

        // The older format's one command for all tasks, with the task's name
        // and arguments after it.
        std::vector<Word> words = commandWords(root_, olderFormat_);
        if (words.empty()) return;
        // The task's own member wins over the file's even when it is not a boolean; the format's
        // default then applies.
        const JSONValue* suppress = task.contains("suppressTaskName") ? task.find("suppressTaskName")
                                                                       : root_.find("suppressTaskName");
        const bool* suppressFlag = suppress ? suppress->asBool() : nullptr;
        // By default the name is added in the older format only: "gulp" with label "build" gives
        // "gulp build" under "0.1.0" and "gulp" under "2.0.0".
        const bool addName = suppressFlag ? !*suppressFlag : olderFormat_;
        if (addName)
            if (auto name = taskName(task)) words.push_back({.value = *name, .quoting = std::nullopt});
        if (const JSONValue::Array* args = arrayAt(&task, "args")) appendWords(words, *args);
        // A text type on the task overrides the file's type, so "shell" on a task undoes a
        // file-wide "process".
        const bool process = type != nullptr ? *type == "process" : isProcessType(root_);
        result_.lines.push_back(render(words, process));
    }

    const JSONObject& root_;
    bool olderFormat_ = false;
    std::vector<JSONObject> tasks_;
    std::unordered_map<std::string, std::vector<std::size_t>> names_;
    FolderOpen result_;
};

}  // namespace

std::string NpmScript::manifest() const { return path.empty() ? "package.json" : path + "/package.json"; }

std::vector<std::string> NpmScript::runs() const {
    // "install" has a longer sequence than the usual three. The names are derived without reading
    // the package file, so some may not exist there.
    if (script == "install")
        return {"preinstall", "install", "postinstall", "prepublish", "preprepare", "prepare", "postprepare"};
    return {"pre" + script, script, "post" + script};
}

std::string renderShell(const std::vector<Word>& words) {
    if (words.empty()) return {};
    // A single word is taken as a complete command line and left unquoted: "npm run dev" stays as
    // it is. With an argument x it becomes 'npm run dev' x.
    if (words.size() == 1) return words.front().value;
    std::string line;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) line.push_back(' ');
        line += shellWord(words[k]);
    }
    return line;
}

std::string renderProcess(const std::vector<Word>& words) {
    std::string line;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) line.push_back(' ');
        // Unlike the shell style, a single word is quoted here too, so "a b" gives 'a b'.
        line += processWord(words[k].value);
    }
    return line;
}

std::optional<FolderOpen> folderOpen(std::string_view text) {
    // The parsed root is kept in a local because Evaluation refers to it until run() returns.
    const std::optional<JSONObject> root = JSONC::object(text);
    if (!root) return std::nullopt;
    return Evaluation(*root).run();
}

// An empty list means that start tasks exist but gave no line; absent means there is nothing to
// start.
std::optional<std::vector<std::string>> folderOpenCommands(std::string_view text) {
    auto result = folderOpen(text);
    if (!result) return std::nullopt;
    return std::move(result->lines);
}

}  // namespace tarnu::EditorTasks

// Uses the same two fields as operator==, so equal scripts hash alike.
std::size_t std::hash<tarnu::EditorTasks::NpmScript>::operator()(
    const tarnu::EditorTasks::NpmScript& script) const noexcept {
    const std::size_t a = std::hash<std::string>{}(script.path);
    const std::size_t b = std::hash<std::string>{}(script.script);
    // The mix is not symmetric, so exchanging path and script generally changes the hash.
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}
