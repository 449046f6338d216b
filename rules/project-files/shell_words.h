#pragma once
// One command line from a list of words, as a shell would need it written to
// see those same words: the form of a command given as a list (a tool
// server's command and arguments, an editor task's or dev container's
// command array) before it is judged as a command line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::ShellWords {

// The 16 characters that make a word need quoting: space, tab, | & ; < > ( )
// $ ` " ' \ * ?
inline constexpr std::string_view metacharacters = " \t|&;<>()$`\"'\\*?";

// Each word as it is when it holds no metacharacter, '' when empty, else in
// single quotes with every single quote written '\''; joined by one space.
std::string joined(const std::vector<std::string>& words);
// Adds one word to a line being joined, as `joined` writes it (a space
// before it unless the line is still empty): a long list is joined without
// holding its words apart.
void appendJoined(std::string& line, std::string_view word);

// One word as a shell reads it back as that word and nothing else: as it is
// when it holds only ASCII letters, digits and _./=:@%+-, (nothing a shell
// splits, expands, globs or reads as a comment, no line break), else single
// quoted as `joined` quotes.
std::string quoted(std::string_view word);
// A text split into words as the tools' own splitters split a command
// line held in a setting: blanks apart, single and double quotes group, a
// backslash takes the next character, outside single quotes (git's alias
// splitter) or, as Python's shlex does, outside quotes and inside double
// quotes before a double quote or a backslash; none for an unclosed quote
// or a final backslash, where the tool stops with an error.
enum class Splitter { git, shlex };
std::optional<std::vector<std::string>> split(std::string_view text, Splitter splitter);
// Whether some word is not empty: a list of empty words names nothing to run.
bool anyNonEmpty(const std::vector<std::string>& words);

}  // namespace tarnu::ShellWords
