#pragma once
// The checks that raise or lower what the script analyzer's rules and shell
// grammar find: whether a script that writes a file also starts, keeps alive
// or unquarantines something (then the file is no mere download); whether a
// download piped into an interpreter only parses JSON or YAML and prints
// parts of it; whether a script sends data out; and whether a complete
// script's download-and-run is only a trusted one-line installer.
//
// Pure functions over text; every search honours the regular-expression
// deadline bound to the thread. A pattern built from script text that does
// not compile counts as the answer that keeps the risk.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "rules/engine/deadline_regex.h"

namespace tarnu::ScriptAnalyzer {

// The text runs, keeps alive or unquarantines something, or later runs a
// file it marked executable.
bool runsOrPersists(const icu::UnicodeString& text);

// `match` is one match of the fetch-into-interpreter rule in `text`: the
// interpreter only runs an inline program that parses standard input as
// JSON or YAML and prints parts of it, with a quiet tail, and any variable
// that captures its output is used only in inert lines.
bool isDataOnlyPipe(const icu::UnicodeString& text, Utf16Range match);

// Commands and calls that upload or send data out.
const icu::RegexPattern& sendsData();

// What the line holding `offset` does with the output of the command there.
struct ContinuesConstruct {
    bool operator==(const ContinuesConstruct&) const = default;
};
struct NoVariable {
    bool operator==(const NoVariable&) const = default;
};
// A variable name, no variable, or the line continues another construct.
using CapturingVariable = std::variant<std::string, NoVariable, ContinuesConstruct>;
CapturingVariable capturingVariable(const icu::UnicodeString& text, Utf16Units offset);

// `$name` or `${name` occurs on a line outside `outside` that is no comment,
// echo, printf, chmod or test line.
bool usesVariable(std::string_view name, const icu::UnicodeString& text, Utf16Range outside);

// A complete script whose download-and-run is only trusted one-line
// installers: every other line is free of network words, and analysing the
// rest finds no high download-and-run.
bool isTrustedInstallerScript(const icu::UnicodeString& text, bool shellGrammar);
// "curl ... | sh" or sh -c "$(curl ...)" with a plain trusted fetch.
bool isTrustedInstallerLine(const icu::UnicodeString& line);
// curl or wget with quiet options only and one trusted https address.
bool isPlainTrustedFetch(std::string_view command);

enum class NetworkMention { yes, no, undecided };
// Network words in the text; undecided when the deadline passed meanwhile.
NetworkMention mentionsNetwork(const icu::UnicodeString& text);

// The text with every backslash-CR-LF, then every backslash-LF, as one space.
icu::UnicodeString joinedContinuations(const icu::UnicodeString& text);

}  // namespace tarnu::ScriptAnalyzer
