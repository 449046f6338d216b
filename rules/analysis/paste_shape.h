#pragma once
// The text-free shape of a pasted command: the names of well-known programs,
// the shell operators between and inside commands, a host slot wherever an
// argument names the host the command downloads from, and a gap for
// everything else. A held paste is described later by its shape, so the
// shape never carries the pasted text. Also finds that download host,
// renders a shape for display and checks a stored shape before it is used.
//
// Pure functions over tables built once; thread-safe.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/shell/command_word.h"

namespace tarnu::PasteShape {

using Shape = std::vector<std::string>;

// U+2026: anything that is neither a program, an operator nor the host.
inline constexpr std::string_view gap = "\u2026";
// An argument that contains the download host.
inline constexpr std::string_view hostSlot = "host";
// A made shape holds at most this many tokens plus one trailing gap.
inline constexpr std::size_t maxTokens = 24;
// Only this many leading UTF-8 bytes of a command are looked at.
inline constexpr std::size_t maxScanBytes = 8192;

// "|", "&&", "||", ";", "&", "$(", ")".
const std::vector<std::string>& operators();
// The 77 program names a shape keeps.
const CommandWord::WordSet& programs();

// Option tables of the download-host search.
const CommandWord::WordSet& curlValueOptions();
const CommandWord::WordSet& wgetValueOptions();
inline constexpr std::string_view curlValueLetters = "AbcCdDeEFHKmoPQrtTuUwxXyYz";
inline constexpr std::string_view wgetValueLetters = "OoaeBtTwPUQlARDXI";
inline constexpr std::string_view shellFlagLetters = "abefhiklmnprtuvxBCEHPT";

// The shape of a command; `host` (lower-cased here) marks the arguments that
// contain it. At most 25 tokens.
Shape make(std::string_view text, std::optional<std::string_view> host);

// The lower-case host of the first web address that a download command of
// the text fetches, looking into substitutions and into the script of a
// shell started with a command option; none when the text hides its shape
// (invisible or non-ASCII blank scalars, here-documents, unbalanced quotes).
std::optional<std::string> fetchHost(std::string_view text);

// The tokens joined with single spaces; the host slot shows the host
// (defanged when asked) or the gap when no host is given.
std::string display(const Shape& shape, std::optional<std::string_view> host, bool defang);

// The shape when it has at most 25 tokens, each one a gap, the host slot, an
// operator or a program; without a host every host slot becomes a gap.
std::optional<Shape> validated(const Shape& shape, std::optional<std::string_view> host);

// The host of one argument that looks like a web address (exposed for tests).
std::optional<std::string> urlHost(std::string_view argument);

}  // namespace tarnu::PasteShape
