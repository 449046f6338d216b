#include "rules/project-files/git_hooks.h"

#include <algorithm>

namespace tarnu::RepoTriggers {

using WordSet = CommandWord::WordSet;

const WordSet& gitHookSubcommands() {
    static const WordSet s{"commit", "merge", "pull", "checkout", "switch", "rebase",
                           "push",   "am",    "cherry-pick", "revert", "worktree"};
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

// commit's short options whose value follows the letter or is the next word.
bool commitValueLetter(char c) { return c == 'm' || c == 'F' || c == 'C' || c == 'c' || c == 't' || c == 'u' || c == 'S'; }
// commit's long options whose value may be the next word.
const WordSet& commitValueOptions() {
    static const WordSet s{"--message", "--file", "--reuse-message", "--reedit-message", "--template", "--author",
                           "--date", "--cleanup", "--fixup", "--squash", "--pathspec-from-file", "--trailer"};
    return s;
}

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// git's "--no-verify" (and commit's "-n") skips the checking hooks; a
// rebase that runs commands of its own, or goes on with a rebase that may,
// can run any.
RepoTrigger::Hooks hookSet(std::string_view sub, const std::vector<std::string>& args, std::size_t from) {
    using Hooks = RepoTrigger::Hooks;
    bool noVerify = false;
    bool every = false;
    const bool verifies = sub == "commit" || sub == "merge" || sub == "push" || sub == "pull" || sub == "rebase";
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--") break;
        if (a == "--no-verify") noVerify = verifies;
        else if (a == "--verify") noVerify = false;
        if (sub == "rebase" && (a == "-i" || a == "--interactive" || a == "-x" || a == "--exec" ||
                                a.starts_with("--exec=") || a == "--continue" || a == "--edit-todo" || a == "--skip"))
            every = true;
        if (sub == "pull" && (a == "--rebase=interactive" || a == "--rebase=i")) every = true;
        if (sub != "commit") continue;
        if (commitValueOptions().contains(a)) {
            ++i;
            continue;
        }
        if (a.starts_with("--") || !a.starts_with('-')) continue;
        for (std::size_t at = 1; at < a.size(); ++at) {
            if (a[at] == 'n') noVerify = true;
            if (commitValueLetter(a[at])) {
                // The value is the rest of the word, or the next word.
                if (at + 1 == a.size() && a[at] != 'u' && a[at] != 'S') ++i;
                break;
            }
        }
    }
    if (every) return Hooks::every;
    return noVerify ? Hooks::unverified : Hooks::listed;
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
