#include "repo/git/hook_manager_configs.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/base/identity.h"
#include "core/base/ascii_case.h"

#include "repo/workflow/dev_workflow_rules.h"
#include "repo/scan/repo_path_rules.h"
#include "rules/project-files/jsonc.h"
#include "rules/project-files/local_install_paths.h"
#include "rules/project-files/shell_words.h"

namespace tarnu::HookManagerConfigs {
namespace {

using ConfigTree::Node;
using ConfigTree::Walk;


// Job groups nested deeper than this are not followed.
constexpr std::size_t maxGroupDepth = 32;
// More additional dependencies that name paths or options than this in one
// file are not read (a real configuration names a handful).
constexpr std::size_t maxDependencies = 4096;

// Why the walk stopped short, when it did.
void noteWalk(const Walk& walk, Reading& out) {
    if (!out.unread.empty()) return;
    if (walk.exhausted()) out.unread = "aliasExpansion";
    else if (walk.deep()) out.unread = "tooDeep";
    else if (walk.tagged()) out.unread = "tag";
}

void noteUnread(Reading& out, std::string_view why) {
    if (out.unread.empty()) out.unread = std::string(why);
}

// The top-level keys of lefthook's own options; every other key whose
// value is a mapping is a hook.
bool isLefthookOption(std::string_view key) {
    static const std::unordered_set<std::string_view> options{
        "assert_lefthook_installed", "colors",       "extends",     "fail_on_changes", "glob_matcher",
        "lefthook",                  "min_version",  "no_auto_install", "no_tty",      "output",
        "rc",                        "remotes",      "skip_lfs",    "skip_output",     "source_dir",
        "source_dir_local",          "templates"};
    return options.contains(key);
}

// Variables of a command's environment that change which program runs or
// load code into it: a command that sets one runs something its text does
// not show.
bool changesWhatRuns(std::string_view name) {
    static const std::unordered_set<std::string_view> names{
        "PATH",          "NODE_OPTIONS",   "NODE_PATH",          "BASH_ENV",         "ENV",
        "ZDOTDIR",       "SHELLOPTS",      "BASHOPTS",           "PROMPT_COMMAND",   "PS4",
        "LD_PRELOAD",    "LD_LIBRARY_PATH", "LD_AUDIT",          "DYLD_INSERT_LIBRARIES",
        "DYLD_LIBRARY_PATH", "DYLD_FRAMEWORK_PATH", "PYTHONPATH", "PYTHONSTARTUP", "PYTHONHOME",
        "PERL5OPT",      "PERL5LIB",       "RUBYOPT",            "RUBYLIB",          "JAVA_TOOL_OPTIONS",
        "_JAVA_OPTIONS", "GIT_EXEC_PATH",  "GIT_SSH",            "GIT_SSH_COMMAND",  "GIT_CONFIG_GLOBAL",
        "GIT_CONFIG_SYSTEM", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "NPM_CONFIG_SCRIPT_SHELL",
        "NPM_CONFIG_NODE_OPTIONS", "SHELL"};
    if (names.contains(name)) return true;
    return name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_") ||
           name.starts_with("DYLD_") || name.starts_with("LD_");
}

// Whether a command holds a word that is a relative path ("./x", "a/b").
bool namesRelativePath(std::string_view command) {
    for (std::size_t at = command.find('/'); at != std::string_view::npos; at = command.find('/', at + 1)) {
        std::size_t start = command.find_last_of(" \t'\"=(;&|", at);
        start = start == std::string_view::npos ? 0 : start + 1;
        if (start == at) continue;  // an absolute path
        const std::string_view word = command.substr(start, at - start);
        if (word.find("://") == std::string_view::npos && !word.ends_with(":")) return true;
    }
    return false;
}

class LefthookReader {
public:
    LefthookReader(const ConfigTree::Tree& tree, Reading& out) : walk_(tree), out_(out) {}

    void run() {
        const Node* root = walk_.root();
        if (!root) return;
        // lefthook reads its keys in any letter case.
        const auto top = folded(root);
        for (const auto& [key, value] : top) {
            if (key != "templates") continue;
            for (const auto& [name, text] : walk_.entries(value)) {
                const std::string* s = walk_.scalar(text);
                if (!s || !walk_.spend(2 * name.size())) continue;
                out_.templates.emplace_back(std::string(name), *s);
                // Its names are folded as its other keys are.
                if (std::string low = lowercased(name); low != name) out_.templates.emplace_back(std::move(low), *s);
            }
        }
        std::vector<const Node*> rcs;
        std::vector<std::string> hooks;
        for (const auto& [key, value] : top) {
            if (key == "extends") {
                reference(Reference::Kind::extends, "", value);
            } else if (key == "rc") {
                rcs.push_back(value);
            } else if (key == "source_dir") {
                if (const std::string* s = text(value)) out_.sourceDir = *s;
            } else if (key == "source_dir_local") {
                if (const std::string* s = text(value)) out_.sourceDirLocal = *s;
            } else if (key == "remotes") {
                remotes(value);
            } else if (key == "lefthook") {
                // The program or shell command the hooks' wrappers run in
                // place of lefthook itself: what it runs is not read here.
                const std::string* program = text(value);
                if (!program || !program->empty()) noteUnread(out_, "lefthook");
            } else if (!isLefthookOption(key)) {
                const Node* hook = walk_.resolve(value);
                if (!hook || hook->kind != Node::Kind::mapping) continue;
                hooks.push_back(key);
                this->hook(hooks.back(), hook);
            }
        }
        // A file-wide rc is sourced before the commands of every hook.
        for (const Node* rc : rcs)
            for (const std::string& name : hooks) reference(Reference::Kind::rc, name, rc);
        noteWalk(walk_, out_);
    }

private:
    Walk walk_;
    Reading& out_;

    // A mapping's entries with their keys folded to lower case, every
    // entry of a repeated key kept.
    std::vector<std::pair<std::string, const Node*>> folded(const Node* node) {
        std::vector<std::pair<std::string, const Node*>> out;
        for (const auto& [key, value] : walk_.entries(node)) {
            if (!walk_.spend(key.size())) return {};
            out.emplace_back(lowercased(key), value);
        }
        return out;
    }

    // A scalar's text, or, for a value the loader would not take as text,
    // none.
    const std::string* text(const Node* value) { return walk_.scalar(value); }

    // lefthook clones these repositories and merges the configurations
    // named of each: every remote with its address, its ref and its files;
    // one of another shape, or that lefthook fetches again before it runs,
    // is unread.
    void remotes(const Node* value) {
        const Node* list = walk_.resolve(value);
        if (!list || (list->kind == Node::Kind::scalar && list->text.empty())) return;
        if (list->kind != Node::Kind::sequence) return noteUnread(out_, "remotes");
        for (const Node* item : walk_.items(list)) {
            if (item->kind != Node::Kind::mapping) {
                noteUnread(out_, "remotes");
                continue;
            }
            Remote remote{.offset = item->offset};
            bool readable = true;
            for (const auto& [key, field] : folded(item)) {
                const Node* v = walk_.resolve(field);
                if (key == "git_url" || key == "ref") {
                    const std::string* s = text(v);
                    if (!s || (v && v->typed)) readable = false;
                    else (key == "ref" ? remote.ref : remote.gitUrl) = *s;
                } else if (key == "configs" || key == "config") {
                    for (std::string& config : walk_.strings(v)) remote.configs.push_back(std::move(config));
                } else if (key == "refetch") {
                    const std::string* s = text(v);
                    if (!s || *s != "false") readable = false;
                } else if (key == "refetch_frequency") {
                    const std::string* s = text(v);
                    if (!s || !s->empty()) readable = false;
                }
            }
            // Without an address lefthook passes the entry over.
            if (remote.gitUrl.empty()) continue;
            if (!readable) {
                noteUnread(out_, "remotes");
                continue;
            }
            if (remote.configs.empty()) remote.configs.emplace_back("lefthook.yml");
            out_.remotes.push_back(std::move(remote));
        }
    }

    void reference(Reference::Kind kind, const std::string& hook, const Node* value) {
        value = walk_.resolve(value);
        if (!value) return;
        if (value->kind == Node::Kind::sequence) {
            for (const Node* item : walk_.items(value)) reference(kind, hook, item);
            return;
        }
        if (const std::string* s = walk_.scalar(value); s && !s->empty())
            out_.references.push_back(Reference{.kind = kind, .hook = hook, .path = *s, .offset = value->offset});
    }

    // The hooks a command of hook `name` runs at: its own name when that is
    // a git hook; any, for a hook only `lefthook run` runs (typed, or from
    // another hook's command).
    static std::vector<std::string> hooksOf(const std::string& name) {
        if (isGitHook(name)) return {name};
        return {};
    }

    // Where a value starts; 0 once the walk's budget is spent.
    std::size_t offsetOf(const Node* value) {
        const Node* node = walk_.resolve(value);
        return node ? node->offset : 0;
    }

    void shellCommand(const std::string& hook, const Node* value, const std::string& folder) {
        const std::string* s = walk_.scalar(value);
        if (!s || s->empty()) return;
        // The files a command names from its root are not followed from
        // there: a relative path under a root is not read.
        if (!folder.empty() && namesRelativePath(*s)) noteUnread(out_, "root");
        Command c{.hook = hook, .offset = offsetOf(value), .hooks = hooksOf(hook)};
        const auto spend = [&](std::size_t n) { return walk_.spend(n); };
        const std::string prefix = folder.empty() ? std::string() : "cd " + ShellWords::quoted(folder) + " && ";
        std::vector<std::string> lines = withTemplates(*s, out_.templates, spend);
        // A name in braces may be a template of another file lefthook merges.
        if (s->find('{') != std::string::npos) c.templated = prefix + *s;
        for (std::string& line : lines) {
            Command one = c;
            one.command = prefix + line;
            out_.commands.push_back(std::move(one));
        }
    }

    // skip and only: a condition of the form {run: …} is a shell command
    // lefthook runs to decide.
    void conditions(const std::string& hook, const Node* value, const std::string& folder) {
        value = walk_.resolve(value);
        if (!value) return;
        if (value->kind == Node::Kind::sequence) {
            for (const Node* item : walk_.items(value)) conditions(hook, item, folder);
            return;
        }
        if (value->kind != Node::Kind::mapping) return;
        for (const auto& [key, part] : folded(value))
            if (key == "run") shellCommand(hook, part, folder);
    }

    void environment(const Node* value) {
        for (const auto& [name, ignored] : walk_.entries(value))
            if (changesWhatRuns(asciiUpper(name))) noteUnread(out_, "env");
    }

    // The folder a command's `root` names, in which it runs.
    std::string folderOf(const std::vector<std::pair<std::string, const Node*>>& keys) {
        std::string folder;
        for (const auto& [key, value] : keys)
            if (key == "root")
                if (const std::string* s = walk_.scalar(value); s && !s->empty() && *s != "." && *s != "./") folder = *s;
        return folder;
    }

    // One command, job or script body: every shell command it holds.
    void body(const std::string& hook, const Node* entry, bool withRun) {
        const auto keys = folded(entry);
        const std::string folder = folderOf(keys);
        for (const auto& [key, value] : keys) {
            if (key == "run" && withRun) shellCommand(hook, value, folder);
            else if (key == "files") shellCommand(hook, value, folder);
            else if (key == "skip" || key == "only") conditions(hook, value, folder);
            else if (key == "env") environment(value);
            else if (key == "rc") reference(Reference::Kind::rc, hook, value);
        }
    }

    void script(const std::string& hook, const std::string& name, const Node* entry, std::size_t offset) {
        Reference r{.kind = Reference::Kind::script, .hook = hook, .path = name, .offset = offset};
        std::vector<std::string> runners;
        for (const auto& [key, value] : folded(entry)) {
            if (key != "runner") continue;
            if (const std::string* s = walk_.scalar(value)) {
                runners.push_back(*s);
                r.offset = offsetOf(value);
            }
        }
        if (runners.empty()) {
            out_.references.push_back(r);
        } else {
            for (std::string& runner : runners) {
                Reference one = r;
                one.runner = std::move(runner);
                out_.references.push_back(std::move(one));
            }
        }
        body(hook, entry, false);
    }

    void jobs(const std::string& hook, const Node* list, std::size_t depth) {
        if (depth > maxGroupDepth) {
            walk_.tooDeep();
            return;
        }
        for (const Node* job : walk_.items(list)) {
            body(hook, job, true);
            for (const auto& [key, value] : folded(job)) {
                if (key == "script") {
                    if (const std::string* s = walk_.scalar(value); s && !s->empty())
                        script(hook, *s, job, offsetOf(value));
                } else if (key == "group") {
                    for (const auto& [part, inner] : folded(value))
                        if (part == "jobs") jobs(hook, inner, depth + 1);
                }
            }
        }
    }

    // lefthook's setup steps: commands run before the hook's jobs.
    void setup(const std::string& hook, const Node* value) {
        value = walk_.resolve(value);
        if (!value) return;
        if (value->kind == Node::Kind::sequence) {
            for (const Node* item : walk_.items(value)) setup(hook, item);
        } else if (value->kind == Node::Kind::mapping) {
            body(hook, value, true);
        } else {
            shellCommand(hook, value, "");
        }
    }

    void hook(const std::string& name, const Node* value) {
        for (const auto& [key, part] : folded(value)) {
            if (key == "commands") {
                for (const auto& [ignored, entry] : walk_.entries(part)) body(name, entry, true);
            } else if (key == "scripts") {
                for (const auto& [file, entry] : walk_.entries(part)) {
                    const Node* resolved = walk_.resolve(entry);
                    if (!walk_.spend(file.size())) return;
                    script(name, std::string(file), entry, resolved ? resolved->offset : 0);
                }
            } else if (key == "jobs") {
                jobs(name, part, 0);
            } else if (key == "setup") {
                setup(name, part);
            } else if (key == "files") {
                shellCommand(name, part, "");
            } else if (key == "skip" || key == "only") {
                conditions(name, part, "");
            }
        }
    }
};

std::string gitHookOfStage(const std::string& stage) {
    if (stage == "commit") return "pre-commit";
    if (stage == "push") return "pre-push";
    if (stage == "merge-commit") return "pre-merge-commit";
    return stage;
}

// The git hooks a list of pre-commit stages runs at.
struct StageHooks {
    bool every = false;  // no stages named: all of them
    // Each once; none when a stage is no git hook, or is "manual", which
    // `pre-commit run --hook-stage manual` runs from wherever it is typed.
    std::optional<std::vector<std::string>> hooks = std::vector<std::string>{};
};

StageHooks ofStages(const std::vector<std::string>& stages) {
    StageHooks out;
    out.every = stages.empty();
    for (const std::string& stage : stages) {
        const std::string name = gitHookOfStage(stage);
        if (!isGitHook(name)) out.hooks.reset();
        if (out.hooks && std::ranges::find(*out.hooks, name) == out.hooks->end()) out.hooks->push_back(name);
    }
    return out;
}

// The words of an entry as pre-commit splits it (Python's shlex in POSIX
// mode, no comments): blanks separate words, a backslash outside quotes
// keeps the next character, single quotes keep everything up to the next
// one, double quotes keep everything but a backslash before a double quote
// or a backslash. None when a quote is not closed or a backslash ends the
// text, which pre-commit refuses.
std::optional<std::vector<std::string>> entryWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i >= text.size()) return std::nullopt;
            word.push_back(text[i]);
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
                word.push_back(text[i]);
            }
        } else {
            word.push_back(c);
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// The words a docker_image entry runs in its container: its --entrypoint,
// then the words after the image. None when an option other than
// --entrypoint hides where the image stands.
std::optional<std::vector<std::string>> containerWords(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (; i < words.size() && words[i].starts_with('-'); ++i) {
        if (words[i] == "--entrypoint" && i + 1 < words.size()) out.push_back(words[++i]);
        else if (words[i].starts_with("--entrypoint=")) out.push_back(words[i].substr(13));
        else return std::nullopt;
    }
    if (i >= words.size()) return std::nullopt;
    out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    return out;
}

// A `repo` pre-commit clones from a path: a repository in the project (or
// the project itself), not an address of another host.
bool isPathRepo(std::string_view repo) {
    if (repo.starts_with("file:")) return true;
    if (repo.find("://") != std::string_view::npos) return false;
    // git's scp-like form, host:path, has its colon before any slash.
    const std::size_t colon = repo.find(':');
    if (colon != std::string_view::npos && colon > 1 && colon < repo.find('/')) return false;
    return !repo.empty();
}

}  // namespace

bool isGitHook(std::string_view name) { return DevWorkflowRules::hookNames().contains(std::string(name)); }

Reading::Dependency::Place dependencyPlace(std::string_view word) {
    using Place = Reading::Dependency::Place;
    const auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
            t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
            t.remove_suffix(1);
        return t;
    };
    std::string_view w = trim(word);
    // The commits of a repository of this machine ("git+file:///…").
    if (w.find("+file:") != std::string_view::npos) return Place::unknown;
    // pip's options whose value is a path or an address, the value
    // attached; any other option names nothing to install.
    bool option = false;
    for (const std::string_view name : {std::string_view("--editable"), std::string_view("--requirement"),
                                        std::string_view("--constraint"), std::string_view("--find-links"),
                                        std::string_view("--index-url"), std::string_view("--extra-index-url")}) {
        if (!w.starts_with(name)) continue;
        const std::string_view rest = w.substr(name.size());
        if (!rest.empty() && rest.front() != '=' && rest.front() != ' ' && rest.front() != '\t') continue;
        w = trim(rest.starts_with('=') ? rest.substr(1) : rest);
        option = true;
        break;
    }
    if (!option && w.size() >= 2 && w[0] == '-' && std::string_view("ercfi").find(w[1]) != std::string_view::npos) {
        w = trim(w.substr(2));
        if (w.starts_with('=')) w = trim(w.substr(1));
        option = true;
    }
    if (w.starts_with('-')) return Place::none;
    // A direct reference: "name @ file:…", npm's "name@file:…" or
    // "name@../x" (a scope's "@" leads the name).
    if (const std::size_t at = w.find('@', 1); at != std::string_view::npos) {
        const std::string_view rest = trim(w.substr(at + 1));
        if (rest.starts_with("file:") || RepoTriggers::startsAsPath(rest)) w = rest;
    }
    if (w.starts_with("file:")) {
        w.remove_prefix(5);
        if (w.starts_with("//")) {
            w.remove_prefix(2);
            // "file://host/…": a host's path, read here as not told.
            if (!w.starts_with('/')) return w.empty() ? Place::none : Place::unknown;
        }
    } else if (w.find("://") != std::string_view::npos) {
        return Place::none;
    }
    // Markers and extras after the path.
    w = trim(w.substr(0, w.find(';')));
    if (w.ends_with(']'))
        if (const std::size_t open = w.rfind('['); open != std::string_view::npos) w = trim(w.substr(0, open));
    if (w.empty()) return Place::none;
    if (w.starts_with('~')) return Place::unknown;
    if (w.starts_with('/')) return Place::absolute;
    // A "/" makes a path for pip; npm's scoped names ("@scope/name") lead
    // with an "@".
    if (!RepoTriggers::startsAsPath(w) && (w.find('/') == std::string_view::npos || w.starts_with('@')))
        return Place::none;
    const std::string n = RepoPathRules::normalize(w);
    return n == ".." || n.starts_with("../") ? Place::unknown : Place::inside;
}

std::string remoteFolder(const Remote& remote) {
    std::string_view url = remote.gitUrl;
    // filepath.Ext: from the last dot of the last part, then that cut off.
    const std::size_t dot = url.rfind('.');
    const std::size_t slash = url.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) url = url.substr(0, dot);
    // filepath.Base: the last part, trailing slashes dropped.
    while (url.size() > 1 && url.ends_with('/')) url.remove_suffix(1);
    std::string name;
    if (url.empty()) name = ".";
    else if (url == "/") name = "/";
    else name = std::string(url.substr(url.rfind('/') == std::string_view::npos ? 0 : url.rfind('/') + 1));
    if (!remote.ref.empty()) name += "-" + remote.ref;
    return name;
}

const std::vector<std::string>& lefthookFiles() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const char* local : {"", "-local"})
            for (const char* folder : {"", ".config/"})
                for (const char* dot : {"", "."})
                    for (const char* ext : {"yml", "yaml", "toml", "json", "jsonc"})
                        out.push_back(std::string(folder) + dot + "lefthook" + local + "." + ext);
        return out;
    }();
    return names;
}

std::vector<std::string> withTemplates(std::string_view run,
                                       const std::vector<std::pair<std::string, std::string>>& templates,
                                       const std::function<bool(std::size_t)>& spend) {
    if (templates.empty() || run.find('{') == std::string_view::npos) return {std::string(run)};
    // The definitions of each name the command uses, in file order.
    std::unordered_map<std::string_view, std::vector<std::string_view>> used;
    std::size_t variants = 1;
    for (const auto& [name, value] : templates) {
        if (run.find("{" + name + "}") == std::string_view::npos) continue;
        auto& values = used[name];
        values.push_back(value);
        variants = std::max(variants, values.size());
    }
    if (used.empty()) return {std::string(run)};
    std::vector<std::string> out;
    for (std::size_t k = 0; k < variants; ++k) {
        std::string line;
        line.reserve(run.size());
        for (std::size_t i = 0; i < run.size();) {
            if (run[i] == '{') {
                const std::size_t close = run.find('}', i + 1);
                if (close != std::string_view::npos) {
                    const auto found = used.find(run.substr(i + 1, close - i - 1));
                    if (found != used.end()) {
                        const auto& values = found->second;
                        const std::string_view value = values[std::min(k, values.size() - 1)];
                        if (!spend(value.size())) return out;
                        line += value;
                        i = close + 1;
                        continue;
                    }
                }
            }
            line.push_back(run[i++]);
        }
        if (std::ranges::find(out, line) == out.end()) out.push_back(std::move(line));
    }
    return out;
}

Reading lefthook(std::string_view text, ConfigTree::Format format) {
    Reading out;
    const ConfigTree::Tree tree = ConfigTree::parse(text, format);
    out.unread = tree.unread;
    LefthookReader(tree, out).run();
    return out;
}

namespace {

// The languages other than python and node whose environment pre-commit
// makes by building or running the repository's own files, as pre-commit
// 3.0's language modules install them: conda (`conda env create` of its
// environment.yml, whose pip part may install the repository), dart (`dart
// pub get`, `dart compile exe` of its bin/ programs), docker (`docker build`
// of its Dockerfile), dotnet (`dotnet pack`, whose project files run their
// build targets), golang (`go install ./...`), lua (`luarocks make` of its
// rockspecs), perl (`cpan -T .`, its Makefile.PL), r (sources its
// renv/activate.R and installs it as a package), ruby (`gem build` of its
// gemspecs, which are Ruby), rust (`cargo install --path .`, its build
// scripts) and swift (`swift build`, its Package.swift); and, in later
// pre-commit, haskell (`cabal install` of its .cabal files, whose custom
// Setup.hs runs) and julia (`Pkg.instantiate` of its project, whose entry
// is a file of it run by julia). The hook's entry then runs what was built.
// coursier installs only the applications its channel files name, fetched
// from elsewhere; system, script, fail, pygrep and docker_image install
// nothing.
constexpr std::string_view buildingLanguages[] = {"conda", "dart", "docker", "dotnet", "golang", "haskell", "julia",
                                                  "lua",   "perl", "r",      "ruby",   "rust",   "swift"};

// A pre-commit text: a configuration ("repos", whose `repo: local` hooks
// are read) or, with `manifest`, a repository's list of hooks (what
// `pre-commit try-repo` runs, at any stage it is asked for; a `script`
// entry names a file of the repository, under `folder`).
Reading readPreCommit(std::string_view text, bool manifest, std::string_view folder,
                      const std::optional<std::string>& only) {
    Reading out;
    const ConfigTree::Tree tree = ConfigTree::parse(text, ConfigTree::Format::yaml);
    out.unread = tree.unread;
    Walk walk(tree);
    const Node* root = walk.root();
    if (!root) return out;
    // Every value of a key: the loader lets the last of a repeated key win,
    // and puts merged entries before explicit ones.
    const auto each = [&](const Node* node, std::string_view key) {
        std::vector<const Node*> values;
        for (const auto& [name, value] : walk.entries(node))
            if (name == key)
                if (const Node* resolved = walk.resolve(value)) values.push_back(resolved);
        return values;
    };
    const auto strings = [&](const Node* node, std::string_view key) {
        std::vector<std::string> values;
        for (const Node* value : each(node, key))
            for (std::string& s : walk.strings(value)) values.push_back(std::move(s));
        return values;
    };
    const StageHooks defaults = manifest ? StageHooks{} : ofStages(strings(root, "default_stages"));
    // The hook types an install makes, each once (every hook without stages
    // gets them); none when one is no git hook.
    std::optional<std::vector<std::string>> installed = std::vector<std::string>{};
    for (const std::string& type : manifest ? std::vector<std::string>{} : strings(root, "default_install_hook_types")) {
        if (!isGitHook(type)) installed.reset();
        if (!installed) break;
        if (std::ranges::find(*installed, type) == installed->end()) installed->push_back(type);
    }
    if (installed && installed->empty()) installed->push_back("pre-commit");
    // The additional dependencies of a hook made with pip or npm, for each
    // language value it has ("" when it names none).
    const auto readDependencies = [&](const Node* hook, const std::vector<const Node*>& languages) {
        std::vector<std::string_view> kinds;
        const auto kind = [&](std::string_view k) {
            if (std::ranges::find(kinds, k) == kinds.end()) kinds.push_back(k);
        };
        if (languages.empty()) kind("");
        for (const Node* language : languages) {
            const std::string* s = walk.scalar(language);
            if (!s) kind("");
            else if (*s == "python" || *s == "python_venv") kind("python");
            else if (*s == "node") kind("node");
        }
        if (kinds.empty()) return;
        for (const Node* list : each(hook, "additional_dependencies")) {
            const std::vector<const Node*> words =
                list->kind == Node::Kind::sequence ? walk.items(list) : std::vector<const Node*>{list};
            bool optionBefore = false;
            for (const Node* word : words) {
                const std::string* s = walk.scalar(word);
                if (!s) continue;
                const Reading::Dependency::Place place = dependencyPlace(*s);
                // A name on an index installs nothing of this machine: only
                // paths, options and their values are kept.
                const bool option = s->starts_with('-');
                const bool kept = place != Reading::Dependency::Place::none || option || optionBefore;
                optionBefore = option;
                if (!kept) continue;
                if (out.dependencies.size() + kinds.size() > maxDependencies) {
                    noteUnread(out, "dependencies");
                    return;
                }
                if (!walk.spend(kinds.size() * s->size())) continue;
                for (const std::string_view k : kinds)
                    out.dependencies.push_back(Reading::Dependency{
                        .language = std::string(k), .word = *s, .place = place, .offset = word->offset});
            }
        }
    };
    // try-repo with a hook installs the last hook of that id, when every
    // id is told for certain.
    std::optional<const Node*> chosen;
    if (manifest && only) {
        bool certain = true;
        const Node* last = nullptr;
        for (const Node* hook : walk.items(root)) {
            const std::vector<const Node*> ids = each(hook, "id");
            const std::string* id = ids.size() == 1 ? walk.scalar(ids.front()) : nullptr;
            if (!id || ids.front()->typed) certain = false;
            else if (*id == *only) last = hook;
        }
        if (certain && last) chosen = last;
    }
    const auto readHook = [&](const Node* hook) {
        const std::vector<const Node*> languages = each(hook, "language");
        bool runs = languages.empty();
        bool docker = false;
        bool script = false;
        const auto installs = [&](std::string_view how) {
            if (std::ranges::find(out.installs, how) == out.installs.end()) out.installs.emplace_back(how);
        };
        const bool installsIt = !chosen || *chosen == hook;
        if (installsIt) readDependencies(hook, languages);
        for (const Node* language : languages) {
            const std::string* s = walk.scalar(language);
            if (!s || (*s != "fail" && *s != "pygrep")) runs = true;
            if (s && *s == "docker_image") docker = true;
            // pre-commit 4.4 names script "unsupported_script".
            if (s && (*s == "script" || *s == "unsupported_script")) script = true;
            // pre-commit 3's names of the two languages ("python_venv" is
            // python's old name).
            if (!manifest || !installsIt) continue;
            if (!s || *s == "python" || *s == "python_venv") installs("python");
            if (!s || *s == "node") installs("node");
            if (s && std::ranges::find(buildingLanguages, *s) != std::end(buildingLanguages)) installs(*s);
        }
        if (!runs) return;
        const std::vector<std::string> own = manifest ? std::vector<std::string>{} : strings(hook, "stages");
        const StageHooks stages = own.empty() ? defaults : ofStages(own);
        Command base;
        if (manifest) {
            // try-repo runs a hook at whichever stage the line asks for.
        } else if (stages.every) {
            // Every stage: the hook runs at each hook type installed.
            base.atInstalledHooks = true;
            if (installed) base.hooks = *installed;
        } else if (stages.hooks) {
            base.hooks = *stages.hooks;
        }
        base.hook = base.hooks.empty() ? std::string("pre-commit") : base.hooks.front();
        std::vector<std::vector<std::string>> argLists;
        for (const Node* args : each(hook, "args")) argLists.push_back(walk.strings(args));
        if (argLists.empty()) argLists.emplace_back();
        const auto add = [&](std::vector<std::string> words, std::size_t offset) {
            if (!ShellWords::anyNonEmpty(words)) return;
            std::string command;
            for (const std::string& word : words) {
                if (!walk.spend(word.size() + 1)) return;
                command.append(command.empty() ? "" : " ").append(ShellWords::quoted(word));
            }
            Command c = base;
            c.offset = offset;
            c.command = std::move(command);
            out.commands.push_back(std::move(c));
        };
        std::vector<const Node*> entries = each(hook, "entry");
        // An empty entry runs its arguments.
        if (entries.empty()) entries.push_back(nullptr);
        for (const Node* entryNode : entries) {
            const std::string* entry = entryNode ? walk.scalar(entryNode) : nullptr;
            if (entryNode && !entry) continue;
            std::optional<std::vector<std::string>> words = entry ? entryWords(*entry) : std::vector<std::string>{};
            if (words && docker && !words->empty()) words = containerWords(*words);
            if (!words) {
                noteUnread(out, "entryWords");
                continue;
            }
            // A script is a file of the repository the hooks come from.
            if (script && !words->empty() && !words->front().starts_with('/'))
                words->front() = "./" + (folder.empty() ? std::string() : std::string(folder) + "/") + words->front();
            for (const std::vector<std::string>& args : argLists) {
                std::vector<std::string> all = *words;
                all.insert(all.end(), args.begin(), args.end());
                add(std::move(all), entryNode ? entryNode->offset : hook->offset);
            }
        }
        // An interpreter named by its path is a program the hook's
        // environment is made with, and runs.
        for (const Node* version : each(hook, "language_version")) {
            const std::string* s = walk.scalar(version);
            if (s && s->find('/') != std::string::npos) add({*s}, version->offset);
        }
    };
    if (manifest) {
        for (const Node* hook : walk.items(root)) readHook(hook);
        noteWalk(walk, out);
        return out;
    }
    for (const Node* repos : each(root, "repos")) {
        for (const Node* repo : walk.items(repos)) {
            bool local = false;
            for (const Node* name : each(repo, "repo")) {
                const std::string* s = walk.scalar(name);
                if (!s) continue;
                if (*s == "local") local = true;
                else if (*s != "meta" && isPathRepo(*s)) noteUnread(out, "localRepo");
            }
            if (!local) {
                // A hook of another repository: its language is in that
                // repository's list unless the entry names one here.
                for (const Node* hooks : each(repo, "hooks"))
                    for (const Node* hook : walk.items(hooks)) readDependencies(hook, each(hook, "language"));
                continue;
            }
            for (const Node* hooks : each(repo, "hooks"))
                for (const Node* hook : walk.items(hooks)) readHook(hook);
        }
    }
    noteWalk(walk, out);
    return out;
}

}  // namespace

Reading preCommit(std::string_view text) { return readPreCommit(text, false, {}, std::nullopt); }

Reading preCommitHooks(std::string_view text, std::string_view folder, const std::optional<std::string>& hook) {
    return readPreCommit(text, true, folder, hook);
}

Reading simpleGitHooks(std::string_view text, bool packageFile) {
    Reading out;
    const JSONC::Parsed parsed = JSONC::parse(text, true);
    if (!packageFile && (parsed.malformed || !parsed.object)) {
        out.unread = "unparsed";
        return out;
    }
    if (!parsed.object) return out;
    const JSONObject* table = &*parsed.object;
    std::vector<JSONC::SourceMap::Slot> base;
    if (packageFile) {
        const JSONValue* member = parsed.object->find(simpleGitHooksMember);
        table = member ? member->asObject() : nullptr;
        if (!table) return out;
        base.push_back(JSONC::SourceMap::Slot::key(simpleGitHooksMember));
    }
    for (const auto& [key, value] : table->members()) {
        const std::string* command = value.asString();
        if (!command || command->empty() || !isGitHook(key)) continue;
        std::size_t offset = 0;
        if (parsed.sourceMap) {
            std::vector<JSONC::SourceMap::Slot> path = base;
            path.push_back(JSONC::SourceMap::Slot::key(key));
            if (const auto range = parsed.sourceMap->range(path)) offset = static_cast<std::size_t>(range->start.value);
        }
        out.commands.push_back(Command{.hook = key, .command = *command, .offset = offset, .hooks = {key}});
    }
    return out;
}

}  // namespace tarnu::HookManagerConfigs
