#include "rules/project-files/repo_triggers.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/base/ascii_case.h"
#include "core/foundation/editor_profile.h"
#include "core/base/character_ends.h"
#include "core/base/unicode.h"
#include "rules/project-files/local_install_paths.h"
#include "rules/project-files/pip_requirements.h"
#include "rules/project-files/shell_words.h"
#include "rules/shell/shell_scan.h"
#include "rules/shell/variable_assignments.h"

namespace tarnu::RepoTriggers {

namespace {

using Args = std::vector<std::string>;
using Kind = RepoTrigger::Kind;

// Inner commands and substitutions are followed this many levels deep.
constexpr int maxDepth = 3;

WordSet set(std::initializer_list<std::string_view> words) {
    WordSet out;
    for (const auto w : words) out.emplace(w);
    return out;
}

const WordSet& managerDirectoryOptions() {
    static const WordSet s = set({"--prefix", "-C", "--dir", "--cwd"});
    return s;
}
const WordSet& helpOptions() {
    static const WordSet s = set({"-h", "--help", "-v", "--version", "-V"});
    return s;
}
const WordSet& packageRunners() {
    static const WordSet s = set({"npx", "bunx", "pnpx", "uvx", "pipx"});
    return s;
}
// The command-line coding agents whose project configuration the scan reads
// (their hooks and tool servers start when a session starts in the folder).
// The agents of the editors run inside the editor, whose launchers are
// triggers of their own.
const WordSet& agentLaunchers() {
    static const WordSet s = set({"claude", "gemini", "codex", "cursor-agent"});
    return s;
}
const WordSet& gitValueOptions() {
    static const WordSet s =
        set({"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--config-env", "--super-prefix"});
    return s;
}
const WordSet& denoSubcommands() {
    static const WordSet s = set({"task", "run", "test", "serve"});
    return s;
}
const WordSet& nodeInlineOptions() {
    static const WordSet s = set({"-e", "-p", "--eval", "--print"});
    return s;
}
const WordSet& pythonToolModules() {
    static const WordSet s = set({"venv", "json.tool", "http.server", "this", "base64"});
    return s;
}
const WordSet& uvSubcommands() {
    static const WordSet s = set({"sync", "run"});
    return s;
}
const WordSet& poetrySubcommands() {
    static const WordSet s = set({"install", "sync", "run", "build"});
    return s;
}
const WordSet& makeDirectoryOptions() {
    static const WordSet s = set({"-C", "--directory", "--working-directory"});
    return s;
}
const WordSet& cargoSubcommands() {
    static const WordSet s = set({"build", "b", "run", "r", "test", "t", "check", "c", "clippy", "bench", "install",
                                  "doc", "d", "fix", "rustc", "rustdoc", "package", "publish"});
    return s;
}
// cargo's own commands, which no alias of the user's can take the place of.
const WordSet& cargoBuiltins() {
    static const WordSet s =
        set({"add", "bench", "build", "check", "clean", "config", "doc", "fetch", "fix", "generate-lockfile",
             "git-checkout", "help", "info", "init", "install", "locate-project", "login", "logout", "metadata", "new",
             "owner", "package", "pkgid", "publish", "read-manifest", "remove", "report", "run", "rustc", "rustdoc",
             "search", "test", "tree", "uninstall", "update", "vendor", "verify-project", "version", "yank"});
    return s;
}
const WordSet& goSubcommands() {
    static const WordSet s = set({"generate", "run", "test"});
    return s;
}
const WordSet& composeSubcommands() {
    static const WordSet s = set({"up", "run", "build", "start", "create", "watch"});
    return s;
}
const WordSet& dockerComposeSubcommands() {
    static const WordSet s = set({"up", "run", "build", "start", "create"});
    return s;
}
// The hook managers' own commands that run, or arm, what their
// configurations name.
const WordSet& preCommitSubcommands() {
    static const WordSet s = set({"run", "install", "try-repo"});
    return s;
}
const WordSet& lefthookSubcommands() {
    static const WordSet s = set({"run", "install"});
    return s;
}
const WordSet& editorLaunchers() {
    static const WordSet s = [] {
        WordSet out;
        for (const auto& profile : EditorProfile::all())
            for (const auto& name : profile.cli) out.insert(name);
        return out;
    }();
    return s;
}

bool isOption(std::string_view word) { return word.starts_with('-'); }

// "-c", "-lc", "-ec": a short option cluster that holds the letter c.
bool isCommandCluster(std::string_view word) {
    return word.starts_with('-') && !word.starts_with("--") && word.find('c') != std::string_view::npos;
}

// The first two words that are no option, which is as far as the
// classification reads them (whether there is one, the first, the
// second): a command of a million words lists two.
std::vector<std::string_view> leadingPositionals(const Args& args) {
    std::vector<std::string_view> out;
    for (const auto& a : args) {
        if (isOption(a)) continue;
        out.push_back(a);
        if (out.size() == 2) break;
    }
    return out;
}

std::string_view firstPositional(const std::vector<std::string_view>& positional) {
    return positional.empty() ? std::string_view{} : positional.front();
}

// The value of the first of `names` in `args`: the next word, or the text
// after "=" in a word "name=value".
std::optional<std::string> optionValue(const Args& args, const WordSet& names) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (names.contains(a) && i + 1 < args.size()) return args[i + 1];
        const std::size_t eq = a.find('=');
        if (eq != std::string::npos && names.contains(std::string_view(a).substr(0, eq))) return a.substr(eq + 1);
    }
    return std::nullopt;
}

// pip's subcommands that build what they are given, and so run a local
// package's setup code.
const WordSet& pipBuildingSubcommands() {
    static const WordSet s = set({"install", "wheel", "download"});
    return s;
}
// pip's options whose value is the next word: the value is no package.
const WordSet& pipValueOptions() {
    static const WordSet s = set(
        {"-i", "--index-url", "--extra-index-url", "-f", "--find-links", "-t", "--target", "--prefix", "--root", "-c",
         "--constraint", "--src", "--python-version", "--platform", "--implementation", "--abi", "--cache-dir", "--log",
         "--log-file", "--proxy", "--cert", "--client-cert", "--trusted-host", "--progress-bar", "--no-binary",
         "--only-binary", "-C", "--config-settings", "--global-option", "--build-option", "--install-option",
         "--upgrade-strategy", "--report", "--python", "--exists-action", "--timeout", "--retries", "-d", "--dest",
         "-w", "--wheel-dir", "--root-user-action", "--keyring-provider", "--use-feature", "--use-deprecated",
         "--resume-retries"});
    return s;
}

// An argument pip reads as a folder or file of this machine rather than a
// name on an index: one with a path separator or starting with "." (pip's
// own test), or a file: address. A remote address is none.
bool pipLocalPath(std::string_view a) {
    if (a.starts_with("file:")) return true;
    if (a.find("://") != std::string_view::npos) return false;
    return a.starts_with('.') || a.find('/') != std::string_view::npos || a.find('\\') != std::string_view::npos;
}

// pip-style arguments that install code from the project: a subcommand that
// builds what it is given, then an editable, a requirements file or a local
// path ("pip install .", "pip install '.[dev]'", "pip install pkg/",
// "pip install -e.", "pip wheel .").
bool installsLocalCode(const Args& args, std::size_t from = 0) {
    std::size_t i = from;
    while (i < args.size() && isOption(args[i])) i += pipValueOptions().contains(args[i]) ? 2 : 1;
    if (i >= args.size() || !pipBuildingSubcommands().contains(args[i])) return false;
    // As pip's own options read the words: a requirements file, an
    // editable, a local package or a folder of packages.
    bool local = false;
    PipRequirements::eachInstallArgument(args, i + 1, [&local](PipRequirements::Named::Kind kind, std::string_view value) {
        using Kind = PipRequirements::Named::Kind;
        local = kind == Kind::requirements || kind == Kind::editable ||
                (kind == Kind::findLinks && PipRequirements::isLocalLink(value)) ||
                (kind == Kind::package && PipRequirements::isLocal(value));
        return local;
    });
    if (local) return true;
    for (std::size_t k = i + 1; k < args.size(); ++k) {
        const std::string_view a = args[k];
        if (a == "--") continue;
        if (a == "-e" || a == "--editable" || a == "-r" || a == "--requirement") return true;
        if (a.starts_with("--editable=") || a.starts_with("--requirement=")) return true;
        // Packages taken from a folder or archive of this machine.
        if ((a == "-f" || a == "--find-links") && k + 1 < args.size() && PipRequirements::isLocalLink(args[k + 1]))
            return true;
        if (a.starts_with("--find-links=") && PipRequirements::isLocalLink(a.substr(13))) return true;
        if (!a.starts_with("--") && (a.starts_with("-e") || a.starts_with("-r")) && a.size() > 2) return true;
        if (pipValueOptions().contains(a)) {
            ++k;
            continue;
        }
        if (isOption(a)) continue;
        if (pipLocalPath(a)) return true;
    }
    return false;
}

RepoTrigger trigger(Kind kind, std::string command, std::optional<std::string> directory = std::nullopt) {
    return RepoTrigger{.kind = kind, .command = std::move(command), .directory = std::move(directory)};
}

bool expands(std::string_view word) {
    return word.find('$') != std::string_view::npos || word.find('`') != std::string_view::npos;
}

// npm's commands that install the project's dependencies (and run its
// install scripts), and those that run one of its scripts or packages.
bool npmInstalls(std::string_view command) {
    return command == "install" || command == "ci" || command == "install-test" || command == "install-ci-test" ||
           command == "update" || command == "rebuild" || command == "link";
}

std::optional<RepoTrigger> npm(const Args& args) {
    const NpmLine line = readNpm(args);
    std::optional<std::string> directory = line.prefix;
    if (directory && directory->empty()) directory.reset();
    // A command word the line makes by an expansion may be any command.
    if (line.commandUnknown) return trigger(Kind::run, "npm", std::move(directory));
    if (!line.command) return std::nullopt;
    const std::string& command = *line.command;
    if (npmInstalls(command)) return trigger(Kind::install, "npm", std::move(directory));
    const bool startsPackage = npmInitialisers().contains(command) && !line.args.empty();
    if (startsPackage || npmScriptWords().contains(command)) return trigger(Kind::run, "npm", std::move(directory));
    return std::nullopt;
}

std::optional<RepoTrigger> javaScriptManager(const std::string& word, const JSManager& m, const Args& args) {
    if (word == "npm") return npm(args);
    std::optional<std::string> directory = optionValue(args, managerDirectoryOptions());
    std::optional<std::string_view> sub;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& a = args[i];
        if (a == "--") {
            if (i + 1 < args.size()) sub = args[i + 1];
            break;
        }
        if (!isOption(a)) {
            sub = a;
            break;
        }
        i += m.valueFlags.contains(a) ? 2 : 1;
    }
    if (!sub) {
        if (m.bareInstalls) return trigger(Kind::install, word, std::move(directory));
        return std::nullopt;
    }
    if (expands(*sub)) return trigger(Kind::run, word, std::move(directory));
    if (m.install.contains(*sub)) return trigger(Kind::install, word, std::move(directory));
    if (m.builtin.contains(*sub) || !m.unknownRunsScript) return std::nullopt;
    return trigger(Kind::run, word, std::move(directory));
}

// Settings git takes on its command line that change nothing it runs; any
// other may name a hooks folder, a program or an alias.
bool harmlessGitSetting(std::string_view key) {
    std::string lower;
    for (const char c : key) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    for (const std::string_view prefix : {"color.", "user.", "author.", "committer.", "advice.", "i18n.", "log."})
        if (lower.starts_with(prefix)) return true;
    for (const std::string_view exact : {"core.quotepath", "core.autocrlf", "core.safecrlf", "init.defaultbranch",
                                          "pull.rebase", "pull.ff", "merge.ff", "push.default", "commit.gpgsign",
                                          "core.abbrev", "column.ui", "status.short"})
        if (lower == exact) return true;
    return false;
}

// What git's settings on the line (its "-c" and "--config-env", the
// GIT_CONFIG_* variables before it) do to what it runs: the hooks folders a
// "core.hooksPath" names, and whether any other setting, or one the line
// does not spell out, may name a program, an alias or a folder.
struct GitSettings {
    std::vector<std::string> hooksFolders;
    bool unknown = false;
    // The template folder a clone copies its hooks from (GIT_TEMPLATE_DIR).
    std::optional<std::string> templateFolder;
    // The variables assigned before git, for "--config-env"; the last of a
    // name stands.
    std::vector<std::pair<std::string, std::string>> assigned;

    std::optional<std::string_view> variable(std::string_view name) const {
        for (auto it = assigned.rbegin(); it != assigned.rend(); ++it)
            if (it->first == name) return it->second;
        return std::nullopt;
    }
};

// A path git's setting gives that the check can place: not empty, made by
// no expansion, and no other user's home or "%(prefix)".
bool placeableGitPath(std::string_view path) {
    if (path.empty() || expands(path) || path.starts_with("%(")) return false;
    return !path.starts_with('~') || path == "~" || path.starts_with("~/");
}

// One setting: `value` none for a key given without "=" (a true boolean).
void addGitSetting(GitSettings& settings, std::string_view key, std::optional<std::string_view> value) {
    if (expands(key)) {
        settings.unknown = true;
    } else if (asciiLower(key) == "core.hookspath") {
        // Each folder once; more than the check lists for one command are
        // not read.
        constexpr std::size_t mostFolders = 16;
        if (!value || !placeableGitPath(*value)) settings.unknown = true;
        else if (std::find(settings.hooksFolders.begin(), settings.hooksFolders.end(), *value) != settings.hooksFolders.end()) return;
        else if (settings.hooksFolders.size() == mostFolders) settings.unknown = true;
        else settings.hooksFolders.emplace_back(*value);
    } else if (!harmlessGitSetting(key)) {
        settings.unknown = true;
    }
}

// "key=value" of "-c" (split at the first "="), or a key alone.
void addGitAssignment(GitSettings& settings, std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) addGitSetting(settings, text, std::nullopt);
    else addGitSetting(settings, text.substr(0, eq), text.substr(eq + 1));
}

// "key=ENV" of "--config-env" (split at the last "="): the value is the
// variable's, known only when the line assigns it.
void addGitEnvSetting(GitSettings& settings, std::string_view text) {
    const std::size_t eq = text.rfind('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) {
        settings.unknown = true;
        return;
    }
    const std::string_view key = text.substr(0, eq);
    const std::string_view name = text.substr(eq + 1);
    if (expands(name)) {
        settings.unknown = true;
        return;
    }
    if (const auto value = settings.variable(name)) addGitSetting(settings, key, *value);
    else if (asciiLower(key) == "core.hookspath" || !harmlessGitSetting(key)) settings.unknown = true;
}

// One single-quoted part of GIT_CONFIG_PARAMETERS from `at`, with git's
// "'\''" and "'\!'" escapes between quoted runs; none when it is not one.
std::optional<std::string> gitQuoted(std::string_view text, std::size_t& at) {
    if (at >= text.size() || text[at] != '\'') return std::nullopt;
    std::string out;
    ++at;
    for (;;) {
        const std::size_t close = text.find('\'', at);
        if (close == std::string_view::npos) return std::nullopt;
        out.append(text.substr(at, close - at));
        at = close + 1;
        if (at + 2 < text.size() && text[at] == '\\' && (text[at + 1] == '\'' || text[at + 1] == '!') &&
            text[at + 2] == '\'') {
            out.push_back(text[at + 1]);
            at += 3;
            continue;
        }
        return out;
    }
}

// GIT_CONFIG_PARAMETERS as git reads it: items "'key'='value'", "'key'"
// or the older "'key=value'", apart by spaces.
void addGitParameters(GitSettings& settings, std::string_view text) {
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
        if (at == text.size()) return;
        const auto key = gitQuoted(text, at);
        if (!key) {
            settings.unknown = true;
            return;
        }
        if (at < text.size() && text[at] == '=') {
            ++at;
            const auto value = gitQuoted(text, at);
            if (!value) {
                settings.unknown = true;
                return;
            }
            addGitSetting(settings, *key, *value);
        } else if (key->find('=') != std::string::npos) {
            addGitAssignment(settings, *key);
        } else {
            addGitSetting(settings, *key, std::nullopt);
        }
        if (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\n') {
            settings.unknown = true;
            return;
        }
    }
}

// The settings the variables assigned before git give it: GIT_CONFIG_COUNT
// with its GIT_CONFIG_KEY_n and GIT_CONFIG_VALUE_n pairs, then
// GIT_CONFIG_PARAMETERS, as git reads them. Any other variable that gives
// git settings, another git folder, work tree or place for its programs is
// not known.
GitSettings gitEnvironment(const std::vector<std::pair<std::string, std::string>>& assigned) {
    GitSettings out;
    out.assigned = assigned;
    std::optional<std::string_view> count;
    bool paired = false;
    for (const auto& [name, value] : assigned) {
        const std::string_view n = name;
        if (n == "GIT_CONFIG_COUNT") count = value;
        else if (n.starts_with("GIT_CONFIG_KEY_") || n.starts_with("GIT_CONFIG_VALUE_")) paired = true;
        else if (n == "GIT_CONFIG_PARAMETERS") continue;
        else if (n == "GIT_TEMPLATE_DIR") out.templateFolder = value;
        else if (n.starts_with("GIT_CONFIG") || n == "GIT_DIR" || n == "GIT_WORK_TREE" || n == "GIT_EXEC_PATH" ||
                 n == "GIT_COMMON_DIR" || n == "GIT_INDEX_FILE" || n == "GIT_OBJECT_DIRECTORY")
            out.unknown = true;
    }
    if (out.templateFolder && !placeableGitPath(*out.templateFolder)) out.unknown = true;
    if (count) {
        // A count git reads is a plain number; its pairs must be on the line.
        constexpr std::size_t most = 64;
        std::size_t n = 0;
        bool number = !count->empty() && count->size() <= 3;
        for (const char c : *count) {
            if (c < '0' || c > '9') number = false;
            else n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (!number || n > most) {
            out.unknown = true;
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const auto key = out.variable("GIT_CONFIG_KEY_" + std::to_string(i));
                const auto value = out.variable("GIT_CONFIG_VALUE_" + std::to_string(i));
                if (!key || !value) {
                    out.unknown = true;
                    break;
                }
                addGitSetting(out, *key, *value);
            }
        }
    } else if (paired) {
        // Pairs whose count the line does not give: the shell's may.
        out.unknown = true;
    }
    if (const auto parameters = out.variable("GIT_CONFIG_PARAMETERS")) addGitParameters(out, *parameters);
    return out;
}

// clone's own settings for the new repository: "--template" (whose hooks
// folder it copies, and whose post-checkout it runs) and "-c"/"--config"
// (whose hooks folder, when relative, is one of the new work tree). Unique
// beginnings and clusters holding "c" are not read.
void cloneSettings(const Args& args, std::size_t from, GitSettings& settings, std::optional<std::string>& templ) {
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--") break;
        if (expands(a)) {
            settings.unknown = true;
            return;
        }
        const auto value = [&](std::string_view option) -> std::optional<std::string_view> {
            if (a == option) {
                if (i + 1 >= args.size()) return std::nullopt;
                return std::string_view(args[++i]);
            }
            if (option.starts_with("--") && a.starts_with(std::string(option) + "=")) return a.substr(option.size() + 1);
            if (!option.starts_with("--") && a.starts_with(option) && a.size() > option.size())
                return a.substr(option.size());
            return std::nullopt;
        };
        if (a == "--template" || a.starts_with("--template=")) {
            const auto named = value("--template");
            if (!named || expands(*named)) settings.unknown = true;
            else templ = std::string(*named);
            continue;
        }
        if (a == "-c" || a == "--config" || a.starts_with("--config=") || (a.starts_with("-c") && !a.starts_with("--"))) {
            const auto text = value(a.starts_with("--") ? "--config" : "-c");
            if (!text) settings.unknown = true;
            else addGitAssignment(settings, *text);
            continue;
        }
        if (a.starts_with("--")) {
            const std::string_view name = a.substr(2, a.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                             : a.find('=') - 2);
            if (name.size() >= 3 && (std::string_view("template").starts_with(name) ||
                                     std::string_view("config").starts_with(name)))
                settings.unknown = true;
            continue;
        }
        if (a.starts_with('-') && a.find('c') != std::string_view::npos) settings.unknown = true;
    }
}

std::optional<RepoTrigger> git(const Args& args, GitSettings settings) {
    std::optional<std::string> directory;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& a = args[i];
        if (a == "-c") {
            if (i + 1 < args.size()) addGitAssignment(settings, args[i + 1]);
            i += 2;
            continue;
        }
        if (a == "--config-env") {
            if (i + 1 < args.size()) addGitEnvSetting(settings, args[i + 1]);
            i += 2;
            continue;
        }
        if (a.starts_with("--config-env=")) {
            addGitEnvSetting(settings, std::string_view(a).substr(13));
            ++i;
            continue;
        }
        // Another git folder ("--bare" makes it the current folder) or work
        // tree, or another place for git's own programs.
        if (a == "--git-dir" || a.starts_with("--git-dir=") || a == "--work-tree" || a.starts_with("--work-tree=") ||
            a == "--bare" || a.starts_with("--exec-path="))
            settings.unknown = true;
        if (gitValueOptions().contains(a)) {
            if (a == "-C" && i + 1 < args.size()) directory = joinDirectory(directory, args[i + 1]);
            i += 2;
            continue;
        }
        if (isOption(a)) {
            if (expands(a)) settings.unknown = true;
            ++i;
            continue;
        }
        const auto notKnown = [&](std::string command) {
            RepoTrigger found = trigger(Kind::git, std::move(command), std::move(directory));
            found.hooks = RepoTrigger::Hooks::every;
            found.folderUnknown = true;
            return found;
        };
        if (a == "clone") {
            // A clone runs the post-checkout hook its template brings, or
            // that of the hooks folder its settings name: a relative one is
            // a folder of the new work tree, whose files come with the clone.
            std::optional<std::string> templ = settings.templateFolder;
            cloneSettings(args, i + 1, settings, templ);
            for (const std::string& folder : settings.hooksFolders)
                if (!folder.starts_with('/') && !folder.starts_with('~')) settings.unknown = true;
            if (templ && !placeableGitPath(*templ)) settings.unknown = true;
            if (settings.unknown) return notKnown("git clone");
            if (templ) settings.hooksFolders.push_back(*templ == "/" ? "/hooks" : *templ + "/hooks");
            if (settings.hooksFolders.empty()) return std::nullopt;
            RepoTrigger found = trigger(Kind::git, "git clone", std::move(directory));
            found.hooks = RepoTrigger::Hooks::every;
            found.hooksFolders = std::move(settings.hooksFolders);
            return found;
        }
        // Another template folder reaches the clones of a submodule command.
        if (settings.templateFolder && a != "init") settings.unknown = true;
        if (settings.unknown) return notKnown("git " + a);
        if (isQuietGitCommand(a)) return std::nullopt;
        // A word git does not ship is an alias, or a program of its own: it
        // may run anything, so the whole project answers for it. With a
        // hooks folder named, what it runs there is not known either.
        if (expands(a) || !isGitCommand(a)) {
            if (!settings.hooksFolders.empty()) return notKnown("git " + a);
            RepoTrigger found = trigger(Kind::run, "git " + a, std::move(directory));
            if (!expands(a)) {
                found.aliasWords = args;
                found.aliasWordAt = i;
            }
            return found;
        }
        Kind kind = gitHookSubcommands().contains(a) ? Kind::git : Kind::gitConfig;
        if (a == "worktree") {
            const auto later = std::find_if(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end(),
                                            [](const std::string& w) { return !isOption(w); });
            if (later == args.end() || *later != "add") kind = Kind::gitConfig;
        }
        RepoTrigger found = trigger(kind, "git " + a, std::move(directory));
        if (kind == Kind::git) {
            found.hooks = hookSet(a, args, i + 1);
            found.hooksFolders = std::move(settings.hooksFolders);
        }
        return found;
    }
    if (settings.unknown) {
        RepoTrigger found = trigger(Kind::git, "git", std::move(directory));
        found.hooks = RepoTrigger::Hooks::every;
        found.folderUnknown = true;
        return found;
    }
    return std::nullopt;
}

// The repository `pre-commit try-repo` takes its hooks from: the first
// word after the subcommand that is no option or option value, as
// argparse reads them (a long option by a unique beginning, a short one
// with its value attached); "" when the line does not tell it for certain
// (an ambiguous beginning, "--files" before it, a word an expansion makes)
// or when the hooks are not the folder's files: a revision named by
// "--ref"/"--rev" of a repository that is no remote address. With it, the
// hook named after it: argparse takes the hook only from the word right
// after the repository (or after a "--" there); once an option follows
// the repository the hook is taken as not given and a later word refused.
struct TryRepo {
    std::string repository{};
    std::optional<std::string> hook{};
};

TryRepo tryRepoRepository(const Args& args, std::size_t from) {
    static constexpr std::string_view valued[] = {
        "--color", "--config", "--ref", "--rev", "--hook-stage", "--remote-branch", "--local-branch", "--from-ref",
        "--source", "--to-ref", "--origin", "--commit-msg-filename", "--prepare-commit-message-source",
        "--commit-object-name", "--remote-name", "--remote-url", "--checkout-type", "--is-squash-merge",
        "--rewrite-command"};
    static constexpr std::string_view flags[] = {"--help", "--verbose", "--all-files", "--show-diff-on-failure",
                                                 "--files"};
    std::optional<std::string> repository;
    std::optional<std::string> hook;
    // With "--ref"/"--rev" the hooks come from that revision, not from the
    // work tree's files.
    bool revision = false;
    // The hook: the word at `at`, or the one after a "--" there.
    const auto hookAt = [&](std::size_t at) -> std::optional<std::string> {
        bool afterDashes = false;
        if (at < args.size() && args[at] == "--") {
            afterDashes = true;
            ++at;
        }
        if (at >= args.size() || expands(args[at])) return std::nullopt;
        if (!afterDashes && args[at].starts_with('-')) return std::nullopt;
        return args[at];
    };
    const auto names = [](std::string_view a, std::string_view option) {
        return a.substr(0, a.find('=')) == option;
    };
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (expands(a)) return {};
        if (repository) {
            // After the repository: the hook and the options; a revision
            // may still be named.
            if (a == "--") break;
            revision = revision || names(a, "--ref") || names(a, "--rev");
            continue;
        }
        if (a == "--") {
            if (i + 1 >= args.size() || expands(args[i + 1])) return {};
            repository = args[i + 1];
            // Every word after "--" is a positional one.
            if (i + 2 < args.size() && !expands(args[i + 2])) hook = args[i + 2];
            break;
        }
        if (a.starts_with("--")) {
            const std::string_view name = std::string_view(a).substr(0, a.find('='));
            int takes = 0;
            int plain = 0;
            bool files = false;
            for (const std::string_view o : valued)
                if (o.starts_with(name)) ++takes;
            for (const std::string_view o : flags)
                if (o.starts_with(name)) {
                    ++plain;
                    files = files || o == "--files";
                }
            const bool exactValued = std::ranges::find(valued, name) != std::end(valued);
            const bool exact = exactValued || std::ranges::find(flags, name) != std::end(flags);
            if (files || (!exact && takes + plain != 1)) return {};
            revision = revision || name == "--ref" || name == "--rev";
            const bool takesValue = exact ? exactValued : takes == 1;
            if (takesValue && a.find('=') == std::string::npos) ++i;
            continue;
        }
        if (a.starts_with('-') && a.size() > 1) {
            // -c, -s and -o take a value, here or in the next word; -a, -v
            // and -h do not.
            for (std::size_t k = 1; k < a.size(); ++k) {
                const char c = a[k];
                if (c == 'c' || c == 's' || c == 'o') {
                    if (k + 1 == a.size()) ++i;
                    break;
                }
                if (c != 'a' && c != 'v' && c != 'h') return {};
            }
            continue;
        }
        repository = a;
        hook = hookAt(i + 1);
    }
    if (!repository || (revision && !isRemoteRepository(*repository))) return {};
    return TryRepo{.repository = *repository, .hook = std::move(hook)};
}

// pre-commit's command with the configuration it names and, for an
// install, the hook types: "-c X", "-cX", "--config X", "--config=X" (the
// last one counts), and likewise "-t"/"--hook-type" (each one counts).
std::optional<RepoTrigger> preCommit(const std::string& word, const Args& args, std::string_view subcommand) {
    RepoTrigger found = trigger(Kind::run, word);
    // argparse takes a unique beginning of a long option: "--conf" is
    // "--config" ("--co" could also be "--color"), "--ho" is "--hook-type".
    const auto value = [&](std::size_t& i, std::string_view shortName, std::string_view longName,
                           std::size_t shortest) -> std::optional<std::string> {
        const std::string& a = args[i];
        if (a.starts_with("--")) {
            const std::size_t eq = a.find('=');
            const std::string_view name = std::string_view(a).substr(0, eq);
            if (name.size() < shortest || !longName.starts_with(name)) return std::nullopt;
            if (eq != std::string::npos) return a.substr(eq + 1);
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        }
        if (a == shortName && i + 1 < args.size()) return args[++i];
        if (a.size() > 2 && a.starts_with(shortName)) return a.substr(2);
        return std::nullopt;
    };
    if (subcommand == "try-repo") {
        const auto at = std::ranges::find(args, "try-repo");
        if (at != args.end()) {
            TryRepo named = tryRepoRepository(args, static_cast<std::size_t>(at - args.begin()) + 1);
            found.hooksRepository = std::move(named.repository);
            found.tryRepoHook = std::move(named.hook);
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") break;
        if (auto config = value(i, "-c", "--config", 5)) {
            found.configuration = std::move(*config);
        } else if (auto type = value(i, "-t", "--hook-type", 4); type && subcommand == "install") {
            found.hookTypes.push_back(std::move(*type));
        }
    }
    return found;
}

// pre-commit started through another program ("python -m pre_commit",
// "uvx pre-commit", "pipx run pre-commit"): its command from the words
// after `at`, reported as `word`.
std::optional<RepoTrigger> preCommitAfter(const std::string& word, const Args& args, std::size_t at) {
    const Args rest(args.begin() + static_cast<std::ptrdiff_t>(std::min(at, args.size())), args.end());
    const auto sub = std::find_if(rest.begin(), rest.end(), [](const std::string& a) { return !isOption(a); });
    if (sub == rest.end() || !preCommitSubcommands().contains(*sub)) return trigger(Kind::run, word);
    RepoTrigger found = *preCommit(word, rest, *sub);
    return found;
}

std::optional<RepoTrigger> python(const std::string& word, const Args& args,
                                  const std::vector<std::string_view>& positional) {
    // Python's own options end at its module: what follows is the module's.
    const auto moduleAt = std::find(args.begin(), args.end(), "-m");
    if (std::find(args.begin(), moduleAt, "-c") != moduleAt) return std::nullopt;
    static const WordSet moduleOption = set({"-m"});
    const std::optional<std::string> module = optionValue(args, moduleOption);
    if (module && *module == "pip") {
        const auto m = std::find(args.begin(), args.end(), "-m");
        const std::size_t from = m == args.end() ? args.size() : static_cast<std::size_t>(m - args.begin()) + 2;
        if (from < args.size() && installsLocalCode(args, from)) return trigger(Kind::install, word);
        return std::nullopt;
    }
    if (module && *module == "pre_commit") {
        const auto m = std::find(args.begin(), args.end(), "-m");
        return preCommitAfter(word, args, m == args.end() ? args.size() : static_cast<std::size_t>(m - args.begin()) + 2);
    }
    if (module) {
        if (pythonToolModules().contains(*module)) return std::nullopt;
        return trigger(Kind::run, word);
    }
    if (positional.empty()) return std::nullopt;
    if (positional.front().ends_with("setup.py")) return trigger(Kind::install, word);
    return trigger(Kind::run, word);
}

// "pip", "pip3", "pip3.11".
bool isPip(std::string_view word) {
    if (!word.starts_with("pip")) return false;
    return std::all_of(word.begin() + 3, word.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// cargo's command after its toolchain ("+stable") and global options, with
// the folder "--path" or "--manifest-path" names for the crate it builds.
std::optional<RepoTrigger> cargo(const Args& args) {
    std::size_t i = 0;
    if (i < args.size() && args[i].starts_with('+')) ++i;
    // Settings on the line may define aliases ("--config alias.x=…", or a
    // file of them); unstable options may read more files.
    bool settings = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--config" || a == "--color" || a == "-Z" || a == "-C") {
            if (a != "--color") settings = true;
            ++i;
            continue;
        }
        if (a.starts_with("--config=") || (a.starts_with("-Z") && a.size() > 2) || (a.starts_with("-C") && a.size() > 2))
            settings = true;
        if (!isOption(a)) break;
    }
    if (i >= args.size()) return std::nullopt;
    const std::string& sub = args[i];
    if (expands(sub)) return trigger(Kind::build, "cargo");
    // A word that is no command of cargo's own may be an alias the
    // project's cargo settings define (built-in ones as "b" among them),
    // which the check reads: with the words, it knows what runs.
    const bool mayBeAlias = !cargoBuiltins().contains(sub);
    if (!cargoSubcommands().contains(sub)) {
        if (!mayBeAlias) return std::nullopt;
        RepoTrigger found = trigger(Kind::build, "cargo");
        if (!settings) {
            found.aliasWords = args;
            found.aliasWordAt = i;
            found.onlyAsAlias = true;
        }
        return found;
    }
    std::optional<std::string> directory;
    for (std::size_t k = i + 1; k < args.size(); ++k) {
        std::string_view a = args[k];
        if (a == "--") break;
        std::optional<std::string> value;
        std::string_view name = a.substr(0, a.find('='));
        if (name != "--path" && name != "--manifest-path") continue;
        if (a.find('=') != std::string_view::npos) value = std::string(a.substr(a.find('=') + 1));
        else if (k + 1 < args.size()) value = args[++k];
        if (!value) continue;
        if (name == "--manifest-path") {
            const std::size_t slash = value->rfind('/');
            *value = slash == std::string::npos ? "." : value->substr(0, slash == 0 ? 1 : slash);
        }
        directory = std::move(value);
    }
    // cargo reads its settings from the folder it is typed in, which
    // "--manifest-path" does not change: such a line is not read further.
    const bool moved = directory.has_value();
    RepoTrigger found = trigger(Kind::build, "cargo", std::move(directory));
    if (mayBeAlias && !settings && !moved) {
        found.aliasWords = args;
        found.aliasWordAt = i;
    }
    return found;
}

std::optional<RepoTrigger> classify(const CommandWord::Command& command, const GitSettings& gitEnvironment) {
    const std::string& word = command.word;
    const Args& args = command.args;
    const auto positional = leadingPositionals(args);
    if (positional.empty() &&
        std::any_of(args.begin(), args.end(), [](const std::string& a) { return helpOptions().contains(a); }))
        return std::nullopt;
    const std::string_view first = firstPositional(positional);

    if (const JSManager* m = manager(word)) return javaScriptManager(word, *m, args);
    if (word == "git") return git(args, gitEnvironment);
    if (editorLaunchers().contains(word)) {
        if (positional.empty()) return std::nullopt;
        return trigger(Kind::editor, word, std::string(first));
    }
    if (word == "deno") {
        if (!positional.empty() && denoSubcommands().contains(first)) return trigger(Kind::run, word);
        return std::nullopt;
    }
    if (word == "node" || word == "tsx" || word == "ts-node") {
        if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return nodeInlineOptions().contains(a); }))
            return std::nullopt;
        if (!positional.empty()) return trigger(Kind::run, word);
        return std::nullopt;
    }
    if (word == "python") return python(word, args, positional);
    if (isPip(word)) {
        if (installsLocalCode(args)) return trigger(Kind::install, word);
        return std::nullopt;
    }
    if (word == "uv") {
        if (first == "pip") {
            const auto pip = std::find(args.begin(), args.end(), "pip");
            if (installsLocalCode(args, static_cast<std::size_t>(pip - args.begin()) + 1))
                return trigger(Kind::install, word);
            return std::nullopt;
        }
        if (!positional.empty() && uvSubcommands().contains(first)) return trigger(Kind::install, word);
        return std::nullopt;
    }
    if (word == "poetry" || word == "pipenv") {
        if (!positional.empty() && poetrySubcommands().contains(first)) return trigger(Kind::install, word);
        return std::nullopt;
    }
    if (word == "pytest") return trigger(Kind::run, word);
    if (word == "pipx") {
        if (first != "run") return std::nullopt;
        if (positional.size() > 1 && positional[1] == "pre-commit") {
            const auto at = std::find(args.begin(), args.end(), "pre-commit");
            return preCommitAfter(word, args, static_cast<std::size_t>(at - args.begin()) + 1);
        }
        return trigger(Kind::run, word);
    }
    if (packageRunners().contains(word)) {
        if (positional.empty()) return std::nullopt;
        if (first == "pre-commit") {
            const auto at = std::find(args.begin(), args.end(), "pre-commit");
            return preCommitAfter(word, args, static_cast<std::size_t>(at - args.begin()) + 1);
        }
        return trigger(Kind::run, word);
    }
    if (word == "make" || word == "gmake" || word == "just")
        return trigger(Kind::build, word, optionValue(args, makeDirectoryOptions()));
    if (word == "cargo") return cargo(args);
    if (word == "gradle" || word == "gradlew" || word == "mvn" || word == "mvnw") return trigger(Kind::build, word);
    if (word == "go") {
        if (!positional.empty() && goSubcommands().contains(first)) return trigger(Kind::build, word);
        return std::nullopt;
    }
    if (word == "docker") {
        const std::string_view second = positional.size() > 1 ? positional[1] : std::string_view{};
        if (first == "compose" && composeSubcommands().contains(second)) return trigger(Kind::run, "docker compose");
        return std::nullopt;
    }
    if (word == "docker-compose") {
        if (!positional.empty() && dockerComposeSubcommands().contains(first)) return trigger(Kind::run, word);
        return std::nullopt;
    }
    if (word == "pre-commit") {
        if (positional.empty() || !preCommitSubcommands().contains(first)) return std::nullopt;
        return preCommit(word, args, first);
    }
    if (word == "lefthook") {
        if (positional.empty() || !lefthookSubcommands().contains(first)) return std::nullopt;
        RepoTrigger found = trigger(Kind::run, word);
        // `lefthook run <hook>` runs the commands configured for that hook.
        if (first == "run" && positional.size() > 1 && commandSpecificHooks().contains(positional[1]))
            found.runsHooks = {std::string(positional[1])};
        return found;
    }
    if (agentLaunchers().contains(word)) return trigger(Kind::agent, word);
    if (word == "source" || word == ".") {
        // A file of the project read into the shell runs as "sh FILE" does;
        // the user's own start-up files, named from "/" or "~", are no
        // project's.
        if (positional.empty() || first.starts_with('/') || first.starts_with('~') || first.starts_with("$HOME"))
            return std::nullopt;
        return trigger(Kind::run, word);
    }
    if (word == "sh" || word == "bash" || word == "zsh") {
        if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return isCommandCluster(a); }))
            return std::nullopt;
        if (!positional.empty()) return trigger(Kind::run, word);
        return std::nullopt;
    }
    if (command.typed.starts_with("./")) return trigger(Kind::run, command.typed);
    return std::nullopt;
}

// The words from `from` on, as a command text.
std::string rest(const Args& args, std::size_t from) {
    return ShellWords::joined(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(std::min(from, args.size())), args.end()));
}

// The index of the first word from `from` that is not an option (nor the
// value of one of `valued`'s letters or long names), stopping at "--".
std::size_t pastOptions(const Args& args, std::size_t from, std::string_view valued,
                        std::initializer_list<std::string_view> valuedLong = {}) {
    std::size_t i = from;
    while (i < args.size()) {
        const std::string_view a = args[i];
        if (a == "--") return i + 1;
        if (!a.starts_with('-') || a == "-") return i;
        if (a.starts_with("--")) {
            const bool takes = a.find('=') == std::string_view::npos &&
                               std::find(valuedLong.begin(), valuedLong.end(), a) != valuedLong.end();
            i += takes ? 2 : 1;
            continue;
        }
        // A letter that takes a value ends the cluster; with nothing after it
        // the value is the next word.
        std::size_t step = 1;
        for (std::size_t at = 1; at < a.size(); ++at) {
            if (valued.find(a[at]) != std::string_view::npos) {
                if (at + 1 == a.size()) step = 2;
                break;
            }
        }
        i += step;
    }
    return i;
}

bool hasLetter(const Args& args, std::size_t until, char letter) {
    for (std::size_t i = 0; i < until && i < args.size(); ++i)
        if (args[i].starts_with('-') && !args[i].starts_with("--") && args[i].find(letter) != std::string::npos) return true;
    return false;
}

// The command a wrapper program runs of the rest of its words: "flock FILE
// CMD…" (or "-c TEXT"), "ionice -c3 CMD…", "taskset MASK CMD…", "chrt PRIO
// CMD…", "find … -exec CMD… ;".
std::optional<std::string> wrappedCommand(const CommandWord::Command& command) {
    const Args& args = command.args;
    const std::string& word = command.word;
    if (word == "flock") {
        const std::size_t file = pastOptions(args, 0, "wE", {"--wait", "--timeout", "--conflict-exit-code"});
        if (file + 1 >= args.size()) return std::nullopt;
        if (args[file + 1] == "-c" || args[file + 1] == "--command") {
            if (file + 2 < args.size()) return args[file + 2];
            return std::nullopt;
        }
        return rest(args, file + 1);
    }
    if (word == "ionice") {
        const std::size_t at = pastOptions(args, 0, "ncpPu", {"--class", "--classdata", "--pid", "--pgid", "--uid"});
        if (hasLetter(args, at, 'p') || hasLetter(args, at, 'P') || hasLetter(args, at, 'u') || at >= args.size())
            return std::nullopt;
        return rest(args, at);
    }
    if (word == "taskset" || word == "chrt") {
        const std::size_t at = word == "chrt" ? pastOptions(args, 0, "TPD", {"--sched-runtime", "--sched-period", "--sched-deadline"})
                                              : pastOptions(args, 0, "");
        if (hasLetter(args, at, 'p') || at + 1 >= args.size()) return std::nullopt;
        return rest(args, at + 1);
    }
    if (word == "find") {
        std::string text;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a != "-exec" && a != "-execdir" && a != "-ok" && a != "-okdir") continue;
            std::vector<std::string> run;
            for (++i; i < args.size() && args[i] != ";" && args[i] != "+"; ++i) run.push_back(args[i]);
            if (run.empty()) continue;
            if (!text.empty()) text.push_back('\n');
            text += ShellWords::joined(run);
        }
        if (text.empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

// A stage's program as the readers of its words ask for it: its name (as
// programName gives it; empty when there is none) and how many of the
// list's last words are its arguments.
struct ProgramAt {
    std::string word;
    std::size_t argCount = 0;
};

// The text util-linux's "script -c TEXT" (or "--command TEXT") hands a
// shell; the command finder takes the other script's "script FILE CMD…".
std::optional<std::string> scriptText(const std::vector<std::string>& words, const ProgramAt& command) {
    if (command.argCount + 1 > words.size()) return std::nullopt;
    const std::size_t commandAt = command.word.empty() ? words.size() : words.size() - command.argCount - 1;
    for (std::size_t w = 0; w < commandAt; ++w) {
        if (CommandWord::programName(words[w]) != "script") continue;
        for (std::size_t i = w + 1; i < words.size(); ++i) {
            const std::string_view a = words[i];
            if (a == "--" || !a.starts_with('-')) break;
            if (a == "--command" && i + 1 < words.size()) return words[i + 1];
            if (a.starts_with("--command=")) return std::string(a.substr(10));
            if (a.starts_with("--")) continue;
            const std::size_t c = a.find('c');
            if (c == std::string_view::npos) continue;
            if (c + 1 < a.size()) return std::string(a.substr(c + 1));
            if (i + 1 < words.size()) return words[i + 1];
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The command text an "eval", "corepack" or shell "-c" stage runs, or a
// wrapper runs of the rest of its words.
std::optional<std::string> innerCommand(const CommandWord::Command& command) {
    if (auto wrapped = wrappedCommand(command)) return wrapped;
    const Args& args = command.args;
    if ((command.word == "eval" || command.word == "corepack") && !args.empty()) {
        std::string joined;
        for (const auto& a : args) {
            if (!joined.empty()) joined.push_back(' ');
            joined += a;
        }
        return joined;
    }
    if (CommandWord::shells().contains(command.word)) {
        const auto flag = std::find_if(args.begin(), args.end(), [](const std::string& a) { return isCommandCluster(a); });
        if (flag != args.end() && flag + 1 != args.end()) return *(flag + 1);
    }
    return std::nullopt;
}

// ---- where each command runs ----

// A folder spelled longer than this is not followed (no path is that long),
// which also bounds what one folder state costs to copy.
constexpr std::size_t maxFolderBytes = 4096;
// Folder states saved for subshells and pushd, and triggers collected from
// one line: past these the line's folders are no longer followed.
constexpr std::size_t maxSavedFolders = 64;
constexpr std::size_t maxTriggers = 64;

// Where a command runs, as the line spells it: absent where the line is
// typed; `unknown` when the line does not tell. The text is shared between
// the copies that subshells, pushd and inner commands keep, so saving a
// state costs no copy of it; equal states share one text.
struct Folder {
    std::shared_ptr<const std::string> path;
    bool unknown = false;

    // Not known; `label` is the text that lost it, kept for the answer.
    static Folder lost(std::string_view label = {}) {
        if (label.empty() || label.size() > maxFolderBytes) return Folder{nullptr, true};
        return Folder{std::make_shared<const std::string>(label), true};
    }
    bool operator==(const Folder&) const = default;
};

// The folder a word names, with a leading "~", "$HOME" or "${HOME}" read as
// the home folder; none when the shell would make something else of it
// (another user's home, a variable, a substitution, a pattern, an entry of
// the folder stack, the previous folder).
std::optional<std::string> spelledFolder(std::string_view word) {
    std::string text;
    if (word == "$HOME" || word == "${HOME}") {
        text = "~";
    } else if (word.starts_with("$HOME/")) {
        text = "~" + std::string(word.substr(5));
    } else if (word.starts_with("${HOME}/")) {
        text = "~" + std::string(word.substr(7));
    } else {
        text = std::string(word);
    }
    if (text.empty() || text.size() > maxFolderBytes) return std::nullopt;
    if (text.starts_with('~') && text != "~" && !text.starts_with("~/")) return std::nullopt;
    if (text.find_first_of("$`*?[{") != std::string::npos) return std::nullopt;
    if (text == "-" || ((text.front() == '+' || text.front() == '-') && text.size() > 1 &&
                        std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; })))
        return std::nullopt;
    return text;
}

// `folder` moved on to the folder `word` names.
void moveTo(Folder& folder, std::string_view word) {
    auto next = spelledFolder(word);
    if (!next) {
        folder = Folder::lost(word);
        return;
    }
    if (next->starts_with('/') || next->starts_with('~')) {
        folder = Folder{std::make_shared<const std::string>(std::move(*next)), false};
        return;
    }
    if (folder.unknown) return;
    if (folder.path) {
        // Past any real path length the folder is no longer followed, so a
        // run of relative steps copies a bounded text each.
        if (folder.path->size() + 1 + next->size() > maxFolderBytes) {
            folder = Folder::lost();
            return;
        }
        std::string joined = *folder.path;
        if (!joined.ends_with('/')) joined.push_back('/');
        joined += *next;
        next = std::move(joined);
    }
    folder = Folder{std::make_shared<const std::string>(std::move(*next)), false};
}

// A trigger as `classify` found it, moved to the folder its stage runs in.
RepoTrigger placed(RepoTrigger found, const Folder& folder) {
    Folder at = folder;
    if (found.directory) moveTo(at, *found.directory);
    found.folderUnknown = found.folderUnknown || at.unknown;
    // When unknown, the text that lost it, for the answer to name.
    found.directory = at.path ? std::optional<std::string>(*at.path) : std::nullopt;
    return found;
}

// The folder a wrapper in front of the command moves to: `env -C DIR`,
// `env --chdir=DIR`, `sudo -D DIR`, `sudo --chdir DIR`.
void wrapperFolder(const std::vector<std::string>& words, const ProgramAt& command, Folder& folder) {
    if (command.word.empty() || command.argCount + 1 > words.size()) return;
    const std::size_t commandAt = words.size() - command.argCount - 1;
    char letter = 0;
    std::string_view longName;
    for (std::size_t i = 0; i < commandAt; ++i) {
        const std::string& w = words[i];
        const std::string name = CommandWord::programName(w);
        if (name == "env" || name == "sudo") {
            letter = name == "env" ? 'C' : 'D';
            longName = "--chdir";
            continue;
        }
        if (!letter || !w.starts_with('-') || w == "-" || w == "--") continue;
        if (w.starts_with("--")) {
            if (w == longName && i + 1 < commandAt) moveTo(folder, words[++i]);
            else if (w.starts_with(std::string(longName) + "=")) moveTo(folder, std::string_view(w).substr(longName.size() + 1));
            continue;
        }
        const std::string_view valueLetters = letter == 'C' ? "uPS" : "CgpRTuU";
        for (std::size_t at = 1; at < w.size(); ++at) {
            if (w[at] == letter) {
                if (at + 1 < w.size()) moveTo(folder, std::string_view(w).substr(at + 1));
                else if (i + 1 < commandAt) moveTo(folder, words[++i]);
                break;
            }
            if (valueLetters.find(w[at]) != std::string_view::npos) {
                if (at + 1 == w.size()) ++i;  // its value is the next word
                break;
            }
        }
    }
}

// The parentheses the flattening turned into separators, by scalar position.
struct Mark {
    std::int64_t at = 0;
    bool opens = false;
};

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string flatten(std::string_view line, std::vector<Mark>* marks) {
    std::string out;
    out.reserve(line.size());
    char quote = 0;
    bool escaped = false;
    std::size_t open = 0;
    std::string_view previous;
    std::int64_t scalar = 0;
    const auto step = [&](std::string_view c) {
        std::string_view copy = c;
        if (escaped) {
            escaped = false;
        } else if (quote == '\'') {
            if (c == "'") quote = 0;
        } else if (quote == '"') {
            if (c == "\"") quote = 0;
            else if (c == "\\") escaped = true;
        } else if (c == "\\") {
            escaped = true;
        } else if (c == "'" || c == "\"") {
            quote = c.front();
        } else if (c == "(") {
            if (previous == "$" || open > 0) {
                ++open;
            } else {
                copy = ";";
                if (marks) marks->push_back({scalar, true});
            }
        } else if (c == ")") {
            if (open > 0) {
                --open;
            } else {
                copy = ";";
                if (marks) marks->push_back({scalar, false});
            }
        }
        out += copy;
        previous = c;
        for (const char byte : c) scalar += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    };
    // Every character that matters here is ASCII, and in ASCII text each
    // byte is one character (a CR LF pair is one, but neither byte matters).
    if (isAscii(line)) {
        for (std::size_t i = 0; i < line.size(); ++i) step(line.substr(i, 1));
    } else {
        const unicode::CharacterEnds characters(line);
        for (std::size_t i = 0; i < characters.size(); ++i) step(characters[i]);
    }
    return out;
}

// Reads a text by scalar position, moving forward only.
class ScalarCursor {
public:
    explicit ScalarCursor(std::string_view text) : text_(text) {}
    // The byte at scalar `at` (its first byte), or 0 past the end.
    char at(std::int64_t at) {
        if (at < scalar_) return 0;
        while (scalar_ < at && byte_ < text_.size()) {
            ++byte_;
            while (byte_ < text_.size() && (static_cast<unsigned char>(text_[byte_]) & 0xC0) == 0x80) ++byte_;
            ++scalar_;
        }
        return byte_ < text_.size() ? text_[byte_] : 0;
    }

private:
    std::string_view text_;
    std::size_t byte_ = 0;
    std::int64_t scalar_ = 0;
};

// How the statement that ends at scalar `end` ends: put in the background
// ("&", "&!" or "&|", not "&&"), so its folder change stays in a subshell;
// or followed by "&&" or "||", so that the next one runs only as this one
// ends.
struct StatementEnd {
    bool background = false;
    bool condition = false;
};
StatementEnd statementEnd(ScalarCursor& cursor, std::int64_t end) {
    std::int64_t at = end;
    char c = cursor.at(at);
    while (c == ' ' || c == '\t') c = cursor.at(++at);
    if (c != '&' && c != '|') return {};
    const char next = cursor.at(at + 1);
    return {.background = c == '&' && next != '&', .condition = next == c};
}

class Collector {
public:
    explicit Collector(bool firstOnly) : firstOnly_(firstOnly) {}

    bool done() const { return (firstOnly_ && !found_.empty()) || full_; }

    // Adds what `classify` found in a stage that runs in `folder`, once:
    // a repeat of the same command in the same folder state is dropped
    // before its folder text is copied. `lefthook` is the LEFTHOOK_CONFIG
    // the command gets, shared with the line's state: it is copied into the
    // trigger only when the trigger is kept.
    void add(RepoTrigger trigger, const Folder& folder, const std::shared_ptr<const std::string>& lefthook = {}) {
        if (done()) return;
        std::string key(toString(trigger.kind));
        key.push_back('\0');
        key += trigger.command;
        key.push_back('\0');
        // The same command running other parts of the project.
        key.push_back(trigger.scriptsOff ? 's' : '-');
        key.push_back(static_cast<char>('0' + static_cast<int>(trigger.hooks)));
        if (trigger.directory) key += *trigger.directory;
        for (const std::string& local : trigger.localPackages) {
            key.push_back('\0');
            key += local;
        }
        // A hook manager's run of another hook, configuration or hook types.
        for (const std::string& hook : trigger.runsHooks) {
            key.push_back('\1');
            key += hook;
        }
        key.push_back(trigger.configuration ? '\2' : '\0');
        if (trigger.configuration) key += *trigger.configuration;
        for (const std::string& type : trigger.hookTypes) {
            key.push_back('\3');
            key += type;
        }
        if (trigger.lefthookConfiguration) {
            key.push_back('\4');
            key += *trigger.lefthookConfiguration;
        }
        if (lefthook) {
            key.push_back('\6');
            const auto text = reinterpret_cast<std::uintptr_t>(lefthook.get());
            key.append(reinterpret_cast<const char*>(&text), sizeof text);
        }
        if (trigger.hooksRepository) {
            key.push_back('\5');
            key += *trigger.hooksRepository;
            if (trigger.tryRepoHook) {
                key.push_back('\7');
                key += *trigger.tryRepoHook;
            }
        }
        key.push_back(folder.unknown ? '?' : '\0');
        const auto address = reinterpret_cast<std::uintptr_t>(folder.path.get());
        key.append(reinterpret_cast<const char*>(&address), sizeof address);
        if (!seen_.insert(std::move(key)).second) return;
        // The text stays alive while its address is a key.
        kept_.push_back(folder.path);
        if (lefthook) {
            kept_.push_back(lefthook);
            trigger.lefthookConfiguration = *lefthook;
        }
        RepoTrigger at = placed(std::move(trigger), folder);
        if (found_.size() + 1 == maxTriggers) {
            // More commands than are worth telling apart: the last one
            // stands for the rest, wherever they run.
            at.folderUnknown = true;
            full_ = true;
        }
        found_.push_back(std::move(at));
    }

    std::vector<RepoTrigger> take() { return std::move(found_); }

private:
    bool firstOnly_;
    bool full_ = false;
    std::vector<RepoTrigger> found_;
    std::unordered_set<std::string> seen_;
    std::vector<std::shared_ptr<const std::string>> kept_;
};

bool holdsSubstitution(std::string_view text) {
    return text.find("$(") != std::string_view::npos || text.find('`') != std::string_view::npos;
}

// The folder state of one shell: where it is and its pushd stack.
// LEFTHOOK_CONFIG as the shell running the line holds it. Values are shared
// between the states that copies of it keep, so that a long one is never
// copied again per command.
using SharedText = std::shared_ptr<const std::string>;
// The values one line sets, each text once, so that equal values are one
// shared text (and one key of the collector).
using TextPool = std::unordered_map<std::string_view, SharedText>;
thread_local TextPool* linePool = nullptr;
SharedText sharedText(std::string_view text) {
    if (!linePool) return std::make_shared<const std::string>(text);
    if (const auto found = linePool->find(text); found != linePool->end()) return found->second;
    SharedText made = std::make_shared<const std::string>(text);
    linePool->emplace(*made, made);
    return made;
}
struct ShellVariable {
    // Its value; "" when it is unset or empty; none (null) when the line
    // does not know it (the shell may hold a value it never exported).
    SharedText value{};
    bool exported = false;
    bool operator==(const ShellVariable& other) const {
        if (exported != other.exported || !value != !other.value) return false;
        return value == other.value || *value == *other.value;
    }

    // What a program started from the shell gets: none when it gets no
    // value, or an empty one (lefthook then reads its own files); an
    // exported value the line does not know is an expansion of it.
    SharedText passed() const {
        static const SharedText unknown = sharedText("$LEFTHOOK_CONFIG");
        if (!exported) return {};
        if (!value) return unknown;
        if (value->empty()) return {};
        return value;
    }
    static ShellVariable unset() {
        static const SharedText empty = sharedText("");
        return {empty, false};
    }
    // The variable in a program that got `given` (an inner shell).
    static ShellVariable of(const SharedText& given) {
        if (!given) return unset();
        return {given, true};
    }
};

// Every state LEFTHOOK_CONFIG may be in, in the order first met: a command
// after "&&" or "||" may not run, and one before "||" may have failed, so
// both states stand. Past `maxCandidates` the value is no longer known.
struct ShellVariables {
    static constexpr std::size_t maxCandidates = 8;
    std::vector<ShellVariable> candidates{ShellVariable{}};

    bool operator==(const ShellVariables&) const = default;
    void join(const ShellVariables& other) {
        for (const ShellVariable& v : other.candidates)
            if (std::ranges::find(candidates, v) == candidates.end()) candidates.push_back(v);
        if (candidates.size() > maxCandidates) candidates = {ShellVariable{{}, true}};
    }
    // Each state once, after a change made some equal.
    void fold() {
        std::vector<ShellVariable> each;
        for (ShellVariable& v : candidates)
            if (std::ranges::find(each, v) == each.end()) each.push_back(std::move(v));
        candidates = std::move(each);
    }
    // What a program started from the shell may get, each value once.
    std::vector<SharedText> passed() const {
        std::vector<SharedText> out;
        for (const ShellVariable& v : candidates) {
            const SharedText given = v.passed();
            if (given && std::ranges::none_of(out, [&](const SharedText& o) { return o == given || *o == *given; }))
                out.push_back(given);
        }
        return out;
    }
    // The variable in a program that got one of `given` (none: nothing).
    static ShellVariables of(const std::vector<SharedText>& given) {
        if (given.empty()) return {{ShellVariable::unset()}};
        ShellVariables out{{}};
        for (const SharedText& g : given) out.candidates.push_back(ShellVariable::of(g));
        return out;
    }
};

struct Place {
    Folder folder;
    std::vector<Folder> pushed;
    ShellVariables lefthookConfig{};
    // The text runs in zsh or bash for certain (the line typed in the
    // user's shell, "zsh -c", "bash -c"); otherwise it may run in a shell
    // without "typeset", "declare", "local", "integer" and "float" (dash as
    // sh, under hooks and package scripts), where they change nothing.
    bool fullShell = false;
};

// Applies a "cd", "pushd" or "popd" to `place`.
void changeFolder(const CommandWord::Command& command, Place& place) {
    const auto& args = command.args;
    std::vector<std::string_view> targets;
    bool options = false;
    for (const auto& a : args) {
        if (a == "--") continue;
        // "-" (the previous folder) and "-2" (a stack entry) name folders.
        const bool stackEntry = a.size() > 1 && a[1] >= '0' && a[1] <= '9';
        if (isOption(a) && a != "-" && !stackEntry) {
            options = true;
            continue;
        }
        targets.push_back(a);
    }
    const std::string_view word = command.word;
    if (word == "cd") {
        if (targets.empty()) {
            // "cd" alone goes home; with options alone the folder is no
            // longer known.
            if (options) place.folder = Folder::lost();
            else moveTo(place.folder, "~");
        } else if (targets.size() > 1) {
            // zsh's two-word form rewrites the current path.
            place.folder = Folder::lost();
        } else {
            moveTo(place.folder, targets.front());
        }
        return;
    }
    if (word == "pushd") {
        if (targets.empty() && !options && !place.pushed.empty()) {
            std::swap(place.folder, place.pushed.back());
            return;
        }
        if (targets.size() != 1 || options) {
            // A rotation of the stack, or a stack the line did not make.
            place.folder = Folder::lost();
            return;
        }
        if (place.pushed.size() >= maxSavedFolders) place.pushed.erase(place.pushed.begin());
        place.pushed.push_back(place.folder);
        moveTo(place.folder, targets.front());
        return;
    }
    // popd: back to what the line pushed; anything else is not known.
    if (targets.empty() && !options && !place.pushed.empty()) {
        place.folder = std::move(place.pushed.back());
        place.pushed.pop_back();
        return;
    }
    place.folder = Folder::lost();
    place.pushed.clear();
}

bool changesFolder(const std::string& word) { return word == "cd" || word == "pushd" || word == "popd"; }

// What the words before the command set in its environment that changes
// what it runs.
struct Environment {
    // npm's lifecycle scripts are switched off for certain
    // ("npm_config_ignore_scripts=true npm ci", also after a bare "env").
    bool scriptsOff = false;
    // The variables assigned before git, which may give it settings,
    // another git folder or another place for its programs
    // (GIT_CONFIG_COUNT, GIT_CONFIG_PARAMETERS, GIT_DIR, …).
    std::vector<std::pair<std::string, std::string>> gitAssigned{};
};

Environment environmentOf(const std::vector<std::string>& words, const ProgramAt& command) {
    Environment out;
    if (command.word.empty() || command.argCount + 1 > words.size()) return out;
    const std::size_t commandAt = words.size() - command.argCount - 1;
    if (command.word == "git") {
        for (std::size_t i = 0; i < commandAt; ++i) {
            const std::string_view w = words[i];
            const std::size_t eq = w.find('=');
            if (eq == std::string_view::npos) continue;
            out.gitAssigned.emplace_back(w.substr(0, eq), w.substr(eq + 1));
        }
        return out;
    }
    if (command.word != "npm") return out;
    // Only the assignments that reach npm for certain count: the run of them
    // right before it, and those before a bare "env" in front of that run.
    // npm reads the name in any case, with "-" for "_".
    constexpr std::string_view prefix = "npm_config_";
    std::optional<std::string> value;
    std::optional<std::string> spelling;
    bool disagree = false;
    for (std::size_t i = commandAt; i > 0; --i) {
        const std::string& w = words[i - 1];
        if (CommandWord::programName(w) == "env" && !w.starts_with('-')) continue;
        if (!ShellGrammar::isAssignmentWord(w)) break;
        const std::size_t eq = w.find('=');
        std::string key = asciiLower(std::string_view(w).substr(0, eq));
        if (!key.starts_with(prefix)) continue;
        key.erase(0, prefix.size());
        for (std::size_t k = 1; k < key.size(); ++k)
            if (key[k] == '_') key[k] = '-';
        if (key != "ignore-scripts") continue;
        const std::string given = w.substr(eq + 1);
        if (given.empty()) continue;
        const std::string name = w.substr(0, eq);
        // Read from the last: a later assignment of the same name stands.
        if (spelling && *spelling == name) continue;
        if (value && *value != given) disagree = true;
        value = given;
        spelling = name;
    }
    out.scriptsOff = value && *value == "true" && !disagree;
    return out;
}

// Whether a manager other than npm runs with its lifecycle scripts off, as
// its arguments say: the last of "--ignore-scripts[=true|false]" and
// "--no-ignore-scripts" stands. A word that could be another spelling of it
// ("--ignore-scri", "--no-no-…", "-ignore-scripts", one made by an
// expansion), which these managers' parsers may read otherwise, leaves the
// scripts on.
bool ignoresScripts(const Args& args) {
    bool off = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a == "--") break;
        if (expands(a)) return false;
        if (!a.starts_with('-')) continue;
        const bool doubleDashed = a.starts_with("--") && !a.starts_with("---");
        while (a.starts_with('-')) a.remove_prefix(1);
        std::optional<std::string_view> value;
        if (const std::size_t eq = a.find('='); eq != std::string_view::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        bool flipped = false;
        int flips = 0;
        while (a.size() >= 3 && asciiLower(a.substr(0, 3)) == "no-") {
            flipped = !flipped;
            ++flips;
            a.remove_prefix(3);
        }
        if (flips > 1) return false;
        if (a != "ignore-scripts") {
            if (!a.empty() && std::string_view("ignore-scripts").starts_with(a)) return false;
            continue;
        }
        if (!doubleDashed || (flipped && value)) return false;
        bool on = true;
        if (value) {
            if (*value != "true" && *value != "false") return false;
            on = *value == "true";
        } else if (i + 1 < args.size() && (args[i + 1] == "true" || args[i + 1] == "false")) {
            on = args[++i] == "true";
        }
        off = flipped ? !on : on;
    }
    return off;
}

// npm's and pnpm's commands that install, then run the project's test
// script, which "--ignore-scripts" does not skip.
bool runsTestScript(const CommandWord::Command& command) {
    if (command.word == "npm") {
        const NpmLine line = readNpm(command.args);
        return line.command && (*line.command == "install-test" || *line.command == "install-ci-test");
    }
    const auto sub = std::find_if(command.args.begin(), command.args.end(), [](const std::string& a) { return !isOption(a); });
    return sub != command.args.end() && (*sub == "it" || *sub == "install-test");
}

// Whether npm runs with its lifecycle scripts off, for certain: the line's
// own setting stands over its environment's.
bool npmIgnoresScripts(const Args& args, bool offByEnvironment) {
    const NpmLine line = readNpm(args);
    if (!line.certain) return false;
    if (line.ignoreScripts) return *line.ignoreScripts;
    return offByEnvironment;
}

// Whether a command runs a script of the project's package file or a target
// of its build file, which may run lefthook or git with the environment it
// gets: a package manager's run or install (not one with its lifecycle
// scripts off), make and just.
bool runsPackageScript(const CommandWord::Command& command, const RepoTrigger& found) {
    if (command.word == "make" || command.word == "gmake" || command.word == "just") return true;
    if (!manager(command.word)) return false;
    return found.kind == Kind::run || (found.kind == Kind::install && !found.scriptsOff);
}

// The shell builtins that set, export or unset a variable, as zsh and bash
// spell them: "export", "typeset", "declare", "local", "readonly",
// "integer", "float", "unset", after any "builtin" or "command" (bash runs
// `command export`; zsh looks for a program, so the bash reading stands)
// and the precommand modifiers. Answers where the builtin's word is; none
// for any other command.
std::optional<std::size_t> declarationAt(const std::vector<std::string>& words) {
    static const WordSet declarations = set({"export", "typeset", "declare", "local", "readonly", "integer", "float", "unset"});
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (ShellGrammar::isAssignmentWord(w) || w == "builtin" || w == "command" || w == "noglob" ||
            w == "nocorrect" || w == "-")
            continue;
        if (declarations.contains(w)) return i;
        return std::nullopt;
    }
    return std::nullopt;
}

// What a declaration builtin at `at` of `words` does to LEFTHOOK_CONFIG,
// read as zsh 5.9 and bash 5 take their options (flags before the first
// name, "--" ends them; "+x" takes the export away; "-f" and "-p" name or
// print functions and variables and change none). Where the two shells
// differ, the reading that passes a value on stands: "export -n" is an
// error in zsh (nothing changes) and unexports in bash, so the variable is
// left exported; "readonly -x" and "local -x" export in zsh; an assignment
// in front of the builtin sets the value in bash and not in zsh, so the
// value is no longer known.
void declare(const std::vector<std::string>& words, std::size_t at, ShellVariable& variable) {
    constexpr std::string_view name = "LEFTHOOK_CONFIG";
    const std::string_view builtin = words[at];
    bool prefixed = false;
    for (std::size_t i = 0; i < at; ++i)
        if (std::string_view(words[i]).substr(0, words[i].find('=')) == name) prefixed = true;
    std::size_t i = at + 1;
    std::string on, off;
    for (; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w.size() < 2 || (w.front() != '-' && w.front() != '+')) break;
        (w.front() == '-' ? on : off).append(w.substr(1));
    }
    const auto has = [](const std::string& flags, char c) { return flags.find(c) != std::string::npos; };
    if (builtin == "unset") {
        // "-f" unsets functions, zsh's "-m" takes patterns: neither is read
        // as taking the variable away.
        if (has(on, 'f') || has(on, 'm')) return;
        for (; i < words.size(); ++i)
            if (words[i] == name) variable = ShellVariable::unset();
        return;
    }
    if (has(on, 'f') || has(on, 'p')) return;
    // bash's "-n" makes a reference to another variable.
    const bool reference = builtin != "export" && has(on, 'n');
    const bool exports = builtin == "export" || has(on, 'x');
    const bool unexports = has(off, 'x');
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        const std::size_t eq = w.find('=');
        if (std::string_view(w).substr(0, eq) != name) continue;
        if (eq != std::string::npos) variable.value = sharedText(std::string_view(w).substr(eq + 1));
        else if (prefixed) variable.value.reset();
        if (reference) variable.value.reset();
        // With "set -a" every value set is exported: a value set here may
        // reach the commands after it unless the export is taken away.
        if (unexports) variable.exported = false;
        else if (exports || eq != std::string::npos) variable.exported = true;
    }
}

// How one env program reads its options, for the envs a line may run:
// GNU coreutils 9.1 and later 9.x (which adds "-a"/"--argv0"), macOS's,
// FreeBSD's and busybox's.
struct EnvDialect {
    std::string_view valueLetters;  // short options that take a value
    std::string_view flagLetters;   // short options that take none
    // Long options (any unique beginning of one names it, as getopt_long
    // reads them): the name and whether its value is required (else it
    // takes one only after "=", or none).
    std::vector<std::pair<std::string_view, bool>> longOptions{};
    // Whether a lone "-" is an option, with more options after it (the
    // BSDs), rather than the end of them (GNU, busybox).
    bool dashIsOption = false;
};

const std::vector<EnvDialect>& envDialects() {
    static const std::vector<EnvDialect> dialects = [] {
        const std::vector<std::pair<std::string_view, bool>> gnu = {
            {"ignore-environment", false}, {"null", false},          {"unset", true},
            {"chdir", true},               {"split-string", true},   {"debug", false},
            {"block-signal", false},       {"default-signal", false}, {"ignore-signal", false},
            {"list-signal-handling", false}, {"help", false},        {"version", false}};
        std::vector<std::pair<std::string_view, bool>> gnuLater = gnu;
        gnuLater.emplace_back("argv0", true);
        return std::vector<EnvDialect>{{"CSu", "0iv \t", gnu, false},
                                       {"CSua", "0iv \t", std::move(gnuLater), false},
                                       {"PSu", "0iv-", {}, true},
                                       {"CLPSUu", "0iv-", {}, true},
                                       {"u", "i", {{"ignore-environment", false}, {"unset", true}}, false}};
    }();
    return dialects;
}

// What an env at `at` of `words` does to the variable `name` in one
// dialect: whether it runs a program at all (an option it refuses, a
// missing value, --help or a name it cannot unset stop it), whether the
// variable is taken away ("-u NAME", "-i", a lone "-"), and where its
// assignments begin. None where the dialect's reading is not certain: "-S"
// splits a text into more words, FreeBSD's "-L"/"-U" set variables of a
// login class.
struct EnvEffect {
    bool runs = true;
    bool removes = false;
    std::size_t next = 0;
};
std::optional<EnvEffect> envEffect(const std::vector<std::string>& words, std::size_t at, const EnvDialect& dialect,
                                   std::string_view name) {
    EnvEffect out;
    const auto unset = [&](std::string_view unsetName) {
        if (unsetName.empty() || unsetName.find('=') != std::string_view::npos) out.runs = false;
        if (unsetName == name) out.removes = true;
    };
    std::size_t i = at + 1;
    for (; i < words.size() && out.runs; ++i) {
        const std::string_view w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w == "-") {
            if (!dialect.dashIsOption) break;
            out.removes = true;
            continue;
        }
        if (!w.starts_with('-')) break;
        // The BSDs have no long options: "--unset" is "-" and "-u nset".
        if (w.starts_with("--") && !dialect.longOptions.empty()) {
            const std::string_view body = w.substr(2, w.find('=') == std::string_view::npos ? std::string_view::npos : w.find('=') - 2);
            const std::optional<std::string_view> given =
                w.find('=') == std::string_view::npos ? std::nullopt : std::optional(w.substr(w.find('=') + 1));
            const std::pair<std::string_view, bool>* found = nullptr;
            bool ambiguous = false;
            for (const auto& option : dialect.longOptions) {
                if (option.first == body) {
                    found = &option;
                    ambiguous = false;
                    break;
                }
                if (option.first.starts_with(body)) {
                    ambiguous = ambiguous || found;
                    found = &option;
                }
            }
            if (!found || ambiguous) {
                out.runs = false;
                break;
            }
            const std::string_view option = found->first;
            std::optional<std::string_view> value = given;
            if (found->second && !value) {
                if (i + 1 >= words.size()) {
                    out.runs = false;
                    break;
                }
                value = words[++i];
            }
            const bool takesValue = found->second || option.ends_with("-signal");
            if ((given && !takesValue) || option == "help" || option == "version") out.runs = false;
            else if (option == "split-string") return std::nullopt;
            else if (option == "ignore-environment") out.removes = true;
            else if (option == "unset") unset(*value);
            continue;
        }
        for (std::size_t k = 1; k < w.size(); ++k) {
            const char letter = w[k];
            if (dialect.flagLetters.find(letter) != std::string_view::npos) {
                if (letter == 'i' || letter == '-') out.removes = true;
                continue;
            }
            if (dialect.valueLetters.find(letter) == std::string_view::npos) {
                out.runs = false;
                break;
            }
            if (letter == 'S' || letter == 'L' || letter == 'U') return std::nullopt;
            std::string_view value = w.substr(k + 1);
            if (value.empty()) {
                if (i + 1 >= words.size()) {
                    out.runs = false;
                    break;
                }
                value = words[++i];
            }
            if (letter == 'u') unset(value);
            break;
        }
    }
    // GNU: a lone "-" after the options empties the environment.
    if (out.runs && !dialect.dashIsOption && i < words.size() && words[i] == "-") {
        out.removes = true;
        ++i;
    }
    out.next = i;
    return out;
}

// Whether a word is a whole decimal number, with a sign when `signed`.
bool isNumber(std::string_view w, bool withSign) {
    if (withSign && (w.starts_with('-') || w.starts_with('+'))) w.remove_prefix(1);
    return !w.empty() && std::ranges::all_of(w, [](char c) { return c >= '0' && c <= '9'; });
}

// Where the program starts after a wrapper at `at` of `words` that passes
// its environment on unchanged, in the forms every shell (zsh, bash, dash)
// and every version of the wrapper (GNU, the BSDs, busybox) read alike:
// "nice" with "-n N", "-nN" or "-N"; "nohup"; "stdbuf" with "-i/-o/-e
// MODE" and GNU's long forms (stdbuf is GNU's alone: elsewhere it runs
// nothing); "timeout DURATION"; the shells' "command" (and "command -p")
// and "exec" without options, and "time" without options (a keyword of
// zsh and bash, a program in dash). Each may end its options with "--"
// where all its versions take one. None for any other word or form.
std::optional<std::size_t> wrapperNext(const std::vector<std::string>& words, std::size_t at) {
    const std::string_view typed = words[at];
    const std::string program = CommandWord::programName(typed);
    std::size_t i = at + 1;
    const auto dashes = [&] {
        if (i < words.size() && words[i] == "--") ++i;
    };
    if (program == "nice") {
        if (i < words.size() && words[i] == "-n" && i + 1 < words.size() && isNumber(words[i + 1], true)) i += 2;
        else if (i < words.size() && words[i].starts_with("-n") && isNumber(std::string_view(words[i]).substr(2), true)) ++i;
        else if (i < words.size() && words[i].starts_with('-') && isNumber(std::string_view(words[i]).substr(1), false)) ++i;
        dashes();
    } else if (program == "nohup") {
        dashes();
    } else if (program == "stdbuf") {
        while (i < words.size() && words[i] != "--" && words[i].starts_with('-')) {
            const std::string_view w = words[i];
            if (w.size() == 2 && std::string_view("ioe").find(w[1]) != std::string_view::npos) {
                if (i + 1 >= words.size()) return std::nullopt;
                i += 2;
            } else if (w.size() > 2 && w[1] != '-' && std::string_view("ioe").find(w[1]) != std::string_view::npos) {
                ++i;
            } else if (w.starts_with("--input=") || w.starts_with("--output=") || w.starts_with("--error=")) {
                ++i;
            } else {
                return std::nullopt;
            }
        }
        dashes();
    } else if (program == "timeout") {
        if (i >= words.size() || words[i].starts_with('-')) return std::nullopt;
        std::string_view duration = words[i];
        if (!duration.empty() && std::string_view("smhd").find(duration.back()) != std::string_view::npos)
            duration.remove_suffix(1);
        const std::size_t dot = duration.find('.');
        if (!isNumber(duration.substr(0, dot), false) ||
            (dot != std::string_view::npos && !isNumber(duration.substr(dot + 1), false)))
            return std::nullopt;
        ++i;
    } else if (typed == "command") {
        if (i < words.size() && words[i] == "-p") ++i;
        dashes();
    } else if (typed != "exec" && typed != "time") {
        return std::nullopt;
    }
    if (i >= words.size() || words[i].starts_with('-')) return std::nullopt;
    return i;
}

// The index of the last env in front of the command (at `commandAt`) that
// takes the variable `name` away in every dialect that runs the command;
// none where no env does, or where the words between the line's leading
// assignments and the command are not env programs, their options and
// their assignments, and the wrappers `wrapperNext` reads, read alike by
// every dialect (an expansion, a brace, a glob or another wrapper or form
// among them or in the command word: the line may mean more than its words
// say).
std::optional<std::size_t> envRemovesAt(const std::vector<std::string>& words, std::size_t commandAt,
                                        std::string_view name) {
    std::size_t i = 0;
    while (i < commandAt && ShellGrammar::isAssignmentWord(words[i])) ++i;
    for (std::size_t k = i; k <= commandAt; ++k)
        if (words[k].find_first_of("$`{*?[(") != std::string::npos || words[k].starts_with('=')) return std::nullopt;
    std::optional<std::size_t> removed;
    while (i < commandAt) {
        if (words[i].starts_with('-')) return std::nullopt;
        if (CommandWord::programName(words[i]) != "env") {
            const std::optional<std::size_t> next = wrapperNext(words, i);
            if (!next || *next > commandAt) return std::nullopt;
            i = *next;
            continue;
        }
        std::optional<std::size_t> next;
        bool removes = true;
        for (const EnvDialect& dialect : envDialects()) {
            const auto effect = envEffect(words, i, dialect, name);
            if (!effect) return std::nullopt;
            if (!effect->runs) continue;
            if (next && *next != effect->next) return std::nullopt;
            next = effect->next;
            removes = removes && effect->removes;
        }
        if (!next) return std::nullopt;
        if (removes) removed = i;
        i = *next;
        // Every word with "=" is an assignment to env.
        while (i < commandAt && words[i].find('=') != std::string::npos) ++i;
    }
    if (i != commandAt) return std::nullopt;
    return removed;
}

// LEFTHOOK_CONFIG as it reaches a command: lefthook reads the file it names
// in place of its own (an empty value leaves its own). A declaration
// builtin or a plain assignment changes what later commands of the line
// get (a plain one is read as exported: with "set -a", or once the
// variable is exported, the value set reaches them); an assignment in
// front of a command (also after a bare "env") holds for that command, and
// an env in front of it that takes the variable away ("env -u NAME", "env
// -i") leaves only what is assigned after it. The values the command may
// get; none when it gets no value.
std::vector<SharedText> lefthookConfigFor(const std::vector<std::string>& words, const ProgramAt& command,
                                          Place& place) {
    constexpr std::string_view name = "LEFTHOOK_CONFIG";
    const auto valueOf = [&](std::string_view w) -> std::optional<std::string_view> {
        const std::size_t eq = w.find('=');
        if (eq == std::string_view::npos || w.substr(0, eq) != name) return std::nullopt;
        return w.substr(eq + 1);
    };
    std::vector<ShellVariable>& candidates = place.lefthookConfig.candidates;
    if (const auto at = declarationAt(words)) {
        const ShellVariables before = place.lefthookConfig;
        for (ShellVariable& v : candidates) declare(words, *at, v);
        place.lefthookConfig.fold();
        // A builtin the shell may not have changes nothing there: zsh runs
        // no builtin after "command", dash has no "builtin".
        const std::string_view builtin = words[*at];
        const auto after = [&](std::string_view word) { return std::find(words.begin(), words.begin() + *at, word) != words.begin() + *at; };
        const bool everyShell = builtin == "export" || builtin == "readonly" || builtin == "unset";
        if (after("command") || (!place.fullShell && (!everyShell || after("builtin")))) place.lefthookConfig.join(before);
        return {};
    }
    if (command.word.empty()) {
        // Assignments alone set the shell's variables.
        for (const std::string& w : words)
            if (ShellGrammar::isAssignmentWord(w))
                if (auto value = valueOf(w)) candidates = {ShellVariable{sharedText(*value), true}};
        return {};
    }
    if (command.argCount + 1 > words.size()) return {};
    const std::size_t commandAt = words.size() - command.argCount - 1;
    // An env that takes the variable away leaves only what is assigned
    // after it.
    const std::optional<std::size_t> removed = envRemovesAt(words, commandAt, name);
    std::optional<std::string_view> assigned;
    for (std::size_t i = removed ? *removed + 1 : 0; i < commandAt; ++i)
        if (ShellGrammar::isAssignmentWord(words[i]))
            if (auto value = valueOf(words[i])) assigned = value;
    if (!assigned) return removed ? std::vector<SharedText>{} : place.lefthookConfig.passed();
    if (assigned->empty()) return {};
    return {sharedText(*assigned)};
}

// Where the arguments of pip's install begin: "pip install", "pip3.11
// install", "python -m pip install", "uv pip install".
std::optional<std::size_t> pipInstallFrom(const CommandWord::Command& command) {
    const Args& args = command.args;
    std::size_t from = 0;
    if (command.word == "python" || command.word == "uv") {
        const std::string_view marker = command.word == "python" ? "-m" : "pip";
        const auto at = std::find(args.begin(), args.end(), marker);
        if (at == args.end()) return std::nullopt;
        from = static_cast<std::size_t>(at - args.begin()) + 1;
        if (command.word == "python") {
            if (from >= args.size() || args[from] != "pip") return std::nullopt;
            ++from;
        }
    } else if (!isPip(command.word)) {
        return std::nullopt;
    }
    while (from < args.size() && isOption(args[from])) from += pipValueOptions().contains(args[from]) ? 2 : 1;
    if (from >= args.size() || args[from] != "install") return std::nullopt;
    return from + 1;
}

// `classify`, with the local packages an install names, and an install
// marked when it runs with the lifecycle scripts off.
std::optional<RepoTrigger> classified(const CommandWord::Command& command, const Environment& environment) {
    // A command word made by an expansion ("n$()pm", "${x:-npm}",
    // "$(echo npm)") may be any program: the whole project answers for it.
    if (expands(command.typed) && !command.typed.starts_with('=')) return trigger(Kind::run, command.typed);
    std::optional<RepoTrigger> found = classify(command, gitEnvironment(environment.gitAssigned));
    if (found && found->kind == Kind::install) {
        found->localPackages = localInstallPaths(command);
        if (const auto from = pipInstallFrom(command)) {
            PipRequirements::eachInstallArgument(
                command.args, *from, [&found](PipRequirements::Named::Kind kind, std::string_view value) {
                    using Kind = PipRequirements::Named::Kind;
                    if (kind == Kind::requirements || kind == Kind::constraints)
                        found->requirementFiles.emplace_back(value);
                    else if (kind == Kind::findLinks && PipRequirements::isLocalLink(value))
                        found->findLinks.emplace_back(value);
                    return false;
                });
        }
        if (manager(command.word) && !runsTestScript(command)) {
            found->scriptsOff = command.word == "npm" ? npmIgnoresScripts(command.args, environment.scriptsOff)
                                                      : ignoresScripts(command.args);
        }
    }
    return found;
}

// The first word of a text that could start project code, with quotes and
// backslashes taken out: a first word, "git", "." or a word that begins with
// "./" (zsh's "=npm" read as "npm"); none when no word could.
std::optional<std::string> projectWordIn(std::string_view text) {
    std::string word;
    const auto test = [&]() -> std::optional<std::string> {
        std::string_view w = word;
        if (w.size() > 1 && w.front() == '=') w.remove_prefix(1);
        if (w.empty()) return std::nullopt;
        if (w.starts_with("./") || w == "." || w == "git") return std::string(w);
        std::string name = CommandWord::programName(w);
        if (firstWords().contains(name)) return name;
        return std::nullopt;
    };
    constexpr std::string_view ends = " \t\r\n;&|()<>`${}";
    for (const char c : text) {
        if (c == '\0' || ends.find(c) != std::string_view::npos) {
            if (auto found = test()) return found;
            word.clear();
            continue;
        }
        if (c == '\\' || c == '\'' || c == '"') continue;
        word.push_back(c);
    }
    return test();
}

// Classifies every command of `line`, each with the folder it runs in,
// starting in `start`'s folder with its LEFTHOOK_CONFIG; answers the folder
// the line ends in and the variable as the line leaves it. A text nested
// deeper than `maxDepth` is not read: when it may hold a command that runs
// project code, the line answers a trigger whose folder is not known, as a
// line of more triggers than are kept does.
Place matchAt(std::string_view line, int depth, const Place& start, Collector& out) {
    const auto from = [&start](Folder folder) {
        return Place{std::move(folder), {}, start.lefthookConfig, start.fullShell};
    };
    if (depth > maxDepth) {
        if (auto word = projectWordIn(line))
            out.add(RepoTrigger{.kind = Kind::run, .command = std::move(*word)}, Folder::lost());
        return from(start.folder);
    }
    std::vector<Mark> marks;
    const std::string flat = flatten(line, &marks);
    ScalarCursor cursor(flat);
    Place place = from(start.folder);
    std::vector<Place> subshells;
    std::size_t unsaved = 0;  // subshells opened past what is saved
    std::size_t nextMark = 0;
    // Substitutions met after the line first moved are matched with their
    // stage; the ones before, with the folder the line starts in.
    bool moved = false;
    // So are those after the line first set LEFTHOOK_CONFIG.
    bool varied = false;
    std::size_t placedSubstitutions = 0;
    ShellVariables previousStart = place.lefthookConfig;
    bool nextConditional = false;
    // Of the statement being read.
    bool piped = false;
    bool conditional = false;
    ShellVariables entering;

    // The statements are taken one at a time as the scan ends each, and a
    // long pipeline in parts, so a text of many statements or stages is
    // never held as a list of them: what starts a statement is read with its
    // first part, what ends it with its last.
    const auto matchStatement = [&](const ShellScan::StatementPart& part) {
        if (out.done()) return false;
        const std::span<const ShellScan::Stage> statement = part.stages;
        if (part.begins) {
            const std::int64_t begins = statement.front().range.lowerBound;
            for (; nextMark < marks.size() && marks[nextMark].at < begins; ++nextMark) {
                if (marks[nextMark].opens) {
                    if (subshells.size() < maxSavedFolders) subshells.push_back(place);
                    else ++unsaved;
                } else if (unsaved > 0) {
                    --unsaved;
                    // What the subshell did to the variable is not undone either.
                    place = Place{Folder::lost(), {}, ShellVariables{{ShellVariable{{}, true}}}, place.fullShell};
                    moved = true;
                } else if (!subshells.empty()) {
                    place = std::move(subshells.back());
                    subshells.pop_back();
                    moved = moved || !(place.folder == start.folder);
                }
            }
            piped = statement.size() > 1 || !part.ends;
            // After "&&" or "||" the statement may not run, and the one before
            // may have failed: the states before and after each stand.
            conditional = nextConditional;
            if (conditional) place.lefthookConfig.join(previousStart);
            entering = place.lefthookConfig;
            previousStart = entering;
        }
        const StatementEnd ending = part.ends ? statementEnd(cursor, statement.back().range.upperBound) : StatementEnd{};
        for (std::size_t index = 0; index < statement.size(); ++index) {
            if (out.done()) break;
            const auto& stage = statement[index];
            const bool last = part.ends && index + 1 == statement.size();
            std::vector<std::string> split = CommandWord::words(stage.text);
            // A program's arguments end at a NUL, as exec passes them.
            for (auto& w : split)
                if (const std::size_t nul = w.find('\0'); nul != std::string::npos) w.resize(nul);
            // The words and the command share one list until the words are
            // read: a stage of a million words holds them once.
            CommandWord::HeldCommand held = CommandWord::held(std::move(split));
            const std::vector<std::string>& words = held.words();
            const ProgramAt program{held.head().word, held.argCount()};
            Folder here = place.folder;
            wrapperFolder(words, program, here);
            const Environment environment = environmentOf(words, program);
            const ShellVariables before = place.lefthookConfig;
            const std::vector<SharedText> lefthookConfig = lefthookConfigFor(words, program, place);
            // A pipeline's commands run in subshells, but for the last in
            // zsh (in bash that one too): what they set stays there.
            if (piped) {
                ShellVariables after = std::move(place.lefthookConfig);
                place.lefthookConfig = before;
                if (last) place.lefthookConfig.join(after);
            }
            varied = varied || !(place.lefthookConfig == before);
            std::optional<std::string> scripted = scriptText(words, program);
            // The arguments move out of the list, and the rest of it goes.
            CommandWord::Command command = std::move(held).take();

            if ((moved || varied) && holdsSubstitution(stage.text)) {
                const ShellScan::Walked own =
                    ShellScan::eachStatement(stage.text, [](const ShellScan::StatementPart&) { return true; });
                // Expanded by this shell, before any wrapper moves and
                // before the command sets anything.
                for (const auto& text : own.substitutions) {
                    ++placedSubstitutions;
                    matchAt(text, depth + 1, Place{place.folder, {}, before, place.fullShell}, out);
                }
            }

            if (changesFolder(command.word)) {
                if (piped) {
                    // A pipeline's last command runs in the shell itself in
                    // zsh and in a subshell in bash; the others never move it.
                    if (last) place.folder = Folder::lost();
                } else if (!(last && ending.background)) {
                    changeFolder(command, place);
                }
                moved = moved || !(place.folder == start.folder);
                continue;
            }
            {
                if (auto inner = scripted ? std::move(scripted) : innerCommand(command)) {
                    // What the stage is by itself is taken first, so that its
                    // words are let go before the deeper level is read: an
                    // "eval eval …" line would otherwise hold one word list
                    // a level.
                    std::optional<RepoTrigger> own = classified(command, environment);
                    const bool evaluated = command.word == "eval";
                    const std::string innerWord = scripted ? std::string() : command.word;
                    command = {};
                    // "eval" runs its text in this shell, with what the shell
                    // holds; any other inner text runs in a program that gets
                    // what is exported to it.
                    ShellVariables inherits = ShellVariables::of(lefthookConfig);
                    if (evaluated && lefthookConfig == place.lefthookConfig.passed()) inherits = place.lefthookConfig;
                    const bool fullShell = evaluated ? place.fullShell : innerWord == "bash" || innerWord == "zsh";
                    Place after = matchAt(*inner, depth + 1, Place{here, {}, std::move(inherits), fullShell}, out);
                    if (own) out.add(std::move(*own), here);
                    // Its folder changes and what it sets stay; as the last
                    // command of a pipeline it runs in this shell in zsh only.
                    if (evaluated && piped && last) place.lefthookConfig.join(after.lefthookConfig);
                    if (evaluated && !piped && !(last && ending.background)) {
                        place.lefthookConfig = std::move(after.lefthookConfig);
                        if (!(after.folder == here)) {
                            place.folder = std::move(after.folder);
                            moved = moved || !(place.folder == start.folder);
                        }
                    }
                    continue;
                }
            }
            if (auto found = classified(command, environment)) {
                if (!lefthookConfig.empty() && (found->kind == Kind::git || command.word == "lefthook" ||
                                                std::ranges::find(command.args, "lefthook") != command.args.end() ||
                                                runsPackageScript(command, *found))) {
                    // One trigger for each value the command may get.
                    const RepoTrigger copy = lefthookConfig.size() > 1 ? *found : RepoTrigger{};
                    out.add(std::move(*found), here, lefthookConfig.front());
                    for (std::size_t i = 1; i < lefthookConfig.size(); ++i) out.add(copy, here, lefthookConfig[i]);
                } else {
                    out.add(std::move(*found), here);
                }
            }
        }
        if (part.ends) {
            if (conditional) place.lefthookConfig.join(entering);
            nextConditional = ending.condition;
        }
        return true;
    };
    const ShellScan::Walked scan = ShellScan::eachStatement(flat, matchStatement);
    if (!out.done()) {
        const std::size_t total = scan.substitutions.size();
        const std::size_t before = placedSubstitutions <= total ? total - placedSubstitutions : 0;
        for (std::size_t i = 0; i < before && !out.done(); ++i)
            matchAt(scan.substitutions[i], depth + 1, from(start.folder), out);
        for (const auto& text : scan.commentTails) {
            if (out.done()) break;
            matchAt(text, depth + 1, from(moved ? Folder::lost() : start.folder), out);
        }
    }
    return place;
}

std::vector<RepoTrigger> collect(std::string_view line, bool firstOnly, const Inherited& inherited, bool typed) {
    TextPool pool;
    struct Using {
        explicit Using(TextPool& p) { linePool = &p; }
        ~Using() { linePool = nullptr; }
        Using(const Using&) = delete;
        Using& operator=(const Using&) = delete;
    } using_(pool);
    Collector out(firstOnly);
    // In the shell's environment, the variable is exported; outside it, the
    // shell may still hold a value it did not export.
    ShellVariable variable{{}, false};
    if (inherited.lefthookConfig) variable = {sharedText(*inherited.lefthookConfig), true};
    matchAt(line, 0, Place{Folder{}, {}, ShellVariables{{std::move(variable)}}, typed}, out);
    return out.take();
}

}  // namespace

std::optional<RepoTrigger> match(std::string_view line) {
    auto found = collect(line, true, {}, false);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::vector<RepoTrigger> matchAll(std::string_view line) { return collect(line, false, {}, false); }

std::vector<RepoTrigger> matchAll(std::string_view line, const Inherited& inherited) {
    return collect(line, false, inherited, true);
}


const WordSet& firstWords() {
    static const WordSet s = [] {
        WordSet out = set({"npm", "pnpm", "yarn", "bun", "yarnpkg"});
        for (const auto w : {"deno",   "node",   "tsx",    "ts-node",        "python", "pip",    "pip3", "uv",
                             "poetry", "pipenv", "pytest", "make",           "gmake",  "cargo",  "gradle",
                             "gradlew", "mvn",   "mvnw",   "go",             "docker", "docker-compose",
                             "just",   "sh",     "bash",   "zsh",            "eval",   "corepack", "pre-commit",
                             "lefthook", "source"})
            out.emplace(w);
        for (const auto& w : agentLaunchers()) out.insert(w);
        for (const auto& w : packageRunners()) out.insert(w);
        for (const auto& w : editorLaunchers()) out.insert(w);
        return out;
    }();
    return s;
}

std::vector<std::string> sorted(const WordSet& words) {
    std::vector<std::string> out(words.begin(), words.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::string flattenSubshells(std::string_view line) { return flatten(line, nullptr); }

bool isRemoteRepository(std::string_view repository) {
    if (repository.starts_with("file://")) return false;
    if (repository.find("://") != std::string_view::npos) return true;
    // git's host:path form: a colon before any slash.
    const std::size_t colon = repository.find(':');
    return colon != std::string_view::npos && repository.find('/') > colon;
}

std::string joinDirectory(const std::optional<std::string>& earlier, std::string_view next) {
    if (!earlier || next.starts_with('/') || next.starts_with('~')) return std::string(next);
    std::string out = *earlier;
    if (!out.ends_with('/')) out.push_back('/');
    out += next;
    return out;
}

}  // namespace tarnu::RepoTriggers
