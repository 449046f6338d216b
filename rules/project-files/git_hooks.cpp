#include "rules/project-files/git_hooks.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace tarnu::RepoTriggers {

using WordSet = CommandWord::WordSet;

namespace {

// git's commands (2.39: its builtins and the programs it ships beside them).
constexpr std::string_view gitCommands[] = {
    "add", "add--interactive", "am", "annotate", "apply", "archive", "bisect", "bisect--helper",
    "blame", "branch", "bugreport", "bundle", "cat-file", "check-attr", "check-ignore", "check-mailmap",
    "check-ref-format", "checkout", "checkout--worker", "checkout-index", "cherry", "cherry-pick",
    "clean", "clone", "column", "commit", "commit-graph", "commit-tree", "config", "count-objects",
    "credential", "credential-cache", "credential-cache--daemon", "credential-store", "daemon",
    "describe", "diagnose", "diff", "diff-files", "diff-index", "diff-tree", "difftool",
    "difftool--helper", "env--helper", "fast-export", "fast-import", "fetch", "fetch-pack",
    "filter-branch", "fmt-merge-msg", "for-each-ref", "for-each-repo", "format-patch", "fsck",
    "fsck-objects", "fsmonitor--daemon", "gc", "get-tar-commit-id", "grep", "hash-object", "help",
    "hook", "http-backend", "http-fetch", "http-push", "imap-send", "index-pack", "init", "init-db",
    "instaweb", "interpret-trailers", "log", "ls-files", "ls-remote", "ls-tree", "mailinfo",
    "mailsplit", "maintenance", "merge", "merge-base", "merge-file", "merge-index", "merge-octopus",
    "merge-one-file", "merge-ours", "merge-recursive", "merge-recursive-ours", "merge-recursive-theirs",
    "merge-resolve", "merge-subtree", "merge-tree", "mergetool", "mktag", "mktree", "multi-pack-index",
    "mv", "name-rev", "notes", "pack-objects", "pack-redundant", "pack-refs", "patch-id", "pickaxe",
    "prune", "prune-packed", "pull", "push", "quiltimport", "range-diff", "read-tree", "rebase",
    "receive-pack", "reflog", "remote", "remote-ext", "remote-fd", "remote-ftp", "remote-ftps",
    "remote-http", "remote-https", "repack", "replace", "request-pull", "rerere", "reset", "restore",
    "rev-list", "rev-parse", "revert", "rm", "send-pack", "sh-i18n--envsubst", "shell", "shortlog",
    "show", "show-branch", "show-index", "show-ref", "sparse-checkout", "stage", "stash", "status",
    "stripspace", "submodule", "submodule--helper", "subtree", "switch", "symbolic-ref", "tag",
    "unpack-file", "unpack-objects", "update-index", "update-ref", "update-server-info",
    "upload-archive", "upload-archive--writer", "upload-pack", "var", "verify-commit", "verify-pack",
    "verify-tag", "version", "web--browse", "whatchanged", "worktree", "write-tree"
};

// git's commands that neither write a ref nor the index, and so run no hook
// of the repository (only programs its settings name).
constexpr std::string_view hooklessCommands[] = {
    "log", "show", "config", "rev-parse", "ls-files", "ls-tree", "cat-file", "describe", "blame",
    "annotate", "grep", "shortlog", "for-each-ref", "merge-base", "count-objects", "var", "ls-remote",
    "check-ignore", "check-attr", "check-ref-format", "check-mailmap", "rev-list", "name-rev",
    "show-ref", "show-branch", "whatchanged", "cherry", "stripspace", "column", "get-tar-commit-id",
    "patch-id", "verify-commit", "verify-tag", "verify-pack", "show-index", "interpret-trailers"
};

// Commands the typed-command matcher gives no trigger of their own.
constexpr std::string_view quietCommands[] = {"clone", "init", "help", "version"};

template <std::size_t N>
bool among(const std::string_view (&words)[N], std::string_view word) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

}  // namespace

bool isGitCommand(std::string_view word) { return among(gitCommands, word); }
bool runsNoGitHook(std::string_view word) { return among(hooklessCommands, word); }
bool isQuietGitCommand(std::string_view word) { return among(quietCommands, word); }

const WordSet& gitHookSubcommands() {
    static const WordSet s = [] {
        WordSet out;
        for (const auto w : gitCommands)
            if (!runsNoGitHook(w) && !isQuietGitCommand(w)) out.emplace(w);
        return out;
    }();
    return s;
}

const WordSet& gitQuietSubcommands() {
    static const WordSet s = [] {
        WordSet out;
        for (const auto w : gitCommands)
            if (runsNoGitHook(w) || (isQuietGitCommand(w) && w != "clone")) out.emplace(w);
        return out;
    }();
    return s;
}

// The table follows git's hooks documentation and what git does (chained
// hooks included: git's own sample pre-merge-commit and pre-applypatch run
// pre-commit, its applypatch-msg runs commit-msg; a merge, cherry-pick or
// revert that goes on after a conflict commits).
const SubcommandHooks* hooksOf(std::string_view subcommand) {
    static const SubcommandHooks table[] = {
        {"commit",
         {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit", "post-rewrite"},
         {"pre-commit", "commit-msg"}},
        {"merge",
         {"pre-merge-commit", "prepare-commit-msg", "commit-msg", "post-merge", "pre-commit", "post-commit"},
         {"pre-merge-commit", "commit-msg", "pre-commit"}},
        // A pull merges or rebases; its "--no-verify" reaches the merge only.
        {"pull",
         {"pre-merge-commit", "prepare-commit-msg", "commit-msg", "post-merge", "pre-commit", "post-commit",
          "pre-rebase", "post-checkout", "post-rewrite"},
         {"pre-merge-commit", "commit-msg"}},
        {"checkout", {"post-checkout"}, {}},
        {"switch", {"post-checkout"}, {}},
        {"worktree", {"post-checkout"}, {}},
        {"rebase",
         {"pre-rebase", "post-checkout", "prepare-commit-msg", "commit-msg", "pre-commit", "post-commit",
          "post-rewrite"},
         {"pre-rebase"}},
        // A push to this repository itself runs the receiving hooks too.
        {"push",
         {"pre-push", "pre-receive", "update", "proc-receive", "post-receive", "post-update", "push-to-checkout"},
         {"pre-push"}},
        {"am", {"applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "commit-msg"}, {}},
        {"cherry-pick", {"prepare-commit-msg", "commit-msg", "pre-commit", "post-commit"}, {}},
        {"revert", {"prepare-commit-msg", "commit-msg", "pre-commit", "post-commit"}, {}},
        // Commands that write refs or the index: the hooks of every command
        // run there, and these besides.
        {"status", {}, {}},
        {"add", {}, {}},
        {"rm", {}, {}},
        {"mv", {}, {}},
        {"branch", {}, {}},
        {"tag", {}, {}},
        {"update-ref", {}, {}},
        {"fetch", {}, {}},
        {"reset", {}, {}},
        // "git stash branch" checks the branch out.
        {"stash", {"post-checkout"}, {}},
        {"restore", {"post-checkout"}, {}},
        // Every step of a bisection checks out the next commit.
        {"bisect", {"post-checkout"}, {}},
    };
    for (const auto& entry : table)
        if (entry.subcommand == subcommand) return &entry;
    return nullptr;
}

// reference-transaction runs at every ref update, post-index-change at
// every index write, pre-auto-gc at the automatic garbage collection, a
// file core.fsmonitor names at almost every command: none of them is here.
const WordSet& commandSpecificHooks() {
    static const WordSet s{"applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit",
                           "pre-merge-commit", "prepare-commit-msg", "commit-msg", "post-commit", "pre-rebase",
                           "post-checkout", "post-merge", "pre-push", "pre-receive", "update", "proc-receive",
                           "post-receive", "post-update", "push-to-checkout", "post-rewrite",
                           "sendemail-validate", "p4-changelist", "p4-prepare-changelist",
                           "p4-post-changelist", "p4-pre-submit"};
    return s;
}

namespace {

// How an option of a git command takes its value.
enum class Arg { none, required, optional };

struct GitOption {
    char letter;
    std::string_view name;
    Arg arg;
};

struct CommandOptions {
    std::string_view command;
    std::vector<GitOption> options;
};

// The options of the commands whose options change which hooks run, as
// git 2.39 lists them ("git CMD --help-all").
const CommandOptions* optionsOf(std::string_view command) {
    static const CommandOptions table[] = {
        {"commit",
         {{'q', "quiet", Arg::none},
          {'v', "verbose", Arg::none},
          {'F', "file", Arg::required},
          {0, "author", Arg::required},
          {0, "date", Arg::required},
          {'m', "message", Arg::required},
          {'c', "reedit-message", Arg::required},
          {'C', "reuse-message", Arg::required},
          {0, "fixup", Arg::required},
          {0, "squash", Arg::required},
          {0, "reset-author", Arg::none},
          {0, "trailer", Arg::required},
          {'s', "signoff", Arg::none},
          {'t', "template", Arg::required},
          {'e', "edit", Arg::none},
          {0, "cleanup", Arg::required},
          {0, "status", Arg::none},
          {'S', "gpg-sign", Arg::optional},
          {'a', "all", Arg::none},
          {'i', "include", Arg::none},
          {0, "interactive", Arg::none},
          {'p', "patch", Arg::none},
          {'o', "only", Arg::none},
          {'n', "no-verify", Arg::none},
          {0, "dry-run", Arg::none},
          {0, "short", Arg::none},
          {0, "branch", Arg::none},
          {0, "ahead-behind", Arg::none},
          {0, "porcelain", Arg::none},
          {0, "long", Arg::none},
          {'z', "null", Arg::none},
          {0, "amend", Arg::none},
          {0, "no-post-rewrite", Arg::none},
          {'u', "untracked-files", Arg::optional},
          {0, "pathspec-from-file", Arg::required},
          {0, "pathspec-file-nul", Arg::none},
          {0, "allow-empty", Arg::none},
          {0, "allow-empty-message", Arg::none}}},
        {"merge",
         {{'n', {}, Arg::none},
          {0, "stat", Arg::none},
          {0, "summary", Arg::none},
          {0, "log", Arg::optional},
          {0, "squash", Arg::none},
          {0, "commit", Arg::none},
          {'e', "edit", Arg::none},
          {0, "cleanup", Arg::required},
          {0, "ff", Arg::none},
          {0, "ff-only", Arg::none},
          {0, "rerere-autoupdate", Arg::none},
          {0, "verify-signatures", Arg::none},
          {'s', "strategy", Arg::required},
          {'X', "strategy-option", Arg::required},
          {'m', "message", Arg::required},
          {'F', "file", Arg::required},
          {0, "into-name", Arg::required},
          {'v', "verbose", Arg::none},
          {'q', "quiet", Arg::none},
          {0, "abort", Arg::none},
          {0, "quit", Arg::none},
          {0, "continue", Arg::none},
          {0, "allow-unrelated-histories", Arg::none},
          {0, "progress", Arg::none},
          {'S', "gpg-sign", Arg::optional},
          {0, "autostash", Arg::none},
          {0, "overwrite-ignore", Arg::none},
          {0, "signoff", Arg::none},
          {0, "no-verify", Arg::none}}},
        {"push",
         {{'v', "verbose", Arg::none},
          {'q', "quiet", Arg::none},
          {0, "repo", Arg::required},
          {0, "all", Arg::none},
          {0, "mirror", Arg::none},
          {'d', "delete", Arg::none},
          {0, "tags", Arg::none},
          {'n', "dry-run", Arg::none},
          {0, "porcelain", Arg::none},
          {'f', "force", Arg::none},
          {0, "force-with-lease", Arg::optional},
          {0, "force-if-includes", Arg::none},
          {0, "recurse-submodules", Arg::required},
          {0, "thin", Arg::none},
          {0, "receive-pack", Arg::required},
          {0, "exec", Arg::required},
          {'u', "set-upstream", Arg::none},
          {0, "progress", Arg::none},
          {0, "prune", Arg::none},
          {0, "no-verify", Arg::none},
          {0, "follow-tags", Arg::none},
          {0, "signed", Arg::optional},
          {0, "atomic", Arg::none},
          {'o', "push-option", Arg::required},
          {'4', "ipv4", Arg::none},
          {'6', "ipv6", Arg::none}}},
        {"pull",
         {{'v', "verbose", Arg::none},
          {'q', "quiet", Arg::none},
          {0, "progress", Arg::none},
          {0, "recurse-submodules", Arg::optional},
          {'r', "rebase", Arg::optional},
          {'n', {}, Arg::none},
          {0, "stat", Arg::none},
          {0, "summary", Arg::none},
          {0, "log", Arg::optional},
          {0, "signoff", Arg::optional},
          {0, "squash", Arg::none},
          {0, "commit", Arg::none},
          {0, "edit", Arg::none},
          {0, "cleanup", Arg::required},
          {0, "ff", Arg::none},
          {0, "ff-only", Arg::none},
          {0, "verify", Arg::none},
          {0, "verify-signatures", Arg::none},
          {0, "autostash", Arg::none},
          {'s', "strategy", Arg::required},
          {'X', "strategy-option", Arg::required},
          {'S', "gpg-sign", Arg::optional},
          {0, "allow-unrelated-histories", Arg::none},
          {0, "all", Arg::none},
          {'a', "append", Arg::none},
          {0, "upload-pack", Arg::required},
          {'f', "force", Arg::none},
          {'t', "tags", Arg::none},
          {'p', "prune", Arg::none},
          {'j', "jobs", Arg::optional},
          {0, "dry-run", Arg::none},
          {'k', "keep", Arg::none},
          {0, "depth", Arg::required},
          {0, "shallow-since", Arg::required},
          {0, "shallow-exclude", Arg::required},
          {0, "deepen", Arg::required},
          {0, "unshallow", Arg::none},
          {0, "update-shallow", Arg::none},
          {0, "refmap", Arg::required},
          {'o', "server-option", Arg::required},
          {'4', "ipv4", Arg::none},
          {'6', "ipv6", Arg::none},
          {0, "negotiation-tip", Arg::required},
          {0, "show-forced-updates", Arg::none},
          {0, "set-upstream", Arg::none}}},
        {"rebase",
         {{0, "onto", Arg::required},
          {0, "keep-base", Arg::none},
          {0, "no-verify", Arg::none},
          {'q', "quiet", Arg::none},
          {'v', "verbose", Arg::none},
          {'n', "no-stat", Arg::none},
          {0, "signoff", Arg::none},
          {0, "committer-date-is-author-date", Arg::none},
          {0, "reset-author-date", Arg::none},
          {0, "ignore-date", Arg::none},
          {'C', {}, Arg::required},
          {0, "ignore-whitespace", Arg::none},
          {0, "whitespace", Arg::required},
          {'f', "force-rebase", Arg::none},
          {0, "no-ff", Arg::none},
          {0, "continue", Arg::none},
          {0, "skip", Arg::none},
          {0, "abort", Arg::none},
          {0, "quit", Arg::none},
          {0, "edit-todo", Arg::none},
          {0, "show-current-patch", Arg::none},
          {0, "apply", Arg::none},
          {'m', "merge", Arg::none},
          {'i', "interactive", Arg::none},
          {'p', "preserve-merges", Arg::none},
          {0, "rerere-autoupdate", Arg::none},
          {0, "empty", Arg::required},
          {'k', "keep-empty", Arg::none},
          {0, "autosquash", Arg::none},
          {0, "update-refs", Arg::none},
          {'S', "gpg-sign", Arg::optional},
          {0, "autostash", Arg::none},
          {'x', "exec", Arg::required},
          {0, "allow-empty-message", Arg::none},
          {'r', "rebase-merges", Arg::optional},
          {0, "fork-point", Arg::none},
          {'s', "strategy", Arg::required},
          {'X', "strategy-option", Arg::required},
          {0, "root", Arg::none},
          {0, "reschedule-failed-exec", Arg::none},
          {0, "reapply-cherry-picks", Arg::none}}},
    };
    for (const auto& entry : table)
        if (entry.command == command) return &entry;
    return nullptr;
}

struct Placed {
    const GitOption* option = nullptr;
    bool unset = false;
};

// The long option a word names after its "--", as git's option parser
// takes it: an exact name, its "no-" form, or the one option it begins;
// none when it names none or several.
std::optional<Placed> longOption(const std::vector<GitOption>& options, std::string_view arg) {
    for (const GitOption& o : options) {
        const std::string_view name = o.name;
        if (name.empty()) continue;
        if (arg == name) return Placed{&o, false};
        if (arg.starts_with("no-") && arg.substr(3) == name) return Placed{&o, true};
        if (name.starts_with("no-") && arg == name.substr(3)) return Placed{&o, true};
    }
    std::optional<Placed> found;
    int count = 0;
    for (const GitOption& o : options) {
        const std::string_view name = o.name;
        if (name.empty()) continue;
        std::optional<bool> unset;
        if (name.starts_with(arg)) unset = false;
        else if (std::string_view("no-").starts_with(arg)) unset = true;
        else if (arg.starts_with("no-") && name.starts_with(arg.substr(3))) unset = true;
        else if (!arg.starts_with("no-") && name.starts_with("no-") && name.substr(3).starts_with(arg)) unset = true;
        if (!unset) continue;
        if (found && found->option == &o) {
            if (found->unset != *unset) ++count;
            continue;
        }
        found = Placed{&o, *unset};
        ++count;
    }
    if (count != 1) return std::nullopt;
    return found;
}

const GitOption* shortOption(const std::vector<GitOption>& options, char letter) {
    for (const GitOption& o : options)
        if (o.letter == letter) return &o;
    return nullptr;
}

bool expands(std::string_view word) {
    return word.find('$') != std::string_view::npos || word.find('`') != std::string_view::npos;
}

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// git's "--no-verify" (and commit's "-n") skips the checking hooks; a
// rebase that runs commands of its own, or goes on with a rebase that may,
// can run any. The words are read with the command's own options, as git
// reads them: a value an option takes is no option, a unique beginning of
// an option is that option. A word that cannot be placed leaves every hook
// possible.
RepoTrigger::Hooks hookSet(std::string_view sub, const std::vector<std::string>& args, std::size_t from) {
    using Hooks = RepoTrigger::Hooks;
    const CommandOptions* table = optionsOf(sub);
    if (!table) {
        for (std::size_t i = from; i < args.size() && args[i] != "--"; ++i)
            if (expands(args[i])) return Hooks::every;
        return Hooks::listed;
    }
    bool noVerify = false;
    bool every = false;
    const auto apply = [&](const GitOption& o, bool unset, std::optional<std::string_view> value) {
        const std::string_view name = o.name;
        if (name == "no-verify") noVerify = !unset;
        else if (name == "verify") noVerify = unset;
        if (sub == "rebase" && (name == "interactive" || name == "exec" || name == "continue" || name == "edit-todo" ||
                                name == "skip"))
            every = true;
        if (sub == "pull" && name == "rebase" && value && (*value == "interactive" || *value == "i")) every = true;
    };
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--") break;
        if (expands(a)) return Hooks::every;
        if (!a.starts_with('-') || a == "-") continue;
        if (a.starts_with("--")) {
            std::string_view name = a.substr(2);
            std::optional<std::string_view> value;
            if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            const auto placed = longOption(table->options, name);
            if (!placed) return Hooks::every;
            const GitOption& o = *placed->option;
            if (o.arg == Arg::none && value) return Hooks::every;
            if (o.arg == Arg::required && !value && !placed->unset) {
                if (i + 1 >= args.size()) return Hooks::every;
                value = args[++i];
            }
            apply(o, placed->unset, value);
            continue;
        }
        for (std::size_t at = 1; at < a.size(); ++at) {
            const GitOption* o = shortOption(table->options, a[at]);
            if (!o) return Hooks::every;
            if (o->arg == Arg::none) {
                apply(*o, false, std::nullopt);
                continue;
            }
            std::optional<std::string_view> value;
            if (at + 1 < a.size()) value = a.substr(at + 1);
            else if (o->arg == Arg::required) {
                if (i + 1 >= args.size()) return Hooks::every;
                value = args[++i];
            }
            apply(*o, false, value);
            break;
        }
    }
    if (every) return Hooks::every;
    const bool verifies = sub == "commit" || sub == "merge" || sub == "push" || sub == "pull" || sub == "rebase";
    return noVerify && verifies ? Hooks::unverified : Hooks::listed;
}

bool runsHook(const RepoTrigger& trigger, std::string_view hook) {
    if (!commandSpecificHooks().contains(hook)) return true;
    if (!trigger.runsHooks.empty())
        return std::find(trigger.runsHooks.begin(), trigger.runsHooks.end(), hook) != trigger.runsHooks.end();
    if (trigger.kind != RepoTrigger::Kind::git || trigger.hooks == RepoTrigger::Hooks::every) return true;
    std::string_view subcommand = trigger.command;
    if (!subcommand.starts_with("git ")) return true;
    subcommand.remove_prefix(4);
    const SubcommandHooks* hooks = hooksOf(subcommand);
    if (!hooks) return true;
    if (!listed(hooks->runs, hook)) return false;
    return !(trigger.hooks == RepoTrigger::Hooks::unverified && listed(hooks->unverified, hook));
}

}  // namespace tarnu::RepoTriggers
