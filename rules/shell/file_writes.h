#pragma once
// Does shell text write a file, and which one; does it write a file decoded
// from an encoded form. The patterns recognise a download, a decode or
// printed output written to a path; the write target is read out of one
// match; interpreter code given inline or as a here-document is tested for
// fetching and writing. Positions count UTF-16 code units. Enumerations stop
// at the regular-expression deadline bound to the thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "rules/engine/deadline_regex.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::ShellGrammar {

// Downloader writing a file, and wget with a bare address. Capture 1 is the
// tool word, capture 4 the written target.
const std::vector<CompiledRegex>& downloadWrites();
// Decoder writing a file, and printf or echo redirected to a file.
const std::vector<CompiledRegex>& decodeWrites();
// Downloaders, decoders, printers: capture 1 is the word.
const std::vector<CompiledRegex>& toolFamilies();
// The pattern a tool's statement must hold before its write counts, if any.
const icu::RegexPattern* decodeConfirmation(std::string_view tool);

const icu::RegexPattern& directoryPrefixOption();
const icu::RegexPattern& outputDirOption();
const icu::RegexPattern& inlineCode();
const icu::RegexPattern& heredocCode();
const icu::RegexPattern& codeDownload();
const icu::RegexPattern& codeFetch();
const icu::RegexPattern& codeWrite();

// The text downloads, decodes or prints into a file that is not a device,
// or runs interpreter code that fetches and writes.
bool writesAFile(std::string_view text);
// The text decodes, or prints escaped bytes, into a file that is not a device.
bool writesADecodedFile(std::string_view text);

// The paths written by one match of a downloadWrites or decodeWrites pattern
// in `text`.
std::vector<std::string> writeTargets(const RegexMatch& match, const icu::UnicodeString& text);

// The distinct targets of all matches of `patterns` in the scan's clean
// text, in order of first appearance.
std::vector<std::string> writtenPaths(const std::vector<CompiledRegex>& patterns, const ShellScan& scan);

// Quotes removed, "${NAME}" as "$NAME", a leading "~/" as "$HOME/", leading
// "./" removed.
std::string cleanedPath(std::string_view word);
// The last non-empty "/" component, or "".
std::string leafName(std::string_view path);
// Whether a written path (a word, cleaned as cleanedPath does) is a file a
// shell runs at every start: zsh's, bash's and other shells' start-up files
// wherever they lie (their folder may be the home one or ZDOTDIR), a zsh
// framework's custom scripts and fish's configuration.
bool isShellStartupFile(std::string_view word);
// Whether a chmod mode word grants execute permission.
bool grantsExecute(std::string_view mode);

// The directory of the first match of an output-directory option in the
// statement, cleaned and without trailing slashes.
std::optional<std::string> outputDirectory(const icu::RegexPattern& option, std::string_view statement);
// The start of the first occurrence of `word` in [from, to) of `text` that
// stands alone between line starts or ";" and line ends, ";" or `to`; `to`
// when there is none.
std::int64_t firstStandaloneOccurrence(std::u16string_view word, std::u16string_view text, std::int64_t from,
                                       std::int64_t to);
// Inline or here-document interpreter code that downloads, or fetches and writes.
bool interpreterCodeWrites(std::string_view text);

}  // namespace tarnu::ShellGrammar
