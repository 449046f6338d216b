#pragma once
// The command lines that JavaScript and Python code hands to a shell as
// string literals: `exec` and `execSync`, `spawn`, `spawnSync`, `execFile`
// and `execFileSync` with a shell option or with `sh|bash|zsh -c` in their
// argument list; `os.system`, `os.popen`, `subprocess.getoutput`,
// `subprocess.getstatusoutput`, and the other process starts of
// `subprocess` with `shell=True` or a `[sh, "-c", …]` list. One pass over
// the text with a bounded stack of open brackets, so the cost stays linear
// in the text on any input. In Rust (a Cargo build script), the command a
// `Command::new("sh"|"bash"|"zsh")` chain gives after `-c` through `.arg`
// and `.args([…])`, read in one pass over the tokens.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::LoaderRules {

enum class CodeLanguage { javaScript, python, rust };

struct ProcessCommand {
    std::string command{};
    std::int64_t line = 1;  // 1-based line of the literal that holds the command

    bool operator==(const ProcessCommand&) const = default;
};

// Brackets nested deeper than this are skipped over, not followed.
inline constexpr std::size_t processCommandNesting = 256;
// Argument lists longer than this are not read as shell invocations.
inline constexpr std::size_t processCommandListElements = 256;

// The names a command needs in the text: the process starts of JavaScript
// and Python, Rust's `Command`. A text that holds none of them as a
// substring hands no command to a shell.
const std::vector<std::string>& processCallNames(CodeLanguage language);

// The commands in order of their place in the text.
std::vector<ProcessCommand> processCommands(std::string_view text, CodeLanguage language);

}  // namespace tarnu::LoaderRules
