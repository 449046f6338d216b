#include "repo/git/hook_manager_configs.h"

#include <functional>
#include <optional>

#include "repo/workflow/dev_workflow_rules.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::HookManagerConfigs {
namespace {

bool isHookName(std::string_view name) { return DevWorkflowRules::hookNames().contains(std::string(name)); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// ---- the YAML subset ----

// One open node on the way from the top of the document to a line: a
// mapping key, or an element of a sequence.
struct Frame {
    std::size_t indent = 0;
    std::string key{};
    bool item = false;
    // Tells elements apart: a number no other element of the file has.
    std::size_t itemID = 0;
};

struct Scalar {
    std::string value{};
    std::size_t offset = 0;
};

using Path = std::vector<Frame>;
using Visit = std::function<void(const Path&, const Scalar&)>;

// The value with an anchor ("&name") or tag ("!tag") in front of it removed.
std::string_view withoutProperties(std::string_view value, std::size_t& offset) {
    while (!value.empty() && (value.front() == '&' || value.front() == '!')) {
        std::size_t end = 0;
        while (end < value.size() && !isBlank(value[end])) ++end;
        std::size_t next = end;
        while (next < value.size() && isBlank(value[next])) ++next;
        offset += next;
        value.remove_prefix(next);
    }
    return value;
}

// The end of a quoted text opened at 0, or npos when it is not closed on
// the line.
std::size_t quoteEnd(std::string_view s) {
    const char q = s[0];
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (q == '"' && s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == q) {
            if (q == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
                ++i;
                continue;
            }
            return i;
        }
    }
    return std::string_view::npos;
}

std::string unquoted(std::string_view s) {
    if (s.size() < 2 || (s.front() != '"' && s.front() != '\'')) return std::string(s);
    const std::size_t end = quoteEnd(s);
    if (end == std::string_view::npos) return std::string(s);
    const std::string_view inner = s.substr(1, end - 1);
    std::string out;
    out.reserve(inner.size());
    if (s.front() == '\'') {
        for (std::size_t i = 0; i < inner.size(); ++i) {
            out.push_back(inner[i]);
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
        return out;
    }
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\' || i + 1 == inner.size()) {
            out.push_back(inner[i]);
            continue;
        }
        const char e = inner[++i];
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '0': out.push_back('\0'); break;
            default: out.push_back(e);
        }
    }
    return out;
}

// A plain scalar ends at a comment: " #".
std::string_view plainValue(std::string_view s) {
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i] == '#' && isBlank(s[i - 1])) return trimBlanks(s.substr(0, i));
    return trimBlanks(s);
}

// The value of one line's scalar: quoted or plain.
std::string scalarText(std::string_view s) {
    if (!s.empty() && (s.front() == '"' || s.front() == '\'')) return unquoted(s);
    return std::string(plainValue(s));
}

bool isBlockIndicator(std::string_view value) {
    if (value.empty() || (value.front() != '|' && value.front() != '>')) return false;
    std::size_t i = 1;
    while (i < value.size() && (value[i] == '-' || value[i] == '+' || (value[i] >= '1' && value[i] <= '9'))) ++i;
    const std::string_view rest = trimBlanks(value.substr(i));
    return rest.empty() || rest.front() == '#';
}

// Where a key's colon is: the first ":" followed by a blank or the line's
// end, outside a leading quoted key; npos for a line without one. A flow
// value ("[", "{") or a quoted scalar never starts a key.
std::optional<std::pair<std::string, std::size_t>> keyOf(std::string_view s) {
    if (s.empty() || s.front() == '[' || s.front() == '{' || s.front() == '#') return std::nullopt;
    std::string key;
    if (s.front() == '"' || s.front() == '\'') {
        const std::size_t end = quoteEnd(s);
        if (end == std::string_view::npos) return std::nullopt;
        std::size_t p = end + 1;
        while (p < s.size() && isBlank(s[p])) ++p;
        if (p >= s.size() || s[p] != ':' || (p + 1 < s.size() && !isBlank(s[p + 1]))) return std::nullopt;
        return std::pair{unquoted(s.substr(0, end + 1)), p};
    }
    for (std::size_t p = s.find(':'); p != std::string_view::npos; p = s.find(':', p + 1)) {
        if (p + 1 < s.size() && !isBlank(s[p + 1])) continue;
        // A comment before the colon makes the line a scalar.
        for (std::size_t i = 1; i < p; ++i)
            if (s[i] == '#' && isBlank(s[i - 1])) return std::nullopt;
        key = std::string(trimBlanks(s.substr(0, p)));
        if (key.empty()) return std::nullopt;
        return std::pair{std::move(key), p};
    }
    return std::nullopt;
}

// Nodes nested deeper than this are passed over: no configuration these
// readers serve goes beyond a dozen levels.
constexpr std::size_t maxDepth = 64;

class Reader {
public:
    Reader(std::string_view text, const Visit& visit) : t_(text), visit_(visit) {}

    void run() {
        while (next_ < t_.size()) {
            readLine();
            line(lineText_);
        }
        flush();
    }

private:
    std::string_view t_;
    const Visit& visit_;
    std::size_t next_ = 0;
    std::size_t lineStart_ = 0;
    std::string_view lineText_{};
    Path path_{};
    std::size_t items_ = 0;
    // A plain scalar that may go on over the following lines.
    Scalar pending_{};
    bool hasPending_ = false;
    std::size_t pendingIndent_ = 0;

    void readLine() {
        lineStart_ = next_;
        std::size_t end = t_.find('\n', next_);
        if (end == std::string_view::npos) end = t_.size();
        lineText_ = t_.substr(next_, end - next_);
        if (!lineText_.empty() && lineText_.back() == '\r') lineText_.remove_suffix(1);
        next_ = end < t_.size() ? end + 1 : t_.size();
    }

    void flush() {
        if (!hasPending_) return;
        visit_(path_, pending_);
        hasPending_ = false;
    }

    void popTo(std::size_t indent, bool siblingsToo) {
        while (!path_.empty() && (path_.back().indent > indent || (siblingsToo && path_.back().indent == indent)))
            path_.pop_back();
    }

    // The lines of a block scalar whose header is on the current line, for
    // a node at `parent` indentation.
    void blockScalar(bool folded, std::size_t parent) {
        // The lines as views into the text, blank ones empty; the content
        // indentation is that of the first line that is not blank.
        std::vector<std::string_view> lines;
        std::optional<std::size_t> contentIndent;
        std::size_t offset = next_;
        while (next_ < t_.size()) {
            const std::size_t save = next_;
            readLine();
            std::size_t indent = 0;
            while (indent < lineText_.size() && lineText_[indent] == ' ') ++indent;
            const bool blank = trimBlanks(lineText_).empty();
            if (!blank && indent <= parent) {
                next_ = save;
                break;
            }
            if (blank) {
                lines.emplace_back();
                continue;
            }
            if (!contentIndent) {
                contentIndent = indent;
                offset = lineStart_ + indent;
            }
            lines.push_back(lineText_.substr(std::min(indent, *contentIndent)));
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        std::size_t first = 0;
        while (first < lines.size() && lines[first].empty()) ++first;
        std::string value;
        for (std::size_t i = first; i < lines.size(); ++i) {
            if (i > first) value.push_back(folded && !lines[i].empty() && !lines[i - 1].empty() ? ' ' : '\n');
            value.append(lines[i]);
        }
        visit_(path_, Scalar{std::move(value), offset});
    }

    // The value part of a key or an element, starting at `at` in the line.
    void value(std::string_view rest, std::size_t at, std::size_t parent) {
        std::size_t offset = lineStart_ + at;
        rest = withoutProperties(rest, offset);
        if (rest.empty() || rest.front() == '#') return;  // a nested block follows
        if (rest.front() == '*') return;                   // an alias: read where it was defined
        if (isBlockIndicator(rest)) {
            blockScalar(rest.front() == '>', parent);
            return;
        }
        if (rest.front() == '"' || rest.front() == '\'' || rest.front() == '[' || rest.front() == '{') {
            visit_(path_, Scalar{scalarText(rest), offset});
            return;
        }
        pending_.value.assign(plainValue(rest));
        pending_.offset = offset;
        hasPending_ = true;
        pendingIndent_ = parent;
    }

    void line(std::string_view text) {
        std::size_t indent = 0;
        while (indent < text.size() && text[indent] == ' ') ++indent;
        std::string_view rest = text.substr(indent);
        const std::string_view trimmed = trimBlanks(rest);
        if (trimmed.empty() || trimmed.front() == '#') return;
        if (indent == 0 && (rest.starts_with("---") || rest.starts_with("..."))) {
            flush();
            path_.clear();
            return;
        }
        // A plain scalar goes on over more deeply indented lines.
        if (hasPending_ && indent > pendingIndent_ && !keyOf(rest) && !rest.starts_with("- ") && rest != "-") {
            pending_.value.push_back(' ');
            pending_.value.append(plainValue(rest));
            return;
        }
        flush();

        std::size_t col = indent;
        bool afterDash = false;
        while (rest == "-" || rest.starts_with("- ") || rest.starts_with("-\t")) {
            // An element: siblings before it and anything deeper end here;
            // a key at the same indentation is its sequence's parent.
            while (!path_.empty() && (path_.back().indent > col || (path_.back().indent == col && path_.back().item)))
                path_.pop_back();
            if (path_.size() >= maxDepth) return;
            path_.push_back(Frame{.indent = col, .key = {}, .item = true, .itemID = ++items_});
            std::size_t skip = 1;
            while (skip < rest.size() && isBlank(rest[skip])) ++skip;
            col += skip;
            rest.remove_prefix(skip);
            afterDash = true;
        }
        if (rest.empty()) return;
        if (!afterDash) popTo(col, true);
        if (const auto key = keyOf(rest)) {
            if (path_.size() >= maxDepth) return;
            path_.push_back(Frame{.indent = col, .key = key->first});
            std::size_t at = key->second + 1;
            while (at < rest.size() && isBlank(rest[at])) ++at;
            value(rest.substr(at), col + at, col);
            return;
        }
        if (afterDash) value(rest, col, path_.back().indent);
    }
};

void readYaml(std::string_view text, const Visit& visit) { Reader(text, visit).run(); }

// The elements of a one-line flow sequence ("[a, 'b c']"), or the one
// scalar of any other text.
std::vector<std::string> flowItems(std::string_view value) {
    value = trimBlanks(value);
    if (!value.starts_with('[')) return {std::string(value)};
    std::vector<std::string> out;
    std::size_t i = 1;
    while (i < value.size()) {
        while (i < value.size() && (isBlank(value[i]) || value[i] == ',')) ++i;
        if (i >= value.size() || value[i] == ']') break;
        if (value[i] == '"' || value[i] == '\'') {
            const std::size_t end = quoteEnd(value.substr(i));
            if (end == std::string_view::npos) break;
            out.push_back(unquoted(value.substr(i, end + 1)));
            i += end + 1;
            continue;
        }
        std::size_t end = i;
        while (end < value.size() && value[end] != ',' && value[end] != ']') ++end;
        out.emplace_back(trimBlanks(value.substr(i, end - i)));
        i = end;
    }
    return out;
}

bool plainWord(std::string_view word) {
    if (word.empty()) return false;
    for (const char c : word) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("_./=:@%+-,").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// One argument as a shell reads it back.
std::string shellWord(std::string_view word) {
    if (plainWord(word)) return std::string(word);
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

struct Collected {
    std::vector<Command> commands;
    void add(std::string hook, std::string command, std::size_t offset) {
        if (commands.size() >= maxCommands || command.empty()) return;
        commands.push_back(Command{std::move(hook), std::move(command), offset});
    }
};

}  // namespace

std::vector<Command> lefthook(std::string_view text) {
    struct Script {
        std::string hook;
        std::string name;
        std::optional<std::string> runner;
        std::size_t offset;
    };
    // Commands and scripts in the order their first line comes.
    struct Entry {
        std::optional<Command> command;
        std::optional<std::size_t> script;
    };
    std::vector<Entry> entries;
    std::vector<Script> scripts;
    readYaml(text, [&](const Path& path, const Scalar& scalar) {
        if (path.size() < 3 || path[0].item || !isHookName(path[0].key) || path[1].item) return;
        if (entries.size() >= maxCommands) return;
        const std::string& hook = path[0].key;
        const std::string& group = path[1].key;
        if (group == "commands") {
            if (path.size() == 4 && !path[2].item && path[3].key == "run" && !path[3].item)
                entries.push_back({Command{hook, scalar.value, scalar.offset}, std::nullopt});
            return;
        }
        if (group == "jobs") {
            if (path.back().key == "run" && !path.back().item && path[path.size() - 2].item)
                entries.push_back({Command{hook, scalar.value, scalar.offset}, std::nullopt});
            return;
        }
        if (group == "scripts" && !path[2].item) {
            const std::string& name = path[2].key;
            if (scripts.empty() || scripts.back().hook != hook || scripts.back().name != name) {
                scripts.push_back(Script{hook, name, std::nullopt, scalar.offset});
                entries.push_back({std::nullopt, scripts.size() - 1});
            }
            if (path.size() == 4 && path[3].key == "runner") {
                scripts.back().runner = scalar.value;
                scripts.back().offset = scalar.offset;
            }
        }
    });
    Collected out;
    for (Entry& e : entries) {
        if (e.command) {
            out.add(std::move(e.command->hook), std::move(e.command->command), e.command->offset);
            continue;
        }
        Script& s = scripts[*e.script];
        std::string file = shellWord(".lefthook/" + s.hook + "/" + s.name);
        out.add(s.hook, s.runner && !s.runner->empty() ? *s.runner + " " + file : file, s.offset);
    }
    return std::move(out.commands);
}

std::vector<Command> preCommit(std::string_view text) {
    struct Hook {
        std::size_t id = 0;
        std::optional<std::string> entry{};
        std::size_t offset = 0;
        std::string language{};
        std::vector<std::string> stages{};
        std::vector<std::string> args{};
    };
    struct Repo {
        std::size_t id = 0;
        std::string repo;
        std::vector<Hook> hooks;
    };
    std::vector<Repo> repos;
    std::vector<std::string> defaultStages;
    std::vector<std::string> installTypes;
    std::size_t hookCount = 0;
    const auto listValue = [](const Path& path, const Scalar& scalar, std::size_t depth, std::vector<std::string>& into) {
        if (path.size() == depth) {
            into = flowItems(scalar.value);
        } else if (path.size() == depth + 1 && path.back().item) {
            into.push_back(scalar.value);
        }
    };
    readYaml(text, [&](const Path& path, const Scalar& scalar) {
        if (path.empty() || path[0].item) return;
        if (path[0].key == "default_stages") return listValue(path, scalar, 1, defaultStages);
        if (path[0].key == "default_install_hook_types") return listValue(path, scalar, 1, installTypes);
        if (path[0].key != "repos" || path.size() < 3 || !path[1].item || path[2].item) return;
        if (repos.empty() || repos.back().id != path[1].itemID) {
            if (repos.size() >= maxCommands) return;
            repos.push_back(Repo{.id = path[1].itemID, .repo = {}, .hooks = {}});
        }
        Repo& repo = repos.back();
        if (path.size() == 3 && path[2].key == "repo") {
            repo.repo = scalar.value;
            return;
        }
        if (path[2].key != "hooks" || path.size() < 5 || !path[3].item || path[4].item) return;
        if (repo.hooks.empty() || repo.hooks.back().id != path[3].itemID) {
            if (hookCount >= maxCommands) return;
            ++hookCount;
            repo.hooks.push_back(Hook{.id = path[3].itemID});
        }
        Hook& hook = repo.hooks.back();
        const std::string& key = path[4].key;
        if (key == "entry" && path.size() == 5) {
            hook.entry = scalar.value;
            hook.offset = scalar.offset;
        } else if (key == "language" && path.size() == 5) {
            hook.language = scalar.value;
        } else if (key == "stages") {
            listValue(path, scalar, 5, hook.stages);
        } else if (key == "args") {
            listValue(path, scalar, 5, hook.args);
        }
    });
    const auto gitHook = [](std::string stage) {
        if (stage == "commit") return std::string("pre-commit");
        if (stage == "push") return std::string("pre-push");
        if (stage == "merge-commit") return std::string("pre-merge-commit");
        return stage;
    };
    Collected out;
    for (const Repo& repo : repos) {
        if (repo.repo != "local") continue;
        for (const Hook& hook : repo.hooks) {
            if (!hook.entry || hook.language == "fail" || hook.language == "pygrep") continue;
            const std::vector<std::string>& stages = !hook.stages.empty()     ? hook.stages
                                                     : !defaultStages.empty() ? defaultStages
                                                                              : installTypes;
            bool manualOnly = !stages.empty();
            std::string name;
            for (const std::string& stage : stages) {
                if (stage != "manual") manualOnly = false;
                if (name.empty() && isHookName(gitHook(stage))) name = gitHook(stage);
            }
            if (manualOnly) continue;
            if (name.empty()) name = "pre-commit";
            std::string command = *hook.entry;
            for (const std::string& arg : hook.args) command.append(" ").append(shellWord(arg));
            out.add(std::move(name), std::move(command), hook.offset);
        }
    }
    return std::move(out.commands);
}

std::vector<Command> simpleGitHooks(std::string_view text, bool packageFile) {
    const JSONC::Parsed parsed = JSONC::parse(text, true);
    if (!parsed.object) return {};
    const JSONObject* table = &*parsed.object;
    std::vector<JSONC::SourceMap::Slot> base;
    if (packageFile) {
        const JSONValue* member = parsed.object->find(simpleGitHooksMember);
        table = member ? member->asObject() : nullptr;
        if (!table) return {};
        base.push_back(JSONC::SourceMap::Slot::key(simpleGitHooksMember));
    }
    Collected out;
    for (const auto& [key, value] : table->members()) {
        const std::string* command = value.asString();
        if (!command || !isHookName(key)) continue;
        std::size_t offset = 0;
        if (parsed.sourceMap) {
            std::vector<JSONC::SourceMap::Slot> path = base;
            path.push_back(JSONC::SourceMap::Slot::key(key));
            if (const auto range = parsed.sourceMap->range(path)) offset = static_cast<std::size_t>(range->start.value);
        }
        out.add(key, *command, offset);
    }
    return std::move(out.commands);
}

}  // namespace tarnu::HookManagerConfigs
