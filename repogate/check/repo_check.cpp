// The check of one typed command, the user's trust, and the watchdog's
// answer.
#include "repogate/check/repo_check.h"
#include "repogate/verdicts/repo_gate_strings.h"
#include "core/base/canonical_path.h"
#include "core/base/ascii_case.h"
#include "repo/collectors/cargo_config.h"
#include "repo/git/git_config.h"
#include "repo/git/hook_manager_configs.h"
#include "rules/project-files/pip_requirements.h"
#include "rules/project-files/shell_words.h"
#include "rules/project-files/repo_triggers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tarnu {

namespace {

using Level = PasteVerdict::Level;

Level levelOf(const RepoVerdict& verdict, const std::optional<RepoTrigger>& trigger) {
    if (verdict.hasUncheckedRunInput()) return Level::hold;
    const RiskLevel risk = RepoCheck::riskFor(verdict, trigger);
    if (risk == RiskLevel::high) return Level::hold;
    if (risk == RiskLevel::medium || RepoCheck::projectionFor(verdict, trigger)) return Level::caution;
    return Level::ok;
}

bool isGitKind(const std::optional<RepoTrigger>& trigger) {
    return trigger && (trigger->kind == RepoTrigger::Kind::git || trigger->kind == RepoTrigger::Kind::gitConfig);
}

std::optional<FileURL> folderURL(const std::string& path) {
    const auto url = FileURL::fromPath(path, true);
    if (!url) return std::nullopt;
    return url->standardized();
}

std::string appended(const FileURL& folder, std::string_view rest) {
    std::string path = folder.path();
    if (!path.ends_with('/')) path += '/';
    path += rest;
    return path;
}

// A command outside git whose project version answers it with a caution,
// as the user was shown it: such a caution can always be allowed.
bool isCautionFor(const RepoVerdict& verdict, const RepoTrigger& trigger) {
    if (isGitKind(trigger)) return false;
    return levelOf(verdict, trigger) == Level::caution;
}

// A hold for code the check could not read: one unchecked finding with its
// reason and the gap that names what was not read.
RepoCheckOutcome uncheckedHold(const FileURL& cwd, const RepoTrigger& trigger, std::int64_t rulesVersion,
                               std::string reason, std::string gap) {
    Finding unchecked;
    unchecked.kind = FindingKind::repoUncheckedRunPath;
    unchecked.risk = RiskLevel::medium;
    unchecked.title = "Project runs code the scan could not fully read";
    unchecked.facts.reason = std::move(reason);
    RepoCheckOutcome out;
    out.level = Level::hold;
    out.trigger = trigger;
    out.verdict = RepoVerdict::make({
        .root = cwd.standardized(),
        .rulesVersion = rulesVersion,
        .fingerprint = "",
        .watched = {},
        .risk = RiskLevel::medium,
        .findings = {unchecked},
        .incomplete = true,
        .skipped = {std::move(gap)},
        .stable = false,
        .scannedAt = RepoVerdict::scanTime(std::chrono::system_clock::now()),
    });
    return out;
}

// The project path of the configuration a pre-commit command names: from
// the folder the command runs in, else, as pre-commit takes a path that is
// not there, from the project's top; none when it leads out of the project.
std::optional<std::string> namedConfiguration(const std::string& base, const std::string& named, const FileURL& root,
                                              const FileURL& home) {
    namespace fs = std::filesystem;
    const auto full = [&](const std::string& from) {
        if (named.starts_with('/')) return fs::path(named).lexically_normal();
        if (named == "~" || named.starts_with("~/")) return fs::path(appended(home, std::string_view(named).substr(
                                                                                      std::min<std::size_t>(2, named.size()))))
                                                         .lexically_normal();
        return (fs::path(from) / named).lexically_normal();
    };
    fs::path path = full(base);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) path = full(root.path());
    std::string top = fs::path(root.path()).lexically_normal().string();
    while (top.size() > 1 && top.ends_with('/')) top.pop_back();
    const std::string text = path.string();
    if (!text.starts_with(top + "/") || text.size() == top.size() + 1) return std::nullopt;
    return text.substr(top.size() + 1);
}

// The project path of the file LEFTHOOK_CONFIG names: lefthook takes a
// relative one from the project's top. None outside the project, or for a
// value an expansion makes.
std::optional<std::string> namedLefthookConfiguration(const std::string& named, const FileURL& root,
                                                      const FileURL& home) {
    if (named.find_first_of("$`") != std::string::npos) return std::nullopt;
    return namedConfiguration(root.path(), named, root, home);
}

// The project path of the ".pre-commit-hooks.yaml" of the repository
// `pre-commit try-repo` takes its hooks from, a folder named from the
// folder the command runs in ("" for the project's top, a "file://" address
// as its path). None for a folder outside the project or a name an
// expansion makes; "-" for a repository named by a remote address, whose
// hooks are not the project's.
std::optional<std::string> tryRepoHooksFile(const std::string& base, std::string named, const FileURL& root,
                                            const FileURL& home) {
    namespace fs = std::filesystem;
    if (named.empty() || named.find_first_of("$`") != std::string::npos) return std::nullopt;
    if (RepoTriggers::isRemoteRepository(named)) return "-";
    if (named.starts_with("file://")) named.erase(0, 7);
    fs::path path;
    if (named.starts_with('/')) path = named;
    else if (named == "~" || named.starts_with("~/"))
        path = appended(home, std::string_view(named).substr(std::min<std::size_t>(2, named.size())));
    else path = fs::path(base) / named;
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    std::string top = fs::path(root.path()).lexically_normal().string();
    while (top.size() > 1 && top.ends_with('/')) top.pop_back();
    const std::string file(HookManagerConfigs::preCommitHooksFile);
    if (text == top) return file;
    if (!text.starts_with(top + "/")) return std::nullopt;
    return text.substr(top.size() + 1) + "/" + file;
}

// The largest settings or requirements file the check reads.
constexpr std::int64_t settingsFileLimit = 2'097'152;

// How pre-commit installs the repository whose hook list is `hooksFile` (a
// project path) for the hooks' languages (only `hook`'s, when the line
// names one): for python and node, the lines that install it as pre-commit
// does (`python -m pip install .` and `npm install .` in the repository's
// folder, which its clone mirrors) with the hooks' additional dependencies
// after it, as pip and npm read them there; `unread` when a language's
// install builds or runs the repository's files by a tool no judge here
// reads as pre-commit runs it, naming what it could not read (the
// repository, or a dependency whose path climbs out of the clone or starts
// at the home folder). Nothing when the list cannot be read: its judgement
// holds it.
struct RepositoryInstalls {
    std::vector<std::string> lines{};
    std::optional<std::string> unread{};
};

RepositoryInstalls repositoryInstalls(const FileURL& root, const std::string& hooksFile,
                                      const std::string& repository, const std::optional<std::string>& hook) {
    std::string top = root.path();
    while (top.size() > 1 && top.ends_with('/')) top.pop_back();
    const std::string full = top + "/" + hooksFile;
    const auto text = GitConfig::readRegularFile(full, settingsFileLimit);
    if (!text) return {};
    const std::string folder = full.substr(0, full.size() - HookManagerConfigs::preCommitHooksFile.size() - 1);
    const HookManagerConfigs::Reading reading = HookManagerConfigs::preCommitHooks(*text, "", hook);
    RepositoryInstalls out;
    for (const std::string& language : reading.installs) {
        if (language != "python" && language != "node") {
            if (!out.unread) out.unread = repository;
            continue;
        }
        std::string line = "cd " + ShellWords::quoted(folder) + " && " +
                           (language == "python" ? "python -m pip install ." : "npm install .");
        for (const HookManagerConfigs::Reading::Dependency& d : reading.dependencies) {
            if (!d.language.empty() && d.language != language) continue;
            if (d.place == HookManagerConfigs::Reading::Dependency::Place::unknown && !out.unread) out.unread = d.word;
            line.append(" ").append(ShellWords::quoted(d.word));
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

// Whether a program "git-NAME" is there for git to run in place of an
// alias of that name (git tries one before its aliases): in the folders of
// git's own programs or of the search path, a relative one taken from the
// folder the command runs in.
bool dashedProgram(std::string_view name, const std::string& folder) {
    std::vector<std::string> places = {"/usr/lib/git-core", "/usr/libexec/git-core", "/usr/local/libexec/git-core",
                                       "/opt/homebrew/libexec/git-core", "/Library/Developer/CommandLineTools/usr/libexec/git-core",
                                       "/Applications/Xcode.app/Contents/Developer/usr/libexec/git-core"};
    if (const char* exec = std::getenv("GIT_EXEC_PATH")) places.emplace_back(exec);
    const char* path = std::getenv("PATH");
    // Without a search path the shell looks in its own default folders.
    std::string_view rest = path ? std::string_view(path) : std::string_view("/usr/bin:/bin");
    for (;;) {
        const std::size_t colon = rest.find(':');
        places.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    for (std::string place : places) {
        if (place.empty()) place = ".";
        if (!place.starts_with('/')) place = folder + "/" + place;
        const std::string program = place + "/git-" + std::string(name);
        struct stat st {};
        if (::stat(program.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return true;
    }
    return false;
}

// What cargo's settings files say a word of the command line is.
struct CargoAlias {
    enum class Kind { none, found, unknown };
    Kind kind = Kind::none;
    std::vector<std::string> words{};
};

// The alias `name` of the settings files cargo reads for a command run in
// `folder`: ".cargo/config" (or else ".cargo/config.toml") of the folder
// and of each folder above it, then of cargo's home, the nearest first. A
// string of a nearer file stands over a farther one; arrays of several
// files are joined by cargo, and with a file that cannot be read, a value
// cargo refuses, or the alias set in the environment, the word is not
// known.
CargoAlias cargoAlias(const std::string& folder, std::string_view name, const FileURL& home) {
    namespace fs = std::filesystem;
    std::string variable = "CARGO_ALIAS_";
    for (const char c : name) variable.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c == '-' ? '_' : c);
    if (std::getenv(variable.c_str())) return {CargoAlias::Kind::unknown};
    std::vector<fs::path> dirs;
    for (fs::path at = fs::path(folder).lexically_normal();; at = at.parent_path()) {
        dirs.push_back(at / ".cargo");
        if (at == at.parent_path() || at.empty()) break;
    }
    const char* cargoHome = std::getenv("CARGO_HOME");
    const fs::path homeDir = cargoHome && *cargoHome ? fs::path(cargoHome) : fs::path(home.path()) / ".cargo";
    if (std::find(dirs.begin(), dirs.end(), homeDir.lexically_normal()) == dirs.end()) dirs.push_back(homeDir);
    std::vector<CargoConfig::Alias> found;
    for (const fs::path& dir : dirs) {
        std::optional<fs::path> file;
        for (const char* leaf : {"config", "config.toml"}) {
            struct stat st {};
            const fs::path candidate = dir / leaf;
            if (::lstat(candidate.c_str(), &st) == 0) {
                file = candidate;
                break;
            }
            if (errno != ENOENT && errno != ENOTDIR) return {CargoAlias::Kind::unknown};
        }
        if (!file) continue;
        const auto text = GitConfig::readRegularFile(file->string(), settingsFileLimit);
        if (!text) return {CargoAlias::Kind::unknown};
        const CargoConfig::Aliases read = CargoConfig::aliases(*text);
        if (!read.unread.empty()) return {CargoAlias::Kind::unknown};
        for (const CargoConfig::Alias& alias : read.aliases) {
            if (alias.name != name) continue;
            if (alias.unread) return {CargoAlias::Kind::unknown};
            found.push_back(alias);
        }
    }
    if (found.empty()) return {};
    if (found.size() > 1 && std::any_of(found.begin(), found.end(), [](const auto& a) { return a.array; }))
        return {CargoAlias::Kind::unknown};
    if (found.front().words.empty()) return {CargoAlias::Kind::unknown};
    return {CargoAlias::Kind::found, found.front().words};
}

// git stops following aliases long before this; a line's aliases are
// looked up at most this many times, the rest answered by the whole project.
constexpr int deepestAlias = 16;

}  // namespace

struct RepoCheck::Found {
    std::optional<RepoTrigger> trigger;
    FileURL root;
};

std::optional<RepoCheck::Place> RepoCheck::place(const FileURL& cwd, const std::optional<RepoTrigger>& trigger) const {
    // The folder the command runs in.
    std::optional<FileURL> folder = cwd.standardized();
    if (trigger && trigger->folderUnknown) return Place{std::nullopt};
    if (trigger && trigger->directory && !trigger->directory->empty()) {
        const std::string& named = *trigger->directory;
        if (named == "~") {
            folder = folderURL(home.path());
        } else if (named.starts_with("~/")) {
            folder = folderURL(appended(home, std::string_view(named).substr(2)));
        } else if (named.starts_with('/')) {
            folder = folderURL(named);
        } else {
            folder = folderURL(appended(cwd, named));
        }
        // A folder the line names that is not there yet (made by a clone
        // earlier in the line, say) holds what no check has seen.
        struct stat st {};
        if (!folder || ::stat(folder->path().c_str(), &st) != 0) return Place{std::nullopt};
        // An editor opened on a file (a workspace file) opens its folder's
        // project.
        if (trigger->kind == RepoTrigger::Kind::editor && S_ISREG(st.st_mode)) {
            std::string parent = folder->path();
            while (parent.size() > 1 && parent.ends_with('/')) parent.pop_back();
            parent.resize(parent.rfind('/') == 0 ? 1 : parent.rfind('/'));
            folder = folderURL(parent);
        }
    }
    if (folder && isGitKind(trigger)) folder = RepoGitHooks::top(*folder, home);
    // lefthook and pre-commit read their configuration at the top of the
    // work tree they are run in, whatever folder of it they are typed in.
    if (folder && trigger && (trigger->command == "lefthook" || trigger->command == "pre-commit")) {
        if (auto top = RepoGitHooks::top(*folder, home)) folder = std::move(top);
    }
    if (!folder) return std::nullopt;
    // The check's own use of the root closure, without the admission.
    auto root = scanning.root(*folder);
    if (!root) return std::nullopt;
    return Place{std::move(*root)};
}

std::vector<RepoTrigger> RepoCheck::triggers(const std::optional<std::string>& commandLine) const {
    if (!commandLine || !match_) return {};
    return match_(*commandLine);
}

std::vector<RepoTrigger> RepoCheck::withAliases(const FileURL& cwd, std::vector<RepoTrigger> found) const {
    int lookups = 0;
    return withAliases(cwd, std::move(found), 0, lookups);
}

std::vector<RepoTrigger> RepoCheck::withAliases(const FileURL& cwd, std::vector<RepoTrigger> found, int depth,
                                                int& lookups) const {
    if (!match_) return found;
    std::vector<RepoTrigger> out;
    const auto add = [&out](RepoTrigger trigger) {
        if (std::find(out.begin(), out.end(), trigger) == out.end()) out.push_back(std::move(trigger));
    };
    for (RepoTrigger& trigger : found) {
        const std::vector<std::string>& words = trigger.aliasWords;
        const std::size_t at = trigger.aliasWordAt;
        if (words.empty() || at >= words.size() || trigger.folderUnknown || depth >= deepestAlias ||
            lookups == deepestAlias) {
            // Not read: the whole project answers.
            trigger.onlyAsAlias = false;
            add(std::move(trigger));
            continue;
        }
        ++lookups;
        const std::string folder = commandFolder(cwd, trigger);
        if (trigger.command == "cargo") {
            const CargoAlias alias = cargoAlias(folder, words[at], home);
            if (alias.kind == CargoAlias::Kind::none) {
                // No alias: cargo's built-in one, or a program of the user's.
                if (!trigger.onlyAsAlias) add(std::move(trigger));
                continue;
            }
            if (alias.kind == CargoAlias::Kind::unknown) {
                trigger.onlyAsAlias = false;
                add(std::move(trigger));
                continue;
            }
            std::string line = "cd " + ShellWords::quoted(folder) + " && cargo";
            for (std::size_t i = 0; i < at; ++i) line += ' ' + ShellWords::quoted(words[i]);
            for (const std::string& word : alias.words) line += ' ' + ShellWords::quoted(word);
            for (std::size_t i = at + 1; i < words.size(); ++i) line += ' ' + ShellWords::quoted(words[i]);
            for (RepoTrigger& runs : withAliases(cwd, match_(line), depth + 1, lookups)) add(std::move(runs));
            continue;
        }
        const auto folderAt = folderURL(folder);
        const auto top = folderAt ? RepoGitHooks::top(*folderAt, home) : std::nullopt;
        const auto aliases = top && scanning.gitAliases ? (*scanning.gitAliases)(*top) : std::nullopt;
        // The last setting of the name stands.
        std::optional<std::string> value;
        if (aliases) {
            const std::string name = asciiLower(words[at]);
            for (const auto& [key, text] : *aliases)
                if (key == name) value = text;
        }
        if (!value || dashedProgram(words[at], folder)) {
            add(std::move(trigger));
            continue;
        }
        std::string line;
        if (value->starts_with('!')) {
            // The shell runs it at the top of the work tree with the words
            // after the alias; git's own options before it would reach it
            // as settings, which are not read here.
            bool plain = true;
            for (std::size_t i = 0; i < at && plain; ++i) {
                if (words[i] == "-C") ++i;
                else plain = words[i] == "--no-pager" || words[i] == "-p" || words[i] == "--paginate" || words[i] == "-P";
            }
            if (!plain) {
                add(std::move(trigger));
                continue;
            }
            line = "cd " + ShellWords::quoted(top->path()) + " && " + value->substr(1);
        } else {
            const auto expansion = ShellWords::split(*value, ShellWords::Splitter::git);
            if (!expansion || expansion->empty()) {
                add(std::move(trigger));
                continue;
            }
            // The folder of "-C" is the trigger's folder already.
            line = "cd " + ShellWords::quoted(folder) + " && git";
            for (std::size_t i = 0; i < at; ++i) {
                if (words[i] == "-C") ++i;
                else line += ' ' + ShellWords::quoted(words[i]);
            }
            for (const std::string& word : *expansion) line += ' ' + ShellWords::quoted(word);
        }
        for (std::size_t i = at + 1; i < words.size(); ++i) line += ' ' + ShellWords::quoted(words[i]);
        for (RepoTrigger& runs : withAliases(cwd, match_(line), depth + 1, lookups)) add(std::move(runs));
    }
    return out;
}

RepoCheck::Outcome RepoCheck::check(const FileURL& cwd, const std::optional<std::string>& commandLine, bool unread,
                                    const WillCheck& willCheck, const Extending& extending) const {
    Outcome answer = evaluate(cwd, commandLine, willCheck, extending);
    if (unread && commandLine) {
        if (answer.level != Level::hold) {
            // The cut text may hide another command: the whole project answers too.
            Outcome whole = evaluate(cwd, std::nullopt, willCheck, extending);
            if (whole.level > answer.level) answer = std::move(whole);
        }
        answer.unread = answer.level != Level::ok;
    }
    // A hold promises trust for later runs only where it can be recorded.
    if (answer.level == Level::hold) answer.trustUnrecordable = !cache.canRecordTrust();
    return answer;
}

RepoCheck::Outcome RepoCheck::evaluate(const FileURL& cwd, const std::optional<std::string>& commandLine,
                                       const WillCheck& willCheck, const Extending& extending) const {
    if (!commandLine) {
        const auto found = place(cwd, std::nullopt);
        if (!found || !found->root) return Outcome::nothingToCheck();
        if (willCheck) willCheck(*found->root, std::nullopt);
        return fullPath(*found->root, std::nullopt, extending);
    }
    const std::vector<RepoTrigger> found = withAliases(cwd, triggers(commandLine));
    if (found.empty()) return Outcome::nothingToCheck();

    // Every command of the line answers; the strongest answer stands, the
    // first of equals. A project is asked once per kind of path (git
    // settings, git hooks, or its whole verdict) and part of it the command
    // runs (the hooks of one git command, an install without its scripts).
    std::optional<Outcome> best;
    std::vector<std::pair<std::string, std::string>> asked;
    for (const RepoTrigger& trigger : found) {
        std::optional<Outcome> answer;
        const auto at = place(cwd, trigger);
        // A clone runs only the hooks its template or settings bring.
        const bool onlyNamedHooks = trigger.kind == RepoTrigger::Kind::git && trigger.command == "git clone";
        if (at && !at->root) {
            answer = unknownFolder(cwd, trigger);
        } else if (at && !onlyNamedHooks) {
            std::string path = trigger.kind == RepoTrigger::Kind::git         ? "git"
                               : trigger.kind == RepoTrigger::Kind::gitConfig ? "gitConfig"
                                                                              : "";
            if (trigger.kind == RepoTrigger::Kind::git) {
                path += ' ' + trigger.command;
                path += static_cast<char>('0' + static_cast<int>(trigger.hooks));
            } else if (trigger.scriptsOff) {
                path = "scriptsOff";
            } else if (!trigger.runsHooks.empty()) {
                path = "hooks";
                for (const std::string& hook : trigger.runsHooks) path += ' ' + hook;
            }
            // pre-commit's command runs the configuration it names.
            RepoTrigger judged = trigger;
            std::optional<std::string> configuration;
            if (trigger.configuration) {
                configuration = namedConfiguration(commandFolder(cwd, trigger), *trigger.configuration, *at->root, home);
                judged.configuration = configuration.value_or(*trigger.configuration);
                path = "configuration " + judged.configuration.value_or("");
            }
            // lefthook reads the configuration LEFTHOOK_CONFIG names.
            std::optional<std::string> lefthookConfig;
            if (trigger.lefthookConfiguration) {
                lefthookConfig = namedLefthookConfiguration(*trigger.lefthookConfiguration, *at->root, home);
                path += " lefthook " + lefthookConfig.value_or(*trigger.lefthookConfiguration);
            }
            // pre-commit try-repo runs the hooks of the repository it names.
            std::optional<std::string> hooksFile;
            if (trigger.hooksRepository) {
                hooksFile = tryRepoHooksFile(commandFolder(cwd, trigger), *trigger.hooksRepository, *at->root, home);
                path += " try-repo " + hooksFile.value_or(*trigger.hooksRepository);
                if (trigger.tryRepoHook) path += " hook " + *trigger.tryRepoHook;
            }
            std::pair<std::string, std::string> key{at->root->path(), std::move(path)};
            if (std::find(asked.begin(), asked.end(), key) != asked.end()) continue;
            if (asked.size() == maxProjectsPerLine) {
                answer = unknownFolder(cwd, trigger);
            } else if (trigger.configuration && !configuration) {
                answer = uncheckedHold(cwd, trigger, scanning.rulesVersion,
                                       "runs a configuration outside the project: " + *trigger.configuration,
                                       std::string(RepoGapTokens::runInputPrefix) + *trigger.configuration);
            } else if (trigger.hooksRepository && !hooksFile) {
                const std::string named =
                    trigger.hooksRepository->empty() ? std::string("pre-commit try-repo") : *trigger.hooksRepository;
                answer = uncheckedHold(cwd, trigger, scanning.rulesVersion,
                                       "runs the hooks of a repository it could not check: " + named,
                                       std::string(RepoGapTokens::runInputPrefix) + named);
            } else if (trigger.lefthookConfiguration && !lefthookConfig) {
                answer = uncheckedHold(cwd, trigger, scanning.rulesVersion,
                                       "runs a configuration outside the project: " + *trigger.lefthookConfiguration,
                                       std::string(RepoGapTokens::runInputPrefix) + *trigger.lefthookConfiguration);
            } else {
                asked.push_back(std::move(key));
                answer = evaluateOne(*at->root, judged, willCheck, extending);
                // The default pre-commit file is the project's own, judged
                // with the project.
                const auto judgeNamed = [&](const std::optional<std::string>& path,
                                            const std::optional<RepoScanning::NamedFileJudge>& judge,
                                            const std::string& what) {
                    if (!path || answer->level == Level::hold) return;
                    Outcome named = namedFileCheck(*at->root, judged, *path, judge, what);
                    if (named.level > answer->level) answer = std::move(named);
                };
                if (configuration && *configuration != HookManagerConfigs::preCommitFile)
                    judgeNamed(configuration, scanning.judgePreCommitConfiguration, "a configuration");
                judgeNamed(lefthookConfig, scanning.judgeLefthookConfiguration, "a configuration");
                if (hooksFile && *hooksFile != "-") judgeNamed(hooksFile, scanning.judgePreCommitHooks, "hooks");
                // pre-commit installs the repository for its python and node
                // hooks: that install answers as the same install typed. The
                // other languages' installs build or run its files unread.
                if (hooksFile && *hooksFile != "-" && answer->level != Level::hold) {
                    const RepositoryInstalls installs =
                        repositoryInstalls(*at->root, *hooksFile, *trigger.hooksRepository, trigger.tryRepoHook);
                    if (installs.unread) answer = unreadLocalPackage(cwd, trigger, *installs.unread);
                    for (const std::string& line : installs.lines) {
                        if (answer->level == Level::hold) break;
                        Outcome more = evaluate(cwd, line, willCheck, extending);
                        // Answered as the command typed.
                        if (more.trigger) more.trigger = trigger;
                        if (more.level > answer->level) answer = std::move(more);
                    }
                }
            }
        }
        // The hooks folders the git command's settings name run in place of
        // the repository's own: their hooks answer too.
        if (!trigger.hooksFolders.empty() && !(at && !at->root) && !(answer && answer->level == Level::hold) &&
            (at || onlyNamedHooks)) {
            auto named = namedHooksCheck(cwd, trigger, at ? at->root : std::nullopt);
            if (named && (!answer || named->level > answer->level)) answer = std::move(named);
        }
        // The local packages the install names run their install code too.
        // They do in a folder that is no project yet as well: the folder
        // named is the package that runs its code.
        for (const std::string& local : trigger.localPackages) {
            if ((answer && answer->level == Level::hold) || (best && best->level == Level::hold)) break;
            if (at && !at->root) break;
            auto more = localPackage(cwd, trigger, local, at ? at->root : std::nullopt, asked, willCheck, extending);
            if (more && (!answer || more->level > answer->level)) answer = std::move(more);
        }
        if ((!trigger.requirementFiles.empty() || !trigger.findLinks.empty()) && !(at && !at->root) &&
            !(answer && answer->level == Level::hold) && !(best && best->level == Level::hold)) {
            auto more = pipInputs(cwd, trigger, at ? at->root : std::nullopt, asked, willCheck, extending);
            if (more && (!answer || more->level > answer->level)) answer = std::move(more);
        }
        if (!answer) continue;
        if (!best || answer->level > best->level) best = std::move(answer);
        if (best->level == Level::hold) break;
    }
    return best ? std::move(*best) : Outcome::nothingToCheck();
}

std::optional<RepoCheck::Outcome> RepoCheck::localPackage(const FileURL& cwd, const RepoTrigger& trigger,
                                                          const std::string& path,
                                                          const std::optional<FileURL>& projectRoot,
                                                          std::vector<std::pair<std::string, std::string>>& asked,
                                                          const WillCheck& willCheck, const Extending& extending) const {
    if (trigger.folderUnknown) return std::nullopt;
    // The folder the command runs in, then the path from there.
    const std::string base = commandFolder(cwd, trigger);
    std::string full;
    if (path == "~") full = home.path();
    else if (path.starts_with("~/")) full = appended(home, std::string_view(path).substr(2));
    else if (path.starts_with('/')) full = path;
    else full = (base.ends_with('/') ? base : base + "/") + path;
    const std::optional<FileURL> folder = folderURL(full);
    struct stat st {};
    if (!folder || ::stat(full.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode)) return unreadLocalPackage(cwd, trigger, path);
    if (projectRoot && folder->path() == projectRoot->standardized().path()) return std::nullopt;
    std::pair<std::string, std::string> key{folder->path(), trigger.scriptsOff ? "scriptsOff" : ""};
    if (std::find(asked.begin(), asked.end(), key) != asked.end()) return std::nullopt;
    if (asked.size() == maxProjectsPerLine) return unknownFolder(cwd, trigger);
    asked.push_back(std::move(key));
    return evaluateOne(*folder, trigger, willCheck, extending);
}

std::string RepoCheck::commandFolder(const FileURL& cwd, const RepoTrigger& trigger) const {
    std::string base = cwd.standardized().path();
    if (trigger.directory && !trigger.directory->empty()) {
        const std::string& named = *trigger.directory;
        if (named == "~") base = home.path();
        else if (named.starts_with("~/")) base = appended(home, std::string_view(named).substr(2));
        else if (named.starts_with('/')) base = named;
        else base = appended(cwd, named);
    }
    return base;
}

RepoCheck::Outcome RepoCheck::namedFileCheck(const FileURL& root, const RepoTrigger& trigger, const std::string& path,
                                             const std::optional<RepoScanning::NamedFileJudge>& judge,
                                             const std::string& what) const {
    if (!judge)
        return uncheckedHold(root, trigger, scanning.rulesVersion, "runs " + what + " it could not check: " + path,
                              std::string(RepoGapTokens::runInputPrefix) + path);
    Outcome out;
    out.verdict = (*judge)(root, path, clock_->now() + scanDeadline);
    out.level = levelOf(*out.verdict, trigger);
    out.trigger = trigger;
    return out;
}

std::optional<RepoCheck::Outcome> RepoCheck::pipInputs(const FileURL& cwd, const RepoTrigger& trigger,
                                                       const std::optional<FileURL>& projectRoot,
                                                       std::vector<std::pair<std::string, std::string>>& asked,
                                                       const WillCheck& willCheck, const Extending& extending) const {
    namespace fs = std::filesystem;
    using Named = PipRequirements::Named;
    if (trigger.folderUnknown) return std::nullopt;
    const std::string base = commandFolder(cwd, trigger);
    const fs::path top = fs::path(projectRoot ? projectRoot->path() : base).lexically_normal();
    const auto held = [&](std::string reason, const std::string& spelled) {
        return uncheckedHold(cwd, trigger, scanning.rulesVersion, std::move(reason) + spelled,
                             std::string(RepoGapTokens::runInputPrefix) + spelled);
    };
    const auto full = [&](std::string_view spelled, const fs::path& from) {
        std::string_view path = spelled;
        if (path.starts_with("file://")) path.remove_prefix(7);
        else if (path.starts_with("file:")) path.remove_prefix(5);
        if (path == "~" || path.starts_with("~/"))
            return fs::path(appended(home, path.substr(std::min<std::size_t>(2, path.size())))).lexically_normal();
        if (path.starts_with('/')) return fs::path(path).lexically_normal();
        return (from / path).lexically_normal();
    };
    const auto inside = [&](const fs::path& path) {
        const std::string text = path.string();
        std::string folder = top.string();
        while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
        return text == folder || text.starts_with(folder + "/");
    };
    // A package as a requirement names it: the path after " @ ", extras dropped.
    const auto packagePath = [](std::string value) {
        if (const std::size_t at = value.find(" @ "); at != std::string::npos) value = value.substr(at + 3);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        value = value.substr(0, value.find_first_of(" \t;"));
        if (value.ends_with(']'))
            if (const std::size_t open = value.rfind('['); open != std::string::npos) value.resize(open);
        return value;
    };
    constexpr std::size_t mostFiles = 64;
    std::vector<std::pair<fs::path, std::string>> files;  // the file, as spelled
    std::vector<fs::path> packages;
    std::vector<std::pair<fs::path, std::string>> folders;
    for (const std::string& named : trigger.requirementFiles) {
        if (named.find("://") != std::string::npos && !named.starts_with("file:"))
            return held("installs from a requirements file it could not read: ", named);
        files.emplace_back(full(named, base), named);
    }
    for (const std::string& named : trigger.findLinks) folders.emplace_back(full(named, base), named);
    std::vector<std::string> seen;
    for (std::size_t next = 0; next < files.size(); ++next) {
        const auto [file, spelled] = files[next];
        if (std::find(seen.begin(), seen.end(), file.string()) != seen.end()) continue;
        seen.push_back(file.string());
        if (seen.size() > mostFiles) return held("installs from more requirements files than one check reads: ", spelled);
        if (!inside(file)) return held("installs from a requirements file outside the project: ", spelled);
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) {
            // pip stops when a file it is given is not there.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return held("installs from a requirements file it could not read: ", spelled);
        }
        const auto text = GitConfig::readRegularFile(file.string(), settingsFileLimit);
        if (!text) return held("installs from a requirements file it could not read: ", spelled);
        const PipRequirements::Read read = PipRequirements::file(*text);
        if (read.unread) return held("installs from a requirements file it could not read: ", spelled);
        const fs::path folder = file.parent_path();
        for (const Named& named : read.named) {
            switch (named.kind) {
                case Named::Kind::requirements:
                case Named::Kind::constraints:
                    if (named.value.find("://") != std::string::npos && !named.value.starts_with("file:"))
                        return held("installs from a requirements file it could not read: ", named.value);
                    // Named from the file that names it.
                    files.emplace_back(full(named.value, folder), named.value);
                    break;
                case Named::Kind::findLinks:
                    if (!PipRequirements::isLocalLink(named.value)) break;
                    folders.emplace_back(full(named.value, folder), named.value);
                    folders.emplace_back(full(named.value, base), named.value);
                    break;
                case Named::Kind::package:
                case Named::Kind::editable: {
                    const std::string path = packagePath(named.value);
                    if (!PipRequirements::isLocal(path)) break;
                    // pip takes it from the folder it runs in; read from the
                    // file's folder too, as a list is often run from there.
                    packages.push_back(full(path, base));
                    packages.push_back(full(path, folder));
                    break;
                }
            }
        }
    }
    std::optional<Outcome> answer;
    const auto stronger = [&](std::optional<Outcome> more) {
        if (more && (!answer || more->level > answer->level)) answer = std::move(more);
        return answer && answer->level == Level::hold;
    };
    for (const fs::path& package : packages) {
        if (stronger(localPackage(cwd, trigger, package.string(), projectRoot, asked, willCheck, extending)))
            return answer;
    }
    // The archives of a folder of packages, which pip may build.
    const Instant listedBy = ContinuousClock::now() + scanDeadline;
    for (const auto& [folder, spelled] : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return held("installs a local package it could not read: ", spelled);
        }
        if (!S_ISDIR(st.st_mode)) return unreadLocalPackage(cwd, trigger, spelled);
        const RepoScanner::TerminalHookListing listing =
            RepoScanner::terminalHookListing(folder.string(), RepoScanner::terminalHookEntryLimit, listedBy);
        if (listing.cut || !listing.opened) return held("installs a local package it could not read: ", spelled);
        for (const std::string& name : listing.names) {
            if (PipRequirements::isArchive(name))
                return unreadLocalPackage(cwd, trigger, spelled + "/" + name);
        }
    }
    return answer;
}

std::optional<RepoCheck::Outcome> RepoCheck::namedHooksCheck(const FileURL& cwd, const RepoTrigger& trigger,
                                                             const std::optional<FileURL>& root) const {
    namespace fs = std::filesystem;
    const bool clone = trigger.command == "git clone";
    // git runs its hooks at the top of the work tree; a clone's template
    // is found from the folder it runs in.
    std::string base = commandFolder(cwd, trigger);
    if (!clone) {
        const auto folder = folderURL(base);
        const auto top = folder ? RepoGitHooks::top(*folder, home) : std::nullopt;
        if (!top) return std::nullopt;
        base = top->path();
    }
    const auto outside = [&](const std::string& spelled) {
        return uncheckedHold(cwd, trigger, scanning.rulesVersion, "runs hooks outside the project: " + spelled,
                             std::string(RepoGapTokens::runInputPrefix) + spelled);
    };
    const auto within = [](const fs::path& path, const fs::path& top) {
        const std::string text = path.lexically_normal().string();
        std::string folder = top.lexically_normal().string();
        while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
        return text == folder || text.starts_with(folder + "/");
    };
    const Instant listedBy = ContinuousClock::now() + scanDeadline;
    std::vector<FileURL> files;
    for (const std::string& spelled : trigger.hooksFolders) {
        if (!root) return outside(spelled);
        fs::path full;
        if (spelled == "~" || spelled.starts_with("~/")) full = appended(home, std::string_view(spelled).substr(std::min<std::size_t>(2, spelled.size())));
        else if (spelled.starts_with('/')) full = spelled;
        else full = fs::path(base) / spelled;
        full = full.lexically_normal();
        // A folder outside the project is no part of what its check read,
        // whether it is there now or not.
        if (!within(full, root->path())) return outside(spelled);
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) {
            // No such folder in the project: git finds no hook there.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return outside(spelled);
        }
        const auto real = CanonicalPath::real(full.string());
        const auto realRoot = CanonicalPath::real(root->path());
        if (!real || !realRoot || !within(*real, *realRoot)) return outside(spelled);
        if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        const RepoScanner::TerminalHookListing listing =
            RepoScanner::terminalHookListing(*real, RepoScanner::terminalHookEntryLimit, listedBy);
        if (listing.cut || (!listing.opened && listing.error != ENOENT && listing.error != ENOTDIR))
            return uncheckedHold(cwd, trigger, scanning.rulesVersion, "runs hooks it could not list: " + spelled,
                                 std::string(RepoGapTokens::runInputPrefix) + spelled);
        for (const std::string& name : listing.names) {
            // Only the hooks the command runs: git runs a hook by its name.
            if (name.ends_with(".sample") || !RepoTriggers::runsHook(trigger, name)) continue;
            const fs::path entry = full / name;
            const auto realEntry = CanonicalPath::real(entry.string());
            if (realEntry && !within(*realEntry, *realRoot)) return outside(spelled + "/" + name);
            // The file as the project names it, below the project's top.
            const fs::path named = fs::path(root->path()) / fs::path(*real).lexically_relative(*realRoot) / name;
            if (const auto url = FileURL::fromPath(named.lexically_normal().string(), false)) files.push_back(*url);
        }
    }
    if (files.empty()) return std::nullopt;
    if (!scanning.scoreTerminalHookPrefix)
        return uncheckedHold(cwd, trigger, scanning.rulesVersion, "runs hooks it could not check",
                             std::string(RepoGapTokens::runInputPrefix) + trigger.hooksFolders.front());
    const auto judged = (*scanning.scoreTerminalHookPrefix)(*root, files, true, clock_->now() + scanDeadline);
    if (!judged) return timedOut(*root, trigger);
    Outcome out;
    out.verdict = *judged;
    out.level = levelOf(*judged, trigger);
    out.trigger = trigger;
    return out;
}

RepoCheck::Outcome RepoCheck::evaluateOne(const FileURL& root, const RepoTrigger& trigger, const WillCheck& willCheck,
                                          const Extending& extending) const {
    bool willCheckCalled = false;
    if (isGitKind(trigger)) {
        if (auto answer = gitFastPath(root, trigger, willCheck, willCheckCalled)) return *answer;
    }
    if (!willCheckCalled && willCheck) willCheck(root, trigger);
    return fullPath(root, trigger, extending);
}

RepoCheck::Outcome RepoCheck::unreadLocalPackage(const FileURL& cwd, const RepoTrigger& trigger,
                                              const std::string& path) const {
    return uncheckedHold(cwd, trigger, scanning.rulesVersion, "installs a local package it could not read: " + path,
                         std::string(RepoGapTokens::runInputPrefix) + path);
}

RepoCheck::Outcome RepoCheck::unknownFolder(const FileURL& cwd, const RepoTrigger& trigger) const {
    // The folder as the line spells it names what was not checked.
    std::string gap(RepoGapTokens::unknown);
    if (trigger.directory && !trigger.directory->empty() && !trigger.directory->starts_with('/')) {
        gap = std::string(RepoGapTokens::runInputPrefix) + *trigger.directory;
    }
    return uncheckedHold(cwd, trigger, scanning.rulesVersion, std::string(RepoGapTokens::unknown), std::move(gap));
}

RepoCheck::Outcome RepoCheck::fullPath(const FileURL& root, const std::optional<RepoTrigger>& trigger,
                                       const Extending& extending) const {
    Answer answer = verdict(root, extending);
    // A verdict answered from the cache comes with the entry it was read
    // from; after a scan the entry is read again, as the scan stored it.
    const auto entry = answer.scanned || !answer.entry ? cache.entry(root) : std::move(answer.entry);
    const bool allowed = entry && entry->effectivelyAllows(answer.verdict);

    Level level = allowed ? Level::ok : levelOf(answer.verdict, trigger);
    if (entry && entry->allowedFingerprint && *entry->allowedFingerprint == answer.verdict.fingerprint) {
        // The same files as the user allowed, but something more serious.
        if (const auto allowedSummary = entry->allowedSummary()) {
            if (RepoRiskSummary::storedVerdict(answer.verdict).escalation(*allowedSummary)) level = Level::hold;
        }
    }
    // A file the command reads but the scan could not compare keeps the
    // answer at caution, until the user allows this version.
    const bool projection = projectionFor(answer.verdict, trigger).has_value();
    if (projection && !allowed && level < Level::caution) level = Level::caution;
    if (trigger && trigger->kind == RepoTrigger::Kind::git && level == Level::caution && !projection) {
        level = Level::ok;
    }
    // A verdict that vouches for only part of what a command outside git
    // may run answers at caution, with a finding that says why. Git
    // commands keep the answer of their own hooks and settings.
    const auto partOnly = [&](std::string title, std::string_view reason) {
        if (allowed || level >= Level::caution || isGitKind(trigger)) return;
        level = Level::caution;
        Finding part;
        part.kind = FindingKind::repoUncheckedRunPath;
        part.risk = RiskLevel::medium;
        part.title = std::move(title);
        part.facts.reason = std::string(reason);
        answer.verdict.findings.push_back(std::move(part));
        if (answer.verdict.risk < RiskLevel::medium) answer.verdict.risk = RiskLevel::medium;
    };
    // Files that changed while they were read, and again when read once
    // more: the verdict vouches for no one version of them.
    if (!answer.verdict.stable) partOnly("Files changed while it was checked", RepoGateStrings::changedWhileCheckedReason);
    // A walk of what the project runs that was cut short, even after the
    // extended pass.
    if (std::ranges::find(answer.verdict.skipped, RepoGapTokens::reachable) != answer.verdict.skipped.end())
        partOnly("Part of what it runs was not followed", RepoGapTokens::reachable);

    Outcome out;
    out.level = level;
    out.trigger = trigger;
    out.verdict = std::move(answer.verdict);
    out.allowed = allowed;
    out.scanned = answer.scanned;
    return out;
}

RepoCheck::Outcome RepoCheck::timedOut(const FileURL& root, const std::optional<RepoTrigger>& trigger) {
    Finding unfinished;
    unfinished.kind = FindingKind::repoUncheckedRunPath;
    unfinished.risk = RiskLevel::medium;
    unfinished.title = "Check did not finish in time";
    unfinished.facts.reason = std::string(RepoGapTokens::deadline);

    Outcome out;
    out.level = Level::hold;
    out.trigger = trigger;
    out.timedOut = true;
    out.verdict = RepoVerdict::make({
        .root = root,
        .rulesVersion = RepoScanning::currentRulesVersion,
        .fingerprint = "",
        .watched = {},
        .risk = RiskLevel::medium,
        .findings = {unfinished},
        .incomplete = true,
        .skipped = {std::string(RepoGapTokens::deadline)},
        .stable = false,
        .scannedAt = RepoVerdict::scanTime(std::chrono::system_clock::now()),
    });
    return out;
}

bool RepoCheck::allow(const FileURL& cwd, const std::optional<std::string>& commandLine,
                      const std::optional<std::string>& shown) const {
    // The project whose version the user was shown: with no trigger, the
    // folder's own; otherwise the first command of the line whose project's
    // cached version carries the shown tag.
    std::optional<Found> found;
    const std::vector<RepoTrigger> all = withAliases(cwd, triggers(commandLine));
    if (all.empty()) {
        const auto at = place(cwd, std::nullopt);
        if (!at || !at->root) return false;
        found = Found{std::nullopt, *at->root};
    } else {
        if (shown && *shown == runOnceTag) return false;
        // A caution is shown with an empty tag: it names the project whose
        // cached version answers the command with a caution.
        const bool caution = !shown || shown->empty();
        std::vector<std::string> looked;
        for (const RepoTrigger& trigger : all) {
            const auto at = place(cwd, trigger);
            if (!at || !at->root) continue;
            const std::string path = at->root->path();
            if (std::find(looked.begin(), looked.end(), path) != looked.end()) continue;
            if (looked.size() == maxProjectsPerLine) break;
            looked.push_back(path);
            const auto entry = cache.entry(*at->root);
            if (!entry) continue;
            if (caution ? isCautionFor(entry->verdict, trigger) : entry->verdict.gitApprovalID() == *shown) {
                found = Found{trigger, *at->root};
                break;
            }
        }
        if (!found) return false;
    }
    const auto& trigger = found->trigger;
    const bool git = trigger && trigger->kind == RepoTrigger::Kind::git;
    if (git) {
        const auto probe = probeGitHooks(found->root, clock_->now() + scanDeadline);
        if (probe.kind == RepoGitHooks::Probe::Kind::incomplete) return false;
    }
    const FileURL root = found->root;
    return cache.recordTrust(root, [&](const Entry& entry) {
        if (!trigger) return true;
        if (!shown || shown->empty()) return isCautionFor(entry.verdict, *trigger);
        // Only the version the user was shown: a rescan between the hold
        // and the approval must not be trusted in its place.
        if (*shown != entry.verdict.gitApprovalID()) return false;
        switch (trigger->kind) {
            case RepoTrigger::Kind::git:
                return !RepoVerdictCache::gitRunsRepoCode(entry.verdict) ||
                       vouching(entry, root) == Vouching::vouches;
            case RepoTrigger::Kind::gitConfig:
                return RepoVerdictCache::gitRunsRepoCode(entry.verdict) && vouching(entry, root) == Vouching::vouches;
            default: return true;
        }
    });
}

bool RepoCheck::trusted(const FileURL& top) const {
    const auto entry = cache.entry(top);
    if (entry && entry->effectivelyAllows(entry->verdict) && isCurrent(*entry)) return true;
    cache.setMarker(RepoVerdictCache::gitAllowedFolder, top, false);
    return false;
}

}  // namespace tarnu
