#pragma once
// How the JavaScript package managers npm, pnpm, yarn and bun read their
// subcommands: which install, which are the manager's own, which run a
// package script. Fixed tables, asked by word.
#include <algorithm>
#include <span>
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

// npm's subcommands that run a package script or a package's binary.
const CommandWord::WordSet& npmScriptWords();
// npm's subcommands that start a new package from one named after them.
const CommandWord::WordSet& npmInitialisers();

}  // namespace tarnu::RepoTriggers
