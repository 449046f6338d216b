#pragma once
// How the JavaScript package managers npm, pnpm, yarn and bun read their
// subcommands: which install, which are the manager's own, which run a
// package script. Fixed tables, asked by word.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "rules/shell/command_word.h"

namespace tarnu::RepoTriggers {

// Words fixed when the program is built: sorted, each once, at compile
// time, and asked by binary search, so that no check builds a table first.
class FixedWords {
public:
    constexpr FixedWords() = default;
    // `sorted` ascending, each word once.
    constexpr explicit FixedWords(std::span<const std::string_view> sorted) : words_(sorted) {}
    bool contains(std::string_view word) const { return std::binary_search(words_.begin(), words_.end(), word); }
    std::size_t size() const { return words_.size(); }

private:
    std::span<const std::string_view> words_;
};

// How one JavaScript package manager reads its subcommands.
struct JSManager {
    FixedWords install;       // subcommands that install
    FixedWords builtin;       // the manager's own commands, never a package script
    bool unknownRunsScript;   // any other subcommand runs the script of that name
    bool bareInstalls;        // no subcommand at all installs
    FixedWords valueFlags;    // global options that take a separate value word
};

// The manager words "npm", "pnpm", "yarn" and "bun" with their readings.
const JSManager* manager(std::string_view word);

// npm's commands (as `npmCommand` names them) that run a package script or
// a package's binary.
const CommandWord::WordSet& npmScriptWords();
// npm's command that starts a new package from one named after it.
const CommandWord::WordSet& npmInitialisers();

// How npm reads the words after "npm", as its own option parser does:
// options anywhere before "--" (unique beginnings of its settings, its
// short spellings, "-long" as "--long", every "no-" flipping, a setting's
// value as the next word where the setting takes one), the first other word
// its command.
struct NpmLine {
    // The command npm runs, after its own names and unique beginnings of
    // them ("tes" → "test", "installTest" → "install-test", "sit" →
    // "install-ci-test"); none when there is no command word or npm knows
    // none by it.
    std::optional<std::string> command{};
    std::optional<std::string> typedCommand{};
    // The command word is made by an expansion: what npm runs is not known.
    bool commandUnknown = false;
    // The words after the command.
    std::vector<std::string> args{};
    // The line's own setting of `ignore-scripts`, when it makes one.
    std::optional<bool> ignoreScripts{};
    // The folder `--prefix` (or `-C`) names.
    std::optional<std::string> prefix{};
    // Every word was read: none is made by an expansion, and none could be
    // a spelling of `ignore-scripts` npm does not know.
    bool certain = true;
};
NpmLine readNpm(const std::vector<std::string>& args);
// The npm command a command word names, as npm resolves it.
std::optional<std::string> npmCommand(std::string_view word);

}  // namespace tarnu::RepoTriggers
