/*
 * Decides what a parsed command would execute: its standard input, a file, a command text or
 * nothing. executionSource makes that choice and passes shells and xargs on to helpers that walk
 * the arguments, while the viewer tests cover programs that start an interpreter through an option
 * or a variable. Other functions guard the analysis: a cheap text test for cache names, and checks
 * that the text between stages hides nothing that matters. Those guards pay for their work through
 * the shared Read and give up once it can't pay. Files known to hold cache content live in the
 * caller's ArtifactMap, which markExecuted updates.
 */
#include "rules/cache-recovery/execution_tests.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "rules/shell/command_word.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool isShellOrInterpreter(std::string_view word) {
    // A word ending in a slash names a folder, which can't be run.
    if (endsWith(word, "/")) return false;
    const std::string name = CommandWord::programName(word);
    return shells().contains(name) || interpreters().contains(name);
}

// The cache-folder names read through quotes, escapes and continuations.
bool namesCacheFolder(std::string_view text) {
    // "cache2" is accepted as well, through the test at five matched letters. Case is folded for
    // ASCII only, and quotes are skipped without losing the match, so Cach"e2" is found.
    static constexpr std::string_view pattern = "cache_data";
    std::size_t matched = 0;
    bool escaped = false;
    for (char raw : text) {
        if (raw == '"' || raw == '\'') continue;
        if (raw == '\\') {
            escaped = true;
            continue;
        }
        // A backslash before a newline continues the line, so the name goes on after it. A newline
        // without the backslash falls through and breaks the match.
        if (raw == '\n' && escaped) {
            escaped = false;
            continue;
        }
        escaped = false;
        const char c = raw >= 'A' && raw <= 'Z' ? static_cast<char>(raw - 'A' + 'a') : raw;
        // Must come before the pattern comparison: the sixth pattern character is "_", so a "2"
        // there would reset the match.
        if (matched == 5 && c == '2') return true;
        if (c == pattern[matched]) {
            if (++matched == pattern.size()) return true;
        } else {
            matched = c == 'c' ? 1 : 0;
        }
    }
    return false;
}

ShellScan::Stage gapStage(const std::u32string& scalars, std::int64_t from, std::int64_t to) {
    // Clamping the end to at least the start gives an empty text for a reversed or out-of-range
    // gap. The stage's range still keeps the positions as they were passed in.
    const auto begin = static_cast<std::size_t>(std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(scalars.size())));
    const auto end = static_cast<std::size_t>(std::clamp<std::int64_t>(to, static_cast<std::int64_t>(begin),
                                                                       static_cast<std::int64_t>(scalars.size())));
    ShellScan::Stage stage;
    stage.text = unicode::utf8(std::u32string_view(scalars).substr(begin, end - begin));
    stage.range = ScalarRange{from, to};
    stage.bytes = static_cast<std::int64_t>(stage.text.size());
    return stage;
}

bool isFlagOf(std::string_view letters, std::string_view allowed) {
    return std::all_of(letters.begin(), letters.end(), [&](char c) { return allowed.find(c) != std::string_view::npos; });
}

ExecutionSource path(std::string p) { return ExecutionSource{ExecutionSource::Path{std::move(p)}}; }
ExecutionSource text(std::string t) { return ExecutionSource{ExecutionSource::Text{std::move(t)}}; }
ExecutionSource nothing() { return ExecutionSource{ExecutionSource::Nothing{}}; }
ExecutionSource standardInput() { return ExecutionSource{ExecutionSource::StandardInput{}}; }

// Walks the options up to the first operand. "sh -x /tmp/p" gives the path "/tmp/p", "sh -xc T"
// gives the text T, and "sh -s a" gives standard input because "a" is then only a parameter. With
// no operand at all the shell reads standard input.
ExecutionSource shellSource(const Command& c) {
    const std::vector<std::string>& args = c.args;
    bool sSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool afterDashes = a == "--";
        // After "--" the next word is an operand even if it starts with a dash, so the index moves
        // on before the operand is taken.
        if (afterDashes) {
            if (i + 1 >= args.size()) return standardInput();
            ++i;
        }
        const std::string& operand = args[i];
        if (afterDashes || !startsWith(operand, "-") || operand == "-") {
            if (sSeen || operand == "-") return standardInput();
            return isUsable(operand, c) ? path(operand) : nothing();
        }
        const std::string_view letters = std::string_view(operand).substr(1);
        // An option outside these letters might take the next word as its value, so the script can
        // no longer be told apart and the answer is nothing. This also covers long options, whose
        // second dash is not in the set.
        if (!isFlagOf(letters, "seuxvfc")) return nothing();
        if (letters.find('c') != std::string_view::npos) {
            // The text is the word after the group, and only when "c" comes last: "-xc T" yields
            // T, "-cx T" yields nothing.
            if (letters.back() == 'c' && i + 1 < args.size()) return text(args[i + 1]);
            return nothing();
        }
        if (letters.find('s') != std::string_view::npos) sSeen = true;
    }
    return standardInput();
}

// Tells whether the items xargs supplies become the script. They do when the replacement string
// stands in a word reached before any fixed script or code option, or when only options precede
// the place where items are appended.
bool interpreterItemsRun(const Command& c, const std::optional<std::string>& r) {
    static const WordSet codeOptions{"-c", "-m", "-e", "-E", "-p", "--eval", "--print"};
    const std::vector<std::string>& args = c.args;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& a = args[i];
        if (r && contains(a, *r)) return true;
        // A fixed script name, or "-" for standard input, comes first here, so the items would be
        // mere arguments to it.
        if (!startsWith(a, "-") || a == "-") return false;
        if (codeOptions.contains(a)) return false;
        if (pythonOptions().contains(a)) {
            i += 1;
        } else {
            // Outside pythonOptions() an option is taken to own the next word unless that word
            // starts with a dash. Otherwise its value would be mistaken for the script name.
            i += i + 1 < args.size() && !startsWith(args[i + 1], "-") ? 2 : 1;
        }
    }
    return true;
}

bool shellItemsRun(const Command& c, const std::optional<std::string>& r) {
    const std::vector<std::string>& args = c.args;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& a = args[i];
        const bool option = (startsWith(a, "-") || startsWith(a, "+")) && a != "-" && a != "+";
        // The first operand is the script. It counts only if the replacement string is part of it;
        // a fixed name leaves the items as its parameters.
        if (!option) return r ? contains(a, *r) : false;
        if (!startsWith(a, "+") && !startsWith(a, "--") && std::string_view(a).substr(1).find('c') != std::string_view::npos) {
            // With a text after "-c", that text decides. With none, as in "xargs sh -c", the first
            // appended item becomes the command text itself.
            if (i + 1 < args.size()) return commandTextRuns(args[i + 1], r);
            return true;
        }
        // These options own the next word, as do groups ending in "o" or "O" such as "-eo
        // pipefail". Stepping by one would take the value for the script.
        if (a == "--rcfile" || a == "--init-file") i += 2;
        else if (startsWith(a, "--")) i += 1;
        else if (a.back() == 'o' || a.back() == 'O') i += 2;
        else i += 1;
    }
    return true;
}

}  // namespace

bool mentionsBrowserCache(std::string_view input, Read& read) {
    const auto b = static_cast<std::int64_t>(input.size());
    // The cost is paid before the search it covers, here and before the three later ones. A false
    // answer can therefore also mean that the payment failed, so callers need the state of the
    // Read to tell the two apart.
    if (!read.pay(b, 0)) return false;
    // $'...' can spell letters as escapes such as \x63, so a plain search can't rule a cache name
    // out and the full analysis has to decide.
    if (contains(input, "$'")) return true;
    if (!read.pay(b, 0)) return false;
    if (!contains(input, "/")) return false;
    if (!read.pay(b, 0)) return false;
    if (input.find_first_of(kLibraryLetters) == std::string_view::npos) return false;
    if (!read.pay(b, 0)) return false;
    return namesCacheFolder(input);
}

// Checks the text before the first stage, between neighbouring stages and after the last one.
// Stages must be in ascending order, since "end" carries the previous upper bound; "stopped" is
// passed on unchanged.
Answer statementsJoinCleanly(const ShellScan& scan, const std::u32string& scalars, Read& read) {
    std::int64_t end = 0;
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            const Answer gap = isSeparatorGap(Scalars(end), Scalars(stage.range.lowerBound), scalars, read);
            if (gap != Answer::yes) return gap;
            const Lexical* view = lexical(stage, read);
            if (!view) return Answer::stopped;
            if (view->groups) return Answer::no;
            end = stage.range.upperBound;
        }
    }
    return isSeparatorGap(Scalars(end), Scalars(static_cast<std::int64_t>(scalars.size())), scalars, read);
}

Answer extraPipelinesClean(std::span<const ShellScan::Stage> stages, const std::u32string& scalars, Read& read) {
    for (std::size_t i = 1; i < stages.size(); ++i) {
        const ScalarRange& a = stages[i - 1].range;
        const ScalarRange& b = stages[i].range;
        if (b.lowerBound < a.upperBound) return Answer::no;
        if (read.stopped()) return Answer::stopped;
        // A scalar takes at most four bytes in UTF-8, so this covers the gap's text before it is
        // built.
        if (!read.pay(4 * (b.lowerBound - a.upperBound), 0)) return Answer::stopped;
        const Lexical* view = lexical(gapStage(scalars, a.upperBound, b.lowerBound), read);
        if (!view) return Answer::stopped;
        if (view->operators.empty()) continue;
        if (!read.pay(0, 0)) return Answer::stopped;
        if (!gapRedirectionsHarmless(view->words)) return Answer::no;
    }
    return Answer::yes;
}

// Accepts only redirections of descriptor 2, so standard output keeps its course. "2>/dev/null"
// and "2>&1" pass; "2>&3", any input redirection and a missing target do not. Words that are no
// redirection are skipped.
bool gapRedirectionsHarmless(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size();) {
        const std::optional<Redirection> r = parseRedirection(words[i]);
        if (!r) {
            ++i;
            continue;
        }
        if (r->descriptor != "2") return false;
        std::optional<std::string> target;
        if (r->used == 2) {
            if (i + 1 < words.size()) target = words[i + 1];
        } else {
            target = r->attached;
        }
        // A target that itself reads as a redirection means the operand is missing.
        if (!target || target->empty() || parseRedirection(*target)) return false;
        if (r->operation == ">" || r->operation == ">>") {
            if (target->find_first_of("()<>;&|") != std::string::npos) return false;
            if (*target != "/dev/null" && !normalizedPath(*target)) return false;
        } else if (r->operation == ">&") {
            if (*target != "1" && *target != "-") return false;
        } else {
            return false;
        }
        // Steps over a separate target word too, so it isn't parsed as a redirection of its own.
        i += static_cast<std::size_t>(r->used);
    }
    return true;
}

// Both sides are normalized, so different spellings of one path match. An unusable path on either
// side never does.
bool writesPath(std::string_view p, const Command& command) {
    if (!isUsable(p, command)) return false;
    const std::optional<std::string> key = normalizedPath(p);
    return std::any_of(command.writes.begin(), command.writes.end(), [&](const std::string& w) {
        return isUsable(w, command) && normalizedPath(w) == key;
    });
}

ExecutionSource executionSource(const Command& c) {
    // Must come first: under xargs the word is the program xargs starts, and its input is the list
    // of items, not a script.
    if (c.xargs) return xargsItemsRun(c) ? standardInput() : nothing();
    // Only a single argument is followed; eval joins several into one text, which is not modelled.
    if (c.word == "eval") return c.args.size() == 1 ? text(c.args.front()) : nothing();
    if (c.word == "source" || c.word == ".") {
        // Without a slash the shell looks the name up in PATH, so the word doesn't say which file
        // is read.
        if (!c.args.empty() && contains(c.args.front(), "/") && isUsable(c.args.front(), c)) return path(c.args.front());
        return nothing();
    }
    if (shells().contains(c.word)) return shellSource(c);
    if (interpreters().contains(c.word)) {
        if (c.args.empty() || (c.args.size() == 1 && c.args.front() == "-")) return standardInput();
        if (!startsWith(c.args.front(), "-")) return isUsable(c.args.front(), c) ? path(c.args.front()) : nothing();
        return nothing();
    }
    // Reached only by words that are no shell or interpreter: a typed path such as /tmp/p runs
    // that file directly.
    if (contains(c.typed, "/") && isUsable(c.typed, c)) return path(c.typed);
    return nothing();
}

bool xargsItemsRun(const Command& c) {
    std::optional<std::string> r;
    if (c.xargsReplace && !c.xargsReplace->empty()) r = c.xargsReplace;
    if (interpreters().contains(c.word)) return interpreterItemsRun(c, r);
    if (shells().contains(c.word)) return shellItemsRun(c, r);
    return false;
}

// One matching piece is enough. For items of "xargs sh -c T", T = "cat {}" gives false, while "sh
// {}" and a bare "{}" give true when "{}" is the replacement.
bool commandTextRuns(std::string_view commandText, const std::optional<std::string>& replacement) {
    for (std::string_view piece : splitCommands(commandText, commandText.size() + 1, true)) {
        const CommandWord::Command c = CommandWord::command(CommandWord::words(piece));
        if (c.typed.empty()) continue;
        if (isShellOrInterpreter(c.typed)) return true;
        if (c.word == "eval" || c.word == "source" || c.word == ".") return true;
        // A command name built from a variable, such as "$1", may be the item itself.
        if (contains(c.typed, "$")) return true;
        if (replacement && !replacement->empty() && contains(c.typed, *replacement)) return true;
    }
    return false;
}

// "$(cat x)" gives "cat x": eight characters less the two in front and one behind. The size test
// keeps a lone backtick from matching as both ends.
std::optional<std::string> substitutionText(std::string_view t) {
    if (startsWith(t, "$(") && endsWith(t, ")")) return std::string(t.substr(2, t.size() - 3));
    if (t.size() >= 2 && t.front() == '`' && t.back() == '`') return std::string(t.substr(1, t.size() - 2));
    return std::nullopt;
}

bool markExecuted(std::string_view p, const Command& command, ArtifactMap& artifacts) {
    if (!isUsable(p, command)) return false;
    // isUsable must accept only words that normalizedPath can resolve, because the result is
    // dereferenced without a test.
    const auto it = artifacts.find(*normalizedPath(p));
    if (it == artifacts.end()) return false;
    // Replacing the whole record also drops its preparation, so a file that was made executable
    // and then run is no longer held as merely prepared.
    it->second = Artifact{.preparation = std::nullopt, .executed = true};
    return true;
}

// Finds the shell or interpreter that an unknown wrapper starts. "nohup2 bash -x" becomes the word
// "bash" with the argument "-x"; the first matching argument wins.
std::optional<Command> interpreterCommand(const Command& c) {
    if (isShellOrInterpreter(c.word)) return c;
    // For these programs an argument that happens to be called "sh" is not taken as a program to
    // start.
    if (modeledCommands().contains(c.word) || viewers().contains(c.word)) return std::nullopt;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (!isShellOrInterpreter(c.args[i])) continue;
        Command derived;
        derived.word = CommandWord::programName(c.args[i]);
        derived.typed = c.args[i];
        derived.args.assign(c.args.begin() + static_cast<std::ptrdiff_t>(i) + 1, c.args.end());
        // Redirections belong to the whole stage, so they are carried over to the derived command,
        // along with the tilde data used to judge paths. The xargs fields and assignments keep
        // their defaults.
        derived.input = c.input;
        derived.replacesInput = c.replacesInput;
        derived.output = c.output;
        derived.replacesOutput = c.replacesOutput;
        derived.writes = c.writes;
        derived.supported = c.supported;
        derived.expandedTildes = c.expandedTildes;
        return derived;
    }
    return std::nullopt;
}

// Only the first word counts: " sh -c x" is judged by "sh". Empty or blank text gives false.
bool startsInterpreter(std::string_view t) {
    const std::u32string scalars = unicode::scalars(t);
    std::size_t begin = 0;
    while (begin < scalars.size() && unicode::isWhitespaceOrNewline(scalars[begin])) ++begin;
    std::size_t end = begin;
    while (end < scalars.size() && !unicode::isWhitespaceOrNewline(scalars[end])) ++end;
    if (end == begin) return false;
    return isShellOrInterpreter(unicode::utf8(std::u32string_view(scalars).substr(begin, end - begin)));
}

bool optionStartsInterpreter(std::string_view option, const Command& c) {
    // Covers both "--pre sh" and "--pre=sh". The equals sign also keeps longer names such as
    // "--pre-glob=x" from matching.
    const std::string withValue = std::string(option) + "=";
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        const std::string& a = c.args[i];
        if (a == option && i + 1 < c.args.size() && startsInterpreter(c.args[i + 1])) return true;
        if (startsWith(a, withValue) && startsInterpreter(std::string_view(a).substr(withValue.size()))) return true;
    }
    return false;
}

bool assignmentStartsInterpreter(const std::set<std::string, std::less<>>& names, std::string_view skipping,
                                 const Command& c) {
    for (const std::string& assignment : c.assignments) {
        const std::size_t eq = assignment.find('=');
        if (eq == std::string::npos || !names.contains(std::string_view(assignment).substr(0, eq))) continue;
        // For "LESSOPEN=|sh %s" the value is "|sh %s"; dropping the leading characters in
        // "skipping" leaves "sh %s", whose first word is a shell.
        std::string_view value = std::string_view(assignment).substr(eq + 1);
        while (!value.empty() && skipping.find(value.front()) != std::string_view::npos) value.remove_prefix(1);
        if (startsInterpreter(value)) return true;
    }
    return false;
}

// Needs two things: a setting that makes the viewer start an interpreter, and cache content that
// reaches it through the flow, a named cache file or a known artifact.
bool viewerRunsInterpreter(const Command& c, Flow flow, ArtifactMap& artifacts) {
    bool setUp = false;
    if (c.word == "rg") {
        setUp = optionStartsInterpreter("--pre", c);
    } else if (c.word == "bat") {
        setUp = optionStartsInterpreter("--pager", c) || assignmentStartsInterpreter({"BAT_PAGER", "PAGER"}, "", c);
    } else if (c.word == "less" || c.word == "more") {
        setUp = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
            if (!startsWith(a, "+")) return false;
            std::string_view rest = a;
            while (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
            return startsWith(rest, "!") && startsInterpreter(rest.substr(1));
        });
        setUp = setUp || assignmentStartsInterpreter({"LESSOPEN", "LESSCLOSE"}, "|-", c);
    }
    if (!setUp) return false;
    bool answer = flow != Flow::none;
    // The loop doesn't end at the first match, because markExecuted has to record every artifact
    // among the arguments.
    for (const std::string& a : c.args) {
        if (!isUsable(a, c)) continue;
        // A cache path that this command itself writes to is not counted as a source.
        if (isBrowserCacheLocation(a, false) && !writesPath(a, c)) answer = true;
        if (markExecuted(a, c, artifacts)) answer = true;
    }
    return answer;
}

}  // namespace tarnu::CacheRecoveryAnalysis
