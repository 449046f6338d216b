#include "rules/project-files/repo_triggers.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <unordered_map>

#include "core/foundation/editor_profile.h"
#include "core/foundation/unicode.h"
#include "rules/shell/shell_scan.h"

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

const std::unordered_map<std::string, JSManager, CommandWord::WordHash, std::equal_to<>>& managers() {
    static const auto table = [] {
        std::unordered_map<std::string, JSManager, CommandWord::WordHash, std::equal_to<>> m;
        m.emplace("npm", JSManager{
                             .install = set({"install", "i", "in", "ins", "inst", "insta", "instal", "isnt", "isnta",
                                             "isntal", "isntall", "add", "ci", "clean-install", "ic", "install-clean",
                                             "isntall-clean", "install-test", "it", "install-ci-test", "cit",
                                             "update", "up", "upgrade", "udpate", "rebuild", "rb"}),
                             .builtin = {},
                             .unknownRunsScript = false,
                             .bareInstalls = false,
                             .valueFlags = set({"-w", "--workspace", "-C", "--prefix", "--loglevel", "--userconfig",
                                                "--globalconfig", "--registry", "--cache", "--tag", "--omit",
                                                "--include", "--install-strategy", "--otp", "--scope",
                                                "--script-shell", "--cpu", "--os", "--libc"}),
                         });
        m.emplace("pnpm",
                  JSManager{
                      .install = set({"install", "i", "add", "update", "up", "upgrade", "rebuild", "rb",
                                      "install-test", "it"}),
                      .builtin = set({"help",    "store",  "config",   "c",      "list",        "ls",
                                      "ll",      "la",     "why",      "outdated", "audit",     "view",
                                      "info",    "show",   "whoami",   "login",  "logout",      "env",
                                      "setup",   "licenses", "root",   "bin",    "prune",       "remove",
                                      "rm",      "uninstall", "un",    "unlink", "fetch",       "pack",
                                      "publish", "doctor", "init",     "self-update", "approve-builds"}),
                      .unknownRunsScript = true,
                      .bareInstalls = false,
                      .valueFlags = set({"-C", "--dir", "--filter", "-F", "--filter-prod", "--reporter", "--loglevel",
                                         "--store-dir", "--virtual-store-dir", "--modules-dir",
                                         "--workspace-concurrency", "--registry"}),
                  });
        m.emplace("yarn", JSManager{
                              .install = set({"install", "add", "up", "upgrade", "upgrade-interactive", "rebuild"}),
                              .builtin = set({"help", "config", "info", "list", "why", "outdated", "audit", "login",
                                              "logout", "cache", "policies", "set", "plugin", "npm", "init",
                                              "global", "remove", "owner", "team", "tag", "version", "versions",
                                              "licenses", "explain"}),
                              .unknownRunsScript = true,
                              .bareInstalls = true,
                              .valueFlags = set({"--cwd", "--modules-folder", "--cache-folder", "--network-timeout",
                                                 "--mutex", "--registry"}),
                          });
        m.emplace("bun", JSManager{
                             .install = set({"install", "i", "add", "a", "update"}),
                             .builtin = set({"help", "upgrade", "init", "repl", "pm", "outdated", "remove", "rm",
                                             "link", "unlink", "publish", "patch", "audit", "info", "why",
                                             "completions"}),
                             .unknownRunsScript = true,
                             .bareInstalls = false,
                             .valueFlags = set({"--cwd", "--filter", "-F", "--config", "-c", "--cache-dir",
                                                "--backend", "--registry"}),
                         });
        return m;
    }();
    return table;
}

const WordSet& npmScriptWords() {
    static const WordSet s = set({"run", "run-script", "rum", "urn", "start", "test", "tst", "t", "restart", "stop",
                                  "exec", "x", "pack", "publish"});
    return s;
}
const WordSet& npmInitialisers() {
    static const WordSet s = set({"create", "init", "innit"});
    return s;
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
const WordSet& gitValueOptions() {
    static const WordSet s =
        set({"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--config-env", "--super-prefix"});
    return s;
}
const WordSet& gitQuietSubcommands() {
    static const WordSet s = set({"clone", "init", "help", "version"});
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
    static const WordSet s = set({"build", "b", "run", "r", "test", "t", "check", "c", "clippy", "bench", "install"});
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

std::vector<std::string_view> positionals(const Args& args) {
    std::vector<std::string_view> out;
    for (const auto& a : args)
        if (!isOption(a)) out.push_back(a);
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

// pip-style arguments that install code from the project: "install" first,
// then an editable, a requirements file or a local path.
bool installsLocalCode(const Args& args, std::size_t from = 0) {
    std::size_t i = from;
    while (i < args.size() && isOption(args[i])) ++i;
    if (i >= args.size() || args[i] != "install") return false;
    for (std::size_t k = from; k < args.size(); ++k) {
        const std::string_view a = args[k];
        if (a == "-e" || a == "--editable" || a == "-r" || a == "--requirement" || a == ".") return true;
        if (a.starts_with("./") || a.starts_with("../") || a.starts_with("/")) return true;
        if (a.starts_with("-r") && a.size() > 2) return true;
    }
    return false;
}

RepoTrigger trigger(Kind kind, std::string command, std::optional<std::string> directory = std::nullopt) {
    return RepoTrigger{.kind = kind, .command = std::move(command), .directory = std::move(directory)};
}

std::optional<RepoTrigger> javaScriptManager(const std::string& word, const JSManager& m, const Args& args) {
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
    if (m.install.contains(*sub)) return trigger(Kind::install, word, std::move(directory));
    if (word == "npm") {
        bool startsPackage = false;
        if (npmInitialisers().contains(*sub)) {
            const auto positional = positionals(args);
            const auto it = std::find(positional.begin(), positional.end(), *sub);
            startsPackage = it != positional.end() && it + 1 != positional.end();
        }
        if (startsPackage || npmScriptWords().contains(*sub)) return trigger(Kind::run, word, std::move(directory));
        return std::nullopt;
    }
    if (m.builtin.contains(*sub) || !m.unknownRunsScript) return std::nullopt;
    return trigger(Kind::run, word, std::move(directory));
}

std::optional<RepoTrigger> git(const Args& args) {
    std::optional<std::string> directory;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& a = args[i];
        if (gitValueOptions().contains(a)) {
            if (a == "-C" && i + 1 < args.size()) directory = joinDirectory(directory, args[i + 1]);
            i += 2;
            continue;
        }
        if (isOption(a)) {
            ++i;
            continue;
        }
        if (gitQuietSubcommands().contains(a)) return std::nullopt;
        Kind kind = Kind::gitConfig;
        if (gitHookSubcommands().contains(a)) {
            kind = Kind::git;
            if (a == "worktree") {
                const auto later = std::find_if(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end(),
                                                [](const std::string& w) { return !isOption(w); });
                if (later == args.end() || *later != "add") kind = Kind::gitConfig;
            }
        }
        return trigger(kind, "git " + a, std::move(directory));
    }
    return std::nullopt;
}

std::optional<RepoTrigger> python(const std::string& word, const Args& args,
                                  const std::vector<std::string_view>& positional) {
    if (std::find(args.begin(), args.end(), "-c") != args.end()) return std::nullopt;
    static const WordSet moduleOption = set({"-m"});
    const std::optional<std::string> module = optionValue(args, moduleOption);
    if (module && *module == "pip") {
        const auto m = std::find(args.begin(), args.end(), "-m");
        const std::size_t from = m == args.end() ? args.size() : static_cast<std::size_t>(m - args.begin()) + 2;
        if (from < args.size() && installsLocalCode(args, from)) return trigger(Kind::install, word);
        return std::nullopt;
    }
    if (module) {
        if (pythonToolModules().contains(*module)) return std::nullopt;
        return trigger(Kind::run, word);
    }
    if (positional.empty()) return std::nullopt;
    if (positional.front().ends_with("setup.py")) return trigger(Kind::install, word);
    return trigger(Kind::run, word);
}

std::optional<RepoTrigger> classify(const CommandWord::Command& command) {
    const std::string& word = command.word;
    const Args& args = command.args;
    const auto positional = positionals(args);
    if (positional.empty() &&
        std::any_of(args.begin(), args.end(), [](const std::string& a) { return helpOptions().contains(a); }))
        return std::nullopt;
    const std::string_view first = firstPositional(positional);

    if (const JSManager* m = manager(word)) return javaScriptManager(word, *m, args);
    if (word == "git") return git(args);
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
    if (word == "pip" || word == "pip3") {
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
        if (first == "run") return trigger(Kind::run, word);
        return std::nullopt;
    }
    if (packageRunners().contains(word)) {
        if (!positional.empty()) return trigger(Kind::run, word);
        return std::nullopt;
    }
    if (word == "make" || word == "gmake" || word == "just")
        return trigger(Kind::build, word, optionValue(args, makeDirectoryOptions()));
    if (word == "cargo") {
        if (!positional.empty() && cargoSubcommands().contains(first)) return trigger(Kind::build, word);
        return std::nullopt;
    }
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
    if (word == "claude" || word == "gemini") return trigger(Kind::agent, word);
    if (word == "sh" || word == "bash" || word == "zsh") {
        if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return isCommandCluster(a); }))
            return std::nullopt;
        if (!positional.empty()) return trigger(Kind::run, word);
        return std::nullopt;
    }
    if (command.typed.starts_with("./")) return trigger(Kind::run, command.typed);
    return std::nullopt;
}

// The command text an "eval", "corepack" or shell "-c" stage runs.
std::optional<std::string> innerCommand(const CommandWord::Command& command) {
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

RepoTrigger applyDirectory(RepoTrigger found, const std::optional<std::string>& tracked) {
    if (!found.directory)
        found.directory = tracked;
    else if (tracked)
        found.directory = joinDirectory(tracked, *found.directory);
    return found;
}

std::optional<RepoTrigger> matchAt(std::string_view line, int depth) {
    const ShellScan scan(flattenSubshells(line));
    std::optional<std::string> tracked;
    for (const auto& statement : scan.statements) {
        for (const auto& stage : statement) {
            CommandWord::Command command = CommandWord::command(CommandWord::words(stage.text));
            if (command.word == "cd") {
                std::string target = "~";
                if (!command.args.empty()) {
                    const auto it = std::find_if(command.args.begin(), command.args.end(),
                                                 [](const std::string& a) { return !isOption(a); });
                    // "cd -" or "cd -P" alone: the folder can no longer be known.
                    if (it == command.args.end()) return std::nullopt;
                    target = *it;
                }
                tracked = joinDirectory(tracked, target);
                continue;
            }
            if (depth < maxDepth) {
                if (auto inner = innerCommand(command)) {
                    // What the stage is by itself is taken first, so that its
                    // words are let go before the deeper level is read: an
                    // "eval eval …" line would otherwise hold one word list
                    // a level.
                    std::optional<RepoTrigger> own = classify(command);
                    command = {};
                    if (auto found = matchAt(*inner, depth + 1)) return applyDirectory(std::move(*found), tracked);
                    if (own) return applyDirectory(std::move(*own), tracked);
                    continue;
                }
            }
            if (auto found = classify(command)) return applyDirectory(std::move(*found), tracked);
        }
    }
    if (depth < maxDepth) {
        for (const auto& text : scan.substitutions)
            if (auto found = matchAt(text, depth + 1)) return found;
        for (const auto& text : scan.commentTails)
            if (auto found = matchAt(text, depth + 1)) return found;
    }
    return std::nullopt;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<RepoTrigger> match(std::string_view line) { return matchAt(line, 0); }

const JSManager* manager(std::string_view word) {
    const auto& table = managers();
    const auto it = table.find(word);
    return it == table.end() ? nullptr : &it->second;
}

const WordSet& firstWords() {
    static const WordSet s = [] {
        WordSet out = set({"npm", "pnpm", "yarn", "bun"});
        for (const auto w : {"deno",   "node",   "tsx",    "ts-node",        "python", "pip",    "pip3", "uv",
                             "poetry", "pipenv", "pytest", "make",           "gmake",  "cargo",  "gradle",
                             "gradlew", "mvn",   "mvnw",   "go",             "docker", "docker-compose",
                             "just",   "claude", "gemini", "sh",             "bash",   "zsh",    "eval",
                             "corepack"})
            out.emplace(w);
        for (const auto& w : packageRunners()) out.insert(w);
        for (const auto& w : editorLaunchers()) out.insert(w);
        return out;
    }();
    return s;
}

const WordSet& gitHookSubcommands() {
    static const WordSet s = set({"commit", "merge", "pull", "checkout", "switch", "rebase", "push", "am",
                                  "cherry-pick", "revert", "worktree"});
    return s;
}

std::vector<std::string> sorted(const WordSet& words) {
    std::vector<std::string> out(words.begin(), words.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::string flattenSubshells(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    char quote = 0;
    bool escaped = false;
    std::size_t open = 0;
    std::string_view previous;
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
            if (previous == "$" || open > 0) ++open;
            else copy = ";";
        } else if (c == ")") {
            if (open > 0) --open;
            else copy = ";";
        }
        out += copy;
        previous = c;
    };
    // Every character that matters here is ASCII, and in ASCII text each
    // byte is one character (a CR LF pair is one, but neither byte matters).
    if (isAscii(line)) {
        for (std::size_t i = 0; i < line.size(); ++i) step(line.substr(i, 1));
    } else {
        for (const std::string_view c : unicode::characters(line)) step(c);
    }
    return out;
}

std::string joinDirectory(const std::optional<std::string>& earlier, std::string_view next) {
    if (!earlier || next.starts_with('/') || next.starts_with('~')) return std::string(next);
    std::string out = *earlier;
    if (!out.ends_with('/')) out.push_back('/');
    out += next;
    return out;
}

}  // namespace tarnu::RepoTriggers
