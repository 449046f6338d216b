#pragma once
// The cheap candidate test that the shell scripts run on a line that went
// through no paste check, before they spend a process on the checker: the
// words and shapes ("anchors") that any line the paste analyzer could hold
// must contain. `mightHold` is the test in the engine; `zsh()` and `fish()`
// write the same test as shell functions that start no process. True only
// means "worth sending"; it never decides a verdict.
//
// All lists are built once; every function is pure and thread-safe.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::PasteAnchors {

const std::vector<std::string>& socketPaths();
const std::vector<std::string>& tamperMarks();
// Lower-cased.
const std::vector<std::string>& runWords();
// Lower-cased.
const std::vector<std::string>& fetchWords();
const std::vector<std::string>& decodeWords();
// Rule id to the words that rule needs to see.
const std::map<std::string, std::vector<std::string>>& ruleWords();

inline constexpr std::string_view escape = "\\\\(x[0-9a-f]|u[0-9a-f]|[0-7][0-7])";
inline constexpr std::string_view patternCommand = "(^|[;&|(\\n])\\s*[^\\s;&|()]*([?*]|\\{[^}\\s]*,)";
inline constexpr std::string_view variableCommand = "(^|[;&|(\\n])\\s*[^\\s;&|()]*\\$";
inline constexpr std::string_view assignment = "(^|[^a-z0-9_])[a-z_][a-z0-9_]*=";
inline constexpr std::string_view ifsSpacing = "\\$\\{?ifs";

// The 70 anchor words, in ascending order.
const std::set<std::string>& words();

// A line of more characters (code points) than this is always worth
// sending: the shells' word-by-word tests would cost more than a check.
inline constexpr std::size_t longestTested = 4096;
// The words of the stripped form of a text, then those of its lowered form.
std::vector<std::string> tokens(std::string_view text);

// Whether a paste or command line should go to the checker.
bool mightHold(std::string_view text);

// Whether TEXT (lower-cased, without quotes and backslashes) may set a
// variable through a name made at run time: in one command, after print or
// printf and an option word with v (`print -v $n`), read, vared or set
// (`read $n`), a word with a $; after eval, a $ before a letter, _ or {;
// after typeset, declare, local, export, readonly, integer or float, a word
// with a $ before any = (`typeset ${n}=x`); anywhere, a ${( whose flags
// hold p. Commands end at ; & | ( ) and line ends. One pass over the words
// (the shells' forms walk them the same way), so a long line costs no more.
bool setsBuiltName(std::string_view text);

// The zsh word table `_tarnu_paste_anchors` and the function
// `_tarnu_paste_candidate`; the same bytes on every call.
const std::string& zsh();
// The fish function `__tarnu_paste_candidate`; the same bytes on every call.
const std::string& fish();

// The text as one single-quoted fish word.
std::string fishQuoted(std::string_view text);

}  // namespace tarnu::PasteAnchors
