#pragma once
// The tests the browser-cache recovery driver asks on its way: whether a text
// is worth analysing at all, whether statements and further pipelines may be
// followed as one data flow, and, of one stage's command, what it runs, which
// shell or interpreter it really starts, whether a file viewer is set up to
// run a shell on what it shows, and the marking of a file with cache content
// as run.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rules/cache-recovery/cache_command.h"
#include "rules/cache-recovery/lexical_view.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::CacheRecoveryAnalysis {

// What a stage runs as a program.
struct ExecutionSource {
    struct Path {
        std::string path;  // as typed
        bool operator==(const Path&) const = default;
    };
    struct Text {
        std::string text;  // an eval argument or a shell's command string
        bool operator==(const Text&) const = default;
    };
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };
    struct StandardInput {
        bool operator==(const StandardInput&) const = default;
    };
    std::variant<Path, Text, Nothing, StandardInput> value;

    bool operator==(const ExecutionSource&) const = default;
};

// The cheap pre-test on the whole input: "$'" anywhere, or a "/", a "y" and
// "cache_data" or "cache2" read through quotes and escapes. False also when
// the budget refused (the state is then stopped).
bool mentionsBrowserCache(std::string_view text, Read& read);

// Whether all statements may be followed as one flow: plain separators
// between every two stages, and no grouped commands.
Answer statementsJoinCleanly(const ShellScan& scan, const std::u32string& scalars, Read& read);

// Whether a further pipeline (one that is no statement of its own) may be
// followed: only harmless standard-error redirections between its stages.
Answer extraPipelinesClean(std::span<const ShellScan::Stage> stages, const std::u32string& scalars, Read& read);

// Whether the redirections among the words between two stages are only
// standard-error redirections to a file, "/dev/null", "1" or "-".
bool gapRedirectionsHarmless(const std::vector<std::string>& words);

// Whether the command itself writes the path.
bool writesPath(std::string_view path, const Command& command);

ExecutionSource executionSource(const Command& command);

// Whether the items that xargs appends (or substitutes) become the program.
bool xargsItemsRun(const Command& command);

// Whether a shell command string runs a shell, an interpreter, eval or source,
// a word with "$", or a word holding the xargs replacement.
bool commandTextRuns(std::string_view text, const std::optional<std::string>& replacement);

// The inner text of «$(...)» or «`...`».
std::optional<std::string> substitutionText(std::string_view text);

// Marks the artifact at the path as run; true when there was one.
bool markExecuted(std::string_view path, const Command& command, ArtifactMap& artifacts);

// The shell or interpreter a stage really starts: itself, or one named among
// the arguments of an unknown program.
std::optional<Command> interpreterCommand(const Command& command);

bool startsInterpreter(std::string_view text);
bool optionStartsInterpreter(std::string_view option, const Command& command);
bool assignmentStartsInterpreter(const std::set<std::string, std::less<>>& names, std::string_view skipping,
                                 const Command& command);

// Whether a viewer is set up to run a shell on what it shows, and is shown
// cache content (from its input, a cache entry operand or an artifact, which
// is then marked as run).
bool viewerRunsInterpreter(const Command& command, Flow flow, ArtifactMap& artifacts);

}  // namespace tarnu::CacheRecoveryAnalysis
